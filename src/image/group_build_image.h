#pragma once
// The builder of a cartridge image from one route group. A build reads and checks the group, its
// routes and templates, collects the tables, names, scripts, voices and display texts in memory,
// places the voices in the segments and then writes everything into the image. Any failure is
// shown once where it is found and leaves nothing that could be written into a cartridge.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/build_options.h"
#include "image/cartridge_image.h"
#include "image/name_list.h"
#include "image/text_pool.h"
#include "image/voice_slots.h"
#include "messages/mes_code.h"
#include "messages/show_mes.h"

namespace korvis::model {
class TvcGroupLine;
class TvcLine;
struct TvcStop;
}  // namespace korvis::model
namespace korvis::voice {
class TvcVoice;
}  // namespace korvis::voice

namespace korvis::image {

// What a build is busy with, for a window that shows it.
enum class BuildStep { PackVoice, Route };

struct VoiceSegment {
    int32_t start = 0;
    int32_t free = 0;
};

// What a build gives back: its code and the figures shown after it.
struct BuildResult {
    messages::MesCode Code = messages::MesCode::None;  // None when the image was built
    int32_t TableSize = 0;         // "Таб1": header, route tables, scripts, names, voice table
    int32_t DisplaySize = 0;       // "Таб2": the display area
    int32_t VoiceBytes = 0;        // packed voice data placed
    size_t VoiceCount = 0;         // voices placed
    // The description files read (group, routes, templates) as they were named; with the voice
    // items they are every input, which no output of the build may replace.
    std::vector<std::string> FilesRead;

    bool ok() const { return Code == messages::MesCode::None; }
};

class TGroupBuildImage {
public:
    // The build and the readers it calls show their messages through `sink`.
    explicit TGroupBuildImage(CartridgeImage& image, messages::MesSink sink = {});
    ~TGroupBuildImage();  // releases the group of the last build and all voice items
    TGroupBuildImage(const TGroupBuildImage&) = delete;
    TGroupBuildImage& operator=(const TGroupBuildImage&) = delete;

    // Builds the image of the group. A failure is shown once where it is found and leaves the
    // image empty.
    BuildResult Build(const std::string& groupFile, const BuildOptions& options = {});
    // What the last build gave.
    const BuildResult& LastResult() const { return result_; }

    // Told each voice file as it is packed and each route file as its tables are built. Voices
    // are packed side by side, so it is called from several threads and must be thread-safe.
    void SetProgress(std::function<void(BuildStep step, const std::string& file)> progress) {
        Progress = std::move(progress);
    }

    const CartridgeImage& Image() const { return *image_; }

    // Every voice file a build of the group would look up, each once (two spellings of one file
    // count once), in the order the build looks them up, up to the first fault the build would
    // stop at. Walks the group as the build does without packing, placing or writing anything,
    // and shows nothing: its readers are given a quiet sink.
    static std::vector<std::string> VoiceFiles(const std::string& groupFile, const BuildOptions& options = {});

private:
    struct VoiceListing;
    explicit TGroupBuildImage(VoiceListing& listing);

    // A build ends at its first fault: the fault is shown once, where it is found, and its code
    // is what the build returns.
    messages::MesCode Fault(messages::MesCode code, const messages::MesArg& argument = {}) const;

    // The steps of a build, in order.
    messages::MesCode Collect(const std::string& groupFile);  // reads the group and builds every route
    messages::MesCode PlaceVoices();                          // sizes the tables, places the voices
    void FillHeader();
    messages::MesCode CheckSizes() const;
    // Where the tables of the table segment go, from what was collected. Table addresses are
    // image offsets.
    struct TableLayout {
        uint64_t scriptTable = 0;      // each event's script offset, 2 bytes
        uint64_t nameOffsetTable = 0;  // each event's name offset, 2 bytes
        uint64_t nameTable = 0;        // the names, 16 bytes each
        uint64_t script = 0;           // the script stream, padded to 4 bytes
        uint64_t voiceTable = 0;       // each voice's offset and rate, 4 bytes
        uint64_t size = 0;             // "Таб1": from the header to the voice table's end, padded to 4
    };
    TableLayout LayOutTables() const;
    // Event table, display lists and text pool.
    uint64_t DisplayAreaBytes() const;
    messages::MesCode Assemble();                             // writes everything into the image
    // The tables as the image holds them, indices turned into image offsets.
    std::vector<uint8_t> RouteTableBytes(const TableLayout& layout) const;
    std::vector<uint8_t> NameTableBytes() const;
    std::vector<uint8_t> VoiceTableBytes() const;
    void WriteDisplayArea();
    void WriteTable(uint64_t offset, const std::vector<uint8_t>& bytes);

    messages::MesCode CollectRoute(int32_t i);
    messages::MesCode BuildRoute(model::TvcLine& route);
    messages::MesCode WalkStop(model::TvcLine& route, int32_t k);
    messages::MesCode BuildStop(model::TvcLine& route, int32_t kind, int32_t stopIndex);
    // The voice of `file` for the build (nullptr for an empty name); while listing, a stand-in
    // that is recorded.
    voice::TvcVoice* LookUpVoice(const std::string& file);
    int32_t UseVoice(voice::TvcVoice* voice);
    // The route-number text and the texts of the route's first leg.
    void StartRouteTexts(model::TvcLine& route);
    void PrepareRouteLists(model::TvcLine& route) const;
    int32_t LegIndex(const model::TvcLine& route, int32_t k) const;
    int32_t TerminalIndex(const model::TvcLine& route, int32_t k) const;
    std::string LegStartText(const model::TvcLine& route, int32_t k, int language) const;
    std::string LegEndText(const model::TvcLine& route, int32_t k, int language) const;
    void EmitStopDisplayBlock(const model::TvcLine& route, int32_t k);
    void AddFreeText(std::string_view text);
    void CloseEventDisplayList();
    // 0 for none, else 1 or 2 (index of the second language's fields).
    int SecondLanguage() const;
    void ResetCollectors();
    messages::MesCode InterpretLine(const model::TvcLine& route, const std::string& text, const std::string* textFile);
    messages::MesCode InterpretWord(const model::TvcLine& route, const std::string& text);
    messages::MesCode WrongWord(const model::TvcLine& route, const std::string& text);
    messages::MesCode PlaySlotWord(const model::TvcLine& route, int word);
    messages::MesCode PlayVoiceLine(const std::string& text, const std::string& file);
    void LookUpSlot(size_t slot, const std::optional<std::string>& name, const std::optional<std::string>& file);
    messages::MesCode UseSlotVoices(std::span<const size_t> slots);
    messages::MesCode LookupRouteVoices(const model::TvcLine& route);
    messages::MesCode LookupStopVoices(const model::TvcLine& route, int32_t stopIndex);
    void AppendVoiceCode(const voice::TvcVoice* voice);
    void FollowingStops(const model::TvcLine& route, int32_t k);
    int32_t AddListEntry(const model::TvcLine& route, int32_t stop);
    messages::MesCode CopyVoiceData(int32_t voiceIndex);
    void WriteBlock(uint32_t offset, const uint8_t* data, uint32_t length);

    CartridgeImage* image_ = nullptr;     // nullptr only while listing
    VoiceListing* listing_ = nullptr;
    messages::MesSink messages_;          // where the build and its readers report
    BuildResult result_;

    BuildOptions Options;
    std::function<void(BuildStep step, const std::string& file)> Progress;
    std::vector<std::string> FilesRead;

    bool DisplayOffsets = true;
    int32_t TableSize = 0;    // "Таб1"
    int32_t DisplaySize = 0;  // "Таб2"
    int32_t VoiceBytes = 0;
    int32_t Cursor = 0;       // where the last block written ended; raises ImageEnd
    int32_t LanguageSection = 0;
    std::array<uint8_t, 8> Header{};
    std::array<VoiceSegment, image_layout::kSegmentCount> Segments{};
    model::TvcGroupLine* Group = nullptr;
    std::array<voice::TvcVoice*, kVoiceSlotCount> VoiceSlots{};  // by VoiceSlot()
    const model::TvcStop* CurrentStop = nullptr;

    // The collectors, as the assembly turns them into tables.
    NameList Names;
    TextPool Texts;
    std::vector<int32_t> NameOffsets;    // name indices, one per event
    std::vector<int32_t> ScriptOffsets;  // script stream offsets, one per event
    std::vector<uint8_t> Script;
    std::vector<voice::TvcVoice*> Voices;       // in index order
    std::vector<int32_t> Events;         // display-list entry indices; 16 reserved first
    std::vector<int32_t> DisplayList;    // text indices, 0 ends a list
    std::vector<std::array<uint16_t, image_layout::kRouteRecordWords>> RouteRecords;
    std::vector<int32_t> RouteFirstEvent;

    // Per route and per stop display state.
    int32_t routeNumberText_ = 0;
    int32_t startText_ = 0;
    int32_t endText_ = 0;
    int32_t nextStopText_ = 0;
    std::vector<uint8_t> chunk_;
};

// Copies a block into the image and marks its pages and the two after them; `cursor` moves on by
// the block's length and raises the image's end.
void WriteImageBlock(CartridgeImage& image, int32_t& cursor, uint32_t offset, const uint8_t* data, uint32_t length);

// The composed text of two languages: the first cut or padded to 15 characters, then the second,
// all cut to 31; the first alone when the second is empty.
std::string ComposeTwoLanguages(std::string_view first, std::string_view second);

// The @ escapes of a free text turned into the boards' colour and line codes, at most 253 bytes.
std::string FreeTextBytes(std::string_view text, bool boardsBeforeV27);

// The header time of a build: SOURCE_DATE_EPOCH when it is set to a number, else now.
uint32_t BuildTimeDos();

}  // namespace korvis::image
