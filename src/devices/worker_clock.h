#pragma once
// The clock the programmer workers wait on. The program runs them on the steady clock; tests give
// them one that jumps ahead, so that a worker's idle seconds cost a test nothing.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

namespace korvis::devices {

class WorkerClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~WorkerClock() = default;
    virtual TimePoint now() = 0;
    // Waits on `cv` (its mutex held through `lock`) until `done` holds, `stop` is requested or
    // `deadline` comes; returns done().
    virtual bool waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                           TimePoint deadline, const std::function<bool()>& done) = 0;
    // Sleeps to `deadline` whatever happens meanwhile: time the programmer itself needs.
    virtual void sleepUntil(TimePoint deadline) = 0;

    TimePoint after(std::chrono::milliseconds d) { return now() + d; }
};

class SteadyWorkerClock final : public WorkerClock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    bool waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                   TimePoint deadline, const std::function<bool()>& done) override {
        return cv.wait_until(lock, stop, deadline, done);
    }
    void sleepUntil(TimePoint deadline) override;
};

// The process's steady clock, the one workers use unless told otherwise.
WorkerClock& SteadyClock();

}  // namespace korvis::devices
