// The announcement rendered from an image is its voices decoded one by one, as the packed files
// decode, with its pauses as silence; events mixing rates play at the highest.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "image/image_layout.h"
#include "preview/announcement.h"
#include "preview/resample.h"
#include "preview_fixture.h"
#include "support/image_fixture.h"
#include "support/temp_dir.h"
#include "voice/sample_rates.h"

namespace fs = std::filesystem;
using namespace korvis::image::image_layout;

namespace {

using namespace korvis::image;
using namespace korvis::preview;
using namespace korvis::voice;

// Widens each 8-bit decoded sample through Sample16, so the reference is in the same 16-bit form
// that a Rendering holds.
std::vector<int16_t> Wide(const DecodedVoice& d) {
    std::vector<int16_t> w;
    for (int8_t s : d.samples) w.push_back(Sample16(s));
    return w;
}

// What one event must sound like, put together from the packed files.
std::vector<int16_t> Expected(const ImagePreview& p, EventRef ref, int32_t rate,
                              const std::map<uint32_t, fs::path>& files) {
    // Walks the event's script in order. A pause adds `value` milliseconds of zeros at `rate`: 300
    // ms at 8000 Hz gives 300 * 8000 / 1000 = 2400 samples. A voice adds its decoded file, and
    // every other code adds nothing.
    std::vector<int16_t> out;
    for (const InspectedScriptCode& c : p.image.routes[ref.route].events[ref.event].script) {
        if (c.code == kScriptPause) out.insert(out.end(), static_cast<size_t>(c.value) * rate / 1000, 0);
        if (c.code != kScriptVoice) continue;
        // Voices are looked up by their offset in the image. A missing file fails the test and
        // returns an empty reference, so the comparison fails as well.
        const auto file = files.find(c.voiceOffset);
        EXPECT_NE(file, files.end()) << "no packed file holds the voice at " << c.voiceOffset;
        if (file == files.end()) return {};
        const DecodedVoice d = previewfix::DecodeFile(file->second);
        std::vector<int16_t> v = Wide(d);
        // A voice stored at another rate is resampled to the event's rate, so the reference can
        // match the rendering sample for sample.
        if (SampleRateOfCode(d.rateCode) != rate) {
            std::vector<int16_t> r;
            EXPECT_TRUE(ResampleMono16(v, SampleRateOfCode(d.rateCode), rate, r));
            v = r;
        }
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

// Builds a group in a temporary folder, writes a decodable voice for every route and stop, and
// keeps the built image. `dir` is declared first, so the folder exists before the constructor
// writes into it.
struct GeneratedGroup {
    TempDir dir;
    std::string group;
    std::vector<uint8_t> image;
    GeneratedGroup() {
        ImageGroupFixture g(dir.path());
        // Template T gives each stop two events and E gives one. Their scripts hold the pauses of
        // 300 and 1000 ms that the tests below count.
        g.AddTemplate(1, "T",
                      {{"*", {"<Эта остановка>", "<Пауза> 300мс.", "<Контрольная>", "<Следующая остановка>"}},
                       {">", {"<Звук.файл маршрута>"}}});
        g.AddTemplate(2, "E", {{"*", {"<Эта остановка>", "<Пауза> 1000мс.", "<Звук.файл маршрута>"}}});
        g.AddRoute("a", 3, "T");
        g.AddRoute("b", 2, "T");
        // The last stop of each route uses E instead of T.
        g.routes[0].stops.back().templateName = "E";
        g.routes[1].stops.back().templateName = "E";
        group = g.Write();
        // Route a is all at 8000 Hz; route b's route voice is at 16000 Hz, its stops at 8000 Hz.
        uint32_t seed = 1;
        for (const char* v : {"a_route", "a_0", "a_1", "a_2", "b_0", "b_1"})
            previewfix::WriteDecodableVoice(dir.path(), std::string("voice/") + v + ".wav", 0, seed++);
        previewfix::WriteDecodableVoice(dir.path(), "voice/b_route.wav", 2, seed++, 5);
        image = previewfix::BuildImage(group);
    }
};

TEST(Announcement, GeneratedGroupPlaysItsVoicesAndPausesSampleForSample) {
    // Pins SOURCE_DATE_EPOCH for the duration of the test, the usual variable for reproducible
    // output.
    ScopedEnv epoch("SOURCE_DATE_EPOCH", "1767225600");
    GeneratedGroup g;
    ImagePreview p;
    std::string error;
    ASSERT_TRUE(OpenImagePreview(g.image, p, error)) << error;
    ASSERT_EQ(p.routes.size(), 2u);
    ASSERT_EQ(p.routes[0].stops.size(), 3u);
    ASSERT_EQ(p.routes[1].stops.size(), 2u);
    EXPECT_EQ(p.routes[0].stops[1].nameUtf8, "a stop 1");
    EXPECT_EQ(p.routes[0].stops[0].events.size(), 2u);  // two events of template T
    EXPECT_EQ(p.routes[0].stops[2].events.size(), 1u);  // one of template E

    const auto files = previewfix::PackedFilesByOffset(g.dir.path() / "voice", p);
    // Seven voices were written: a_route, a_0 to a_2, b_0, b_1 and b_route.
    ASSERT_EQ(files.size(), 7u);
    for (size_t r = 0; r < p.routes.size(); ++r)
        for (size_t s = 0; s < p.routes[r].stops.size(); ++s)
            for (size_t e : p.routes[r].stops[s].events) {
                SCOPED_TRACE("route " + std::to_string(r) + " stop " + std::to_string(s) + " event " + std::to_string(e));
                Rendering out;
                ASSERT_EQ(RenderAnnouncement(p, {{r, e}}, out), "");
                // Route b's last stop plays its 8000 Hz stop voice together with the 16000 Hz
                // route voice, so it mixes rates. Event 1 of route b plays the route voice. Both
                // render at 16000 Hz, and every other event renders at 8000 Hz.
                const bool mixed = r == 1 && s == 1;
                EXPECT_EQ(out.rate, mixed || (r == 1 && e == 1) ? 16000 : 8000);
                EXPECT_EQ(out.samples, Expected(p, {r, e}, out.rate, files));
            }
}

TEST(Announcement, ItemsArePlacedWhereTheirSoundStarts) {
    ScopedEnv epoch("SOURCE_DATE_EPOCH", "1767225600");
    GeneratedGroup g;
    ImagePreview p;
    std::string error;
    ASSERT_TRUE(OpenImagePreview(g.image, p, error)) << error;
    std::vector<EventRef> route;
    ASSERT_TRUE(SelectEvents(p, 1, 0, 0, route, error)) << error;
    ASSERT_EQ(route.size(), 5u);  // 2 + 2 + 1
    Rendering out;
    ASSERT_EQ(RenderAnnouncement(p, route, out), "");
    ASSERT_FALSE(out.items.empty());
    // The items must tile the output: each one starts where the previous one ended, and together
    // they cover every sample.
    uint64_t at = 0;
    int gaps = 0, pauses = 0, controls = 0;
    for (const RenderedItem& item : out.items) {
        EXPECT_EQ(item.start, at);
        at += item.length;
        if (item.gap) {
            ++gaps;
            // A gap sits between each pair of the five events, which gives four gaps.
            EXPECT_EQ(item.length, uint64_t{kEventGapMs} * 8000 / 1000);
        } else if (item.code == kScriptPause) {
            ++pauses;
            // At 8000 Hz a pause of `value` ms lasts value * 8 samples. The two T stops give one
            // 300 ms pause each and the E stop gives a 1000 ms pause, three in all.
            EXPECT_EQ(item.length, uint64_t{item.value} * 8);
        } else if (item.code == kScriptControl || item.code == kScriptEnd || item.code == kScriptRouteEnd) {
            controls += item.code == kScriptControl;
            EXPECT_EQ(item.length, 0u);
        }
    }
    EXPECT_EQ(at, out.samples.size());
    EXPECT_EQ(gaps, 4);
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(controls, 2);
    // The route ends with the code that ends the route.
    EXPECT_EQ(out.items.back().code, kScriptRouteEnd);
}

// Renders every event of every route of the demo image and compares it with its packed voices
// decoded one by one.
TEST(Announcement, DemoEventsAreTheirPackedVoicesDecoded) {
    TempDir dir;
    const std::vector<uint8_t> image = previewfix::BuildDemo(dir.path());
    ImagePreview p;
    std::string error;
    ASSERT_TRUE(OpenImagePreview(image, p, error)) << error;
    const auto files = previewfix::PackedFilesByOffset(dir.path() / "voice", p);
    // Every voice in the image must have a packed file at its offset.
    EXPECT_EQ(files.size(), p.image.voices.size());
    size_t events = 0;
    for (size_t r = 0; r < p.routes.size(); ++r)
        for (size_t e = 0; e < p.image.routes[r].events.size(); ++e, ++events) {
            SCOPED_TRACE(p.image.routes[r].events[e].nameUtf8);
            Rendering out;
            ASSERT_EQ(RenderAnnouncement(p, {{r, e}}, out), "");
            EXPECT_FALSE(out.samples.empty());
            EXPECT_EQ(out.samples, Expected(p, {r, e}, out.rate, files));
        }
    EXPECT_GT(events, 10u);
    // Each route's stops are the route file's stops, in order.
    EXPECT_EQ(p.routes[0].stops.size() + p.routes[1].stops.size(), 10u);
}

}  // namespace
