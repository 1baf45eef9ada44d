#pragma once

namespace korvis::app {

// The exit statuses of every lmk command: a machine interface, documented in `lmk --help` and
// lmk(1). Scripts rely on them; never renumber.
namespace lmk_exit {
constexpr int kSuccess = 0;      // everything asked for was done
constexpr int kFailed = 1;       // the operation failed (or a programmer could not be used)
constexpr int kUsage = 2;        // the command line was wrong
constexpr int kInterrupted = 3;  // lmk write: stopped by Ctrl-C or SIGTERM before reaching --count
}  // namespace lmk_exit

}  // namespace korvis::app
