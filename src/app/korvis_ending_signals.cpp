#include "app/korvis_ending_signals.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "app/lmk_interrupt.h"

namespace korvis::app {

namespace {

// Only without a self-pipe (no descriptor left at the start) is the flag looked at this often.
constexpr int kLookMs = 200;

}  // namespace

void HoldEndingSignals() { CatchInterrupt(true); }

void EndOnSignal(QObject* owner, std::function<void()> end) {
    // The handler writes into a pipe that stays readable once a signal has come: the first
    // activation is the only one wanted.
    if (InterruptFd() >= 0) {
        auto* notifier = new QSocketNotifier(InterruptFd(), QSocketNotifier::Read, owner);
        QObject::connect(notifier, &QSocketNotifier::activated, owner, [notifier, end = std::move(end)] {
            notifier->setEnabled(false);
            end();
        });
        return;
    }
    auto* look = new QTimer(owner);
    QObject::connect(look, &QTimer::timeout, owner, [look, end = std::move(end)] {
        if (!Interrupted()) return;
        look->stop();
        end();
    });
    look->start(kLookMs);
}

}  // namespace korvis::app
