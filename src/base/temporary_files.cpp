#include "base/temporary_files.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>

namespace korvis::base {

namespace {

// Fixed slots, so that a signal handler reads them without locks or allocation. A slot is free
// (0), being filled or emptied (1), or holds a path (2).
struct Slot {
    std::atomic<int> state{0};
    char path[PATH_MAX] = {};
};
std::array<Slot, 64> gSlots;

}  // namespace

bool RememberTemporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return false;
    for (Slot& s : gSlots) {
        int expected = 0;
        if (!s.state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        s.state.store(2);
        return true;
    }
    return false;
}

void ForgetTemporary(const std::string& path) {
    for (Slot& s : gSlots) {
        int expected = 2;
        if (!s.state.compare_exchange_strong(expected, 1)) continue;
        if (path == s.path) {
            s.path[0] = 0;
            s.state.store(0);
            return;
        }
        s.state.store(2);
    }
}

void RemoveTemporariesNow() {
    for (Slot& s : gSlots)
        if (s.state.load() == 2) unlink(s.path);
}

}  // namespace korvis::base
