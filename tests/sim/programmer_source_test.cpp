// Simulated programmers of another process seen through their folder of port links, and what the
// operator is told when a port cannot be opened.
#include <gtest/gtest.h>
#include <poll.h>

#include "devices/usb_cpr.h"
#include "platform/posix_serial_port.h"
#include "sim/sim_folder_source.h"
#include "sim/simulator.h"
#include "support/recording_presenter.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

using namespace korvis::devices;
using namespace korvis::platform;
using namespace korvis::sim;

// The events of `source` until one of `kind` came, for at most two seconds.
std::vector<DeviceEvent> EventsUntil(korvis::sim::SimFolderSource& source, DeviceEventKind kind) {
    // Waits for up to 50 ms at a time on the source's event descriptor and gathers whatever it has
    // queued. The whole gathered list is searched each round, so the function returns as soon as
    // an event of `kind` is there, together with any events that came before it. On time-out it
    // returns the list as it stands, and the callers' size checks then fail.
    std::vector<DeviceEvent> all;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{source.eventFd(), POLLIN, 0};
        poll(&p, 1, 50);
        for (DeviceEvent& e : source.takeEvents()) all.push_back(std::move(e));
        for (const DeviceEvent& e : all)
            if (e.kind == kind) return all;
    }
    return all;
}

}  // namespace

TEST(SimFolderSource, SeesProgrammersOfTheFolderComeAndGo) {
    TempDir dir;
    const std::string folder = (dir / "sim").string();
    // The simulator and the source share the folder: the simulator puts each programmer's port
    // link there, and the source watches it. The monitor starts before the programmer is added, so
    // its arrival is caught.
    korvis::sim::Simulator simulator(folder);
    korvis::sim::SimFolderSource source(folder);
    std::string error;
    ASSERT_TRUE(source.startMonitor(error)) << error;

    korvis::sim::SimProgrammer* p = simulator.add();
    ASSERT_NE(p, nullptr);
    // The first programmer added is expected to get the link ttyLMK0 in the folder.
    const std::string port = folder + "/ttyLMK0";
    auto events = EventsUntil(source, DeviceEventKind::Arrival);
    ASSERT_EQ(events.size(), 1u);  // the link's temporary name is no programmer
    EXPECT_EQ(events[0].kind, DeviceEventKind::Arrival);
    EXPECT_EQ(events[0].path, port);
    const auto found = source.enumerate();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].friendlyName, "LMK USB Programmer (" + port + ")");
    EXPECT_EQ(found[0].path, port);

    // Unplugging must raise exactly one Removal for the same path and must also drop the
    // programmer from enumerate().
    p->unplug();
    events = EventsUntil(source, DeviceEventKind::Removal);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].path, port);
    EXPECT_TRUE(source.enumerate().empty());
}

TEST(OpenFailureAdvice, FollowsThePortNameInMessage1041) {
    // A port that another program holds: the second open is refused.
    RecordingPresenter mes;
    korvis::sim::Simulator simulator;
    korvis::sim::SimProgrammer* p = simulator.add();
    ASSERT_NE(p, nullptr);
    PosixSerialPort holder;
    // Holding the port open here is what makes TUsbCpr's Open fail.
    ASSERT_TRUE(holder.open(p->port()));

    WorkShared shared;
    TUsbCpr cpr(0, p->port(), p->devicePath(), shared, nullptr, PosixSerialPortFactory());
    EXPECT_FALSE(cpr.Open());
    ASSERT_EQ(mes.Codes(), (std::vector<int32_t>{1041}));
    const std::string text = mes.Texts()[0];
    // The message text must hold the port name, then the port name again in parentheses, followed
    // by the word the message uses for a held port.
    EXPECT_NE(text.find(p->port() + " (" + p->port() + " занят"), std::string::npos) << text;
}

TEST(ProbeOnly, ListsAProgrammerThatNeedsFirmwareWithoutRestartingIt) {
    RecordingPresenter mes;
    korvis::sim::Simulator simulator;
    korvis::sim::SimProgrammerConfig config;
    // A firmware record one version below the built-in one makes Probe report NeedsFirmware.
    // Cartridge 44 has the size reply 0x20, which gives FlashMb 2.
    config.record = korvis::sim::MakeFirmwareRecord(kBuiltInVersion - 1, kBuiltInCodeSize, 1, 0);
    korvis::sim::SimProgrammer* p = simulator.add(config);
    ASSERT_NE(p, nullptr);
    p->insert(44);

    WorkShared shared;
    TUsbCpr cpr(0, p->port(), p->devicePath(), shared, nullptr, PosixSerialPortFactory());
    ASSERT_TRUE(cpr.Probe());
    EXPECT_TRUE(cpr.Snapshot().NeedsFirmware);
    EXPECT_EQ(cpr.Snapshot().FlashMb, 2);
    cpr.Close();
    // 0x1E is the command that restarts a programmer into its other mode, as the simulator's
    // restart test shows. Its absence from the log, together with bootMode() staying false, shows
    // that Probe only looked.
    for (const korvis::sim::LogEntry& e : p->log()) EXPECT_NE(e.command, 0x1E);
    EXPECT_FALSE(p->bootMode());
    EXPECT_TRUE(mes.Codes().empty());
}
