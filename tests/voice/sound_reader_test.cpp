// Opening and reading sound files: which structures open, with which rate class and step, and
// what each kind of bad file reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/wav_files.h"
#include "voice/sound_reader.h"

using wavfix::VocBlock;
using wavfix::VocBytes;
using wavfix::VocFile;
using wavfix::VocSpec;
using wavfix::WavBytes;
using wavfix::WavSpec;

namespace {

using namespace korvis::voice;

// Fills a string with n copies of c. The default 0x80 reads as sample 0, as the first case of
// SampleMapping shows.
std::string Bytes(size_t n, char c = '\x80') { return std::string(n, c); }

// One file image and the error code Open must leave. rateClass and step are compared only when
// code is 0, so failing cases leave them at their defaults.
struct OpenCase {
    const char* name;
    std::string file;
    int32_t code;
    uint8_t rateClass = 0;
    int32_t step = 0;
};

// Bits are derived from the bytes per frame as 8 * align / channels. So align 1 mono gives 8 bits,
// align 2 mono gives 16, and align 4 with two channels gives 16. The 480 data bytes give every
// opening case sound to read.
WavSpec Spec(uint32_t rate, uint16_t align, uint16_t channels = 1) {
    WavSpec w;
    w.rate = rate;
    w.blockAlign = align;
    w.channels = channels;
    w.bits = static_cast<uint16_t>(8 * align / channels);
    w.data = Bytes(480);
    return w;
}

std::vector<OpenCase> OpenCases() {
    std::vector<OpenCase> c;
    c.push_back({"8000 mono 8-bit", WavBytes(Spec(8000, 1)), 0, 0, 1});
    c.push_back({"11025", WavBytes(Spec(11025, 1)), 0, 1, 1});
    c.push_back({"16000", WavBytes(Spec(16000, 1)), 0, 2, 1});
    // The step counts bytes, not frames: it is the frame stride times the block align. 22050 mono
    // 8-bit keeps every second one-byte frame, giving step 2 and class 1. 32000 with align 2 keeps
    // every second two-byte frame, giving step 4 and class 2. 48000 with align 4 keeps every third
    // frame, giving step 12 and class 2.
    c.push_back({"22050 keeps every second frame", WavBytes(Spec(22050, 1)), 0, 1, 2});
    c.push_back({"24000 every third", WavBytes(Spec(24000, 1)), 0, 0, 3});
    c.push_back({"32000 16-bit", WavBytes(Spec(32000, 2)), 0, 2, 4});
    c.push_back({"44100 16-bit mono: every fourth frame", WavBytes(Spec(44100, 2)), 0, 1, 8});
    c.push_back({"48000 16-bit stereo", WavBytes(Spec(48000, 4, 2)), 0, 2, 12});
    // 12000 is not a whole multiple of 8000, 11025 or 16000, and this case expects refusal rather
    // than a step.
    c.push_back({"12000 unsupported", WavBytes(Spec(12000, 1)), 2024});
    {
        WavSpec w = Spec(11025, 1);
        // Record lengths of 18, 14 and 201 bracket the accepted sizes: only 18 is expected to
        // open.
        w.fmtLen = 18;
        c.push_back({"format record of 18 bytes", WavBytes(w), 0, 1, 1});
        w.fmtLen = 14;
        c.push_back({"format record of 14 bytes", WavBytes(w), 2010});
        w.fmtLen = 201;
        c.push_back({"format record of 201 bytes", WavBytes(w), 2010});
    }
    {
        WavSpec w = Spec(11025, 1);
        // Both orders hold the same chunks, but only fact followed by DISP is expected to open. A
        // LIST chunk before data is expected to fail.
        w.chunksBeforeData = {{"fact", "\4\0\0\0"}, {"DISP", "abcdef"}};
        c.push_back({"fmt fact DISP data", WavBytes(w), 0, 1, 1});
        w.chunksBeforeData = {{"DISP", "abc"}, {"fact", "\4\0\0\0"}};
        c.push_back({"fact after DISP is not recognised", WavBytes(w), 2010});
        w.chunksBeforeData = {{"LIST", "INFOISFT\4\0\0\0Lavf"}};
        c.push_back({"LIST before data", WavBytes(w), 2010});
    }
    {
        WavSpec w = Spec(11025, 1);
        // With align 0, a step of stride times align would never advance, and the case expects
        // refusal.
        w.blockAlign = 0;
        c.push_back({"block align 0", WavBytes(w), 2010});
    }
    {
        // Encodings, depths and layouts that the high byte of a frame would turn into noise.
        struct Layout {
            const char* name;
            uint16_t tag, channels, align, bits;
        };
        const Layout refused[] = {
            {"A-law", 6, 1, 1, 8},           {"mu-law", 7, 1, 1, 8},        {"32-bit float", 3, 1, 4, 32},
            {"24-bit", 1, 1, 3, 24},         {"32-bit integer", 1, 1, 4, 32}, {"IMA ADPCM", 0x11, 1, 256, 4},
            {"MS ADPCM", 2, 1, 256, 4},      {"GSM 6.10", 0x31, 1, 65, 0},  {"8-bit stereo", 1, 2, 2, 8},
            {"16-bit in three bytes a frame", 1, 1, 3, 16},
        };
        for (const Layout& l : refused) {
            // Every refused layout keeps 11025 Hz and the 480 data bytes, so only the tag,
            // channels, align and bits can cause the failure.
            WavSpec w = Spec(11025, 1);
            w.formatTag = l.tag;
            w.channels = l.channels;
            w.blockAlign = l.align;
            w.bits = l.bits;
            c.push_back({l.name, WavBytes(w), 2024});
        }
        {
            // The decoded form of a stereo MP3: one byte a frame under the MP3's channel count.
            WavSpec m = Spec(11025, 1, 2);
            // Spec gives 8 * 1 / 2 = 4 bits for one byte under two channels, so bits is set back
            // to 8.
            m.bits = 8;
            c.push_back({"one byte a frame under two channels", WavBytes(m), 0, 1, 1});
        }
        // WAVE_FORMAT_EXTENSIBLE: read when its sub-format is PCM, refused otherwise.
        WavSpec w = Spec(22050, 4, 2);
        // A 40-byte record is the 16 base bytes plus the 24-byte extension, which is 8 bytes
        // followed by the 16-byte GUID. Align 4 at 22050 gives step 2 frames * 4 bytes = 8.
        w.formatTag = 0xFFFE;
        w.fmtLen = 40;
        const std::string pcmGuid("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
        w.extension = std::string("\x16\x00\x10\x00\x03\x00\x00\x00", 8) + pcmGuid;
        c.push_back({"extensible 16-bit PCM", WavBytes(w), 0, 1, 8});
        // Index 8 is the first byte of the GUID, because the extension starts with 8 other bytes.
        w.extension[8] = '\x03';  // IEEE float sub-format
        c.push_back({"extensible float", WavBytes(w), 2024});
    }
    {
        std::string f = WavBytes(Spec(11025, 1));
        f[0] = 'X';
        c.push_back({"not RIFF", f, 2010});
        f = WavBytes(Spec(11025, 1));
        // Index 12 follows the 4-byte RIFF tag, the 4-byte size and the 4-byte WAVE tag.
        f[12] = 'X';  // "fmt " must follow "WAVE" at once
        c.push_back({"format chunk not first", f, 2010});
    }
    {
        // A "fact" chunk that claims more than the file holds, and a "DISP" one.
        std::string f = WavBytes(Spec(11025, 1));
        // Offset 36 is 12 bytes of RIFF header plus 8 of chunk header plus 16 of format record.
        // The chunk written there claims far more than the 20 bytes after it. Note that fact and
        // DISP with the same damage expect different codes.
        std::string fact = f.substr(0, 36) + "fact" + std::string("\xff\xff\0\0", 4) + Bytes(20);
        c.push_back({"fact cannot be skipped", fact, 2010});
        std::string disp = f.substr(0, 36) + "DISP" + std::string("\xff\xff\0\0", 4) + Bytes(20);
        c.push_back({"DISP cannot be skipped", disp, 2024});
        // The prefix is 36 + 8 + 2 + 3 = 49 bytes, so the resize never pads. Cutting to 46 ends
        // the file exactly at the end of the fact payload, and the partial tag is dropped.
        std::string afterFact = f.substr(0, 36) + "fact" + std::string("\x02\0\0\0", 4) + Bytes(2) + "dat";
        afterFact.resize(std::max<size_t>(afterFact.size(), 46), '\0');
        afterFact = afterFact.substr(0, 46);  // the chunk after "fact" is cut off
        c.push_back({"nothing readable after fact", afterFact, 2024});
    }
    // One byte under the 46-byte minimum named by the case.
    c.push_back({"shorter than 46 bytes", WavBytes(Spec(11025, 1)).substr(0, 45), 2010});
    {
        VocSpec v;
        v.data = Bytes(100);
        v.timeConstant = 131;
        c.push_back({"VOC time constant 131 is 8000 Hz", VocBytes(v), 0, 0, 1});
        v.timeConstant = 165;
        c.push_back({"VOC time constant 165 snaps to 11025", VocBytes(v), 0, 1, 1});
        v.timeConstant = 193;  // 1000000 / 63 = 15873
        c.push_back({"VOC 15873 Hz unsupported", VocBytes(v), 2024});
        v.timeConstant = 165;
        v.pack = 1;  // 4-bit ADPCM
        c.push_back({"VOC with packed samples", VocBytes(v), 2024});
        v.pack = 0;
        // Each later case resets the field the case before it broke, so every failure has a single
        // cause.
        v.check = 0x1234;
        c.push_back({"VOC bad check word", VocBytes(v), 2010});
        v.check = -1;
        v.version = 0x1234;
        c.push_back({"VOC version above 0x1233", VocBytes(v), 2010});
        v.version = 0x010A;
        v.blockType = 2;
        c.push_back({"VOC continuation before any sound", VocBytes(v), 2010});
        v.blockType = 0x42;
        c.push_back({"VOC block of unknown type", VocBytes(v), 2010});
    }
    {
        const std::string sound = VocBlock(1, std::string("\xA5\0", 2) + Bytes(100));  // 11025 Hz
        const std::string silence = VocBlock(3, std::string("\x63\0\xA5", 3));
        c.push_back({"VOC silence before the sound", VocFile({silence, sound}), 0, 1, 1});
        // A silence block followed by a type 5 block holds no sound block, and opening is expected
        // to fail.
        c.push_back({"VOC with no sound", VocFile({silence, VocBlock(5, Bytes(30))}), 2010});
        // The false argument leaves the terminator out, and the file still opens.
        c.push_back({"VOC without terminator", VocFile({sound}, false), 0, 1, 1});
        c.push_back({"VOC repeat", VocFile({VocBlock(6, "\x02\0"), sound, VocBlock(7, "")}), 2023});
        c.push_back({"VOC rate changing between blocks",
                     VocFile({sound, VocBlock(1, std::string("\x83\0", 2) + Bytes(50))}), 2024});
        c.push_back({"VOC extended (stereo) block", VocFile({VocBlock(8, "\0\0\0\1"), sound}), 2024});
        std::string rate8000("\x40\x1F\0\0", 4);
        // Type 9 blocks start with a 4-byte rate. Among the three cases only the first two of the
        // next 8 bytes change, matching the depth and channel counts named in the cases.
        c.push_back({"VOC new-style 8-bit mono", VocFile({VocBlock(9, rate8000 + std::string("\x08\x01\0\0\0\0\0\0", 8) + Bytes(80))}),
                     0, 0, 1});
        c.push_back({"VOC new-style 16-bit",
                     VocFile({VocBlock(9, rate8000 + std::string("\x10\x01\x04\0\0\0\0\0", 8) + Bytes(80))}), 2024});
        c.push_back({"VOC new-style stereo",
                     VocFile({VocBlock(9, rate8000 + std::string("\x08\x02\0\0\0\0\0\0", 8) + Bytes(80))}), 2024});
    }
    return c;
}

// Each case is written to in.wav, replacing the one before, so Creative Voice images open under a
// .wav name too; the case expectations do not depend on the file extension.
TEST(ConvVoiceOpen, StructuresRatesAndErrors) {
    TempDir dir;
    for (const OpenCase& c : OpenCases()) {
        SCOPED_TRACE(c.name);
        TinfConvVoice conv;
        conv.SetFileName(dir.write("in.wav", c.file));
        conv.Open();
        EXPECT_EQ(conv.ErrorCode, c.code);
        EXPECT_EQ(conv.IsOpen(), c.code == 0);  // every failure leaves the file closed
        if (c.code == 0) {
            EXPECT_EQ(conv.RateClass(), c.rateClass);
            EXPECT_EQ(conv.Step(), c.step);
            EXPECT_TRUE(conv.HasData());
        }
    }
}

TEST(ConvVoiceOpen, MissingFileIs1005) {
    TempDir dir;
    TinfConvVoice conv;
    conv.SetFileName((dir / "none.wav").string());
    conv.Open();
    EXPECT_EQ(conv.ErrorCode, 1005);
    EXPECT_FALSE(conv.IsOpen());
}

// Opens the file, expects success and reads count samples in one call, without checking HasData.
std::vector<int8_t> ReadAllSamples(const std::string& path, int32_t count) {
    TinfConvVoice conv;
    conv.SetFileName(path);
    conv.Open();
    EXPECT_EQ(conv.ErrorCode, 0);
    std::vector<int8_t> out(static_cast<size_t>(count));
    conv.ReadSamples(out.data(), count);
    return out;
}

TEST(ConvVoiceRead, SampleMapping) {
    TempDir dir;
    {
        WavSpec w = Spec(11025, 1);
        // Each byte minus 128: 0x80 gives 0, 0xff gives 127, 0x00 gives -128, 0x7f gives -1 and
        // 0x81 gives 1.
        w.data = std::string("\x80\xff\x00\x7f\x81", 5) + Bytes(60);
        auto s = ReadAllSamples(dir.write("u8.wav", WavBytes(w)), 5);
        EXPECT_EQ(s, (std::vector<int8_t>{0, 127, -128, -1, 1}));
    }
    {
        // 16-bit stereo: the high byte of the first channel.
        WavSpec w = Spec(11025, 4, 2);
        // Step 4 keeps the byte 0x90, which reads as -112, and the byte 0x7f from the next frame.
        // The second channel's bytes are never read.
        w.data = std::string("\x10\x90\x20\x05\x30\x7f\x40\x80", 8) + Bytes(60);
        auto s = ReadAllSamples(dir.write("s16s.wav", WavBytes(w)), 2);
        EXPECT_EQ(s, (std::vector<int8_t>{-112, 127}));
    }
    {
        // 16-bit mono at 44100: the high byte of frames 0, 4, 8.
        WavSpec w = Spec(44100, 2);
        w.data.clear();
        // The high bytes run -60, -50, -40 and on. Step 8 bytes takes frames 0, 4 and 8, which
        // gives -60, -20 and 20.
        for (int k = 0; k < 12; ++k) {
            w.data.push_back(static_cast<char>(0x55));         // low byte, dropped
            w.data.push_back(static_cast<char>(k * 10 - 60));  // high byte
        }
        w.data += Bytes(40, '\0');
        auto s = ReadAllSamples(dir.write("s16.wav", WavBytes(w)), 3);
        EXPECT_EQ(s, (std::vector<int8_t>{-60, -20, 20}));
    }
    {
        // A Creative Voice file starts its samples right after the block header.
        VocSpec v;
        v.data = std::string("\x80\x00\xff", 3) + Bytes(40);
        auto s = ReadAllSamples(dir.write("a.voc", VocBytes(v)), 3);
        EXPECT_EQ(s, (std::vector<int8_t>{0, -128, 127}));
    }
}

TEST(ConvVoiceRead, EndOfDataPadsWithZerosThenClearsHasData) {
    TempDir dir;
    WavSpec w = Spec(11025, 1);
    // 0xc0 - 128 = 64.
    w.data = Bytes(100, '\xc0');  // 100 frames of 64
    TinfConvVoice conv;
    conv.SetFileName(dir.write("a.wav", WavBytes(w)));
    conv.Open();
    ASSERT_EQ(conv.ErrorCode, 0);
    // Prefilled with 99 so that zero padding cannot pass unseen.
    std::vector<int8_t> got(240, 99);
    conv.ReadSamples(got.data(), 240);
    std::vector<int8_t> want(240, 0);
    std::fill(want.begin(), want.begin() + 100, 64);
    EXPECT_EQ(got, want);
    EXPECT_EQ(conv.Remaining(), 0);
    // The first read empties the data but leaves HasData true. It clears only on the next read
    // that finds nothing, which is again all zeros.
    EXPECT_TRUE(conv.HasData());
    std::fill(got.begin(), got.end(), 99);
    conv.ReadSamples(got.data(), 240);
    EXPECT_EQ(got, std::vector<int8_t>(240, 0));
    EXPECT_FALSE(conv.HasData());
    EXPECT_EQ(conv.ErrorCode, 0);
}

TEST(ConvVoiceRead, DataChunkLongerThanTheFileEndsAtTheFileEnd) {
    TempDir dir;
    WavSpec w = Spec(11025, 1);
    w.data = Bytes(100, '\xc0');
    // The declared length is far past the 100 bytes present, so got[100] is already padding.
    w.dataLen = 100000;
    TinfConvVoice conv;
    conv.SetFileName(dir.write("a.wav", WavBytes(w)));
    conv.Open();
    ASSERT_EQ(conv.ErrorCode, 0);
    std::vector<int8_t> got(240);
    conv.ReadSamples(got.data(), 240);
    EXPECT_EQ(got[99], 64);
    EXPECT_EQ(got[100], 0);
    EXPECT_EQ(conv.Remaining(), 0);
    EXPECT_EQ(conv.ErrorCode, 0);
}

// Sizes that are no sizes: the samples run to the end of the file, as with a size past it.
TEST(ConvVoiceRead, DataSizesThatAreNoSizesReadToTheEnd) {
    TempDir dir;
    // Each of these sizes is treated like a size past the file: all 300 bytes remain.
    for (uint32_t size : {0u, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        WavSpec w = Spec(11025, 1);
        w.data = Bytes(300, '\xc0');
        w.dataLen = size;
        TinfConvVoice conv;
        conv.SetFileName(dir.write("a.wav", WavBytes(w)));
        conv.Open();
        ASSERT_EQ(conv.ErrorCode, 0);
        EXPECT_EQ(conv.Remaining(), 300);
        std::vector<int8_t> got(400, 99);
        conv.ReadSamples(got.data(), 400);
        std::vector<int8_t> want(400, 0);
        std::fill(want.begin(), want.begin() + 300, 64);
        EXPECT_EQ(got, want);
    }
    // A size of 0 with nothing after it is an empty sound, not a failure.
    WavSpec w = Spec(11025, 1);
    w.data.clear();
    // An 18-byte record, a data size of 0 and no bytes after it.
    w.fmtLen = 18;
    w.dataLen = 0;
    std::string f = WavBytes(w);
    TinfConvVoice conv;
    conv.SetFileName(dir.write("empty.wav", f));
    conv.Open();
    EXPECT_EQ(conv.ErrorCode, 0);
    EXPECT_EQ(conv.Remaining(), 0);
}

// Every sound block in order, continuations after their block, silence as silence, markers and
// texts passed over, nothing after the terminator.
TEST(ConvVoiceRead, CreativeVoiceBlocksInOrder) {
    TempDir dir;
    const std::string file = VocFile({
        VocBlock(5, std::string("made by hand\0", 13)),
        VocBlock(1, std::string("\xA5\0\x90\x91", 4)),  // 11025 Hz, samples 16, 17
        VocBlock(2, "\x92"),
        VocBlock(3, std::string("\x02\0\xA5", 3)),  // three samples of silence
        VocBlock(4, "\x01\0"),
        VocBlock(1, std::string("\xA5\0\x70", 3)),  // -16
    }) + std::string(60, '\x10');
    TinfConvVoice conv;
    conv.SetFileName(dir.write("blocks.voc", file));
    conv.Open();
    ASSERT_EQ(conv.ErrorCode, 0);
    EXPECT_EQ(conv.RateClass(), 1);
    // Seven samples: two in the first sound block, one in the continuation, three of silence from
    // a length field of 2, and one in the last block. The 60 bytes after the terminator are not
    // counted.
    EXPECT_EQ(conv.Remaining(), 7);
    std::vector<int8_t> got(10, 99);
    conv.ReadSamples(got.data(), 4);
    // The first read takes 16, 17, 18 and one silence zero. This read takes two more silence
    // zeros, then -16, then three zeros of padding.
    conv.ReadSamples(got.data() + 4, 6);  // a request that starts inside the silence
    EXPECT_EQ(got, (std::vector<int8_t>{16, 17, 18, 0, 0, 0, -16, 0, 0, 0}));
    EXPECT_EQ(conv.ErrorCode, 0);
}

}  // namespace
