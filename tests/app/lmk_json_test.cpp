// lmk inspect --json read back: the same account as the inspector gives, under the documented
// field names, and still one valid document for a file that is no image at all.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <random>
#include <string>

#include "app/lmk_run.h"
#include "image/image_inspector.h"
#include "support/demo_group.h"
#include "support/temp_dir.h"

namespace {

using namespace korvis::image;

using lmkrun::Lmk;

// The helper uses EXPECT rather than ASSERT because it returns a value. A parse error is recorded,
// and the test goes on with an empty or partial object, whose fields then fail their own checks.
QJsonObject Parse(const std::string& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(doc.isObject());
    return doc.object();
}

// QJsonValue::toString gives an empty string for a missing or non-string value, so an absent field
// compares as "".
std::string Str(const QJsonValue& v) { return v.toString().toStdString(); }

class LmkJson : public testing::Test {
protected:
    void SetUp() override {
        if (!lmkrun::Built()) GTEST_SKIP() << "lmk not built at " << lmkrun::kLmk;
    }
    TempDir dir;
};

// The image is built with --compact and inspected twice: in-process with InspectImage as the
// reference, and through lmk inspect --json. The JSON is then compared field by field with the
// reference.
TEST_F(LmkJson, InspectGivesTheInspectorsAccount) {
    CopyDemoGroup(dir / "demo");
    const lmkrun::Result built = Lmk(dir.str(), {"build", "-q", "demo/demo.mrg", "-o", "i.bin", "--compact"},
                                     {"KORVIS_CONFIG_HOME=" + dir.str() + "/config"});
    ASSERT_EQ(built.status, 0) << built.err;
    const std::string bytes = lmkrun::ReadAll((dir / "i.bin").string());
    // InspectImage takes bytes as uint8_t, and std::string holds char, hence the reinterpret_cast.
    const InspectedImage want = InspectImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // The reference must report no problems; otherwise the comparison below would be against a
    // damaged account.
    ASSERT_TRUE(want.problems.empty());

    const lmkrun::Result r = Lmk(dir.str(), {"inspect", "--json", "i.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject root = Parse(r.out);
    const QJsonObject header = root["header"].toObject();
    EXPECT_EQ(header["routes"].toInt(), want.routeCount);
    EXPECT_EQ(header["blocks"].toInt(), want.blockCount);
    EXPECT_EQ(header["flags"].toInt(), want.flags);
    // --compact was passed to build, so the header must report compact.
    EXPECT_TRUE(header["compact"].toBool());
    EXPECT_TRUE(header["display_offsets"].toBool());
    EXPECT_EQ(header["build_time_dos"].toInteger(), want.buildTime);
    // The readable build_time must be the same text that InspectedTimeText makes from the
    // DOS-format time.
    EXPECT_EQ(Str(header["build_time"]), InspectedTimeText(want.buildTime));

    const QJsonArray routes = root["routes"].toArray();
    ASSERT_EQ(routes.size(), static_cast<qsizetype>(want.routes.size()));
    for (size_t k = 0; k < want.routes.size(); ++k) {
        const InspectedRoute& wr = want.routes[k];
        const QJsonObject rt = routes[static_cast<qsizetype>(k)].toObject();
        EXPECT_EQ(Str(rt["name"]), wr.nameUtf8);
        EXPECT_EQ(rt["voice"].toInt(), wr.voiceIndex);
        EXPECT_EQ(rt["event_count"].toInt(), wr.eventCount);
        const QJsonArray events = rt["events"].toArray();
        ASSERT_EQ(events.size(), static_cast<qsizetype>(wr.events.size()));
        for (size_t e = 0; e < wr.events.size(); ++e) {
            const InspectedEvent& we = wr.events[e];
            const QJsonObject ev = events[static_cast<qsizetype>(e)].toObject();
            EXPECT_EQ(Str(ev["name"]), we.nameUtf8);
            const QJsonArray script = ev["script"].toArray();
            ASSERT_EQ(script.size(), static_cast<qsizetype>(we.script.size()));
            for (size_t i = 0; i < we.script.size(); ++i) {
                const QJsonObject c = script[static_cast<qsizetype>(i)].toObject();
                EXPECT_EQ(c["code"].toInt(), we.script[i].code);
                // Only steps with code 0x02 must carry kind "voice", a voice index and an offset.
                // Steps with other codes are checked by their code alone.
                if (we.script[i].code == 0x02) {
                    EXPECT_EQ(Str(c["kind"]), "voice");
                    EXPECT_EQ(c["voice"].toInt(), we.script[i].voiceIndex);
                    EXPECT_EQ(c["offset"].toInteger(), we.script[i].voiceOffset);
                }
            }
            const QJsonArray display = ev["display"].toArray();
            ASSERT_EQ(display.size(), static_cast<qsizetype>(we.display.size()));
            for (size_t i = 0; i < we.display.size(); ++i) {
                const QJsonObject t = display[static_cast<qsizetype>(i)].toObject();
                EXPECT_EQ(t["type"].toInt(), we.display[i].type);
                // A display entry is checked for text only when the JSON has a "text" field;
                // entries without one are compared by type alone.
                if (t.contains("text")) {
                    EXPECT_EQ(Str(t["text"]), we.display[i].utf8);
                }
            }
        }
    }
    const QJsonArray voices = root["voices"].toArray();
    ASSERT_EQ(voices.size(), static_cast<qsizetype>(want.voices.size()));
    for (size_t i = 0; i < want.voices.size(); ++i) {
        const QJsonObject v = voices[static_cast<qsizetype>(i)].toObject();
        // The voices array is in index order: entry i must say "index": i.
        EXPECT_EQ(v["index"].toInt(), static_cast<int>(i));
        EXPECT_EQ(v["offset"].toInteger(), want.voices[i].offset);
        // Every voice in the demo image is expected at 11025 Hz.
        EXPECT_EQ(v["rate_hz"].toInt(), 11025);
    }
    EXPECT_EQ(root["voice_table"].toInteger(), want.voiceTableOffset);
    EXPECT_TRUE(root["problems"].toArray().isEmpty());
    // The image must list at least one segment.
    EXPECT_FALSE(root["segments"].toArray().isEmpty());
}

TEST_F(LmkJson, AFileThatIsNoImageIsStillOneDocument) {
    // A fixed seed makes the 200000 random bytes the same on every run.
    std::mt19937 random(15);
    std::string bytes(200000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    dir.write("random.bin", bytes);
    dir.write("short.bin", "short");
    for (const char* name : {"random.bin", "short.bin"}) {
        SCOPED_TRACE(name);
        const lmkrun::Result r = Lmk(dir.str(), {"inspect", "--json", name});
        // Both files must give exit status 1 and yet leave stdout as one JSON object that parses.
        EXPECT_EQ(r.status, 1);
        const QJsonObject root = Parse(r.out);
        EXPECT_FALSE(root["problems"].toArray().isEmpty());
        // Only the presence of "problems_left_out" is required, not its value.
        EXPECT_TRUE(root.contains("problems_left_out"));
    }
}

}  // namespace
