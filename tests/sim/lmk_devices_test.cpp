// The device commands of lmk as an operator runs them, against simulated programmers that
// misbehave: every command ends by itself, says what happened to each programmer and cartridge,
// and ends with the status that says it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "app/lmk_exit.h"
#include "sim/device_bench.h"
#include "sim/lmk_process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

using namespace korvis::app;
using namespace korvis::devices;

// Blocks 32 to 60 of a 16 KB image; written as lmk write's --image and --page-map.
struct ImageFiles {
    explicit ImageFiles(const TempDir& dir, size_t bytes = 16384) {
        std::string image(bytes, '\xFF'), map(kPageMapSize, '\0');
        for (size_t b = 32; b <= 60 && b * 256 < bytes; ++b) {
            map[b] = 1;
            for (size_t i = 0; i < 256; ++i) image[b * 256 + i] = static_cast<char>(b * 31 + i);
        }
        imagePath = dir.write("image.bin", image);
        mapPath = dir.write("image.map", map);
    }
    std::vector<std::string> args() const { return {"--image", imagePath, "--page-map", mapPath}; }
    std::string imagePath, mapPath;
};

// A simulator of its own with one programmer holding a cartridge of `code`, and a folder for
// lmk's files: each case of a table starts from a fresh one.
struct OneProgrammer {
    explicit OneProgrammer(uint8_t code, std::vector<uint8_t> memory = {}) : programmer(sim.add()) {
        if (!programmer) return;
        if (memory.empty())
            programmer->insert(code);
        else
            programmer->insert(code, std::move(memory));
    }
    TempDir out;
    korvis::sim::Simulator sim{(out / "sim").string()};
    korvis::sim::SimProgrammer* programmer;
};

class LmkDevices : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(LmkProcess::binary())) GTEST_SKIP() << "lmk not built";
    }
    std::string simFolder() const { return (dir / "sim").string(); }
    std::vector<std::string> writeArgs(const std::string& port, std::vector<std::string> more) const {
        std::vector<std::string> a{"write"};
        for (const std::string& s : files.args()) a.push_back(s);
        a.insert(a.end(), {"--port", port});
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    // `lmk write` of one cartridge through `port`.
    std::vector<std::string> writeOneArgs(const std::string& port, std::vector<std::string> more = {}) const {
        more.insert(more.begin(), {"--count", "1"});
        return writeArgs(port, more);
    }
    // A programmer whose firmware is one version older than the program's.
    static korvis::sim::SimProgrammerConfig OldFirmware() {
        korvis::sim::SimProgrammerConfig config;
        config.record = korvis::sim::MakeFirmwareRecord(kBuiltInVersion - 1, kBuiltInCodeSize, 1, 0);
        return config;
    }
    int Lines(const std::string& text, const std::string& part) const {
        std::istringstream in(text);
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
        return n;
    }

    TempDir dir;
    korvis::sim::Simulator sim{(dir / "sim").string()};
    ImageFiles files{dir};
};

// A port that cannot be used ends `lmk write --port` at once, with the port named once.
TEST_F(LmkDevices, APortThatCannotBeUsedEndsTheWrite) {
    struct Case {
        const char* what;
        std::function<void(korvis::sim::SimProgrammer&)> setUp;
        const char* said;  // on stderr, after the port's name
    };
    const Case cases[] = {
        {"silent on identify", [](korvis::sim::SimProgrammer& p) { p.inject({korvis::sim::Fault::Type::NoReply, 0x0F, 0, -1}); },
         "не отвечает как программатор"},
        {"garbage on identify", [](korvis::sim::SimProgrammer& p) { p.setKindReply(0x33); }, "не отвечает как программатор"},
        {"too slow on identify",
         [](korvis::sim::SimProgrammer& p) { p.inject({korvis::sim::Fault::Type::SlowReply, 0x0F, 0, -1, 400ms}); },
         "не отвечает как программатор"},
        {"unplugged in the middle of a write",
         [](korvis::sim::SimProgrammer& p) { p.inject({korvis::sim::Fault::Type::UnplugDuringWrite, -1, 5, 1}); },
         "программатор отключен"},
        // The poll at open is answered, the worker's are not.
        {"stops answering polls", [](korvis::sim::SimProgrammer& p) { p.inject({korvis::sim::Fault::Type::NoReply, 0x01, 1, -1}); },
         "программатор не отвечает"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneProgrammer one(36);
        ASSERT_NE(one.programmer, nullptr);
        c.setUp(*one.programmer);
        const std::string port = one.programmer->port();
        LmkProcess lmk(writeOneArgs(port), one.sim.folder(), one.out.str());
        ASSERT_TRUE(lmk.started());
        ASSERT_TRUE(lmk.wait(30s)) << "did not end by itself";
        EXPECT_EQ(lmk.status(), lmk_exit::kFailed);
        EXPECT_EQ(Lines(lmk.err(), port + ": " + c.said), 1) << lmk.err();
    }
    // A port that is not there: message 1041 with the port, and nothing more about it.
    TempDir out;
    const std::string missing = (out / "ttyNOTHERE").string();
    LmkProcess lmk(writeOneArgs(missing), "", out.str());
    ASSERT_TRUE(lmk.wait(30s));
    EXPECT_EQ(lmk.status(), lmk_exit::kFailed);
    EXPECT_EQ(Lines(lmk.err(), missing), 1) << lmk.err();
    EXPECT_EQ(Lines(lmk.err(), "№1041"), 1) << lmk.err();
}

// An old programmer named with --port is followed into its boot loader and back, then writes.
TEST_F(LmkDevices, AProgrammerRestartingForFirmwareIsFollowed) {
    korvis::sim::SimProgrammer* p = sim.add(OldFirmware());
    ASSERT_NE(p, nullptr);
    p->insert(44);
    const std::string port = p->port();
    LmkProcess lmk(writeOneArgs(port), sim.folder(), dir.str());
    // Flashed, restarted into the application, which asks for the cartridge to be put in again.
    ASSERT_TRUE(p->waitLog([](const auto& log) { return CountCommand(log, 0x1E) == 2 && CountCommand(log, 0x1A) >= 1; },
                           30s))
        << lmk.err();
    EXPECT_EQ(p->record(), BuiltInPrepared().record);
    ASSERT_TRUE(p->waitLog([](const auto& log) { return CountCommand(log, 0x01) >= 3 + CountCommand(log, 0x1A); }, 5s));
    p->remove();
    std::this_thread::sleep_for(300ms);
    p->insert(44);
    ASSERT_TRUE(lmk.wait(30s)) << "did not end by itself";
    EXPECT_EQ(lmk.status(), lmk_exit::kSuccess) << lmk.err();
    EXPECT_TRUE(p->writeComplete());
    EXPECT_EQ(Lines(lmk.err(), port + ": программа программатора устарела"), 1) << lmk.err();
    EXPECT_EQ(Lines(lmk.err(), port + ": переподключите ЛМК"), 1) << lmk.err();
}

// One that does not come back is said to be possibly left in its boot loader.
TEST_F(LmkDevices, AProgrammerThatDoesNotComeBackIsSaid) {
    korvis::sim::SimProgrammerConfig config = OldFirmware();
    config.restartDelay = 40s;
    korvis::sim::SimProgrammer* p = sim.add(config);
    ASSERT_NE(p, nullptr);
    const std::string port = p->port();
    LmkProcess lmk(writeOneArgs(port), sim.folder(), dir.str());
    ASSERT_TRUE(lmk.wait(40s)) << "did not end by itself";
    EXPECT_EQ(lmk.status(), lmk_exit::kFailed);
    EXPECT_EQ(Lines(lmk.err(), port + ": программатор не вернулся после перезапуска и может остаться в загрузчике"), 1)
        << lmk.err();
}

// A programmer whose update fails stays in its boot loader: said, and the command ends.
TEST_F(LmkDevices, AProgrammerLeftInItsBootLoaderIsSaid) {
    korvis::sim::SimProgrammerConfig config;
    config.bootMode = true;
    korvis::sim::SimProgrammer* p = sim.add(config);
    ASSERT_NE(p, nullptr);
    p->inject({korvis::sim::Fault::Type::RefusePage, -1, 3, 1});
    const std::string port = p->port();
    LmkProcess lmk(writeOneArgs(port), sim.folder(), dir.str());
    ASSERT_TRUE(lmk.wait(30s)) << "did not end by itself";
    EXPECT_EQ(lmk.status(), lmk_exit::kFailed);
    EXPECT_EQ(Lines(lmk.err(), port + ": обновление программы не удалось; программатор остался в загрузчике"), 1)
        << lmk.err();
    EXPECT_TRUE(p->bootMode());
}

// What happens to cartridges reaches a redirected log, the CSV and the exit status.
TEST_F(LmkDevices, CartridgeOutcomesReachTheOperator) {
    struct Case {
        const char* what;
        uint8_t code;
        std::vector<korvis::sim::Fault> faults;
        bool verify;
        const char* row;       // the one CSV result
        const char* stateLine; // on stderr
        int status;
    };
    const Case cases[] = {
        {"written", 44, {}, false, "written", "запись", lmk_exit::kSuccess},
        {"written and verified", 45, {}, true, "written", "запись", lmk_exit::kSuccess},
        {"written on a retry", 36, {{korvis::sim::Fault::Type::RefusePage, -1, 0, 1, {}, 40}}, false, "written", "запись",
         lmk_exit::kSuccess},
        {"a page that always fails", 36, {{korvis::sim::Fault::Type::RefusePage, -1, 0, -1, {}, 40}}, false, "failed",
         "ЛМК неисправен", lmk_exit::kInterrupted},
        {"read back different", 36, {{korvis::sim::Fault::Type::CorruptPage, -1, 0, 1, {}, 40}}, true, "verify-failed",
         "ЛМК неисправен", lmk_exit::kInterrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneProgrammer one(c.code);
        korvis::sim::SimProgrammer* p = one.programmer;
        ASSERT_NE(p, nullptr);
        for (const korvis::sim::Fault& f : c.faults) p->inject(f);
        const std::string csv = (one.out / "log.csv").string();
        std::vector<std::string> more{"--log", csv};
        if (c.verify) more.push_back("--verify");
        LmkProcess lmk(writeOneArgs(p->port(), more), one.sim.folder(), one.out.str());
        if (c.status == lmk_exit::kInterrupted) {
            // The cartridge is given up; the operator ends the run.
            ASSERT_TRUE(p->waitLog([](const auto& log) { return CountCommand(log, 0x1A) >= 1; }, 20s));
            const auto until = std::chrono::steady_clock::now() + 20s;
            while (lmk.err().find("ЛМК неисправен") == std::string::npos && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(50ms);
            std::this_thread::sleep_for(500ms);  // passes that must not write again
            lmk.interrupt();
        }
        ASSERT_TRUE(lmk.wait(30s)) << "did not end by itself";
        EXPECT_EQ(lmk.status(), c.status) << lmk.err();
        std::ifstream in(csv);
        std::vector<std::string> rows;
        for (std::string line; std::getline(in, line);) rows.push_back(line);
        ASSERT_EQ(rows.size(), 2u) << lmk.out();
        EXPECT_NE(rows[1].find("," + std::string(c.row) + ","), std::string::npos) << rows[1];
        EXPECT_GE(Lines(lmk.err(), p->port() + ": " + c.stateLine), 1) << lmk.err();
        const auto log = p->log();
        EXPECT_LE(CountCommand(log, 0x16), kWriteAttempts + (c.verify ? 1 : 0));
        EXPECT_EQ(SessionBreaks(log), 0);
        EXPECT_EQ(p->violations(), 0);
    }
}

// At the end of a run lmk stops the workers itself: the log says so, and does not tell the
// operator that the programmer was unplugged.
TEST_F(LmkDevices, ProgrammersStoppedAtTheEndAreNotSaidToBeUnplugged) {
    OneProgrammer one(44);
    ASSERT_NE(one.programmer, nullptr);
    std::vector<std::string> args{"write"};
    for (const std::string& s : files.args()) args.push_back(s);
    args.insert(args.end(), {"--count", "1"});
    LmkProcess lmk(args, one.sim.folder(), one.out.str());
    ASSERT_TRUE(lmk.wait(30s)) << "did not end by itself";
    EXPECT_EQ(lmk.status(), lmk_exit::kSuccess) << lmk.err();
    const std::string port = one.programmer->port();
    EXPECT_EQ(Lines(lmk.err(), port + ": остановлен"), 1) << lmk.err();
    EXPECT_EQ(Lines(lmk.err(), port + ": отключен"), 0) << lmk.err();
}

// lmk read puts the whole cartridge, byte for byte, into the file.
TEST_F(LmkDevices, ReadGivesTheWholeCartridge) {
    std::vector<uint8_t> memory(1048576);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i * 7 + i / 256);
    OneProgrammer one(36, memory);
    ASSERT_NE(one.programmer, nullptr);
    const std::string file = (one.out / "cartridge.bin").string();
    LmkProcess lmk({"read", "--port", one.programmer->port(), "-o", file}, one.sim.folder(), one.out.str());
    ASSERT_TRUE(lmk.wait(30s)) << "did not end by itself";
    EXPECT_EQ(lmk.status(), lmk_exit::kSuccess) << lmk.err();
    EXPECT_EQ(Lines(lmk.out(), "1048576 байт в " + file), 1) << lmk.out();
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> read{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(read == memory) << read.size() << " bytes read";
}

TEST_F(LmkDevices, TooSmallCartridgeIsSaidOnStderr) {
    TempDir out;
    ImageFiles big(out, 1536 * 1024);
    korvis::sim::SimProgrammer* small = sim.add();
    korvis::sim::SimProgrammer* fits = sim.add();
    ASSERT_TRUE(small && fits);
    small->insert(36);
    fits->insert(44);
    std::vector<std::string> args{"write"};
    for (const std::string& s : big.args()) args.push_back(s);
    args.insert(args.end(), {"--port", small->port(), "--port", fits->port(), "--count", "1"});
    LmkProcess lmk(args, sim.folder(), out.str());
    ASSERT_TRUE(lmk.wait(60s)) << "did not end by itself";
    EXPECT_EQ(lmk.status(), lmk_exit::kSuccess) << lmk.err();
    EXPECT_EQ(Lines(lmk.err(), small->port() + ": группа больше объема ЛМК"), 1) << lmk.err();
}

TEST_F(LmkDevices, DevicesWithNoProgrammerSaysSoAndFails) {
    LmkProcess lmk({"devices"}, sim.folder(), dir.str());
    ASSERT_TRUE(lmk.wait(20s));
    EXPECT_EQ(lmk.status(), lmk_exit::kFailed);
    EXPECT_NE(lmk.out().find("Программаторы не найдены"), std::string::npos) << lmk.out();
}

// The number set into a written cartridge is read back from it (command 28), not taken on trust.
TEST_F(LmkDevices, SetSerialOnAWrittenCartridgeReadsTheNumberBack) {
    korvis::sim::SimProgrammer* p = sim.add();
    ASSERT_NE(p, nullptr);
    p->insert(44);
    p->setWriteComplete(true);
    LmkProcess lmk({"set-serial", "--port", p->port(), "100123"}, sim.folder(), dir.str());
    ASSERT_TRUE(lmk.wait(30s)) << "did not end by itself";
    EXPECT_EQ(lmk.status(), lmk_exit::kSuccess) << lmk.err();
    const auto log = Commands(p->log());
    const auto set = std::find_if(log.begin(), log.end(), [](const auto& e) { return e.command == 0x1B; });
    ASSERT_NE(set, log.end());
    EXPECT_NE(std::find_if(set, log.end(), [](const auto& e) { return e.command == 0x1C; }), log.end());
    const auto cart = p->cartridge();
    EXPECT_EQ(std::vector<uint8_t>(cart.begin(), cart.begin() + 4), (std::vector<uint8_t>{0x1B, 0x87, 0x01, 0x00}));
}

}  // namespace
