#include "model/template_file.h"

#include <algorithm>
#include <limits>

#include "base/cp1251.h"
#include "model/description_records.h"
#include "model/resolve_path.h"

namespace korvis::model {

RefCountedTable<TvcTempl, kTemplateTableSize> TemplateTable;

namespace {

constexpr std::string_view kHeaderTail = "Info Template Line";
constexpr size_t kHeaderTailAt = 40;

std::string_view DropCrLf(std::string_view record) {
    if (record.size() >= 2 && record.ends_with("\r\n")) record.remove_suffix(2);
    return record;
}

// One of the three numbers in front of an item's text: digits up to a semicolon. An empty number,
// one that does not start with a digit, holds a decimal separator or overflows, or one that ends the
// record without its semicolon makes the item unreadable.
std::optional<int32_t> TakeItemNumber(std::string_view& rest) {
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits >= rest.size() || rest[digits] != ';') return std::nullopt;
    auto value = description::ParseInt32(rest.substr(0, digits));
    if (!value) return std::nullopt;
    rest.remove_prefix(digits + 1);
    return value;
}

std::optional<TvcTemplItem> ParseItem(std::string_view record) {
    TvcTemplItem item;
    auto number = TakeItemNumber(record);
    if (!number) return std::nullopt;
    auto section = TakeItemNumber(record);
    if (!section) return std::nullopt;
    auto line = TakeItemNumber(record);
    if (!line) return std::nullopt;
    item.Number = *number;
    item.Section = *section;
    item.Line = *line;
    item.Text = std::string(record);
    return item;
}

bool Fail(TvcTempl& set, std::string fault) {
    set.LoadFault = std::move(fault);
    return false;
}

bool ParseTemplate(TvcTempl& set, std::string_view bytes) {
    description::RecordReader records(bytes);
    auto header = records.next();
    if (!header) return Fail(set, "нет заголовка");
    std::string_view h = DropCrLf(*header);
    if (h.size() < kHeaderTailAt + kHeaderTail.size() || h.substr(kHeaderTailAt) != kHeaderTail)
        return Fail(set, "заголовок не шаблонов");

    auto countRecord = records.next();
    if (!countRecord) return Fail(set, "нет записи Count=");
    std::string_view count = DropCrLf(*countRecord);
    const std::optional<std::string_view> number = description::CountRecordNumber(count);
    if (!number) return Fail(set, "нет записи Count=");
    auto n = description::ParseInt32(*number);
    if (!n || *n < 1) return Fail(set, "неверна запись «" + base::Cp1251ToUtf8(count) + "»");

    set.Items.clear();
    // Each item takes at least its length byte: the file bounds what is worth reserving.
    set.Items.reserve(std::min<size_t>(static_cast<size_t>(*n), records.remaining()));
    while (set.ItemCount < *n) {
        auto record = records.next();
        if (!record) break;
        auto item = ParseItem(DropCrLf(*record));
        if (!item) {
            // A step that cannot be read must not silently drop itself and every step after it.
            return Fail(set, "шаг " + std::to_string(set.ItemCount + 1) + " «" + base::Cp1251ToUtf8(DropCrLf(*record)) + "»");
        }
        set.Items.push_back(std::move(*item));
        ++set.ItemCount;
    }
    if (set.ItemCount != *n)
        return Fail(set, "шагов " + std::to_string(set.ItemCount) + " из " + std::to_string(*n) + ", файл кончается раньше");

    for (TvcTemplItem& item : set.Items) {
        if (item.Section == 0 || item.Line == 0 || item.Text.starts_with('<')) continue;
        ResolvedPath path = ResolvePath(set.BaseDir, base::Cp1251ToUtf8(item.Text));
        item.Text = std::move(path.relative);
        item.TextFile = std::move(path.full);
    }
    return true;
}

}  // namespace

TvcTempl::TvcTempl(std::string_view fileName) : FileName(fileName) {}

TvcTempl::~TvcTempl() { TemplateTable.Forget(this); }

bool LoadTemplate(TvcTempl* set) {
    if (!set) return false;
    if (set->FileOpen) return true;
    set->ItemCount = 0;
    set->Items.clear();
    set->LoadFault.clear();
    std::string bytes;
    if (!description::ReadWholeFile(set->FileName, bytes)) return Fail(*set, "файл не читается");
    set->BaseDir = description::BaseDirOf(set->FileName);
    set->FileOpen = true;
    bool ok = ParseTemplate(*set, bytes);
    set->FileOpen = false;
    return ok;
}

TvcTempl* OpenTemplate(std::string_view fileName) {
    TvcTempl* set = TemplateTable.Open(fileName, [&] { return new TvcTempl(fileName); });
    // Every open reads the file again; a set that failed to read is used with the items it has.
    if (set) LoadTemplate(set);
    return set;
}

void ReleaseTemplate(TvcTempl* set) { TemplateTable.Release(set); }

void ClearTemplateTable() { TemplateTable.Clear(); }

}  // namespace korvis::model
