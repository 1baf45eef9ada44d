#pragma once
// The exit statuses of lmk, the same for every command; scripts rely on them, so they never change.
inline constexpr int kExitOk = 0;       // everything asked for succeeded
inline constexpr int kExitFailed = 1;   // the operation failed; a message on stderr says why
inline constexpr int kExitUsage = 2;    // the command line was wrong
inline constexpr int kExitStopped = 3;  // lmk write stopped by the operator before --count cartridges
