// Programmers among the tty devices, found and followed through udev.
#include "platform/udev_device_source.h"

#include <cerrno>
#include <cstring>
#include <libudev.h>

namespace korvis::platform {

namespace {

// Only USB devices whose "product" attribute matches this string exactly count as programmers.
constexpr const char* kProduct = "LMK USB Programmer";

// The tty's friendly name when its USB device is a programmer, else empty.
std::string FriendlyNameOf(udev_device* tty) {
    // The tty's ancestor of type usb_device is what carries the product name. A tty with no USB
    // ancestor yields an empty name.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    if (!usb) return {};
    const char* product = udev_device_get_sysattr_value(usb, "product");
    const char* node = udev_device_get_devnode(tty);
    if (!product || !node || std::strcmp(product, kProduct) != 0) return {};
    // For example, a node /dev/ttyACM0 gives "LMK USB Programmer (/dev/ttyACM0)".
    return std::string(kProduct) + " (" + node + ")";
}

}  // namespace

// udev_new() may fail and leave udev_ null; every method checks for that.
UdevDeviceSource::UdevDeviceSource() : udev_(udev_new()) {}

// The monitor is released before the udev context it was made from.
UdevDeviceSource::~UdevDeviceSource() {
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
}

std::vector<devices::FoundDevice> UdevDeviceSource::enumerate() {
    std::vector<devices::FoundDevice> found;
    if (!udev_) return found;
    udev_enumerate* e = udev_enumerate_new(udev_);
    if (!e) return found;
    udev_enumerate_add_match_subsystem(e, "tty");
    // The scan lists the sysfs path of every tty device. The programmer filter is applied per
    // device below.
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
        const char* syspath = udev_list_entry_get_name(entry);
        udev_device* tty = udev_device_new_from_syspath(udev_, syspath);
        if (!tty) continue;
        std::string name = FriendlyNameOf(tty);
        // The tty's sysfs path is kept, not its device node, matching what the monitor's events
        // report.
        if (!name.empty()) found.push_back({name, syspath});
        // Each device is unreferenced inside the loop, and the enumerator only after the loop
        // ends.
        udev_device_unref(tty);
    }
    udev_enumerate_unref(e);
    return found;
}

bool UdevDeviceSource::startMonitor(std::string& error) {
    // A monitor that is already running makes a repeated call succeed without doing anything.
    if (monitor_) return true;
    if (!udev_) {
        error = "udev is not available";
        return false;
    }
    // "udev" events come after the rules have run, so the device node exists and has its
    // permissions when the arrival is handled.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        error = std::string("cannot follow device arrivals: ") + std::strerror(errno);  // NOLINT(concurrency-mt-unsafe): glibc strerror of a known errno
        // A monitor that was partly set up is released and the pointer reset, so a later call can
        // try again.
        if (monitor_) udev_monitor_unref(monitor_);
        monitor_ = nullptr;
        return false;
    }
    return true;
}

// Gives -1 until startMonitor() succeeds; the caller waits on this descriptor for events.
int UdevDeviceSource::eventFd() const { return monitor_ ? udev_monitor_get_fd(monitor_) : -1; }

std::vector<devices::DeviceEvent> UdevDeviceSource::takeEvents() {
    std::vector<devices::DeviceEvent> events;
    if (!monitor_) return events;
    // Takes every event that is waiting, until the monitor returns no more.
    while (udev_device* d = udev_monitor_receive_device(monitor_)) {
        devices::DeviceEvent e;
        const char* action = udev_device_get_action(d);
        const char* syspath = udev_device_get_syspath(d);
        // Events are not filtered for programmers here. Actions other than "add" and "remove" keep
        // the kind of a default-made DeviceEvent.
        if (action && std::strcmp(action, "add") == 0)
            e.kind = devices::DeviceEventKind::Arrival;
        else if (action && std::strcmp(action, "remove") == 0)
            e.kind = devices::DeviceEventKind::Removal;
        if (syspath) e.path = syspath;
        events.push_back(std::move(e));
        udev_device_unref(d);
    }
    return events;
}

}  // namespace korvis::platform
