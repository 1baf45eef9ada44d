// The boards' texts are the inspector's; images that are cut, damaged or random give an error,
// never a crash or an endless rendering; the WAV is written whole or not at all.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/image_inspector.h"
#include "image/image_layout.h"
#include "preview/announcement.h"
#include "preview/board_lines.h"
#include "preview/image_file.h"
#include "preview/image_voice.h"
#include "preview/wav16_file.h"
#include "preview_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace korvis::image::image_layout;

namespace {

using namespace korvis::image;
using namespace korvis::preview;
using namespace korvis::voice;

// The lines the inspector's account gives one board text.
std::string InspectorLine(const BoardLine& l) {
    // Indents by six spaces as the account does. A separator prints only its type name, and any
    // other line prints its text in quotes.
    if (l.separator) return "      " + l.typeName;
    return "      " + l.typeName + ": \"" + l.text + "\"";
}

// Builds the demo image once for the whole suite and frees it in TearDownTestSuite. The tests only
// read the bytes, so sharing them between tests is harmless.
class DemoImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        image_ = new std::vector<uint8_t>(previewfix::BuildDemo(dir_->path()));
    }
    static void TearDownTestSuite() {
        delete image_;
        delete dir_;
    }
    static TempDir* dir_;
    static std::vector<uint8_t>* image_;
};
TempDir* DemoImage::dir_ = nullptr;
std::vector<uint8_t>* DemoImage::image_ = nullptr;

TEST_F(DemoImage, BoardTextsAreWhatTheInspectorPrints) {
    ImagePreview p;
    std::string error;
    ASSERT_TRUE(OpenImagePreview(*image_, p, error)) << error;
    const std::string account = FormatInspection(p.image);
    // Each event's block is searched for from where the previous one matched, so the blocks must
    // appear in the account in the same order as the events.
    size_t from = 0, lines = 0, colours = 0;
    for (const InspectedRoute& rt : p.image.routes)
        for (const InspectedEvent& ev : rt.events) {
            std::string block;
            for (const BoardLine& l : EventBoardLines(ev)) {
                block += InspectorLine(l) + "\n";
                ++lines;
                for (const BoardCell& c : l.cells) colours += c.colour != BoardColour::Normal;
                // For any line that is neither a separator nor a free text, the glyphs of its
                // cells joined in order must reproduce its text exactly.
                if (!l.separator && l.type != kTextFree) {
                    std::string drawn;
                    for (const BoardCell& c : l.cells) drawn += c.utf8;
                    EXPECT_EQ(drawn, l.text);
                }
            }
            const size_t at = account.find(block, from);
            EXPECT_NE(at, std::string::npos) << block;
            // Moving past the matched block stops a later event from matching the same lines
            // again.
            if (at != std::string::npos) from = at + block.size();
        }
    EXPECT_GT(lines, 50u);
    EXPECT_GT(colours, 0u);  // the demo's free texts carry colour codes
}

TEST_F(DemoImage, EveryStopStartsWithItsDisplayBlock) {
    ImagePreview p;
    std::string error;
    ASSERT_TRUE(OpenImagePreview(*image_, p, error)) << error;
    ASSERT_EQ(p.routes.size(), 2u);
    EXPECT_EQ(p.routes[0].stops.size(), 6u);
    EXPECT_EQ(p.routes[1].stops.size(), 4u);
    EXPECT_EQ(p.routes[0].stops[0].nameUtf8, "Вокзал");
    EXPECT_EQ(p.routes[0].stops[5].nameUtf8, "Парк Победы");
    std::vector<EventRef> refs;
    // Routes count from 1, so route 3 of two is refused. Stops count from 1 too: 6 of route 1's
    // six stops is accepted and 7 is refused, while stop 0 selects the whole route. An event
    // number past the stop's events (9) is refused, and so is any event number given with stop 0.
    EXPECT_TRUE(SelectEvents(p, 1, 6, 1, refs, error));
    EXPECT_FALSE(SelectEvents(p, 3, 0, 0, refs, error));
    EXPECT_NE(error.find("нет маршрута 3"), std::string::npos);
    EXPECT_FALSE(SelectEvents(p, 1, 7, 0, refs, error));
    EXPECT_FALSE(SelectEvents(p, 1, 1, 9, refs, error));
    EXPECT_FALSE(SelectEvents(p, 1, 0, 1, refs, error));
}

// Renders every event of whatever the bytes read as; must end, and name a reason for a failure.
void RenderEverything(const std::vector<uint8_t>& bytes) {
    ImagePreview p;
    std::string error;
    if (!OpenImagePreview(bytes, p, error)) {
        EXPECT_FALSE(error.empty());
        return;
    }
    // A few events of each route are enough to meet whatever the damage did.
    for (size_t r = 0; r < p.routes.size() && r < 8; ++r) {
        for (size_t e = 0; e < p.image.routes[r].events.size() && e < 16; ++e) {
            Rendering out;
            if (!RenderAnnouncement(p, {{r, e}}, out).empty()) {
                EXPECT_TRUE(out.samples.empty());
            }
            (void)EventBoardLines(p.image.routes[r].events[e]);
        }
    }
}

// Cuts at zero bytes, inside the header and tables, ten bytes into the last voice, and inside the
// display area. std::min keeps each cut within the image.
TEST_F(DemoImage, CutImagesGiveAnErrorAndNoCrash) {
    ImagePreview whole;
    std::string error;
    ASSERT_TRUE(OpenImagePreview(*image_, whole, error));
    // Cut within the header, within the tables, within the voices of segment 0.
    for (size_t cut : {size_t{0}, size_t{0x2004}, size_t{0x2100}, whole.image.voices.back().offset + size_t{10},
                       size_t{kDisplayAreaOffset + 0x100}}) {
        SCOPED_TRACE(cut);
        RenderEverything({image_->begin(), image_->begin() + static_cast<long>(std::min(cut, image_->size()))});
    }
    // Cut just after the first voice's first bytes: that voice's events cannot be played.
    std::vector<uint8_t> cut(image_->begin(), image_->begin() + whole.image.voices[0].offset + 100);
    ImagePreview p;
    ASSERT_TRUE(OpenImagePreview(cut, p, error)) << error;
    Rendering out;
    std::vector<EventRef> route;
    ASSERT_TRUE(SelectEvents(p, 1, 0, 0, route, error));
    error = RenderAnnouncement(p, route, out);
    EXPECT_NE(error.find("голос"), std::string::npos) << error;
    EXPECT_TRUE(out.samples.empty());
}

TEST_F(DemoImage, DamagedImagesGiveAnErrorAndNoCrash) {
    // A fixed seed makes the damage the same on every run. Rounds cycle through the three targets,
    // each round overwriting eight random bytes, and positions beyond the image are skipped.
    std::mt19937 rng(18);
    ImagePreview whole;
    std::string error;
    ASSERT_TRUE(OpenImagePreview(*image_, whole, error));
    for (int round = 0; round < 60; ++round) {
        std::vector<uint8_t> bytes = *image_;
        // Damage the tables, the display area or a voice.
        for (int n = 0; n < 8; ++n) {
            const uint32_t where = round % 3 == 0   ? 0x2000 + rng() % 0x1000
                                   : round % 3 == 1 ? kDisplayAreaOffset + rng() % 0x800
                                                    : whole.image.voices[rng() % whole.image.voices.size()].offset +
                                                          rng() % 64;
            if (where < bytes.size()) bytes[where] = static_cast<uint8_t>(rng());
        }
        RenderEverything(bytes);
    }
}

TEST(PreviewFaults, RandomBytesGiveAnErrorAndNoCrash) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        // Sizes run from 0x2000 up to just under 0x32000 bytes, filled with noise.
        std::vector<uint8_t> bytes(0x2000 + rng() % 0x30000);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        RenderEverything(bytes);
    }
}

TEST(PreviewFaults, VoiceDataIsReadOnlyWithinItsSegmentAndItsBound) {
    std::vector<uint8_t> image(0x3000, 0xFF);
    DecodedVoice d;
    // Outside the voice segments, past the image, a wrong order.
    EXPECT_NE(DecodeImageVoice(image, 0x1000, 0x30, 1000, d), "");
    EXPECT_NE(DecodeImageVoice(image, kDisplayAreaOffset, 0x30, 1000, d), "");
    EXPECT_NE(DecodeImageVoice(image, 0x800000 + 0x2000, 0x30, 1000, d), "");
    EXPECT_NE(DecodeImageVoice(image, 0x2800, 0x20, 1000, d), "");
    EXPECT_NE(DecodeImageVoice(image, 0x4000, 0x30, 1000, d), "");
    // A voice of long silence runs gives more samples than allowed.
    for (size_t i = 0x2800; i < 0x2900; ++i) image[i] = 0x7F;
    image[0x2900] = 0;
    EXPECT_NE(DecodeImageVoice(image, 0x2800, 0x30, 1000, d), "");
    EXPECT_TRUE(d.samples.empty());
    EXPECT_EQ(DecodeImageVoice(image, 0x2800, 0x30, 256 * 127 * 8, d), "");
    EXPECT_EQ(d.samples.size(), 256u * 127 * 8);
    EXPECT_EQ(d.rateCode, 0);
    // No closing 0x00 before the image ends.
    image[0x2900] = 0x7F;
    EXPECT_NE(DecodeImageVoice(image, 0x2800, 0x31, 1u << 30, d), "");
}

TEST(PreviewFiles, WavIsWrittenWholeOrNotAtAll) {
    TempDir dir;
    std::vector<int16_t> samples = {0, 256, -256, 32512, -32512, 7};
    std::string error;
    const std::string path = (dir.path() / "a.wav").string();
    // A round trip through libsndfile: six samples at 11025 Hz must come back as 16-bit mono PCM
    // WAV. Asking for 16 samples shows that exactly six were stored.
    ASSERT_TRUE(WriteWav16Mono(path, 11025, samples, error)) << error;
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(info.samplerate, 11025);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<int16_t> back(16);
    EXPECT_EQ(sf_read_short(sf, back.data(), 16), 6);
    back.resize(6);
    sf_close(sf);
    EXPECT_EQ(back, samples);

    // Writing into a missing folder fails and the error names the file. Only a.wav may remain, so
    // no partial or temporary file is left behind.
    EXPECT_FALSE(WriteWav16Mono((dir.path() / "no" / "b.wav").string(), 8000, samples, error));
    EXPECT_NE(error.find("b.wav"), std::string::npos);
    size_t left = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) left += e.path().filename() != "a.wav";
    EXPECT_EQ(left, 0u);
}

TEST(PreviewFiles, ImageFileLargerThanACartridgeIsRefused) {
    TempDir dir;
    std::vector<uint8_t> bytes;
    std::string error;
    // A missing file is refused with its name in the error.
    EXPECT_FALSE(LoadImageFile((dir.path() / "none.bin").string(), bytes, error));
    EXPECT_NE(error.find("none.bin"), std::string::npos);
    // resize_file pads the file with zeros. One byte over kImageSize is refused and exactly
    // kImageSize loads whole.
    fs::resize_file(dir.write("big.bin", "x"), kImageSize + 1);
    EXPECT_FALSE(LoadImageFile((dir.path() / "big.bin").string(), bytes, error));
    fs::resize_file(dir.path() / "big.bin", kImageSize);
    EXPECT_TRUE(LoadImageFile((dir.path() / "big.bin").string(), bytes, error)) << error;
    EXPECT_EQ(bytes.size(), kImageSize);
}

}  // namespace
