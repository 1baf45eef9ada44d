// lmk preview on the demo image: the WAV is the announcement the preview renders, the JSON
// parses and places every script step where its sound starts in the WAV, the boards' texts are
// the inspector's; a damaged image or a number outside the image fails with status 1, a wrong
// command line with 2, and no WAV is left behind then.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/lmk_run.h"
#include "preview/announcement.h"
#include "preview/board_lines.h"
#include "support/demo_group.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using namespace korvis::image;
using namespace korvis::preview;

using lmkrun::Lmk;

// Reads the file as 16-bit samples through libsndfile and returns them with the rate. If the file
// cannot be opened it returns an empty vector and leaves `rate` as it was. The buffer holds one
// sample per frame.
std::vector<int16_t> ReadWav(const std::string& path, int& rate) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf) return {};
    std::vector<int16_t> samples(static_cast<size_t>(info.frames));
    sf_read_short(sf, samples.data(), info.frames);
    sf_close(sf);
    rate = info.samplerate;
    return samples;
}

class LmkPreview : public testing::Test {
protected:
    // Each test gets the demo image built with --lang2 and --variant 3. The same bytes are opened
    // in-process as an ImagePreview, which the tests compare lmk's output against.
    void SetUp() override {
        if (!lmkrun::Built()) GTEST_SKIP() << "lmk not built at " << lmkrun::kLmk;
        CopyDemoGroup(dir / "demo");
        const lmkrun::Result built = Lmk(dir.str(), {"build", "-q", "demo/demo.mrg", "-o", "i.bin", "--lang2", "--variant", "3"},
                                         {"KORVIS_CONFIG_HOME=" + dir.str() + "/config"});
        ASSERT_EQ(built.status, 0) << built.err;
        const std::string bytes = lmkrun::ReadAll((dir / "i.bin").string());
        std::string error;
        // A fatal failure in SetUp stops the test body, so no test runs without a built and opened
        // image.
        ASSERT_TRUE(OpenImagePreview({bytes.begin(), bytes.end()}, preview, error)) << error;
    }
    TempDir dir;
    ImagePreview preview;
};

// Three selections are tried: route 1 stop 2, all of route 2, and route 1 stop 6 event 1.
TEST_F(LmkPreview, JsonPlacesEveryStepInTheWav) {
    for (const std::vector<std::string>& numbers :
         std::vector<std::vector<std::string>>{{"--route", "1", "--stop", "2"}, {"--route", "2"}, {"--route", "1", "--stop", "6", "--event", "1"}}) {
        std::vector<std::string> words = {"preview", "i.bin", "-o", "p.wav", "--json"};
        words.insert(words.end(), numbers.begin(), numbers.end());
        const lmkrun::Result r = Lmk(dir.str(), words);
        ASSERT_EQ(r.status, 0) << r.err;
        QJsonParseError perr{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &perr);
        ASSERT_EQ(perr.error, QJsonParseError::NoError) << perr.errorString().toStdString();
        const QJsonObject root = doc.object();

        int rate = 0;
        const std::vector<int16_t> wav = ReadWav((dir / "p.wav").string(), rate);
        EXPECT_EQ(root["rate"].toInt(), rate);
        EXPECT_EQ(root["samples"].toInteger(), static_cast<qint64>(wav.size()));

        // The WAV is what the preview renders for the same events.
        std::vector<EventRef> refs;
        std::string error;
        // `numbers` alternates option and value, so [1] is the route, [3] the stop and [5] the
        // event, and a missing one is passed as 0. For example, {"--route", "2"} becomes
        // SelectEvents(preview, 2, 0, 0, ...).
        ASSERT_TRUE(SelectEvents(preview, std::stoi(numbers[1]), numbers.size() > 2 ? std::stoi(numbers[3]) : 0,
                                 numbers.size() > 4 ? std::stoi(numbers[5]) : 0, refs, error));
        Rendering want;
        // RenderAnnouncement returns an empty string on success.
        ASSERT_EQ(RenderAnnouncement(preview, refs, want), "");
        // The WAV written by lmk must equal the in-process rendering sample for sample.
        EXPECT_EQ(wav, want.samples);

        const QJsonArray events = root["events"].toArray();
        ASSERT_EQ(events.size(), static_cast<qsizetype>(refs.size()));
        // `last` is the last sample already taken by an earlier step. It starts at -1 so that the
        // first step may begin at sample 0.
        qint64 last = -1;
        for (qsizetype i = 0; i < events.size(); ++i) {
            const QJsonObject ev = events[i].toObject();
            const InspectedEvent& we = preview.image.routes[refs[static_cast<size_t>(i)].route].events[refs[static_cast<size_t>(i)].event];
            EXPECT_EQ(ev["name"].toString().toStdString(), we.nameUtf8);
            const QJsonArray script = ev["script"].toArray();
            ASSERT_EQ(script.size(), static_cast<qsizetype>(we.script.size()));
            for (const auto& v : script) {
                const QJsonObject s = v.toObject();
                const qint64 start = s["start_sample"].toInteger();
                // Each step must start strictly after the previous step ended.
                EXPECT_GT(start, last);
                EXPECT_LE(start + s["samples"].toInteger(), static_cast<qint64>(wav.size()));
                // The start in seconds is start_sample / rate. For example, sample 11025 at 11025
                // Hz is 1.0.
                EXPECT_DOUBLE_EQ(s["start"].toDouble(), static_cast<double>(start) / rate);
                if (s["kind"].toString() == QStringLiteral("voice")) {
                    EXPECT_GT(s["samples"].toInteger(), 0);
                    // A voice's sound begins with what it decodes to, not with the silence before it.
                    bool sound = false;
                    // The scan stops at the first non-zero sample inside the voice's span.
                    for (qint64 k = start; k < start + s["samples"].toInteger() && !sound; ++k) sound = wav[static_cast<size_t>(k)] != 0;
                    EXPECT_TRUE(sound);
                }
                // Pauses and voices take up samples, so the next step must begin after their last
                // one. For example, start 100 with 50 samples sets last to 149. Other kinds take
                // up none, so setting last to start - 1 lets the next step begin on the same
                // sample.
                last = s["kind"].toString() == QStringLiteral("pause") || s["kind"].toString() == QStringLiteral("voice")
                           ? start + s["samples"].toInteger() - 1
                           : start - 1;
            }
            // The board lines must match EventBoardLines for the same event, in the same order, by
            // type, type name and text.
            const std::vector<BoardLine> lines = EventBoardLines(we);
            const QJsonArray board = ev["board"].toArray();
            ASSERT_EQ(board.size(), static_cast<qsizetype>(lines.size()));
            for (size_t k = 0; k < lines.size(); ++k) {
                const QJsonObject b = board[static_cast<qsizetype>(k)].toObject();
                EXPECT_EQ(b["type"].toInt(), lines[k].type);
                EXPECT_EQ(b["type_name"].toString().toStdString(), lines[k].typeName);
                EXPECT_EQ(b["text"].toString().toStdString(), lines[k].text);
            }
        }
    }
}

TEST_F(LmkPreview, FailuresLeaveNoWav) {
    const std::string bytes = lmkrun::ReadAll((dir / "i.bin").string());
    // The image is cut to its first 0x2300 bytes.
    std::ofstream((dir / "cut.bin").string(), std::ios::binary).write(bytes.data(), 0x2300);
    struct Case {
        std::vector<std::string> words;
        int status;
    };
    // Status 1 covers failures found when reading the image or selecting events: a cut file, route
    // 3, stop 7, a missing file. Status 2 covers command-line mistakes: no --route, --event
    // without --stop, route 0, and an output that is the input.
    for (const Case& c : std::vector<Case>{
             {{"preview", "cut.bin", "--route", "1", "-o", "x.wav"}, 1},
             {{"preview", "i.bin", "--route", "3", "-o", "x.wav"}, 1},
             {{"preview", "i.bin", "--route", "1", "--stop", "7", "-o", "x.wav"}, 1},
             {{"preview", "none.bin", "--route", "1", "-o", "x.wav"}, 1},
             {{"preview", "i.bin", "-o", "x.wav"}, 2},
             {{"preview", "i.bin", "--route", "1", "--event", "1", "-o", "x.wav"}, 2},
             {{"preview", "i.bin", "--route", "0", "-o", "x.wav"}, 2},
             {{"preview", "i.bin", "--route", "1", "-o", "i.bin"}, 2},
         }) {
        const lmkrun::Result r = Lmk(dir.str(), c.words);
        EXPECT_EQ(r.status, c.status) << c.words[1] << " " << r.err;
        EXPECT_FALSE(r.err.empty());
        // No case may leave x.wav behind.
        EXPECT_FALSE(fs::exists(dir / "x.wav"));
    }
    // The image must be unchanged, including after the case that named it as the output.
    EXPECT_EQ(lmkrun::ReadAll((dir / "i.bin").string()), bytes);
}

// Without -o, the WAV's name comes from the image, the route and the stop: i.bin, route 1, stop 2
// gives i-r1-s2.wav.
TEST_F(LmkPreview, TextShowsTheBoardsAndNamesTheWav) {
    const lmkrun::Result r = Lmk(dir.str(), {"preview", "i.bin", "--route", "1", "--stop", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "i-r1-s2.wav"));
    EXPECT_NE(r.out.find("Маршрут 1 \"5\", остановка 2 \"Рынок\", событие 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Записано: i-r1-s2.wav"), std::string::npos) << r.out;
    // Route 1 and stop 2 are indices 0 and 1. The stop's first entry is an index into the route's
    // events, and the type name of each of that event's board lines must appear in the text
    // output.
    for (const BoardLine& l : EventBoardLines(preview.image.routes[0].events[preview.routes[0].stops[1].events[0]]))
        EXPECT_NE(r.out.find(l.typeName), std::string::npos) << l.typeName;
}

}  // namespace
