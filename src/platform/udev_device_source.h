#pragma once
// Programmers among this machine's tty devices: those whose USB device calls itself
// "LMK USB Programmer". The device path is the tty's sysfs path.
#include <memory>

#include "devices/device_source.h"

struct udev;
struct udev_monitor;

namespace korvis::platform {

class UdevDeviceSource : public devices::DeviceSource {
public:
    UdevDeviceSource();
    ~UdevDeviceSource() override;

    std::vector<devices::FoundDevice> enumerate() override;
    bool startMonitor(std::string& error) override;
    int eventFd() const override;
    std::vector<devices::DeviceEvent> takeEvents() override;

private:
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

}  // namespace korvis::platform
