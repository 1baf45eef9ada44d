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
#include "messages/show_mes.h"
#include "model/group_file.h"
#include "model/route_file.h"
#include "voice/voice_item.h"

using namespace image_layout;

namespace {

constexpr uint32_t kChunkSize = 262144;

uint64_t RoundUp4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }


}  // namespace

uint32_t BuildTimeDos() {
    // Reproducible images: the moment given by the environment, in local time.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in this program sets the environment
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(epoch, &end, 10);
        if (errno == 0 && end && *end == '\0' && v >= 0) return DosDateTimeFromTime(static_cast<std::time_t>(v));
    }
    return NowDosDateTime();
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
    std::map<std::string, std::unique_ptr<TvcVoice>> standIns;
};

TGroupBuildImage::TGroupBuildImage(CartridgeImage& image) : image_(&image) {}

TGroupBuildImage::TGroupBuildImage(VoiceListing& listing) : listing_(&listing) {}

TGroupBuildImage::~TGroupBuildImage() {
    ReleaseGroup(Group);
    Group = nullptr;
    // A listing build made no voice items; the build's items are shared by every build.
    if (!listing_) ReleaseAllVoices();
}

std::vector<std::string> TGroupBuildImage::VoiceFiles(const std::string& groupFile, const BuildOptions& options) {
    // The readers and the walk report what they find; the build reads again and reports then.
    // Only this thread is quiet: messages of the others still reach the operator.
    SilentMesPresenter silent;
    const ThreadMesPresenter quiet(silent);
    VoiceListing listing;
    {
        TGroupBuildImage walk(listing);
        walk.Options = options;
        walk.Collect(groupFile);
    }
    return std::move(listing.files);
}

TvcVoice* TGroupBuildImage::LookUpVoice(const std::string& file) {
    if (!listing_) return AcquireVoice(file);
    if (file.empty()) return nullptr;
    // Two spellings of one file must not be packed by two threads at once.
    if (listing_->seen.insert(NativePath(file)).second) listing_->files.push_back(file);
    std::unique_ptr<TvcVoice>& standIn = listing_->standIns[file];
    if (!standIn) standIn = std::make_unique<TvcVoice>(file, nullptr);
    return standIn.get();
}

MesCode TGroupBuildImage::CopyVoiceData(int32_t voiceIndex) {
    TvcVoice* v = Voices[static_cast<size_t>(voiceIndex)];
    OpenPackedData(v);
    if (!v->PackedHandle) return MesCode::NoVoiceFile;
    uint32_t offset = static_cast<uint32_t>(v->ImageOffset);
    if ((offset & 0xF00000) != (static_cast<uint32_t>(Cursor) & 0xF00000)) Cursor = static_cast<int32_t>(offset);
    chunk_.resize(kChunkSize);
    uint32_t left = static_cast<uint32_t>(v->PackedSize);
    while (left > 0) {
        uint32_t n = std::min(left, kChunkSize);
        if (ReadPackedData(v, chunk_.data(), n) != n) {
            ClosePackedData(v);
            return MesCode::FileReadError;
        }
        WriteBlock(offset, chunk_.data(), n);
        offset += n;
        left -= n;
    }
    ClosePackedData(v);
    return MesCode::None;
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

    MesCode code = Collect(groupFile);
    if (code == MesCode::None) code = PlaceVoices();
    if (code == MesCode::None) {
        FillHeader();
        code = CheckSizes();
    }
    if (code == MesCode::None) code = Assemble();
    RouteFirstEvent.clear();
    // Nothing of a failed build may reach a cartridge.
    if (code != MesCode::None) image_->Clear();

    result_ = {code, TableSize, DisplaySize, VoiceBytes, Voices.size(), FilesRead};
    return result_;
}

MesCode TGroupBuildImage::Collect(const std::string& groupFile) {
    // A listing build leaves the voice items of the last build alone.
    if (!listing_) ReleaseAllVoices();
    ResetCollectors();

    FilesRead.assign(1, groupFile);
    ReleaseGroup(Group);
    Group = OpenGroup(groupFile);
    if (!Group) {
        ShowMes(MesCode::NoGroup, MesArg::Text(""));
        return MesCode::NoGroup;
    }
    if (!LoadGroup(Group)) {
        ShowMes(MesCode::BadFileStructure, MesArg::Text(groupFile));
        ReleaseGroup(Group);
        Group = nullptr;
        return MesCode::NoGroup;
    }
    const int32_t routeCount = Group->RouteCount;
    // A group file that ends after its title (what a text-mode copy can leave of one) names no
    // route: an image of no routes must never reach a cartridge.
    if (routeCount < 1) {
        ShowMes(MesCode::NoGroup, MesArg::Text(groupFile));
        return MesCode::NoGroup;
    }
    if (routeCount > kMaxRoutes) {
        ShowMes(MesCode::TableSegmentFull);
        return MesCode::TableSegmentFull;
    }

    RouteRecords.assign(static_cast<size_t>(routeCount), {});
    RouteFirstEvent.assign(static_cast<size_t>(routeCount), 0);
    // Texts 0, 1 and 2 (0x1F, 0x06, 0x08) are already in the pool.

    for (int32_t i = 0; i < routeCount; ++i) {
        MesCode code = CollectRoute(i);
        if (code != MesCode::None) return code;
    }
    return MesCode::None;
}

MesCode TGroupBuildImage::PlaceVoices() {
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
    for (TvcVoice* v : Voices) {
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

    if (shortage) {
        ShowMes(MesCode::NotEnoughInformerMemory);
        return MesCode::NotEnoughInformerMemory;
    }
    return MesCode::None;
}

void TGroupBuildImage::FillHeader() {
    Header[0] = static_cast<uint8_t>(RouteRecords.size());
    Header[1] = BlockCount(VoiceBytes, TableSize);
    uint16_t flags = TextVariantBits(Options.lang2ToV23);
    if (Options.compact) flags |= kFlagCompact;
    if (DisplayOffsets) flags |= kFlagDisplayOffsets;
    if (Options.substituteTatar) flags |= kFlagTatar;
    WriteLe16(&Header[2], flags);
    WriteLe32(&Header[4], BuildTimeDos());
}

MesCode TGroupBuildImage::CheckSizes() const {
    // Past 64 KB the display offsets would wrap and the boards would show the wrong texts.
    if (TableSize > kMaxTableSize || DisplayAreaBytes() > kDisplayAreaSize) {
        ShowMes(MesCode::TableSegmentFull);
        return MesCode::TableSegmentFull;
    }
    return MesCode::None;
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

MesCode TGroupBuildImage::CollectRoute(int32_t i) {
    const std::string& routeFile = Group->RouteFiles[static_cast<size_t>(i)];
    if (Progress) Progress(BuildStep::Route, routeFile);
    FilesRead.push_back(routeFile);
    // Routes are released as soon as their tables are built, so each is opened unlinked.
    TvcLine* route = OpenRoute(routeFile, nullptr);
    // Every route goes back to the table however its build ends, so that the next build reads
    // the route file again.
    struct Release {
        TGroupBuildImage* self;
        TvcLine* route;
        ~Release() {
            ReleaseRoute(route);
            self->CurrentStop = nullptr;
        }
    } release{this, route};

    if (!route || !LoadRoute(route) || !route->Loaded || route->StopCount < 1 || route->Stops.empty()) {
        ShowMes(MesCode::NoRouteFile, MesArg::Text(routeFile));
        return MesCode::NoRouteFile;
    }
    if (!route->TemplateFile || route->TemplateFile->empty()) {
        ShowMes(MesCode::NoTemplates, MesArg::Text(routeFile));
        return MesCode::NoTemplates;
    }
    // A template file read only in part would build its stops without the steps it lost.
    if (route->Template && !route->Template->LoadFault.empty()) {
        ShowMes(MesCode::NoTemplates, MesArg::Text(*route->TemplateFile + " (" + route->Template->LoadFault + ")"));
        return MesCode::NoTemplates;
    }
    FilesRead.push_back(*route->TemplateFile);

    auto& rec = RouteRecords[static_cast<size_t>(i)];
    rec.fill(0);
    RouteFirstEvent[static_cast<size_t>(i)] = static_cast<int32_t>(Events.size());
    rec[0] = static_cast<uint16_t>(Names.AddName(route->RouteName.value_or(std::string())));
    rec[1] = 0xFFFF;
    rec[2] = static_cast<uint16_t>(ScriptOffsets.size());
    rec[3] = static_cast<uint16_t>(NameOffsets.size());

    // Route voice, terminal 1, terminal 2, each in languages 1, 2, 3; slots 3-5, 9-11, 14-16.
    const std::array<const std::array<OptStr, 3>*, 3> files = {&route->RouteVoiceFile, &route->Term1VoiceFile,
                                                               &route->Term2VoiceFile};
    const std::array<const std::array<OptStr, 3>*, 3> names = {&route->RouteVoiceName, &route->Term1VoiceName,
                                                               &route->Term2VoiceName};
    constexpr int kLanguageBase[3] = {0, 6, 11};
    std::array<int, 9> order{};
    int n = 0;
    for (int role = 0; role < 3; ++role) {
        for (int lang = 0; lang < 3; ++lang) {
            int slot = kLanguageBase[lang] + 2 + role;
            VoiceSlots[static_cast<size_t>(slot)] = nullptr;
            order[static_cast<size_t>(n++)] = slot;
            const OptStr& name = (*names[static_cast<size_t>(role)])[static_cast<size_t>(lang)];
            const OptStr& file = (*files[static_cast<size_t>(role)])[static_cast<size_t>(lang)];
            if (name && !name->empty()) VoiceSlots[static_cast<size_t>(slot)] = LookUpVoice(file.value_or(""));
        }
    }
    for (int slot : order) {
        TvcVoice* v = VoiceSlots[static_cast<size_t>(slot)];
        if (!v) continue;
        if (v->Error.ErrorCode != 0) return static_cast<MesCode>(v->Error.ErrorCode);
        UseVoice(v);
    }

    TvcVoice* routeVoice = VoiceSlots[2];
    if (!routeVoice) {
        ShowMes(MesCode::NoVoiceFile, MesArg::Text(" Маршрут: " + Utf8(route->RouteName) +
                                   " Зв. файл: " + route->RouteVoiceFile[0].value_or("")));
        return MesCode::NoVoiceFile;
    }
    rec[1] = static_cast<uint16_t>(routeVoice->VoiceIndex);

    if (MesCode code = BuildRoute(*route); code != MesCode::None) return code;

    if (route->EventCount > 0 && !Script.empty()) Script.back() = kScriptRouteEnd;
    rec[10] = static_cast<uint16_t>(route->EventCount);
    return MesCode::None;
}

MesCode TGroupBuildImage::Assemble() {
    // R routes, S script bytes, C events' script offsets, M events' name offsets, J names, E events
    // (the 16 reserved among them), D display-list entries.
    const uint32_t R = static_cast<uint32_t>(RouteRecords.size());
    const uint32_t S = static_cast<uint32_t>(Script.size());
    const uint32_t C = static_cast<uint32_t>(ScriptOffsets.size());
    const uint32_t M = static_cast<uint32_t>(NameOffsets.size());
    const uint32_t J = static_cast<uint32_t>(Names.count());
    const uint32_t E = static_cast<uint32_t>(Events.size());
    const uint32_t D = static_cast<uint32_t>(DisplayList.size());
    // The sizes have been checked: every address is below 0x10000.
    const TableLayout layout = LayOutTables();
    const auto scriptTableAt = static_cast<uint32_t>(layout.scriptTable);
    const auto nameOffsetsAt = static_cast<uint32_t>(layout.nameOffsetTable);
    const auto namesAt = static_cast<uint32_t>(layout.nameTable);
    const auto scriptAt = static_cast<uint32_t>(layout.script);
    const auto voiceTableAt = static_cast<uint32_t>(layout.voiceTable);

    std::vector<uint8_t> script = Script;
    for (size_t p = 0; p < script.size();) {
        uint8_t code = script[p];
        if (code == kScriptPause) {
            p += 3;
        } else if (code == kScriptVoice && p + 2 < script.size()) {
            uint32_t v = ReadLe16(&script[p + 1]);
            uint32_t off = 4 * v + voiceTableAt;
            WriteLe16(&script[p + 1], static_cast<uint16_t>(off > 0xFFFF ? 0 : off));
            p += 3;
        } else if (code == kScriptReserved && p + 1 < script.size()) {
            p += 2u + script[p + 1] + 1u;
        } else {
            p += 1;
        }
    }

    std::vector<uint8_t> scriptTable(2 * C);
    for (uint32_t i = 0; i < C; ++i)
        WriteLe16(&scriptTable[2 * i], static_cast<uint16_t>(ScriptOffsets[i] + static_cast<int32_t>(scriptAt)));

    std::vector<uint8_t> nameTable(kNameRecordSize * J);
    for (uint32_t j = 0; j < J; ++j) {
        std::copy(Names[static_cast<int32_t>(j)].begin(), Names[static_cast<int32_t>(j)].end(), &nameTable[16 * j]);
        RecodeName(&nameTable[16 * j]);
    }

    std::vector<uint8_t> nameOffsetTable(2 * M);
    for (uint32_t i = 0; i < M; ++i)
        WriteLe16(&nameOffsetTable[2 * i], static_cast<uint16_t>(16 * NameOffsets[i] + static_cast<int32_t>(namesAt)));

    std::vector<uint8_t> voiceTable(4 * Voices.size());
    for (size_t i = 0; i < Voices.size(); ++i) {
        const TvcVoice* v = Voices[i];
        uint32_t rate = static_cast<uint8_t>(v->PackedHeader[1] * 16 + v->PackedHeader[2]);
        WriteLe32(&voiceTable[4 * i], (static_cast<uint32_t>(v->ImageOffset) & 0xFFFFFF) | (rate << 24));
    }

    std::vector<uint8_t> eventTable(2 * E, 0);
    for (uint32_t i = kReservedEvents; i < E; ++i)
        WriteLe16(&eventTable[2 * i], static_cast<uint16_t>(2 * Events[i] + static_cast<int32_t>(2 * E)));

    std::vector<uint8_t> lists(2 * D, 0);
    for (uint32_t i = 0; i < D; ++i) {
        int32_t t = DisplayList[i];
        if (t != 0) WriteLe16(&lists[2 * i], static_cast<uint16_t>(Texts.offset(t) + 2 * E + 2 * D));
    }

    std::vector<uint8_t> routeTable(kRouteRecordSize * R, 0);
    for (uint32_t k = 0; k < R; ++k) {
        const auto& w = RouteRecords[k];
        uint8_t* rec = &routeTable[kRouteRecordSize * k];
        for (int i = 0; i < 12; ++i) WriteLe16(rec + 2 * i, w[static_cast<size_t>(i)]);
        WriteLe16(rec + 4, static_cast<uint16_t>(2 * w[2] + scriptTableAt));
        WriteLe16(rec + 0, static_cast<uint16_t>(16 * w[0] + namesAt));
        WriteLe16(rec + 2, static_cast<uint16_t>(4 * w[1] + voiceTableAt));
        WriteLe16(rec + 6, static_cast<uint16_t>(2 * w[3] + nameOffsetsAt));
        if (DisplayOffsets) WriteLe16(rec + 8, static_cast<uint16_t>(2 * RouteFirstEvent[k]));
    }

    Cursor = static_cast<int32_t>(kHeaderOffset);
    WriteBlock(kHeaderOffset, Header.data(), kHeaderSize);
    WriteBlock(kRouteTableOffset, routeTable.data(), static_cast<uint32_t>(routeTable.size()));
    WriteBlock(scriptTableAt, scriptTable.data(), static_cast<uint32_t>(scriptTable.size()));
    WriteBlock(nameOffsetsAt, nameOffsetTable.data(), static_cast<uint32_t>(nameOffsetTable.size()));
    WriteBlock(namesAt, nameTable.data(), static_cast<uint32_t>(nameTable.size()));
    WriteBlock(scriptAt, script.data(), S);
    WriteBlock(voiceTableAt, voiceTable.data(), static_cast<uint32_t>(voiceTable.size()));

    for (size_t i = 0; i < Voices.size(); ++i)
        if (MesCode code = CopyVoiceData(static_cast<int32_t>(i)); code != MesCode::None) return code;

    Cursor = static_cast<int32_t>(kDisplayAreaOffset);
    WriteBlock(kDisplayAreaOffset, eventTable.data(), static_cast<uint32_t>(eventTable.size()));
    WriteBlock(kDisplayAreaOffset + 2 * E, lists.data(), static_cast<uint32_t>(lists.size()));
    std::vector<uint8_t> pool = Texts.bytes();
    RecodeDisplayTexts(pool.data(), pool.size(), Options.substituteTatar);
    WriteBlock(kDisplayAreaOffset + 2 * E + 2 * D, pool.data(), static_cast<uint32_t>(pool.size()));
    return MesCode::None;
}
