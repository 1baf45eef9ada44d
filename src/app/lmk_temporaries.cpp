// An interrupted lmk leaves no temporary file behind: the signal removes them, then ends the
// program as the signal would have.
#include <unistd.h>

#include <csignal>

#include "app/lmk_commands.h"
#include "base/temporary_files.h"

namespace korvis::app {

namespace {

extern "C" void OnEndingSignal(int signal) {
    base::RemoveTemporariesNow();
    // A progress line would otherwise stay under the shell's prompt.
    const char clear[] = "\r\033[K";
    if (isatty(STDERR_FILENO)) (void)!write(STDERR_FILENO, clear, sizeof clear - 1);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void RemoveTemporariesOnSignal() {
    struct sigaction sa {};
    sa.sa_handler = OnEndingSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

}  // namespace korvis::app
