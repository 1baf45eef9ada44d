#include "image/group_build_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <set>

#include "base/cp1251.h"
#include "base/dos_time.h"
#include "base/little_endian.h"
#include "base/native_path.h"
#include "image/recoding.h"
#include "image/voice_packing.h"
#include "image/voice_slots.h"
#include "messages/show_mes.h"
#include "model/group_file.h"
#include "model/route_file.h"
#include "voice/voice_item.h"

namespace korvis::image {

using namespace image_layout;

namespace {

constexpr uint32_t kChunkSize = 262144;

uint64_t RoundUp4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

// A table of 16-bit entries, entry i being entry(i).
template <typename Entry>
std::vector<uint8_t> Le16Table(size_t count, Entry entry) {
    std::vector<uint8_t> table(2 * count);
    for (size_t i = 0; i < count; ++i) base::WriteLe16(&table[2 * i], entry(i));
    return table;
}

// The script stream as the image holds it: each voice code names its voice-table entry by image
// offset instead of by voice index. The codes are walked with their operands so that no operand
// byte is taken for a code.
std::vector<uint8_t> ScriptWithVoiceOffsets(std::vector<uint8_t> script, uint32_t voiceTableAt) {
    for (size_t p = 0; p < script.size();) {
        const uint8_t code = script[p];
        if (code == kScriptVoice && p + 2 < script.size()) {
            const uint32_t entry = 4 * base::ReadLe16(&script[p + 1]) + voiceTableAt;
            base::WriteLe16(&script[p + 1], static_cast<uint16_t>(entry > 0xFFFF ? 0 : entry));
        }
        p += 1 + ScriptOperandBytes(code, p + 1 < script.size() ? script[p + 1] : 0);
    }
    return script;
}

}  // namespace

uint32_t BuildTimeDos() {
    // Reproducible images: the moment given by the environment, in local time.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in this program sets the environment
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(epoch, &end, 10);
        if (errno == 0 && end && *end == '\0' && v >= 0) return base::DosDateTimeFromTime(static_cast<std::time_t>(v));
    }
    return base::NowDosDateTime();
}

void TGroupBuildImage::WriteBlock(uint32_t offset, const uint8_t* data, uint32_t length) {
    WriteImageBlock(*image_, Cursor, offset, data, length);
}

void WriteImageBlock(CartridgeImage& image, int32_t& cursor, uint32_t offset, const uint8_t* data, uint32_t length) {
    if (length == 0) return;
    if (offset >= kImageSize) return;
    length = std::min(length, kImageSize - offset);
    std::copy(data, data + length, image.ImageBuffer.begin() + offset);
    uint32_t last = std::min<uint32_t>((offset + length + 255) / 256 + 1, kPageCount - 1);
    for (uint32_t p = offset / 256; p <= last; ++p) image.PageMap[p] = 0xFF;
    cursor += static_cast<int32_t>(length);
    if (cursor > 0 && static_cast<uint32_t>(cursor) > image.ImageEnd) image.ImageEnd = static_cast<uint32_t>(cursor);
}

// A listing build: the voices it looked up, with a stand-in item for each name, so that the walk
// goes on as if every voice were there.
struct TGroupBuildImage::VoiceListing {
    std::vector<std::string> files;
    std::set<std::string> seen;  // native paths
    std::map<std::string, std::unique_ptr<voice::TvcVoice>> standIns;
};

TGroupBuildImage::TGroupBuildImage(CartridgeImage& image, messages::MesSink sink)
    : image_(&image), messages_(sink) {}

// The readers and the walk report what they find; the build reads again and reports then.
TGroupBuildImage::TGroupBuildImage(VoiceListing& listing) : listing_(&listing), messages_(messages::QuietMes()) {}

messages::MesCode TGroupBuildImage::Fault(messages::MesCode code, const messages::MesArg& argument) const {
    messages_.Show(code, argument);
    return code;
}

TGroupBuildImage::~TGroupBuildImage() {
    model::ReleaseGroup(Group);
    Group = nullptr;
    // A listing build made no voice items; the build's items are shared by every build.
    if (!listing_) voice::ReleaseAllVoices();
}

std::vector<std::string> TGroupBuildImage::VoiceFiles(const std::string& groupFile, const BuildOptions& options) {
    VoiceListing listing;
    {
        TGroupBuildImage walk(listing);
        walk.Options = options;
        walk.Collect(groupFile);
    }
    return std::move(listing.files);
}

voice::TvcVoice* TGroupBuildImage::LookUpVoice(const std::string& file) {
    if (!listing_) return voice::AcquireVoice(file, messages_);
    if (file.empty()) return nullptr;
    // Two spellings of one file must not be packed by two threads at once.
    if (listing_->seen.insert(base::NativePath(file)).second) listing_->files.push_back(file);
    std::unique_ptr<voice::TvcVoice>& standIn = listing_->standIns[file];
    if (!standIn) standIn = std::make_unique<voice::TvcVoice>(file, nullptr);
    return standIn.get();
}

messages::MesCode TGroupBuildImage::CopyVoiceData(int32_t voiceIndex) {
    voice::TvcVoice* v = Voices[static_cast<size_t>(voiceIndex)];
    voice::OpenPackedData(v);
    if (!v->PackedHandle) return messages::MesCode::NoVoiceFile;
    uint32_t offset = static_cast<uint32_t>(v->ImageOffset);
    if ((offset & 0xF00000) != (static_cast<uint32_t>(Cursor) & 0xF00000)) Cursor = static_cast<int32_t>(offset);
    chunk_.resize(kChunkSize);
    uint32_t left = static_cast<uint32_t>(v->PackedSize);
    while (left > 0) {
        uint32_t n = std::min(left, kChunkSize);
        if (voice::ReadPackedData(v, chunk_.data(), n) != n) {
            voice::ClosePackedData(v);
            return messages::MesCode::FileReadError;
        }
        WriteBlock(offset, chunk_.data(), n);
        offset += n;
        left -= n;
    }
    voice::ClosePackedData(v);
    return messages::MesCode::None;
}

void TGroupBuildImage::ResetCollectors() {
    Names.clear();
    Names.setCompact(Options.compact);
    Texts.reset();
    NameOffsets.clear();
    ScriptOffsets.clear();
    Script.clear();
    Voices.clear();
    Events.assign(kReservedEvents, 0);
    DisplayList.clear();
    RouteRecords.clear();
    RouteFirstEvent.clear();
    VoiceSlots.fill(nullptr);
    CurrentStop = nullptr;
}

BuildResult TGroupBuildImage::Build(const std::string& groupFile, const BuildOptions& options) {
    Options = options;
    if (Options.packInParallel) {
        std::function<void(const std::string&)> packing;
        if (Progress) packing = [this](const std::string& file) { Progress(BuildStep::PackVoice, file); };
        PackVoiceFiles(VoiceFiles(groupFile, Options), Options.packThreads, packing);
    }

    image_->Clear();
    TableSize = DisplaySize = VoiceBytes = Cursor = 0;
    DisplayOffsets = true;
    // Every build interprets its templates from the same start, so that one group always gives
    // one image.
    LanguageSection = 0;

    messages::MesCode code = Collect(groupFile);
    if (code == messages::MesCode::None) code = PlaceVoices();
    if (code == messages::MesCode::None) {
        FillHeader();
        code = CheckSizes();
    }
    if (code == messages::MesCode::None) code = Assemble();
    RouteFirstEvent.clear();
    // Nothing of a failed build may reach a cartridge.
    if (code != messages::MesCode::None) image_->Clear();

    result_ = {code, TableSize, DisplaySize, VoiceBytes, Voices.size(), FilesRead};
    return result_;
}

messages::MesCode TGroupBuildImage::Collect(const std::string& groupFile) {
    // A listing build leaves the voice items of the last build alone.
    if (!listing_) voice::ReleaseAllVoices();
    ResetCollectors();

    FilesRead.assign(1, groupFile);
    model::ReleaseGroup(Group);
    Group = model::OpenGroup(groupFile);
    if (!Group) return Fault(messages::MesCode::NoGroup, messages::MesArg::Text(""));
    if (!model::LoadGroup(Group)) {
        messages_.Show(messages::MesCode::BadFileStructure, messages::MesArg::Text(groupFile));
        model::ReleaseGroup(Group);
        Group = nullptr;
        return messages::MesCode::NoGroup;
    }
    const int32_t routeCount = Group->RouteCount;
    // A group file that ends after its title (what a text-mode copy can leave of one) names no
    // route: an image of no routes must never reach a cartridge.
    if (routeCount < 1) return Fault(messages::MesCode::NoGroup, messages::MesArg::Text(groupFile));
    if (routeCount > kMaxRoutes) return Fault(messages::MesCode::TableSegmentFull);

    RouteRecords.assign(static_cast<size_t>(routeCount), {});
    RouteFirstEvent.assign(static_cast<size_t>(routeCount), 0);
    // Texts 0, 1 and 2 (0x1F, 0x06, 0x08) are already in the pool.

    for (int32_t i = 0; i < routeCount; ++i) {
        messages::MesCode code = CollectRoute(i);
        if (code != messages::MesCode::None) return code;
    }
    return messages::MesCode::None;
}

messages::MesCode TGroupBuildImage::PlaceVoices() {
    for (int s = 0; s < kSegmentCount; ++s) {
        Segments[static_cast<size_t>(s)] = {static_cast<int32_t>(s * kSegmentSize + kSegmentSkip),
                                            static_cast<int32_t>(kSegmentSize - kSegmentSkip)};
    }
    Segments[0].free -= static_cast<int32_t>(kDisplayAreaSize);

    const TableLayout tables = LayOutTables();
    TableSize = static_cast<int32_t>(std::min<uint64_t>(tables.size, 0x7FFFFFFF));
    Segments[0].start += TableSize;
    Segments[0].free -= TableSize;

    // First fit: each voice in the first segment with room for it.
    bool shortage = false;
    for (voice::TvcVoice* v : Voices) {
        bool placed = false;
        for (int s = 0; s < kVoiceSegments; ++s) {
            VoiceSegment& seg = Segments[static_cast<size_t>(s)];
            if (seg.free >= v->PackedSize) {
                v->ImageOffset = seg.start;
                seg.start += v->PackedSize;
                seg.free -= v->PackedSize;
                VoiceBytes += v->PackedSize;
                placed = true;
                break;
            }
        }
        if (!placed) shortage = true;
    }

    DisplaySize = static_cast<int32_t>(std::min<uint64_t>(DisplayAreaBytes(), 0x7FFFFFFF));

    if (shortage) return Fault(messages::MesCode::NotEnoughInformerMemory);
    return messages::MesCode::None;
}

void TGroupBuildImage::FillHeader() {
    Header[0] = static_cast<uint8_t>(RouteRecords.size());
    Header[1] = BlockCount(VoiceBytes, TableSize);
    uint16_t flags = TextVariantBits(Options.lang2ToV23);
    if (Options.compact) flags |= kFlagCompact;
    if (DisplayOffsets) flags |= kFlagDisplayOffsets;
    if (Options.substituteTatar) flags |= kFlagTatar;
    base::WriteLe16(&Header[2], flags);
    base::WriteLe32(&Header[4], BuildTimeDos());
}

messages::MesCode TGroupBuildImage::CheckSizes() const {
    // Past 64 KB the display offsets would wrap and the boards would show the wrong texts.
    if (TableSize > kMaxTableSize || DisplayAreaBytes() > kDisplayAreaSize)
        return Fault(messages::MesCode::TableSegmentFull);
    return messages::MesCode::None;
}

TGroupBuildImage::TableLayout TGroupBuildImage::LayOutTables() const {
    const uint64_t routes = RouteRecords.size();
    TableLayout t;
    t.scriptTable = kRouteTableOffset + kRouteRecordSize * routes;
    t.nameOffsetTable = t.scriptTable + 2ull * ScriptOffsets.size();
    t.nameTable = t.nameOffsetTable + 2ull * NameOffsets.size();
    t.script = t.nameTable + uint64_t{kNameRecordSize} * static_cast<uint64_t>(Names.count());
    t.voiceTable = t.script + RoundUp4(Script.size());
    t.size = RoundUp4(t.voiceTable + 4ull * Voices.size() - kHeaderOffset);
    return t;
}

uint64_t TGroupBuildImage::DisplayAreaBytes() const {
    return 2ull * Events.size() + 2ull * DisplayList.size() + Texts.length();
}

messages::MesCode TGroupBuildImage::CollectRoute(int32_t i) {
    const std::string& routeFile = Group->RouteFiles[static_cast<size_t>(i)];
    if (Progress) Progress(BuildStep::Route, routeFile);
    FilesRead.push_back(routeFile);
    // Routes are released as soon as their tables are built, so each is opened unlinked.
    model::TvcLine* route = model::OpenRoute(routeFile, nullptr);
    // Every route goes back to the table however its build ends, so that the next build reads
    // the route file again.
    struct Release {
        TGroupBuildImage* self;
        model::TvcLine* route;
        ~Release() {
            model::ReleaseRoute(route);
            self->CurrentStop = nullptr;
        }
    } release{this, route};

    if (!route || !model::LoadRoute(route, messages_) || !route->Loaded || route->StopCount < 1 || route->Stops.empty())
        return Fault(messages::MesCode::NoRouteFile, messages::MesArg::Text(routeFile));
    if (!route->TemplateFile || route->TemplateFile->empty())
        return Fault(messages::MesCode::NoTemplates, messages::MesArg::Text(routeFile));
    // A template file read only in part would build its stops without the steps it lost.
    if (route->Template && !route->Template->LoadFault.empty()) {
        return Fault(messages::MesCode::NoTemplates,
                     messages::MesArg::Text(*route->TemplateFile + " (" + route->Template->LoadFault + ")"));
    }
    FilesRead.push_back(*route->TemplateFile);

    std::array<uint16_t, kRouteRecordWords>& record = RouteRecords[static_cast<size_t>(i)];
    record.fill(0);
    RouteFirstEvent[static_cast<size_t>(i)] = static_cast<int32_t>(Events.size());
    record[kRouteWordName] = static_cast<uint16_t>(Names.AddName(route->RouteName.value_or(std::string())));
    record[kRouteWordVoice] = 0xFFFF;
    record[kRouteWordScripts] = static_cast<uint16_t>(ScriptOffsets.size());
    record[kRouteWordNames] = static_cast<uint16_t>(NameOffsets.size());

    if (messages::MesCode code = LookupRouteVoices(*route); code != messages::MesCode::None) return code;
    const voice::TvcVoice* routeVoice = VoiceSlots[VoiceSlot(0, SlotRole::RouteVoice)];
    if (!routeVoice) {
        return Fault(messages::MesCode::NoVoiceFile, messages::MesArg::Text(" Маршрут: " + model::Utf8(route->RouteName) + " Зв. файл: " +
                                                        route->RouteVoiceFile[0].value_or("")));
    }
    record[kRouteWordVoice] = static_cast<uint16_t>(routeVoice->VoiceIndex);

    if (messages::MesCode code = BuildRoute(*route); code != messages::MesCode::None) return code;

    if (route->EventCount > 0 && !Script.empty()) Script.back() = kScriptRouteEnd;
    record[kRouteWordEventCount] = static_cast<uint16_t>(route->EventCount);
    return messages::MesCode::None;
}

messages::MesCode TGroupBuildImage::Assemble() {
    // The sizes have been checked: every table address is below 0x10000.
    const TableLayout layout = LayOutTables();
    Cursor = static_cast<int32_t>(kHeaderOffset);
    WriteBlock(kHeaderOffset, Header.data(), kHeaderSize);
    WriteTable(kRouteTableOffset, RouteTableBytes(layout));
    WriteTable(layout.scriptTable, Le16Table(ScriptOffsets.size(), [&](size_t i) {
                   return static_cast<uint16_t>(ScriptOffsets[i] + static_cast<int32_t>(layout.script));
               }));
    WriteTable(layout.nameOffsetTable, Le16Table(NameOffsets.size(), [&](size_t i) {
                   return static_cast<uint16_t>(16 * NameOffsets[i] + static_cast<int32_t>(layout.nameTable));
               }));
    WriteTable(layout.nameTable, NameTableBytes());
    WriteTable(layout.script, ScriptWithVoiceOffsets(Script, static_cast<uint32_t>(layout.voiceTable)));
    WriteTable(layout.voiceTable, VoiceTableBytes());

    for (size_t i = 0; i < Voices.size(); ++i)
        if (messages::MesCode code = CopyVoiceData(static_cast<int32_t>(i)); code != messages::MesCode::None) return code;

    WriteDisplayArea();
    return messages::MesCode::None;
}

void TGroupBuildImage::WriteTable(uint64_t offset, const std::vector<uint8_t>& bytes) {
    WriteBlock(static_cast<uint32_t>(offset), bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::vector<uint8_t> TGroupBuildImage::RouteTableBytes(const TableLayout& layout) const {
    std::vector<uint8_t> table(kRouteRecordSize * RouteRecords.size(), 0);
    for (size_t r = 0; r < RouteRecords.size(); ++r) {
        // The record's name, voice, script-offset and name-offset words are indices until here.
        std::array<uint16_t, kRouteRecordWords> words = RouteRecords[r];
        words[kRouteWordName] = static_cast<uint16_t>(16 * words[kRouteWordName] + layout.nameTable);
        words[kRouteWordVoice] = static_cast<uint16_t>(4 * words[kRouteWordVoice] + layout.voiceTable);
        words[kRouteWordScripts] = static_cast<uint16_t>(2 * words[kRouteWordScripts] + layout.scriptTable);
        words[kRouteWordNames] = static_cast<uint16_t>(2 * words[kRouteWordNames] + layout.nameOffsetTable);
        if (DisplayOffsets) words[kRouteWordEvents] = static_cast<uint16_t>(2 * RouteFirstEvent[r]);
        for (size_t w = 0; w < words.size(); ++w) base::WriteLe16(&table[kRouteRecordSize * r + 2 * w], words[w]);
    }
    return table;
}

std::vector<uint8_t> TGroupBuildImage::NameTableBytes() const {
    std::vector<uint8_t> table(kNameRecordSize * static_cast<size_t>(Names.count()));
    for (int32_t j = 0; j < Names.count(); ++j) {
        uint8_t* record = &table[kNameRecordSize * static_cast<size_t>(j)];
        std::copy(Names[j].begin(), Names[j].end(), record);
        RecodeName(record);
    }
    return table;
}

std::vector<uint8_t> TGroupBuildImage::VoiceTableBytes() const {
    std::vector<uint8_t> table(4 * Voices.size());
    for (size_t i = 0; i < Voices.size(); ++i) {
        const voice::TvcVoice* voice = Voices[i];
        const uint32_t rate = static_cast<uint8_t>(voice->PackedHeader[1] * 16 + voice->PackedHeader[2]);
        base::WriteLe32(&table[4 * i], (static_cast<uint32_t>(voice->ImageOffset) & 0xFFFFFF) | (rate << 24));
    }
    return table;
}

void TGroupBuildImage::WriteDisplayArea() {
    // Offsets in the display area count from its start: the event table, then the display lists,
    // then the text pool.
    const auto eventCount = static_cast<uint32_t>(Events.size());
    const auto entryCount = static_cast<uint32_t>(DisplayList.size());
    const uint32_t listsAt = 2 * eventCount;
    const uint32_t poolAt = listsAt + 2 * entryCount;
    const std::vector<uint8_t> events = Le16Table(eventCount, [&](size_t i) {
        return i < kReservedEvents ? uint16_t{0} : static_cast<uint16_t>(2 * Events[i] + static_cast<int32_t>(listsAt));
    });
    const std::vector<uint8_t> lists = Le16Table(entryCount, [&](size_t i) {
        const int32_t text = DisplayList[i];
        return text == 0 ? uint16_t{0} : static_cast<uint16_t>(Texts.offset(text) + poolAt);
    });
    std::vector<uint8_t> pool = Texts.bytes();
    RecodeDisplayTexts(pool.data(), pool.size(), Options.substituteTatar);

    Cursor = static_cast<int32_t>(kDisplayAreaOffset);
    WriteTable(kDisplayAreaOffset, events);
    WriteTable(kDisplayAreaOffset + listsAt, lists);
    WriteTable(kDisplayAreaOffset + poolAt, pool);
}

}  // namespace korvis::image
