// The device side of lmk: slots, workers and a main loop without a window.
#include "app/lmk_device_run.h"

#include <poll.h>

#include <csignal>
#include <cstdio>

#include "app/lmk_wire_trace.h"
#include "sim/programmer_source.h"

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int /*signal*/) { gInterrupted = 1; }

using Clock = std::chrono::steady_clock;

// How often ports followed by their device node are looked at.
constexpr std::chrono::milliseconds kNodeLook{100};

}  // namespace

void CatchInterrupt() {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool Interrupted() { return gInterrupted != 0; }

DeviceRun::DeviceRun(const std::vector<std::string>& ports)
    : queue_([this](int m, int s, int32_t v) {
                 if (onReport_) onReport_(m, s, v);
                 if (m == kReportEnd) {
                     if (const TUsbCpr* cpr = table_->slot(s)) workerEnded(*cpr, v);
                     table_->RemoveDevice(s);
                 }
             },
             [this](int s, const WriteOutcome& o) {
                 if (onOutcome_) onOutcome_(s, o);
             }) {
    simulated_ = !SimFolderFromEnvironment().empty();
    if (ports.empty()) {
        source_ = MakeProgrammerSource();
        follow_ = true;
    } else {
        auto chosen = std::make_unique<ChosenPortsSource>(ports, MakeProgrammerSource());
        chosen_ = chosen.get();
        for (const auto& [port, key] : chosen->chosen()) {
            Watch w;
            w.port = port;
            w.key = key;
            watches_.push_back(w);
        }
        source_ = std::move(chosen);
        follow_ = true;
    }
    table_ = std::make_unique<UsbCprTable>(shared, queue_, *source_, LmkSerialPortFactory());
    table_->setMessagePump([this] { queue_.pump(); });
    table_->setObserver(this);
}

DeviceRun::~DeviceRun() { stop(); }

void DeviceRun::start() {
    if (follow_) {
        std::string error;
        if (!table_->RegisterDevNotify(error)) std::fprintf(stderr, "lmk: %s\n", error.c_str());
    }
    table_->EnumProgrammers();
    table_->AddFoundDevices();
    checkWatches();
}

bool DeviceRun::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    auto lastLook = Clock::now();
    for (;;) {
        queue_.pump(std::chrono::milliseconds(5));
        bool events = false;
        if (source_->eventFd() >= 0) {
            pollfd p{source_->eventFd(), POLLIN, 0};
            events = poll(&p, 1, 0) > 0;
        }
        if (chosen_ && chosen_->needsPolling() && Clock::now() - lastLook >= kNodeLook) {
            events = true;
            lastLook = Clock::now();
        }
        if (events) table_->OnMyDeviceChange();
        checkWatches();
        if (done()) return true;
        if (Interrupted() || portLost_) return false;
        if (timeout.count() > 0 && Clock::now() > until) return false;
    }
}

bool DeviceRun::stop() {
    stopping_ = true;
    shared.WriteOn = false;
    shared.ReadOn = false;
    // A worker in the middle of a page read that gets nothing waits out its time-out (25.7 s at most).
    return table_->ShutDown([this] { queue_.pump(std::chrono::milliseconds(5)); }, std::chrono::seconds(60));
}

TUsbCpr* DeviceRun::slotOf(const std::string& port) const {
    for (const Watch& w : watches_)
        if (w.port == port) return table_->slot(w.slot);
    return nullptr;
}

DeviceRun::Watch* DeviceRun::watchOf(const TUsbCpr& cpr) {
    const std::string key = FollowKey(cpr.DevicePath);
    for (Watch& w : watches_)
        if (w.key == key) return &w;
    return nullptr;
}

void DeviceRun::slotOpened(int slot, TUsbCpr& cpr) {
    Watch* w = watchOf(cpr);
    if (!w) return;
    if (w->awaySince)
        std::fprintf(stderr, "%s: программатор вернулся%s\n", w->port.c_str(),
                     cpr.Kind == kKindBoot ? " в загрузчике, обновление программы" : "");
    w->slot = slot;
    w->awaySince.reset();
}

void DeviceRun::lose(Watch& w, const std::string& why) {
    if (w.lost) return;
    w.lost = true;
    portLost_ = true;
    if (!why.empty()) std::fprintf(stderr, "%s: %s\n", w.port.c_str(), why.c_str());
}

void DeviceRun::sayInBootLoader(const TUsbCpr& cpr) {
    if (cpr.Slot < 0 || cpr.Slot >= UsbCprTable::kSlots) return;
    bool& said = saidInBootLoader_[static_cast<size_t>(cpr.Slot)];
    if (said) return;
    said = true;
    const char* const why =
        "обновление программы не удалось; программатор остался в загрузчике, отключите и подключите его снова";
    if (Watch* w = watchOf(cpr); w && !stopping_ && !w->lost)
        lose(*w, why);  // the command ends; its stop frees the slot
    else
        std::fprintf(stderr, "%s: %s\n", cpr.PortName.c_str(), why);
}

void DeviceRun::workerEnded(const TUsbCpr& cpr, int32_t value) {
    // Whatever the command and however it ends, a programmer is never left in its boot loader
    // without a word.
    if (cpr.Kind == kKindBoot && value != 1 && cpr.OpenFailure == OpenFault::None) sayInBootLoader(cpr);
    if (cpr.Slot >= 0 && cpr.Slot < UsbCprTable::kSlots) saidInBootLoader_[static_cast<size_t>(cpr.Slot)] = false;
    Watch* w = watchOf(cpr);
    if (w) w->slot = -1;
    if (!w || stopping_ || w->lost) return;
    const auto away = [&](bool toBootLoader, const char* what) {
        std::fprintf(stderr, "%s: %s\n", w->port.c_str(), what);
        w->awaySince = Clock::now();
        w->toBootLoader = toBootLoader;
    };
    switch (cpr.OpenFailure) {
    case OpenFault::Port:
        lose(*w, "");  // message 1041 has said it, with what to do
        return;
    case OpenFault::NoProgrammer:
        lose(*w, "не отвечает как программатор");
        return;
    case OpenFault::Cartridge:
        lose(*w, "не удалось определить ЛМК в программаторе");
        return;
    case OpenFault::Firmware:
        away(true, "программа программатора устарела: он перезапускается в загрузчик для обновления");
        return;
    case OpenFault::None:
        break;
    }
    if (cpr.Kind == kKindBoot) {
        away(false, "программа обновлена, программатор перезапускается");
        return;
    }
    lose(*w, "программатор отключен");
}

void DeviceRun::checkWatches() {
    if (stopping_) return;
    for (int s = 0; s < UsbCprTable::kSlots; ++s) {
        const TUsbCpr* cpr = table_->slot(s);
        if (cpr && cpr->Kind == kKindBoot && cpr->BootFinished == 0) sayInBootLoader(*cpr);
    }
    for (Watch& w : watches_) {
        if (w.lost) continue;
        if (w.awaySince && Clock::now() - *w.awaySince > kRestartWait) {
            lose(w, w.toBootLoader ? "программатор не вернулся после перезапуска и может остаться в загрузчике; "
                                     "отключите и подключите его снова, чтобы обновить программу"
                                   : "программатор не вернулся после перезапуска");
            continue;
        }
        if (w.slot < 0) continue;
        TUsbCpr* cpr = table_->slot(w.slot);
        if (cpr && cpr->SilentPolls >= kSilentPollsLost) {
            lose(w, "программатор не отвечает");
            cpr->Control = kControlStop;
        }
    }
}

std::string CartridgeText(const TUsbCpr& cpr) {
    const uint8_t code = cpr.Code;
    if (code == kCodeNone) return "нет ЛМК";
    if (code == kCodeFaulty) return "ЛМК неисправен";
    const std::string size = std::to_string(cpr.FlashMb.load()) + " МБ";
    if (code == kCodeDone) return size + ", записан, ждет смены";
    if (cpr.PageSize == 0) return "ЛМК кода " + std::to_string(code) + " (неизвестный тип)";
    return size + " (код " + std::to_string(code) + ", страницы " + std::to_string(cpr.PageSize.load()) + ")";
}
