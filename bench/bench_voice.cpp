// Voice processing speed: packing (the scalar and the vector search on one core, and one long
// voice on several), decoding a packed voice, and reading a sound file. The bar for packing is
// 10 million samples per second on one core (an hour of 11,025 Hz sound in about 4 s); the vector
// search should reach twice the scalar one, and a long voice on 2 cores 1.7 times its speed on 1:
// the `ratio` of BM_PackVectorOverScalar and BM_PackLongVoiceTwoCoresOverOne, which time both
// ways in turn within one benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/sound_makers.h"
#include "support/temp_dir.h"
#include "support/wav_files.h"
#include "voice/sound_reader.h"
#include "voice/packed_decoder.h"
#include "voice/packer.h"
#include "voice/vector_search.h"

namespace {

using namespace korvis::voice;

constexpr size_t kRate = 11025;
constexpr size_t kSeconds = 60;

std::vector<uint8_t> ReadAll(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Speech-like sound, with pauses, as an 8-bit 11,025 Hz file.
struct SpeechFile {
    explicit SpeechFile(size_t seconds) : samples(sound::SpeechLike(kRate * seconds, 7)) {
        path = dir.write("speech.wav", wavfix::Wav8(kRate, samples));
    }
    TempDir dir;
    std::vector<int8_t> samples;
    std::string path;
};

const SpeechFile& Speech() {
    static const SpeechFile f(kSeconds);
    return f;
}

void Pack(benchmark::State& state, const SpeechFile& f, TinfVoice::Search search, unsigned cores) {
    const std::string out = (f.dir / "speech.fvp").string();
    TinfVoice packer(3, 11025, 12);
    packer.SetSearch(search);
    packer.SetCores(cores);
    for (auto _ : state) {
        if (!packer.Pack(out, f.path)) state.SkipWithError("packing failed");
    }
    const double samples = static_cast<double>(f.samples.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.samples.size()));
    state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["audio_s_per_s"] =
        benchmark::Counter(samples / static_cast<double>(kRate), benchmark::Counter::kIsIterationInvariantRate);
}

// The two searches on one core, on the same minute (BM_PackVectorOverScalar compares them).
void BM_PackScalar(benchmark::State& state) { Pack(state, Speech(), TinfVoice::Search::Scalar, 1); }
BENCHMARK(BM_PackScalar)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PackVector(benchmark::State& state) {
    state.SetLabel(VectorBlockSearch() ? VectorUnitName() : "no vector unit: the scalar search");
    Pack(state, Speech(), TinfVoice::Search::Vector, 1);
}
BENCHMARK(BM_PackVector)->Unit(benchmark::kMillisecond)->UseRealTime();

const SpeechFile& LongSpeech() {
    static const SpeechFile f(600);
    return f;
}

// One 10-minute voice, its runs of sound coded side by side on `cores` threads.
void BM_PackLongVoice(benchmark::State& state) {
    Pack(state, LongSpeech(), TinfVoice::Search::Vector, static_cast<unsigned>(state.range(0)));
}
BENCHMARK(BM_PackLongVoice)->ArgName("cores")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// How one packing is set up, and the name its speed is reported under.
struct PackWay {
    const char* name;
    TinfVoice::Search search;
    unsigned cores;
    VectorUnit unit = VectorUnit::Best;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// Packs the same file both ways in every iteration, one right after the other (which goes first
// alternates), and reports how much faster `fast` is than `base`. On a machine whose speed drifts
// from second to second, two benchmarks run seconds apart give a ratio that follows the drift;
// two packings a few milliseconds apart see the same machine. `ratio` compares each way's
// fastest packing (the machine at its least disturbed, for both), `ratio_paired` is the median of
// the iterations' own ratios; <name>_samples_per_s is each way's fastest packing.
void PackAlternately(benchmark::State& state, const SpeechFile& f, const PackWay& base, const PackWay& fast) {
    const std::string out = (f.dir / "alternate.fvp").string();
    TinfVoice packers[2] = {{3, 11025, 12}, {3, 11025, 12}};
    const PackWay* ways[2] = {&base, &fast};
    for (int w = 0; w < 2; ++w) {
        packers[w].SetSearch(ways[w]->search);
        packers[w].SetCores(ways[w]->cores);
        packers[w].SetVectorUnit(ways[w]->unit);
    }
    std::vector<double> seconds[2], ratios;
    bool baseFirst = true;
    for (auto _ : state) {
        double s[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const int w = baseFirst == (k == 0) ? 0 : 1;
            const auto start = std::chrono::steady_clock::now();
            if (!packers[w].Pack(out, f.path)) state.SkipWithError("packing failed");
            s[w] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        baseFirst = !baseFirst;
        state.SetIterationTime(s[0] + s[1]);
        seconds[0].push_back(s[0]);
        seconds[1].push_back(s[1]);
        ratios.push_back(s[0] / s[1]);
    }
    if (ratios.empty()) return;
    const double samples = static_cast<double>(f.samples.size());
    double best[2];
    for (int w = 0; w < 2; ++w) {
        best[w] = *std::min_element(seconds[w].begin(), seconds[w].end());
        state.counters[std::string(ways[w]->name) + "_samples_per_s"] = samples / best[w];
    }
    state.counters["ratio"] = best[0] / best[1];
    state.counters["ratio_paired"] = Median(ratios);
}

// The vector search against the scalar one on one core, on the same minute.
void BM_PackVectorOverScalar(benchmark::State& state) {
    state.SetLabel(VectorBlockSearch() ? VectorUnitName() : "no vector unit: the scalar search");
    PackAlternately(state, Speech(), {"scalar", TinfVoice::Search::Scalar, 1}, {"vector", TinfVoice::Search::Vector, 1});
}
BENCHMARK(BM_PackVectorOverScalar)->Iterations(15)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same with the AVX2 search, which processors without AVX-512 take.
void BM_PackAvx2OverScalar(benchmark::State& state) {
    if (!VectorBlockSearch(VectorUnit::Avx2)) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    PackAlternately(state, Speech(), {"scalar", TinfVoice::Search::Scalar, 1},
                    {"avx2", TinfVoice::Search::Vector, 1, VectorUnit::Avx2});
}
BENCHMARK(BM_PackAvx2OverScalar)->Iterations(15)->Unit(benchmark::kMillisecond)->UseManualTime();

// The 10-minute voice on 2 cores against 1.
void BM_PackLongVoiceTwoCoresOverOne(benchmark::State& state) {
    PackAlternately(state, LongSpeech(), {"cores1", TinfVoice::Search::Vector, 1}, {"cores2", TinfVoice::Search::Vector, 2});
}
BENCHMARK(BM_PackLongVoiceTwoCoresOverOne)->Iterations(7)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_DecodePacked(benchmark::State& state) {
    const SpeechFile& f = Speech();
    const std::string out = (f.dir / "decode.fvp").string();
    TinfVoice packer(3, 11025, 12);
    if (!packer.Pack(out, f.path)) {
        state.SkipWithError("packing failed");
        return;
    }
    const std::vector<uint8_t> bytes = ReadAll(out);
    DecodedVoice voice;
    for (auto _ : state) {
        if (DecodePackedVoice(bytes.data(), bytes.size(), voice) != 0) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(voice.samples.data());
    }
    state.counters["samples_per_s"] =
        benchmark::Counter(static_cast<double>(voice.samples.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodePacked)->Unit(benchmark::kMillisecond)->UseRealTime();

// 60 s of 16-bit stereo at 44,100 Hz, read in code-block requests (every fourth frame kept).
void BM_ReadSamples(benchmark::State& state) {
    TempDir dir;
    wavfix::WavSpec w;
    w.rate = 44100;
    w.channels = 2;
    w.blockAlign = 4;
    w.bits = 16;
    const std::vector<int8_t> s = sound::SpeechLike(44100 * kSeconds, 9);
    w.data.reserve(s.size() * 4);
    for (int8_t v : s) w.data.append({0, static_cast<char>(v), 0, static_cast<char>(v)});
    const std::string path = dir.write("in.wav", wavfix::WavBytes(w));
    std::vector<int8_t> buf(240);
    int64_t delivered = 0;
    for (auto _ : state) {
        TinfConvVoice conv;
        conv.SetFileName(path);
        conv.Open();
        if (conv.ErrorCode != 0) {
            state.SkipWithError("cannot open");
            break;
        }
        while (conv.HasData()) {
            conv.ReadSamples(buf.data(), 240);
            delivered += 240;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.counters["samples_per_s"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadSamples)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
