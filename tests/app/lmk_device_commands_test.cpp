// The device commands against a simulated programmer: the wire trace (with -v -v every byte sent
// to a programmer and every byte received, with its time, on stderr; with --trace FILE in that
// file instead) and the JSON of lmk devices.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "app/lmk_run.h"
#include "support/temp_dir.h"

namespace {

using lmkrun::Lmk;
using lmkrun::Simulator;

// lmk devices is run four ways against one simulator: untraced, with -v -v (trace on stderr), with
// --trace FILE (trace only in the file), and with a trace file in a folder that does not exist.
TEST(LmkTrace, EveryByteWithItsTimeOnStderrOrInAFile) {
    if (!lmkrun::Built()) GTEST_SKIP() << "lmk not built at " << lmkrun::kLmk;
    TempDir dir;
    const std::string sim = (dir / "sim").string();
    Simulator simulator(sim);
    // Constructing the Simulator must create the port ttyLMK0 in the sim folder before lmk is run.
    ASSERT_TRUE(std::filesystem::exists(sim + "/ttyLMK0"));
    // KORVIS_SIM points lmk at the simulator's folder.
    const std::vector<std::string> env = {"KORVIS_SIM=" + sim};
    // "   0.0123 /path/ttyLMK0 > 1E 00": the time, the port, the direction and the bytes.
    const std::regex sent(R"(\n *[0-9]+\.[0-9]{4} \S+ > [0-9A-F]{2}( [0-9A-F]{2})*\n)");
    const std::regex received(R"(\n *[0-9]+\.[0-9]{4} \S+ < [0-9A-F]{2}( [0-9A-F]{2})*\n)");

    const lmkrun::Result plain = Lmk(dir.str(), {"devices"}, env);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_FALSE(std::regex_search(plain.err, sent)) << plain.err;

    const lmkrun::Result traced = Lmk(dir.str(), {"devices", "-v", "-v"}, env);
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_TRUE(std::regex_search("\n" + traced.err, sent)) << traced.err;
    EXPECT_TRUE(std::regex_search("\n" + traced.err, received)) << traced.err;
    // Tracing must not change what is printed on stdout.
    EXPECT_EQ(traced.out, plain.out);

    const lmkrun::Result toFile = Lmk(dir.str(), {"devices", "--trace", "wire.log"}, env);
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    // With --trace the bytes go only to the file, so stderr must hold no sent line.
    EXPECT_FALSE(std::regex_search("\n" + toFile.err, sent)) << toFile.err;
    const std::string log = "\n" + lmkrun::ReadAll((dir / "wire.log").string());
    EXPECT_TRUE(std::regex_search(log, sent)) << log;
    EXPECT_TRUE(std::regex_search(log, received)) << log;

    // The folder "none" is not created, so the file cannot be opened; lmk must exit with 1 and
    // name the path.
    const lmkrun::Result badFile = Lmk(dir.str(), {"devices", "--trace=none/wire.log"}, env);
    EXPECT_EQ(badFile.status, 1);
    EXPECT_NE(badFile.err.find("none/wire.log"), std::string::npos) << badFile.err;
}

TEST(LmkDevicesJson, EachProgrammerWithItsFirmwareAndCartridge) {
    if (!lmkrun::Built()) GTEST_SKIP() << "lmk not built at " << lmkrun::kLmk;
    TempDir dir;
    const std::string sim = (dir / "sim").string();
    Simulator simulator(sim);
    ASSERT_TRUE(std::filesystem::exists(sim + "/ttyLMK0"));
    const lmkrun::Result r = Lmk(dir.str(), {"devices", "--json"}, {"KORVIS_SIM=" + sim});
    ASSERT_EQ(r.status, 0) << r.err;
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(r.out.data(), static_cast<qsizetype>(r.out.size())), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out;
    const QJsonArray list = doc.object()["programmers"].toArray();
    ASSERT_EQ(list.size(), 1) << r.out;
    const QJsonObject p = list[0].toObject();
    EXPECT_TRUE(p["port"].toString().endsWith("ttyLMK0")) << r.out;
    EXPECT_TRUE(p["ok"].toBool());
    EXPECT_FALSE(p["boot_loader"].toBool());
    EXPECT_TRUE(p["firmware"].toObject()["present"].toBool()) << r.out;
    EXPECT_TRUE(p.contains("update"));
    const QJsonObject cartridge = p["cartridge"].toObject();
    EXPECT_EQ(cartridge["code"].toInt(), 44);  // what lmk sim puts in by default: a blank 2 MB one
    EXPECT_TRUE(cartridge["present"].toBool());
    // 2 MB is 2 * 1024 * 1024 = 2097152 bytes. toInteger reads the value as a 64-bit integer.
    EXPECT_EQ(cartridge["bytes"].toInteger(), 2 * 1024 * 1024);
    // The page size is only required to be positive; its exact value is not pinned.
    EXPECT_GT(cartridge["page_size"].toInt(), 0);
    EXPECT_TRUE(p.contains("serial"));

    // Nothing found: an empty list, the reason on stderr, status 1.
    const lmkrun::Result none = Lmk(dir.str(), {"devices", "--json"}, {"KORVIS_SIM=" + dir.str() + "/empty"});
    EXPECT_EQ(none.status, 1);
    const QJsonDocument empty = QJsonDocument::fromJson(QByteArray(none.out.data(), static_cast<qsizetype>(none.out.size())));
    EXPECT_TRUE(empty.object()["programmers"].toArray().isEmpty()) << none.out;
    EXPECT_NE(none.err.find("Программаторы не найдены"), std::string::npos) << none.err;
}

}  // namespace
