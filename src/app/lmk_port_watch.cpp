/*
 * Watches the programmers during a device command and decides when one counts as lost. With no
 * ports named, it uses the machine's source alone. Otherwise it uses a ChosenPortsSource with one
 * Watch per named port. The caller reports slotOpened and workerEnded as workers start and end,
 * and calls check repeatedly with the slot table. check times out restarts and notices programmers
 * that have gone silent. A watch that is away for a restart is matched again by FollowKey when its
 * programmer reopens in some slot. Losing any watch sets lost_.
 */
#include "app/lmk_port_watch.h"

#include <cstdio>

#include "app/lmk_device_run.h"
#include "devices/usb_cpr.h"
#include "sim/programmer_source.h"

namespace korvis::app {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

PortWatch::PortWatch(const std::vector<std::string>& ports) {
    // With no ports, watches_ stays empty, so watchOf finds nothing and only the boot-loader
    // notices are printed.
    if (ports.empty()) {
        source_ = sim::MakeProgrammerSource();
        return;
    }
    auto chosen = std::make_unique<ChosenPortsSource>(ports, sim::MakeProgrammerSource());
    // The raw pointer is taken before ownership moves into source_, and stays valid while source_
    // holds the object.
    chosen_ = chosen.get();
    for (const auto& [port, key] : chosen->chosen()) {
        Watch w;
        w.port = port;
        w.key = key;
        watches_.push_back(w);
    }
    source_ = std::move(chosen);
}

// Gives -1 for a port that is not watched, or whose programmer has no open slot.
int PortWatch::slotOf(const std::string& port) const {
    for (const Watch& w : watches_)
        if (w.port == port) return w.slot;
    return -1;
}

// Matching by FollowKey of the device path means a programmer that comes back on another tty name
// is the same watch.
PortWatch::Watch* PortWatch::watchOf(const devices::UsbCprSnapshot& cpr) {
    const std::string key = FollowKey(cpr.DevicePath);
    for (Watch& w : watches_)
        if (w.key == key) return &w;
    return nullptr;
}

void PortWatch::slotOpened(int slot, const devices::UsbCprSnapshot& cpr) {
    Watch* w = watchOf(cpr);
    if (!w) return;
    // Only a programmer coming back after a restart is announced; a first opening is not.
    if (w->awaySince)
        std::fprintf(stderr, "%s: программатор вернулся%s\n", w->port.c_str(),
                     cpr.Kind == devices::kKindBoot ? " в загрузчике, обновление программы" : "");
    w->slot = slot;
    w->awaySince.reset();
}

void PortWatch::lose(Watch& w, const std::string& why) {
    // Each watch is lost at most once, so its message is printed only once.
    if (w.lost) return;
    w.lost = true;
    lost_ = true;
    if (!why.empty()) std::fprintf(stderr, "%s: %s\n", w.port.c_str(), why.c_str());
}

void PortWatch::sayInBootLoader(const devices::UsbCprSnapshot& cpr) {
    // The range check keeps the slot number inside saidInBootLoader_.
    if (cpr.Slot < 0 || cpr.Slot >= devices::UsbCprTable::kSlots) return;
    bool& said = saidInBootLoader_[static_cast<size_t>(cpr.Slot)];
    if (said) return;
    said = true;
    const char* const why =
        "обновление программы не удалось; программатор остался в загрузчике, отключите и подключите его снова";
    // A watched programmer still in play is lost with this message. Otherwise the message goes out
    // under the port name, once per slot until workerEnded clears the mark.
    if (Watch* w = watchOf(cpr); w && !stopping_ && !w->lost)
        lose(*w, why);  // the command ends; its stop frees the slot
    else
        std::fprintf(stderr, "%s: %s\n", cpr.PortName.c_str(), why);
}

void PortWatch::workerEnded(const devices::UsbCprSnapshot& cpr, int32_t value) {
    // Whatever the command and however it ends, a programmer is never left in its boot loader
    // without a word.
    if (cpr.Kind == devices::kKindBoot && value != 1 && cpr.OpenFailure == devices::OpenFault::None) sayInBootLoader(cpr);
    // Cleared after the notice, so that the next worker in this slot can warn again.
    if (cpr.Slot >= 0 && cpr.Slot < devices::UsbCprTable::kSlots) saidInBootLoader_[static_cast<size_t>(cpr.Slot)] = false;
    Watch* w = watchOf(cpr);
    if (w) w->slot = -1;
    // The slot is cleared even while stopping or lost, so slotOf never gives a slot whose worker
    // has ended.
    if (!w || stopping_ || w->lost) return;
    const auto away = [&](bool toBootLoader, const char* what) {
        std::fprintf(stderr, "%s: %s\n", w->port.c_str(), what);
        w->awaySince = Clock::now();
        w->toBootLoader = toBootLoader;
    };
    // Port, NoProgrammer and Cartridge faults end the watch. Firmware starts the restart wait that
    // check times against kRestartWait.
    switch (cpr.OpenFailure) {
    case devices::OpenFault::Port:
    case devices::OpenFault::NoProgrammer:
    case devices::OpenFault::Cartridge:
        lose(*w, OpenFaultText(cpr.OpenFailure));
        return;
    case devices::OpenFault::Firmware:
        away(true, "программа программатора устарела: он перезапускается в загрузчик для обновления");
        return;
    case devices::OpenFault::None:
        break;
    }
    // A boot-loader worker that opened without a fault means the update is done, and the
    // programmer restarts back into its program.
    if (cpr.Kind == devices::kKindBoot) {
        away(false, "программа обновлена, программатор перезапускается");
        return;
    }
    lose(*w, "программатор отключен");
}

void PortWatch::check(devices::UsbCprTable& table) {
    if (stopping_) return;
    for (int s = 0; s < devices::UsbCprTable::kSlots; ++s) {
        const devices::TUsbCpr* programmer = table.slot(s);
        if (!programmer) continue;
        const devices::UsbCprSnapshot cpr = programmer->Snapshot();
        // Any programmer in the table is checked, watched or not. One whose boot loader has not
        // finished is reported once.
        if (cpr.Kind == devices::kKindBoot && cpr.BootFinished == 0) sayInBootLoader(cpr);
    }
    for (Watch& w : watches_) {
        if (w.lost) continue;
        // A restart counts as failed once more than kRestartWait has passed since the programmer
        // went away.
        if (w.awaySince && Clock::now() - *w.awaySince > kRestartWait) {
            lose(w, w.toBootLoader ? "программатор не вернулся после перезапуска и может остаться в загрузчике; "
                                     "отключите и подключите его снова, чтобы обновить программу"
                                   : "программатор не вернулся после перезапуска");
            continue;
        }
        if (w.slot < 0) continue;
        devices::TUsbCpr* cpr = table.slot(w.slot);
        // After kSilentPollsLost silent polls the watch is lost first, then the worker is asked to
        // stop.
        if (cpr && cpr->Snapshot().SilentPolls >= kSilentPollsLost) {
            lose(w, "программатор не отвечает");
            cpr->RequestStop();
        }
    }
}

}  // namespace korvis::app
