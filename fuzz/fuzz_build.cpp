// Any bytes as the one route file of a fixed group, built into an image. The group file, the
// template set and packed voices are made in a scratch folder at start-up; the options of each
// build come from the input's byte sum, so every input is built the same way each time.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "image/group_build_image.h"
#include "image/image_inspector.h"
#include "image/image_layout.h"
#include "messages/show_mes.h"
#include "model/description_writer.h"
#include "model/group_file.h"
#include "model/route_file.h"
#include "model/template_file.h"

namespace fs = std::filesystem;

namespace {

using namespace korvis::image;
using namespace korvis::messages;
using namespace korvis::model;

// Answers every message with 1 and shows nothing, so a build never stops the fuzzer to wait for a
// person.
class QuietPresenter : public MesPresenter {
public:
    int Present(const MesRequest&) override { return 1; }
};

// A voice that counts as packed: a placeholder source and, newer than it, its packed file.
void WritePacked(const fs::path& folder, const std::string& stem, int size, uint8_t rate) {
    const fs::path source = folder / (stem + ".wav");
    const fs::path packed = folder / (stem + "_wav.fvp");
    std::ofstream(source, std::ios::binary) << "RIFF placeholder";
    std::ofstream out(packed, std::ios::binary);
    // Writes a 4-byte header whose third byte is `rate`, then `size` filler bytes of i*7 cut to a
    // byte; for example, size 64 gives a 68-byte file.
    const char header[4] = {0x20, 3, static_cast<char>(rate), 0};
    out.write(header, 4);
    for (int i = 0; i < size; ++i) out.put(static_cast<char>(i * 7));
    out.close();
    // The packed file is dated a day after its source, and both dates lie in the past, so the
    // voice counts as packed.
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(source, now - std::chrono::hours(48));
    fs::last_write_time(packed, now - std::chrono::hours(24));
}

// Made once, at the first input: a scratch folder holding the voices, the template file and the
// group file. Only the route file at `route` changes from one input to the next.
struct Fixture {
    fs::path folder;
    std::string group;
    std::string route;

    Fixture() {
        std::string templ = (fs::temp_directory_path() / "korvis-fuzz-build-XXXXXX").string();
        folder = mkdtemp(templ.data());
        fs::create_directories(folder / "voice");
        // Makes 14 voices of 64 to 480 bytes in steps of 32, with their rate byte cycling 0, 1, 2.
        int n = 0;
        for (const char* v : {"route", "route_en", "t1", "t2", "s0", "s1", "s2", "s3", "s4", "s5", "en0", "en1",
                              "en2", "bell"}) {
            WritePacked(folder / "voice", v, 64 + 32 * n, static_cast<uint8_t>(n % 3));
            ++n;
        }

        // Three templates, T, N and E, whose items include pauses, language switches and a direct
        // voice file, for a fuzzed route to name.
        TemplateDescription t;
        t.items = {
            {1, 0, 0, "T"},
            {1, 1, 0, "*Прибытие"},
            {1, 1, 1, "<Эта остановка>"},
            {1, 1, 2, "<Пауза> 300мс."},
            {1, 1, 3, "<Контрольная>"},
            {1, 1, 4, "<Текст> @RОстановка@/1 @G"},
            {1, 1, 5, "<Применить Язык2>"},
            {1, 1, 6, "<Конечная 1-Язык2>"},
            {1, 1, 7, "<Применить Язык1>"},
            {1, 1, 8, "voice\\bell.wav"},
            {2, 0, 0, "N"},
            {2, 1, 0, ">"},
            {2, 1, 1, "<Следующая остановка>"},
            {2, 1, 2, "<Звук.файл маршрута>"},
            {2, 1, 3, "<Конечная 1>"},
            {2, 1, 4, "<Конечная 2-Язык2>"},
            {2, 2, 0, "*"},
            {2, 2, 1, "<Применить Язык2>"},
            {2, 2, 2, "<Эта остановка-Язык2>"},
            {2, 2, 3, "<Применить Язык3>"},
            {2, 2, 4, "<Конечная 2-Язык3>"},
            {3, 0, 0, "E"},
            {3, 1, 0, "*"},
            {3, 1, 1, "<Эта остановка>"},
        };
        WriteTemplateFile((folder / "stops.tpl").string(), t);
        GroupDescription g;
        // The group lists the single route r.lin, and each input writes that file before its
        // build.
        g.routes = {"r.lin"};
        group = (folder / "group.mrg").string();
        WriteGroupFile(group, g);
        route = (folder / "r.lin").string();
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// True only when ImageEnd is 0, every PageMap entry is 0, and the 0x400 bytes at both 0x2000 and
// 0xF0000 are all 0xFF.
bool NothingToWrite(const CartridgeImage& image) {
    if (image.ImageEnd != 0) return false;
    for (uint8_t p : image.PageMap)
        if (p != 0) return false;
    for (uint32_t at : {0x2000u, 0xF0000u})
        for (uint32_t i = at; i < at + 0x400; ++i)
            if (image.ImageBuffer[i] != 0xFF) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietPresenter presenter;
    // The comma expression installs the presenter once, on the first call, through the static's
    // initialisation.
    static const bool installed = (SetMesPresenter(&presenter), true);
    (void)installed;
    static Fixture fixture;
    // The image is reused across inputs, so the check after a failed build also catches anything
    // an earlier successful build left in it.
    static auto image = std::make_unique<CartridgeImage>();

    {
        // The block closes the file before Build reads it, and trunc drops the previous input.
        std::ofstream f(fixture.route, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    uint32_t sum = 0;
    // Options come from the byte sum. For example, bytes {3, 4} sum to 7, which turns on compact,
    // substituteTatar and boardsBeforeV27, leaves isLang2 and isLang3 off, sets lang2ToV23 to 0
    // and leaves packInParallel off.
    for (size_t i = 0; i < size; ++i) sum += data[i];

    bool ok = false;
    {
        // The builder lives only in this block, so it is destroyed before the checks that the
        // route and template tables are empty.
        TGroupBuildImage builder(*image);
        BuildOptions options;
        options.compact = sum & 1;
        options.substituteTatar = sum & 2;
        options.boardsBeforeV27 = sum & 4;
        options.isLang2 = sum & 8;
        options.isLang3 = sum & 16;
        // Bits 5 and up, taken mod 6, give lang2ToV23 a value from 0 to 5.
        options.lang2ToV23 = static_cast<int32_t>((sum >> 5) % 6);
        options.packInParallel = (sum >> 8) & 1;
        const BuildResult result = builder.Build(fixture.group, options);
        ok = result.ok();
        // KORVIS_FUZZ_VERBOSE=1 tells, on replay, how each input's build ended.
        static const bool verbose = std::getenv("KORVIS_FUZZ_VERBOSE") != nullptr;  // NOLINT(concurrency-mt-unsafe): read once, nothing sets it
        if (verbose) std::fprintf(stderr, "build: code %d\n", MesNumber(result.Code));
        if (!ok && !NothingToWrite(*image)) __builtin_trap();  // a failed build leaves nothing to write
        if (ok) {
            // A successful build must fit the table limit and the display area, and must end past
            // the display area's offset.
            if (result.TableSize > image_layout::kMaxTableSize) __builtin_trap();
            if (result.DisplaySize > static_cast<int32_t>(image_layout::kDisplayAreaSize)) __builtin_trap();
            if (image->ImageEnd <= image_layout::kDisplayAreaOffset) __builtin_trap();
            const InspectedImage inspected = InspectImage(image->ImageBuffer.data(), image->ImageBuffer.size());
            // The group lists one route, so the inspector must find exactly one and report no
            // problems.
            if (inspected.routeCount != 1 || !inspected.problems.empty()) __builtin_trap();
            (void)FormatInspection(inspected);
        }
    }
    // Every route and template goes back to its table, whatever the build did.
    if (RouteTable[0] != nullptr) __builtin_trap();
    // Clearing the templates keeps one input's templates from reaching the next build.
    ClearTemplateTable();
    return 0;
}
