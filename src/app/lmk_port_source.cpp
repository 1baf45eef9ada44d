// The programmers named with --port, followed across restarts.
#include "app/lmk_port_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "devices/usb_cpr_table.h"

namespace korvis::app {

// For example, ".../1-2:1.0/tty/ttyACM0" gives ".../1-2:1.0". rfind means the last "/tty/" counts,
// and a path without one is kept whole.
std::string FollowKey(const std::string& path) {
    const size_t tty = path.rfind("/tty/");
    return tty == std::string::npos ? path : path.substr(0, tty);
}

// Equal strings match without touching the file system. Otherwise both must resolve, so a name
// whose file is missing matches nothing but itself.
bool SamePort(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code ea, eb;
    const std::filesystem::path ca = std::filesystem::canonical(a, ea);
    const std::filesystem::path cb = std::filesystem::canonical(b, eb);
    return !ea && !eb && ca == cb;
}

// Each port is looked for only among the devices the machine's source lists right now. A port
// absent at this moment is followed by its node, even if the machine's source lists it later.
// chosen_ gets one entry per port, in the order given.
ChosenPortsSource::ChosenPortsSource(const std::vector<std::string>& ports, std::unique_ptr<devices::DeviceSource> machine)
    : machine_(std::move(machine)) {
    std::vector<devices::FoundDevice> present;
    if (machine_) present = machine_->enumerate();
    for (const std::string& port : ports) {
        const auto known = std::find_if(present.begin(), present.end(), [&](const devices::FoundDevice& d) {
            const std::string p = devices::PortOfFriendlyName(d.friendlyName);
            return !p.empty() && SamePort(p, port);
        });
        if (known != present.end()) {
            keys_.push_back(FollowKey(known->path));
            chosen_.emplace_back(port, keys_.back());
        } else {
            Node node;
            node.port = port;
            look(node);
            nodes_.push_back(node);
            chosen_.emplace_back(port, FollowKey(port));
        }
    }
}

bool ChosenPortsSource::look(Node& node) {
    struct stat st {};
    const bool present = ::stat(node.port.c_str(), &st) == 0;
    // Device number in the high bits XOR inode, and 0 when the node is absent, so a node made
    // again under the same name differs.
    const unsigned long long identity = present ? (static_cast<unsigned long long>(st.st_rdev) << 32) ^ st.st_ino : 0;
    // On a fresh Node, which starts absent with identity 0, an absent port reports no change and a
    // present one reports a change. The constructor ignores this result.
    const bool changed = present != node.present || identity != node.identity;
    node.present = present;
    node.identity = identity;
    return changed;
}

bool ChosenPortsSource::followed(const std::string& path) const {
    return std::find(keys_.begin(), keys_.end(), FollowKey(path)) != keys_.end();
}

std::vector<devices::FoundDevice> ChosenPortsSource::enumerate() {
    std::vector<devices::FoundDevice> found;
    // The machine's source is asked only when some port is followed through it, and only devices
    // with a followed key are kept.
    if (machine_ && !keys_.empty())
        for (devices::FoundDevice& d : machine_->enumerate())
            if (followed(d.path)) found.push_back(std::move(d));
    // A port that is not there is listed all the same: opening it says what is wrong.
    for (const Node& n : nodes_) found.push_back({std::string(devices::kProgrammerName) + " (" + n.port + ")", n.port});
    return found;
}

bool ChosenPortsSource::startMonitor(std::string& error) {
    // With nothing to follow through the machine's source, there is no monitor to start, which
    // counts as success.
    return !machine_ || keys_.empty() || machine_->startMonitor(error);
}

int ChosenPortsSource::eventFd() const { return machine_ && !keys_.empty() ? machine_->eventFd() : -1; }

std::vector<devices::DeviceEvent> ChosenPortsSource::takeEvents() {
    std::vector<devices::DeviceEvent> events;
    if (machine_ && !keys_.empty())
        for (devices::DeviceEvent& e : machine_->takeEvents())
            if (followed(e.path)) events.push_back(std::move(e));
    // A node that vanished gives Removal. One that appeared gives Arrival. One replaced between
    // looks gives Removal then Arrival.
    for (Node& n : nodes_) {
        const bool was = n.present;
        if (!look(n)) continue;
        if (was) events.push_back({devices::DeviceEventKind::Removal, n.port});
        if (n.present) events.push_back({devices::DeviceEventKind::Arrival, n.port});
    }
    return events;
}

}  // namespace korvis::app
