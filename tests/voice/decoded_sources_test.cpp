// Sound files as operators get them from sound editors, converters, phone recorders and speech
// synthesis, made here by the tools themselves (sox, ffmpeg, lame): each one either packs to the
// sound it holds, through the voice lookup as a build does it, or is refused with the catalogue's
// message naming it; either way nothing is left beside it but what belongs there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/image_fixture.h"
#include "support/recording_presenter.h"
#include "support/temp_dir.h"
#include "voice/packed_decoder.h"
#include "voice/packer.h"
#include "voice/voice_item.h"

namespace {

using namespace korvis::voice;

std::vector<uint8_t> ReadAll(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Have(const char* tool) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): these tests start no threads of their own
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command in a folder, quietly.
bool Shell(const TempDir& dir, const std::string& command) {
    return std::system(  // NOLINT(concurrency-mt-unsafe): no other thread runs here
               ("cd '" + dir.str() + "' && (" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

std::vector<int8_t> Decoded(const std::string& fvp) {
    const std::vector<uint8_t> bytes = ReadAll(fvp);
    DecodedVoice voice;
    EXPECT_EQ(DecodePackedVoice(bytes.data(), bytes.size(), voice), 0) << fvp;
    return voice.samples;
}

double Rms(const std::vector<int8_t>& s) {
    double sum = 0;
    for (int8_t v : s) sum += static_cast<double>(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

// The best normalised correlation of `got` with `want` over shifts of up to `maxLag` samples
// either way (encoders and resamplers delay the sound a little).
double BestCorrelation(const std::vector<int8_t>& got, const std::vector<int8_t>& want, int maxLag) {
    double best = -1;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double gw = 0, gg = 0, ww = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            const long j = static_cast<long>(i) + lag;
            if (j < 0 || j >= static_cast<long>(got.size())) continue;
            const double g = got[static_cast<size_t>(j)], w = want[i];
            gw += g * w;
            gg += g * g;
            ww += w * w;
        }
        if (gg > 0 && ww > 0) best = std::max(best, gw / std::sqrt(gg * ww));
    }
    return best;
}

std::set<std::string> Entries(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    return names;
}

// The sound every file below is made of: a rising tone with a pause before it.
std::string Synth(int rate) {
    return "sox -n -r " + std::to_string(rate) + " -b 16 -c 1 src.wav synth 1 sine 300-900 vol 0.7 pad 0.2 0";
}

struct Row {
    const char* name;     // the sound file's name
    const char* tool;     // what makes it
    int rate;             // rate of the synthesised sound it is made from
    std::string make;     // shell command run in the folder, from src.wav to `name`
    int32_t code;         // 0: packs; otherwise the message
    uint8_t rateCode = 0; // packed rate code
    bool decoded = false; // packed from a decoded form beside it
    double minCorrelation = 0.95;
};

class DecodedSources : public testing::Test {
protected:
    void TearDown() override { ReleaseAllVoices(); }
    RecordingPresenter mes;

    // The reference: the same sound at the packed rate, in plain 16-bit PCM, packed directly.
    std::vector<int8_t> Reference(uint8_t rateCode) {
        TempDir ref;
        const int rate = rateCode == 0 ? 8000 : rateCode == 1 ? 11025 : 16000;
        EXPECT_TRUE(Shell(ref, Synth(rate)));
        TinfVoice packer(3, 11025, 12);
        EXPECT_TRUE(packer.Pack((ref / "ref.fvp").string(), (ref / "src.wav").string()));
        return Decoded((ref / "ref.fvp").string());
    }

    void Check(const Row& r) {
        SCOPED_TRACE(std::string(r.name) + ": " + r.make);
        if (!Have(r.tool)) {
            std::printf("%s: %s not installed, row left out\n", r.name, r.tool);
            return;
        }
        TempDir dir;
        ASSERT_TRUE(Shell(dir, Synth(r.rate) + " && " + r.make + " && rm src.wav"));
        AgeVoiceFiles(dir.path());
        const std::string src = (dir / r.name).string();
        mes.Clear();
        TvcVoice* v = AcquireVoice(src);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->Error.ErrorCode, r.code);
        const VoiceFileNames n = DeriveVoiceFileNames(src);
        std::set<std::string> left{r.name};
        if (r.code != 0) {
            ASSERT_EQ(mes.Codes(), std::vector<int32_t>{r.code});
            EXPECT_NE(mes.Texts()[0].find(src), std::string::npos) << mes.Texts()[0];
        } else {
            EXPECT_TRUE(mes.Codes().empty());
            EXPECT_EQ(v->PackedHeader[2], r.rateCode);
            left.insert(std::filesystem::path(n.packedFile).filename().string());
            if (r.decoded) left.insert(std::filesystem::path(n.decodedFile).filename().string());
            const std::vector<int8_t> got = Decoded(n.packedFile);
            const std::vector<int8_t> want = Reference(r.rateCode);
            const double correlation = BestCorrelation(got, want, 2000);
            const double db = 20 * std::log10(Rms(got) / Rms(want));
            std::printf("%-14s correlation %.3f, level %+.1f dB\n", r.name, correlation, db);
            EXPECT_GE(correlation, r.minCorrelation);
            EXPECT_LT(std::fabs(db), 2.0);
        }
        EXPECT_EQ(Entries(dir), left);
    }
};

TEST_F(DecodedSources, WavEncodingsAndLayouts) {
    const Row rows[] = {
        {"plain.wav", "sox", 11025, "sox src.wav plain.wav", 0, 1, false},
        {"alaw.wav", "sox", 8000, "sox src.wav -e a-law alaw.wav", 0, 0, true},
        {"ulaw.wav", "sox", 8000, "sox src.wav -e u-law ulaw.wav", 0, 0, true},
        {"float.wav", "sox", 22050, "sox src.wav -e floating-point -b 32 float.wav", 0, 1, true},
        {"s24.wav", "sox", 44100, "sox src.wav -b 24 s24.wav", 0, 1, true},
        {"s32.wav", "sox", 48000, "sox src.wav -b 32 -e signed-integer s32.wav", 0, 2, true},
        {"ima.wav", "sox", 11025, "sox src.wav -e ima-adpcm ima.wav", 0, 1, true},
        {"msadpcm.wav", "sox", 11025, "sox src.wav -e ms-adpcm msadpcm.wav", 0, 1, true, 0.9},
        {"gsm.wav", "sox", 8000, "sox src.wav -e gsm-full-rate gsm.wav", 0, 0, true, 0.8},
        {"u8stereo.wav", "sox", 16000, "sox src.wav -b 8 -c 2 u8stereo.wav", 0, 2, true},
        {"rate12000.wav", "sox", 12000, "sox src.wav rate12000.wav", 0, 1, true},
        {"rate96000.wav", "sox", 96000, "sox src.wav -b 24 rate96000.wav", 0, 2, true},
        {"ffmpeg.wav", "ffmpeg", 22050, "ffmpeg -loglevel error -i src.wav ffmpeg.wav", 0, 1, true},
        {"pipe.wav", "ffmpeg", 22050, "ffmpeg -loglevel error -i src.wav -f wav - > pipe.wav", 0, 1, true},
        // Without its "LIST" chunk the reader reads it itself, past the size 0xFFFFFFFF.
        {"bitexact.wav", "ffmpeg", 22050,
         "ffmpeg -loglevel error -i src.wav -flags +bitexact -fflags +bitexact -f wav - > bitexact.wav", 0, 1, false},
        {"rf64.wav", "ffmpeg", 16000, "ffmpeg -loglevel error -i src.wav -rf64 always rf64.wav", 0, 2, true},
        {"text.wav", "sox", 8000, "echo not a sound > text.wav", 2010},
    };
    for (const Row& r : rows) Check(r);
}

TEST_F(DecodedSources, OtherContainers) {
    const Row rows[] = {
        {"tone.flac", "sox", 16000, "sox src.wav tone.flac", 0, 2, true},
        {"tone.ogg", "sox", 22050, "sox src.wav tone.ogg", 0, 1, true, 0.9},
        {"tone.aiff", "sox", 11025, "sox src.wav tone.aiff", 0, 1, true},
        {"u8.voc", "sox", 8000, "sox src.wav -b 8 u8.voc", 0, 0, false},
        {"s16.voc", "sox", 11025, "sox src.wav -b 16 s16.voc", 0, 1, true},
        // A time constant of 206 is 20000 Hz, a rate the reader does not take: resampled.
        {"r20000.voc", "sox", 20000, "sox src.wav -b 8 r20000.voc", 0, 1, true},
    };
    for (const Row& r : rows) Check(r);
}

TEST_F(DecodedSources, Mp3Files) {
    const Row rows[] = {
        {"tone.mp3", "lame", 22050, "lame --quiet src.wav tone.mp3", 0, 1, true, 0.9},
        {"ffmpeg.mp3", "ffmpeg", 44100, "ffmpeg -loglevel error -i src.wav ffmpeg.mp3", 0, 1, true, 0.9},
        {"cut200.mp3", "lame", 44100, "lame --quiet src.wav t.mp3 && head -c 200 t.mp3 > cut200.mp3 && rm t.mp3", 2010},
        {"cut.mp3", "lame", 44100, "lame --quiet src.wav t.mp3 && head -c 5000 t.mp3 > cut.mp3 && rm t.mp3", 2010},
        {"garbage.mp3", "lame", 44100,
         "lame --quiet src.wav t.mp3 && head -c 4000 t.mp3 > garbage.mp3 && head -c 300 /dev/urandom >> garbage.mp3 && "
         "tail -c +4001 t.mp3 >> garbage.mp3 && rm t.mp3",
         2010},
        {"renamed.mp3", "sox", 22050, "cp src.wav renamed.mp3", 2010},
    };
    for (const Row& r : rows) Check(r);
}

// x.mp3 and x.MP3 side by side are two voices with two decoded forms and two packed files.
TEST_F(DecodedSources, Mp3NamesThatDifferOnlyInCase) {
    if (!Have("sox") || !Have("lame")) GTEST_SKIP() << "sox or lame not installed";
    TempDir dir;
    ASSERT_TRUE(Shell(dir, "sox -n -r 22050 -b 16 -c 1 a.wav synth 1 sine 400 && sox -n -r 22050 -b 16 -c 1 b.wav "
                           "synth 0.5 sine 1000 pad 0.5 0 && lame --quiet a.wav x.mp3 && lame --quiet b.wav x.MP3"));
    AgeVoiceFiles(dir.path());
    TvcVoice* lower = AcquireVoice((dir / "x.mp3").string());
    TvcVoice* upper = AcquireVoice((dir / "x.MP3").string());
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(lower->Error.ErrorCode, 0);
    EXPECT_EQ(upper->Error.ErrorCode, 0);
    EXPECT_NE(lower->PackedFile, upper->PackedFile);
    EXPECT_NE(ReadAll((dir / "x_mp3.wav").string()), ReadAll((dir / "x_MP3.wav").string()));
    EXPECT_NE(ReadAll(lower->PackedFile), ReadAll(upper->PackedFile));
    EXPECT_TRUE(mes.Codes().empty());
}

}  // namespace
