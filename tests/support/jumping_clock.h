#pragma once
// A worker clock for tests. A wait that nothing ends early jumps the clock to its deadline after a
// moment of real time, so that a worker's idle seconds pass in a millisecond while its steps keep
// the program's order. Sleeps (time the programmer needs) jump at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "devices/worker_clock.h"

class JumpingClock final : public korvis::devices::WorkerClock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(ahead_.load()); }

    bool waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                   TimePoint deadline, const std::function<bool()>& done) override {
        // What the wait is for (a wake, a stop, another thread's step) mostly comes within the moment.
        const auto moment = std::min<std::chrono::nanoseconds>(kMoment, std::max(deadline - now(), {}));
        if (cv.wait_for(lock, stop, moment, done)) return true;
        if (!stop.stop_requested()) jumpTo(deadline);
        return done();
    }

    void sleepUntil(TimePoint deadline) override {
        jumpTo(deadline);
        std::this_thread::yield();
    }

private:
    static constexpr std::chrono::milliseconds kMoment{1};

    void jumpTo(TimePoint deadline) {
        const auto gap = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now());
        if (gap.count() > 0) ahead_ += gap.count();
    }

    std::atomic<int64_t> ahead_{0};
};
