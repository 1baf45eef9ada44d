#pragma once
#include <chrono>

namespace korvis::app {

// How long lmk and the window wait for their workers to stop: a worker in the middle of a page
// read that gets nothing waits out its time-out (25.7 s at most).
constexpr std::chrono::seconds kWorkerStopWait{60};

}  // namespace korvis::app
