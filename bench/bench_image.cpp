// Building cartridge images: a rebuild of a full-size group whose voices are packed, the first
// build of the same group with its voices packed on one and on two cores, and the demo group.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "image/group_build_image.h"
#include "image/voice_packing.h"
#include "messages/show_mes.h"
#include "support/image_fixture.h"
#include "support/sound_makers.h"
#include "support/temp_dir.h"
#include "support/wav_files.h"

namespace fs = std::filesystem;

namespace {

using namespace korvis::image;
using namespace korvis::messages;
using namespace korvis::model;

// 40 routes of 25 stops, one voice per stop: the display area is then nearly full (it is the
// first limit such a group meets), the table segment more than half.
constexpr int kRoutes = 40;
// Together with kRoutes, this gives 40 × 25 = 1000 stops, so WriteFullGroup makes 1000 voices, one
// per stop.
constexpr int kStops = 25;

// Answers every message with 1 and shows nothing, so a build never waits on a person; each
// benchmark that installs it puts the previous presenter back at its end.
class QuietPresenter : public MesPresenter {
public:
    int Present(const MesRequest&) override { return 1; }
};

// Every stop uses template T except the last stop of each route, which uses E. `packedVoiceSize`
// goes to each route's voices, and the returned string is the group path given to Build.
std::string WriteFullGroup(const fs::path& folder, int32_t packedVoiceSize) {
    ImageGroupFixture group(folder);
    group.AddTemplate(1, "T", {{"*", {"<Эта остановка>", "<Пауза> 200мс.", "<Следующая остановка>"}}});
    group.AddTemplate(2, "E", {{"*", {"<Эта остановка>"}}});
    for (int r = 0; r < kRoutes; ++r) {
        RouteDescription& route = group.AddRoute("R" + std::to_string(r), kStops, "T", packedVoiceSize);
        route.stops.back().templateName = "E";
    }
    return group.Write();
}

// The same group with WAV sources that still have to be packed.
std::string WriteUnpackedFullGroup(const fs::path& folder) {
    // The packed files written here are deleted below, so a 4-byte size keeps that writing small.
    std::string file = WriteFullGroup(folder, 4);
    uint32_t seed = 1;
    // Sources are dated an hour back so that the packed files a build writes are newer than their
    // sources, which is how a voice counts as packed.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const fs::directory_entry& e : fs::directory_iterator(folder / "voice")) {
        // Packed files are removed, and every other file in the voice folder is overwritten with a
        // fresh WAV.
        if (e.path().extension() == ".fvp") {
            fs::remove(e.path());
            continue;
        }
        // Each WAV is 6000 samples at 11,025 Hz, about 0.54 s, and each file gets its own seed.
        const std::string wav = wavfix::Wav8(11025, sound::SpeechLike(6000, seed++));
        std::ofstream(e.path(), std::ios::binary | std::ios::trunc)
            .write(wav.data(), static_cast<std::streamsize>(wav.size()));
        fs::last_write_time(e.path(), past);
    }
    return file;
}

// Deletes every .fvp file and every *_mp3.wav file below `folder`, so the next build has to pack
// its voices again.
void RemovePacked(const fs::path& folder) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
        if (e.path().extension() == ".fvp" || e.path().filename().string().ends_with("_mp3.wav"))
            fs::remove(e.path());
}

// Voices are already packed at 5000 bytes each, so no iteration packs; each one times a build with
// every voice ready.
void BM_RebuildFullGroupFromPackedVoices(benchmark::State& state) {
    QuietPresenter quiet;
    MesPresenter* previous = SetMesPresenter(&quiet);
    TempDir dir;
    const std::string group = WriteFullGroup(dir.path(), 5000);
    auto image = std::make_unique<CartridgeImage>();
    TGroupBuildImage builder(*image);
    for (auto _ : state) {
        // Tab2 is added to the error because the display area is the first limit this group meets.
        if (!builder.Build(group).ok()) {
            state.SkipWithError(("build failed with " + std::to_string(MesNumber(builder.LastResult().Code)) +
                                 ", Tab2 " + std::to_string(builder.LastResult().DisplaySize)).c_str());
            break;
        }
    }
    // The counters come from the last build: Tab1 is the table segment's size, Tab2 the display
    // area's, and voice_MB the voice bytes in millions.
    state.counters["Tab1"] = builder.LastResult().TableSize;
    state.counters["Tab2"] = builder.LastResult().DisplaySize;
    state.counters["voice_MB"] = builder.LastResult().VoiceBytes / 1e6;
    SetMesPresenter(previous);
}
BENCHMARK(BM_RebuildFullGroupFromPackedVoices)->Unit(benchmark::kMillisecond);

// range(0) sets packThreads to 1 or 2. RemovePacked runs with the clock paused, so each timed
// build packs every voice from its WAV source.
void BM_FirstBuildOfFullGroup(benchmark::State& state) {
    QuietPresenter quiet;
    MesPresenter* previous = SetMesPresenter(&quiet);
    TempDir dir;
    const std::string group = WriteUnpackedFullGroup(dir.path());
    auto image = std::make_unique<CartridgeImage>();
    TGroupBuildImage builder(*image);
    BuildOptions options;
    options.packThreads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        RemovePacked(dir.path());
        state.ResumeTiming();
        if (!builder.Build(group, options).ok()) {
            state.SkipWithError(("build failed with " + std::to_string(MesNumber(builder.LastResult().Code))).c_str());
            break;
        }
    }
    state.counters["voices"] = static_cast<double>(builder.LastResult().VoiceCount);
    SetMesPresenter(previous);
}
// Real time is used so that packing done on a second thread shows up as a shorter build.
BENCHMARK(BM_FirstBuildOfFullGroup)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Copies the demo from the source tree and adds owner write permission to every copy, so the files
// in it can be deleted and rewritten even when the sources are read-only.
fs::path CopyDemo(const TempDir& dir) {
    fs::copy(fs::path(KORVIS_SOURCE_DIR) / "examples" / "demo", dir.path(), fs::copy_options::recursive);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.path()))
        fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    return dir.path() / "demo.mrg";
}

void BM_BuildDemoGroup(benchmark::State& state) {
    TempDir dir;
    const std::string group = CopyDemo(dir).string();
    // Packing once before the loop means every timed build works on packed voices.
    PackGroupVoices(group, 0);
    auto image = std::make_unique<CartridgeImage>();
    TGroupBuildImage builder(*image);
    BuildOptions options;
    options.isLang2 = true;
    options.lang2ToV23 = 3;
    for (auto _ : state) {
        if (!builder.Build(group, options).ok()) {
            state.SkipWithError(("build failed with " + std::to_string(MesNumber(builder.LastResult().Code))).c_str());
            break;
        }
    }
}
BENCHMARK(BM_BuildDemoGroup)->Unit(benchmark::kMillisecond);

// Times packing alone, on range(0) threads; RemovePacked runs outside the clock, so every voice
// needs packing again.
void BM_PackDemoVoices(benchmark::State& state) {
    TempDir dir;
    const std::string group = CopyDemo(dir).string();
    for (auto _ : state) {
        state.PauseTiming();
        RemovePacked(dir.path());
        state.ResumeTiming();
        PackGroupVoices(group, static_cast<unsigned>(state.range(0)));
    }
}
BENCHMARK(BM_PackDemoVoices)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
