/*
 * Shares group objects through GroupTable with OpenGroup and ReleaseGroup, and reads a group file
 * with LoadGroup. LoadGroup reads the whole file, then ParseGroup takes a header record, a title
 * record and an optional count record. That count is followed by as many route names, each
 * resolved against the group file's folder into a full path and a relative name. FileOpen is set
 * only during parsing, and while it is set a nested LoadGroup returns true without reading.
 */
#include "model/group_file.h"

#include "base/cp1251.h"
#include "model/description_records.h"
#include "model/resolve_path.h"

namespace korvis::model {

RefCountedTable<TvcGroupLine, kGroupTableSize> GroupTable;

TvcGroupLine::TvcGroupLine(std::string_view fileName)
    : TvcCustomCollection(std::string("Group"), nullptr),
      HeaderText(base::Utf8ToCp1251("0201 (c) НПЦ ТИМОРА г. Лесогор - 2000 г Info Group Line")),
      FileName(fileName) {}

TvcGroupLine::~TvcGroupLine() { GroupTable.Forget(this); }

TvcGroupLine* OpenGroup(std::string_view fileName) {
    return GroupTable.Open(fileName, [&] { return new TvcGroupLine(fileName); });
}

namespace {

bool ParseGroup(TvcGroupLine& group, std::string_view bytes) {
    description::RecordReader records(bytes);
    auto header = records.next();
    if (!header) return false;
    // The header is cut to kGroupHeaderMax bytes; the title is kept whole.
    group.HeaderText = std::string(header->substr(0, kGroupHeaderMax));
    auto title = records.next();
    if (!title) return false;
    group.Title = std::string(*title);

    auto count = records.next();
    // A missing header or title fails, but a file that ends after the title succeeds.
    if (!count) return true;  // a group without routes keeps the lists it had
    const std::optional<std::string_view> number = description::CountRecordNumber(*count);
    if (!number) return false;
    const int32_t n = description::ParseInt32(*number).value_or(-1);
    // A zero, negative or unreadable count fails here, before the lists are cleared, so the
    // earlier lists survive.
    if (n < 1) return false;

    group.RouteFiles.clear();
    group.RouteNames.clear();
    group.RouteCount = 0;
    // Every route record takes at least its length byte, so the file bounds what is worth reserving.
    size_t room = std::min<size_t>(static_cast<size_t>(n), records.remaining());
    group.RouteFiles.reserve(room);
    group.RouteNames.reserve(room);
    group.BaseDir = description::BaseDirOf(group.FileName);
    while (group.RouteCount < n) {
        auto record = records.next();
        // A file that ends early fails after the clear; RouteCount still matches the routes pushed
        // so far.
        if (!record) return false;
        ResolvedPath path = ResolvePath(group.BaseDir, base::Cp1251ToUtf8(*record));
        group.RouteFiles.push_back(std::move(path.full));
        group.RouteNames.push_back(std::move(path.relative));
        ++group.RouteCount;
    }
    return true;
}

}  // namespace

bool LoadGroup(TvcGroupLine* group) {
    if (!group) return false;
    if (group->FileOpen) return true;
    std::string bytes;
    if (!description::ReadWholeFile(group->FileName, bytes)) return false;
    group->FileOpen = true;
    bool ok = ParseGroup(*group, bytes);
    group->FileOpen = false;
    return ok;
}

void ReleaseGroup(TvcGroupLine* group) { GroupTable.Release(group); }

void ClearGroupTable() { GroupTable.Clear(); }

}  // namespace korvis::model
