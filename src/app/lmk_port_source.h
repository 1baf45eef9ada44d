#pragma once
// The programmers named with --port. A port that the machine's own source knows (udev, or the
// simulator's folder) is followed through it, by its device rather than its name: when it
// restarts (into its boot loader for new firmware, and back) it is the same programmer whatever
// port it comes back on. A port the machine's source does not know is followed by its device
// node: its disappearance is a removal, a new node under the name an arrival.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/device_source.h"

namespace korvis::app {

// What stays the same for one programmer across restarts: a tty's device path up to its
// "/tty/<name>" part (the USB interface it belongs to); any other path whole.
std::string FollowKey(const std::string& path);

// True when the two names lead to the same device file (links resolved).
bool SamePort(const std::string& a, const std::string& b);

class ChosenPortsSource : public devices::DeviceSource {
public:
    // `machine` may be null: every port is then followed by its node.
    ChosenPortsSource(const std::vector<std::string>& ports, std::unique_ptr<devices::DeviceSource> machine);

    std::vector<devices::FoundDevice> enumerate() override;
    bool startMonitor(std::string& error) override;
    int eventFd() const override;
    std::vector<devices::DeviceEvent> takeEvents() override;

    // Each port as named with the FollowKey of its device.
    const std::vector<std::pair<std::string, std::string>>& chosen() const { return chosen_; }
    // True when some port is followed by its node, so that takeEvents() must be asked regularly.
    bool needsPolling() const { return !nodes_.empty(); }

private:
    struct Node {
        std::string port;
        bool present = false;
        unsigned long long identity = 0;  // device number and inode: a new node is another device
    };
    bool followed(const std::string& path) const;
    static bool look(Node& node);

    std::unique_ptr<devices::DeviceSource> machine_;
    std::vector<std::pair<std::string, std::string>> chosen_;
    std::vector<std::string> keys_;  // of the ports the machine's source knows
    std::vector<Node> nodes_;        // the ports it does not
};

}  // namespace korvis::app
