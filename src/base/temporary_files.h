#pragma once
// The temporary files this process has open, so that an interrupted program (Ctrl-C, SIGTERM,
// SIGHUP) can remove them before it ends instead of leaving them beside the user's files.
#include <string>

namespace korvis::base {

// Remembers `path` until Forget; false when too many are remembered at once (the file still works,
// it is only not removed on an interruption).
bool RememberTemporary(const std::string& path);
void ForgetTemporary(const std::string& path);

// Removes every remembered file. Safe inside a signal handler: it only calls unlink.
void RemoveTemporariesNow();

}  // namespace korvis::base
