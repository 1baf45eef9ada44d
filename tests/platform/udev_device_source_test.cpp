// Programmers found and followed through udev on a mocked sysfs (umockdev): which ttys are
// programmers and under what name, arrivals and removals through the slot table, and the node
// that is opened. The program runs under umockdev's preload (tests/platform/run_mocked.sh);
// without it the test bed would be ignored and the machine's real /sys read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <glib-object.h>
#include <poll.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/device_helpers.h"
#include "devices/fake_programmer.h"
#include "devices/report_queue.h"
#include "devices/usb_cpr_table.h"
#include "platform/udev_device_source.h"

using namespace std::chrono_literals;

namespace {

using namespace korvis::devices;
using namespace korvis::platform;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A test bed of its own for each test; the source under test must be made after it.
class Testbed {
public:
    Testbed() : tb_(umockdev_testbed_new()) {}
    ~Testbed() { g_object_unref(tb_); }
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    UMockdevTestbed* get() const { return tb_; }

    // Adds a device (no uevent); returns its sysfs path.
    std::string add(const char* subsystem, const std::string& name, const std::string& parent, const Pairs& attributes,
                    const Pairs& properties) {
        std::vector<std::string> a, p;
        for (const auto& [k, v] : attributes) a.insert(a.end(), {k, v});
        for (const auto& [k, v] : properties) p.insert(p.end(), {k, v});
        std::vector<gchar*> av = Terminated(a), pv = Terminated(p);
        gchar* path = umockdev_testbed_add_devicev(tb_, subsystem, name.c_str(), parent.empty() ? nullptr : parent.c_str(),
                                                   av.data(), pv.data());
        std::string result = path ? path : "";
        g_free(path);
        return result;
    }

    // A root hub that, like every real one, has a product of its own.
    std::string rootHub() {
        return add("usb", "usb1", "", {{"product", "xHCI Host Controller\n"}, {"idVendor", "1d6b"}},
                   {{"DEVTYPE", "usb_device"}});
    }

    // A USB serial device `port` (its tty's name) on the hub: the USB device with its product, its
    // interface and the tty. Returns the tty's sysfs path.
    std::string usbSerial(const std::string& hub, const std::string& usbName, const std::string& product,
                          const std::string& port) {
        const std::string usb = add("usb", usbName, hub, {{"product", product + "\n"}, {"serial", "LMK0012345\n"}},
                                    {{"DEVTYPE", "usb_device"}});
        const std::string iface =
            add("usb", usbName + ":1.0", usb, {{"bInterfaceClass", "02"}}, {{"DEVTYPE", "usb_interface"}});
        return add("tty", port, iface, {}, {{"DEVNAME", "/dev/" + port}, {"MAJOR", "166"}, {"MINOR", "0"}});
    }

    void uevent(const std::string& path, const char* action) { umockdev_testbed_uevent(tb_, path.c_str(), action); }

private:
    static std::vector<gchar*> Terminated(std::vector<std::string>& v) {
        std::vector<gchar*> out;
        out.reserve(v.size() + 1);
        for (std::string& s : v) out.push_back(s.data());
        out.push_back(nullptr);
        return out;
    }

    UMockdevTestbed* tb_;
};

// The events of `source` until one of `kind` came, for at most five seconds.
std::vector<DeviceEvent> EventsUntil(UdevDeviceSource& source, DeviceEventKind kind) {
    std::vector<DeviceEvent> all;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{source.eventFd(), POLLIN, 0};
        poll(&p, 1, 50);
        for (DeviceEvent& e : source.takeEvents()) all.push_back(std::move(e));
        for (const DeviceEvent& e : all)
            if (e.kind == kind) return all;
    }
    return all;
}

class UdevDeviceSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(umockdev_in_mock_environment())
            << "run under umockdev-wrapper (tests/platform/run_mocked.sh): without its preload the test bed "
               "is ignored and this machine's /sys is read";
    }
    Testbed bed;
};

}  // namespace

TEST_F(UdevDeviceSourceTest, EnumerationFindsOnlyProgrammers) {
    const std::string hub = bed.rootHub();
    const std::string programmer = bed.usbSerial(hub, "1-1", "LMK USB Programmer", "ttyACM0");
    bed.usbSerial(hub, "1-2", "FT232R USB UART", "ttyUSB0");
    bed.usbSerial(hub, "1-3", "LMK USB Programmer 2", "ttyACM1");
    bed.usbSerial(hub, "1-4", "lmk usb programmer", "ttyACM2");
    const std::string pnp = bed.add("pnp", "00:04", "", {{"id", "PNP0501\n"}}, {});
    bed.add("tty", "ttyS0", pnp, {}, {{"DEVNAME", "/dev/ttyS0"}});
    bed.add("tty", "tty1", "", {}, {{"DEVNAME", "/dev/tty1"}});
    bed.add("tty", "console", "", {}, {{"DEVNAME", "/dev/console"}});
    const std::string second = bed.usbSerial(hub, "1-5", "LMK USB Programmer", "ttyACM3");

    UdevDeviceSource source;
    std::vector<FoundDevice> found = source.enumerate();
    std::sort(found.begin(), found.end(), [](const FoundDevice& a, const FoundDevice& b) { return a.path < b.path; });
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].friendlyName, "LMK USB Programmer (/dev/ttyACM0)");
    EXPECT_EQ(found[0].path, programmer);
    EXPECT_EQ(found[1].friendlyName, "LMK USB Programmer (/dev/ttyACM3)");
    EXPECT_EQ(found[1].path, second);
    EXPECT_EQ(PortOfFriendlyName(found[0].friendlyName), "/dev/ttyACM0");
}

TEST_F(UdevDeviceSourceTest, MonitorReportsArrivalAndRemoval) {
    const std::string hub = bed.rootHub();
    UdevDeviceSource source;
    std::string error;
    ASSERT_TRUE(source.startMonitor(error)) << error;
    ASSERT_GE(source.eventFd(), 0);
    EXPECT_TRUE(source.enumerate().empty());

    const std::string tty = bed.usbSerial(hub, "1-1", "LMK USB Programmer", "ttyACM0");
    bed.uevent(tty, "add");
    // The test bed may hand one uevent to the monitor more than once; a repeated arrival is
    // harmless to the slots.
    std::vector<DeviceEvent> events = EventsUntil(source, DeviceEventKind::Arrival);
    ASSERT_FALSE(events.empty());
    for (const DeviceEvent& e : events) {
        EXPECT_EQ(e.kind, DeviceEventKind::Arrival);
        EXPECT_EQ(e.path, tty);
    }
    ASSERT_EQ(source.enumerate().size(), 1u);

    bed.uevent(tty, "remove");
    umockdev_testbed_remove_device(bed.get(), tty.c_str());
    events = EventsUntil(source, DeviceEventKind::Removal);
    ASSERT_FALSE(events.empty());
    for (const DeviceEvent& e : events) {
        EXPECT_EQ(e.kind, DeviceEventKind::Removal);
        EXPECT_EQ(e.path, tty);
    }
    EXPECT_TRUE(source.enumerate().empty());
}

// The slot table over udev: a programmer's arrival opens its tty's /dev node in a slot and its
// removal frees the slot; another adapter's arrival never gets one.
TEST_F(UdevDeviceSourceTest, ArrivalsReachTheSlotsOnlyForProgrammers) {
    const std::string hub = bed.rootHub();
    UdevDeviceSource source;
    std::map<std::string, std::shared_ptr<FakeProgrammer>> devs;
    std::vector<std::string> opened;
    WorkShared shared;
    std::vector<uint8_t> image(kImageBufferSize, 0x11), pageMap(kPageMapSize, 0);
    shared.ImageBuffer = image.data();
    shared.PageMap = pageMap.data();
    UsbCprTable* table = nullptr;
    ReportQueue queue{[&](int m, int s, int32_t) {
        if (m == kReportEnd) table->RemoveDevice(s);
    }};
    UsbCprTable slots(shared, queue, source, [&] { return std::unique_ptr<SerialPort>(new RoutedPort(devs, &opened)); });
    table = &slots;
    slots.setMessagePump([&] { queue.pump(); });
    std::string error;
    ASSERT_TRUE(slots.RegisterDevNotify(error)) << error;
    // The uevent of `action` handled as the window handles it; a removed device leaves sysfs.
    auto handle = [&](const std::string& path, const char* action) {
        bed.uevent(path, action);
        if (std::string(action) == "remove") umockdev_testbed_remove_device(bed.get(), path.c_str());
        pollfd p{source.eventFd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "no event for " << action << " " << path;
        slots.OnMyDeviceChange();
    };

    devs["/dev/ttyUSB0"] = std::make_shared<FakeProgrammer>();  // it would even answer like one
    const std::string adapter = bed.usbSerial(hub, "1-2", "FT232R USB UART", "ttyUSB0");
    handle(adapter, "add");
    EXPECT_EQ(slots.occupiedSlots(), 0);
    EXPECT_TRUE(opened.empty());

    devs["/dev/ttyACM0"] = std::make_shared<FakeProgrammer>();
    devs["/dev/ttyACM0"]->setCartridge(1);
    const std::string programmer = bed.usbSerial(hub, "1-1", "LMK USB Programmer", "ttyACM0");
    handle(programmer, "add");
    ASSERT_NE(slots.slot(0), nullptr);
    EXPECT_EQ(slots.slot(0)->Snapshot().PortName, "/dev/ttyACM0");
    EXPECT_EQ(slots.slot(0)->Snapshot().DevicePath, programmer);
    EXPECT_EQ(opened, std::vector<std::string>{"/dev/ttyACM0"});
    EXPECT_EQ(slots.UsbCprCount(), 1);

    handle(adapter, "remove");
    EXPECT_EQ(slots.slot(0)->Snapshot().Control, kControlRun);
    handle(programmer, "remove");
    EXPECT_TRUE(WaitFor([&] {
        queue.pump(5ms);
        return slots.slot(0) == nullptr;
    }));
    EXPECT_EQ(slots.UsbCprCount(), 0);
    EXPECT_TRUE(slots.ShutDown([&](std::chrono::milliseconds wait) { queue.pump(wait); }, 20s));
}

// The port a programmer is known by is the node udev names, and that node is what is opened:
// bytes written to it reach the device.
TEST_F(UdevDeviceSourceTest, ThePortOpenedIsTheTtysNode) {
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(bed.get(),
                                                 "P: /devices/usb1/1-1/1-1:1.0/tty/ttyACM7\n"
                                                 "N: ttyACM7\n"
                                                 "E: DEVNAME=/dev/ttyACM7\n"
                                                 "E: SUBSYSTEM=tty\n"
                                                 "\n"
                                                 "P: /devices/usb1/1-1/1-1:1.0\n"
                                                 "E: DEVTYPE=usb_interface\n"
                                                 "E: SUBSYSTEM=usb\n"
                                                 "\n"
                                                 "P: /devices/usb1/1-1\n"
                                                 "E: DEVTYPE=usb_device\n"
                                                 "E: SUBSYSTEM=usb\n"
                                                 "A: product=LMK USB Programmer\n"
                                                 "\n"
                                                 "P: /devices/usb1\n"
                                                 "E: DEVTYPE=usb_device\n"
                                                 "E: SUBSYSTEM=usb\n"
                                                 "A: product=xHCI Host Controller\n",
                                                 &error))
        << (error ? error->message : "");
    UdevDeviceSource source;
    const std::vector<FoundDevice> found = source.enumerate();
    ASSERT_EQ(found.size(), 1u);
    const std::string port = PortOfFriendlyName(found[0].friendlyName);
    ASSERT_EQ(port, "/dev/ttyACM7");

    // umockdev answers no terminal ioctls on its nodes, so the port is opened plainly here; the
    // slot test above shows the slot table opening this same name.
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << port;
    const int device = umockdev_testbed_get_dev_fd(bed.get(), "/dev/ttyACM7");
    ASSERT_GE(device, 0);
    const uint8_t poll15 = 15;
    EXPECT_EQ(::write(fd, &poll15, 1), 1);
    uint8_t got = 0;
    pollfd p{device, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_EQ(::read(device, &got, 1), 1);
    ::close(fd);
    EXPECT_EQ(got, 15);
}
