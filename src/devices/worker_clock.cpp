// The steady clock of the workers.
#include "devices/worker_clock.h"

#include <thread>

namespace korvis::devices {

void SteadyWorkerClock::sleepUntil(TimePoint deadline) { std::this_thread::sleep_until(deadline); }

WorkerClock& SteadyClock() {
    static SteadyWorkerClock clock;
    return clock;
}

}  // namespace korvis::devices
