#pragma once

namespace korvis::app {

// Ctrl-C and SIGTERM for the commands that stop cleanly: the signal only notes that it came, and
// the command ends its work itself (workers stopped, files complete). A command waiting for
// something else can wait for the signal in the same poll().

// From now on Ctrl-C (and SIGTERM) set Interrupted() instead of ending the process; with
// `hangUp`, so does SIGHUP (the terminal that started the program closed).
void CatchInterrupt(bool hangUp = false);
bool Interrupted();
// A descriptor that becomes readable once the signal has come, for poll(); -1 before
// CatchInterrupt, or when none could be made.
int InterruptFd();

// Waits until `fd` can be read (or is at its end) or the signal comes; true for the first.
bool WaitReadableOrInterrupt(int fd);
// Waits for the signal alone.
void WaitForInterrupt();

}  // namespace korvis::app
