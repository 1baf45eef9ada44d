// The station as the window and lmk write drive it, with simulated programmers behind it: what it
// counts and what it records for every cartridge, whatever became of it.
#include <gtest/gtest.h>

// Before Qt's headers, whose emit macro it would not survive.
#include "sim/simulator.h"

#include <QCoreApplication>
#include <QDate>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "devices/usb_cpr.h"
#include "image/cartridge_image.h"
#include "platform/posix_serial_port.h"
#include "station/station.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

using namespace korvis::devices;
using namespace korvis::image;
using namespace korvis::platform;
using namespace korvis::station;

// The station reports through the events of the thread it lives on.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "station_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) static QCoreApplication app(argc, argv);
}

// Runs this thread's events until `done` holds; false after `timeout`.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done() || std::chrono::steady_clock::now() > until) loop.quit();
    });
    look.start(10);
    if (!done()) loop.exec();
    return done();
}

// Blocks 32 to 60 of a 16 KB image marked, each with its own bytes: 15 pages of a 2 MB cartridge
// (512-byte pages), 29 of a 1 MB one (256-byte pages).
std::unique_ptr<CartridgeImage> SmallImage() {
    auto image = std::make_unique<CartridgeImage>();
    std::fill(image->ImageBuffer.begin(), image->ImageBuffer.begin() + 16384, 0xFF);
    for (size_t b = 32; b <= 60; ++b) {
        image->PageMap[b] = 1;
        for (size_t i = 0; i < 256; ++i) image->ImageBuffer[b * 256 + i] = static_cast<uint8_t>(b * 31 + i);
    }
    image->ImageEnd = 16384;
    return image;
}

int PageWrites(const korvis::sim::SimProgrammer& p) {
    const auto log = p.log();
    return static_cast<int>(std::count_if(log.begin(), log.end(), [](const korvis::sim::LogEntry& e) { return e.command == 0x13; }));
}

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

// Four programmers at once: one cartridge written, one whose page is always refused, one taken
// out in the middle of its write, and a programmer unplugged in the middle of its write. Each
// ends as exactly one row of the day's record and in the counts of its panel and the totals.
TEST(Station, CountsAndRecordsEveryCartridge) {
    EnsureApplication();
    TempDir dir;
    korvis::sim::Simulator sim((dir.path() / "sim").string());
    korvis::sim::SimProgrammer* written = sim.add();
    korvis::sim::SimProgrammer* refused = sim.add();
    korvis::sim::SimProgrammer* pulled = sim.add();
    korvis::sim::SimProgrammer* unplugged = sim.add();
    ASSERT_TRUE(written && refused && pulled && unplugged);
    written->insert(44);
    refused->insert(36);
    refused->inject({korvis::sim::Fault::Type::RefusePage, -1, 0, -1, {}, 40});
    pulled->insert(44);
    // Slow page writes, so that the cartridge is surely taken out in the middle.
    pulled->inject({korvis::sim::Fault::Type::SlowReply, 0x13, 0, -1, 20ms});
    unplugged->insert(44);
    unplugged->inject({korvis::sim::Fault::Type::UnplugDuringWrite, -1, 5, 1});
    const std::string ports[] = {written->port(), refused->port(), pulled->port(), unplugged->port()};

    Station::Environment env;
    env.source = &sim;
    env.openPort = PosixSerialPortFactory();
    env.firmwareFolders = {dir.str()};
    Station station(std::move(env));
    const QString logFolder = QString::fromStdString((dir.path() / "log").string());
    station.setLogFolder(logFolder);
    std::vector<std::string> finished;
    QObject::connect(&station, &Station::cartridgeFinished, &station,
                     [&](int, const QString& port, const QString& result, const WriteOutcome&) {
                         finished.push_back(port.toStdString() + " " + result.toStdString());
                     });
    std::string error;
    station.Start(error);
    ASSERT_TRUE(RunUntil([&] { return station.Devices().UsbCprCount() == 4; }));
    int slotOf[4];
    for (int i = 0; i < 4; ++i) {
        slotOf[i] = -1;
        for (int s = 0; s < UsbCprTable::kSlots; ++s)
            if (station.Devices().slot(s) && station.Devices().slot(s)->Snapshot().PortName == ports[i]) slotOf[i] = s;
        ASSERT_GE(slotOf[i], 0) << ports[i];
    }

    const auto image = SmallImage();
    ASSERT_TRUE(station.UseImage(*image));
    ASSERT_TRUE(station.StartWrite());
    ASSERT_TRUE(RunUntil([&] { return PageWrites(*pulled) >= 2; }));
    pulled->remove();
    ASSERT_TRUE(RunUntil([&] { return finished.size() >= 4 && !station.Devices().slot(slotOf[3]); }))
        << finished.size();
    // Nothing more comes: the written one waits for a change, the others for a new cartridge.
    RunUntil([] { return false; }, 500ms);
    EXPECT_EQ(finished.size(), 4u);

    const auto counts = [&](int i) {
        const Station::Counts c = station.SlotCounts(slotOf[i]);
        return std::make_pair(c.written, c.failed);
    };
    EXPECT_EQ(counts(0), std::make_pair(1, 0));
    EXPECT_EQ(counts(1), std::make_pair(0, 1));
    EXPECT_EQ(counts(2), std::make_pair(0, 1));
    // The unplugged programmer's slot is free again and counts from nothing.
    EXPECT_EQ(counts(3), std::make_pair(0, 0));
    EXPECT_EQ(station.Totals().written, 1);
    EXPECT_EQ(station.Totals().failed, 3);

    const QString logPath = station.LogPath();
    EXPECT_EQ(logPath, logFolder + QStringLiteral("/cartridges-") + QDate::currentDate().toString(Qt::ISODate) +
                           QStringLiteral(".csv"));
    std::vector<std::string> rows = Lines(logPath.toStdString());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "time,port,serial,cartridge_bytes,pages_written,result,seconds");
    rows.erase(rows.begin());
    // The time and the seconds vary from run to run; their form does not.
    const std::regex row(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d),(.*),(\d+\.\d\d))");
    std::vector<std::string> middles;
    for (const std::string& r : rows) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r, m, row)) << r;
        middles.push_back(m[2].str());
    }
    std::sort(middles.begin(), middles.end());
    std::vector<std::string> expected = {
        ports[0] + ",-1,2097152,15,written",
        ports[1] + ",-1,1048576,8,failed",
        // Without its cartridge the programmer takes the rest of the page for commands; the
        // worker's sessions fail until it gives the cartridge up.
        ports[2] + ",-1,2097152,0,failed",
        ports[3] + ",-1,2097152,0,unplugged",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(middles, expected);

    bool ended = false;
    QObject::connect(&station, &Station::workersEnded, &station, [&] { ended = true; });
    station.EndWorkers();
    EXPECT_TRUE(RunUntil([&] { return ended; }));
}
