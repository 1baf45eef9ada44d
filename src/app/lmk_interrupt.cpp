#include "app/lmk_interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace korvis::app {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
// The self-pipe: the handler writes a byte into [1]; [0] is what waits poll on. It is never
// drained, since once the signal has come it stays come.
int gPipe[2] = {-1, -1};

// Only a thread that waits in poll() hears of a timeout; any other loop looks again this often.
constexpr int kLookMs = 200;

extern "C" void OnInterrupt(int /*signal*/) {
    gInterrupted = 1;
    const int saved = errno;
    // Non-blocking: a full pipe already says it all.
    const char byte = 1;
    if (gPipe[1] >= 0) (void)!write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void CatchInterrupt(bool hangUp) {
    if (gPipe[0] < 0 && pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) gPipe[0] = gPipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (hangUp) sigaction(SIGHUP, &sa, nullptr);
}

bool Interrupted() { return gInterrupted != 0; }

int InterruptFd() { return gPipe[0]; }

bool WaitReadableOrInterrupt(int fd) {
    // The signal may be handled on any thread of the process: the pipe wakes this one whichever
    // it was. Without a pipe, the flag is looked at between waits.
    pollfd p[2] = {{fd, POLLIN, 0}, {InterruptFd(), POLLIN, 0}};
    const int timeout = InterruptFd() >= 0 ? -1 : kLookMs;
    while (!Interrupted()) {
        if (poll(p, 2, timeout) > 0 && p[0].revents != 0) return true;
    }
    return false;
}

void WaitForInterrupt() { WaitReadableOrInterrupt(-1); }

}  // namespace korvis::app
