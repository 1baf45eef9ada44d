/*
 * Owns the bench of simulated programmers and shows them to the program as a device source. Each
 * programmer reports arrivals and removals through onEvent on its own thread. Once startMonitor
 * has run, those reports become queued device events, and each one bumps a nonblocking eventfd
 * that the program polls; takeEvents then empties the counter and hands over the queue. Port links
 * live in a folder: a fresh temporary one that is removed on destruction, or a given one that is
 * kept.
 */
#include "sim/simulator.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace korvis::sim {

// mkdtemp fills in the XXXXXX in place; if it fails, folder_ stays empty and programmers are
// reached through the bare pseudo-terminal.
Simulator::Simulator() : epoch_(std::chrono::steady_clock::now()) {
    eventFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::string templ = (std::filesystem::temp_directory_path() / "korvis-sim-XXXXXX").string();
    if (mkdtemp(templ.data())) folder_ = templ;
}

Simulator::Simulator(std::string folder) : epoch_(std::chrono::steady_clock::now()), ownFolder_(false) {
    eventFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A folder that already exists is accepted even when create_directories reported an error.
    if (!ec || std::filesystem::is_directory(folder)) folder_ = std::move(folder);
}

Simulator::~Simulator() {
    // Programmers report their removal while they go; they must go before the queue does.
    std::vector<std::unique_ptr<SimProgrammer>> gone;
    {
        std::lock_guard lock(mu_);
        gone.swap(programmers_);
    }
    // Cleared outside the lock, because a programmer that goes away reports through onEvent, which
    // takes mu_.
    gone.clear();
    if (eventFd_ >= 0) close(eventFd_);
    std::error_code ec;
    if (ownFolder_ && !folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

SimProgrammer* Simulator::addUnplugged(const SimProgrammerConfig& config) {
    std::lock_guard lock(mu_);
    // The id equals the index, since programmers are only dropped all together in the destructor.
    int id = static_cast<int>(programmers_.size());
    programmers_.push_back(
        std::make_unique<SimProgrammer>(id, config, epoch_, [this](const SimEvent& e) { onEvent(e); }, folder_));
    return programmers_.back().get();
}

SimProgrammer* Simulator::add(const SimProgrammerConfig& config) {
    SimProgrammer* p = addUnplugged(config);
    // A programmer that fails to plug stays in the list, so later ids still match indices.
    return p->plug() ? p : nullptr;
}

SimProgrammer* Simulator::programmer(size_t index) const {
    std::lock_guard lock(mu_);
    return index < programmers_.size() ? programmers_[index].get() : nullptr;
}

SimProgrammer* Simulator::byPort(const std::string& port) const {
    std::lock_guard lock(mu_);
    for (const auto& p : programmers_)
        if (!port.empty() && p->port() == port) return p.get();
    return nullptr;
}

size_t Simulator::size() const {
    std::lock_guard lock(mu_);
    return programmers_.size();
}

std::vector<devices::FoundDevice> Simulator::enumerate() {
    std::vector<devices::FoundDevice> found;
    std::lock_guard lock(mu_);
    for (const auto& p : programmers_) {
        std::string name = p->friendlyName();
        if (!name.empty()) found.push_back({name, p->devicePath()});
    }
    return found;
}

bool Simulator::startMonitor(std::string& error) {
    if (eventFd_ < 0) {
        error = "no event descriptor for the simulated programmers";
        return false;
    }
    std::lock_guard lock(mu_);
    monitoring_ = true;
    return true;
}

std::vector<devices::DeviceEvent> Simulator::takeEvents() {
    std::vector<devices::DeviceEvent> out;
    std::lock_guard lock(mu_);
    uint64_t v;
    // Reading resets the eventfd counter to zero; when it is already zero the nonblocking read
    // just fails.
    [[maybe_unused]] ssize_t n = read(eventFd_, &v, sizeof v);
    out.swap(events_);
    return out;
}

void Simulator::onEvent(const SimEvent& event) {
    // Called on a programmer's own thread; the lock is never held while a programmer is asked
    // to do something that waits for that thread, except enumerate(), which only reads.
    std::lock_guard lock(mu_);
    // Events that come before startMonitor are dropped, not queued.
    if (!monitoring_) return;
    events_.push_back({event.type == SimEvent::Type::Arrival ? devices::DeviceEventKind::Arrival : devices::DeviceEventKind::Removal,
                       event.devicePath});
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(eventFd_, &one, sizeof one);
}

}  // namespace korvis::sim
