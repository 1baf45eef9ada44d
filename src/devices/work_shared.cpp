// The list of freshly flashed ports.
#include "devices/work_shared.h"

namespace korvis::devices {

// Fills the first empty entry without checking for duplicates, so a port added twice takes two
// entries; an empty port returns true but leaves its entry free.
bool UpdatedPorts::add(const std::string& port) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::string& e : entries_) {
        if (e.empty()) {
            e = port;
            return true;
        }
    }
    return false;
}

// Empties only the first matching entry, so a port added twice stays listed until a second take.
bool UpdatedPorts::take(const std::string& port) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::string& e : entries_) {
        if (!e.empty() && e == port) {
            e.clear();
            return true;
        }
    }
    return false;
}

bool UpdatedPorts::contains(const std::string& port) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& e : entries_)
        if (!e.empty() && e == port) return true;
    return false;
}

void UpdatedPorts::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::string& e : entries_) e.clear();
}

}  // namespace korvis::devices
