#pragma once
// SIGTERM (a logout, a shutdown, `kill`), SIGHUP (the terminal that started korvis closed) and
// Ctrl-C end korvis the way the operator's Exit does instead of killing it on the spot: the
// signal only wakes the event loop, and the window ends its workers and saves what it keeps.
#include <functional>

class QObject;

namespace korvis::app {

// From now on the three signals no longer end the process; the first of them is kept until
// EndOnSignal listens for it. Call as early as possible.
void HoldEndingSignals();

// The first ending signal (also one that came before this call) runs `end` once, from the event
// loop of `owner`'s thread; later ones change nothing. Nothing happens once `owner` is gone.
void EndOnSignal(QObject* owner, std::function<void()> end);

}  // namespace korvis::app
