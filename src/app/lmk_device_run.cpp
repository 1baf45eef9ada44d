// The device side of lmk: slots, workers and a main loop without a window.
#include "app/lmk_device_run.h"

#include <poll.h>

#include <cstdio>

#include "app/lmk_wire_trace.h"

namespace korvis::app {

namespace {

using Clock = std::chrono::steady_clock;

// How often ports followed by their device node are looked at.
constexpr std::chrono::milliseconds kNodeLook{100};

}  // namespace

// Every report reaches onReport_ first. On a worker's end, the watch gets the slot's snapshot and
// value while the slot still holds the programmer, and only then is the device removed from the
// table.
DeviceRun::DeviceRun(const std::vector<std::string>& ports)
    : watch_(ports),
      queue_([this](int m, int s, int32_t v) {
                 if (onReport_) onReport_(m, s, v);
                 if (m == devices::kReportEnd) {
                     if (const devices::TUsbCpr* cpr = table_->slot(s)) watch_.workerEnded(cpr->Snapshot(), v);
                     table_->RemoveDevice(s);
                 }
             },
             [this](int s, const devices::WriteOutcome& o) {
                 if (onOutcome_) onOutcome_(s, o);
             }) {
    // The table takes the shared state, the queue and the watch's device source. Its message pump
    // runs queued reports while it waits.
    table_ = std::make_unique<devices::UsbCprTable>(shared_, queue_, watch_.source(), LmkSerialPortFactory());
    table_->setMessagePump([this] { queue_.pump(); });
    table_->setObserver(&watch_);
}

DeviceRun::~DeviceRun() { stop(); }

// A failed device-notification registration is only said on stderr. The programmers are still
// enumerated and added.
void DeviceRun::start() {
    std::string error;
    if (!table_->RegisterDevNotify(error)) std::fprintf(stderr, "lmk: %s\n", error.c_str());
    table_->EnumProgrammers();
    table_->AddFoundDevices();
    watch_.check(*table_);
}

// Each pass pumps reports for up to 5 ms and polls device events without blocking. For ports
// followed by their device node, it also forces a device check every 100 ms. `done` is tested
// before Ctrl-C, a lost port and the timeout.
bool DeviceRun::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    auto lastLook = Clock::now();
    devices::DeviceSource& source = watch_.source();
    for (;;) {
        queue_.pump(std::chrono::milliseconds(5));
        bool events = false;
        if (source.eventFd() >= 0) {
            pollfd p{source.eventFd(), POLLIN, 0};
            events = poll(&p, 1, 0) > 0;
        }
        if (watch_.needsPolling() && Clock::now() - lastLook >= kNodeLook) {
            events = true;
            lastLook = Clock::now();
        }
        if (events) table_->OnMyDeviceChange();
        watch_.check(*table_);
        if (done()) return true;
        if (Interrupted() || watch_.lost()) return false;
        if (timeout.count() > 0 && Clock::now() > until) return false;
    }
}

void DeviceRun::readCartridgeInto(uint8_t* buffer) {
    shared_.ReadBuffer = buffer;
    shared_.ReadOn = true;
}

// Writing and reading are switched off first. The queue is then pumped while waiting up to
// kWorkerStopWait, so the workers' end reports are still handled.
bool DeviceRun::stop() {
    watch_.stopping();
    shared_.WriteOn = false;
    shared_.ReadOn = false;
    return table_->ShutDown([this](std::chrono::milliseconds wait) { queue_.pump(wait); }, kWorkerStopWait);
}

bool StateChanged(std::string& last, const std::string& state) {
    if (state == last) return false;
    last = state;
    return true;
}

// No cartridge and a faulty one are said without a size. Otherwise the text reads, for example, "8
// МБ (код 5, страницы 512)", or names the code alone when its page size is 0.
std::string CartridgeText(const devices::UsbCprSnapshot& cpr) {
    const uint8_t code = cpr.Code;
    if (code == devices::kCodeNone) return "нет ЛМК";
    if (code == devices::kCodeFaulty) return "ЛМК неисправен";
    const std::string size = std::to_string(cpr.FlashMb) + " МБ";
    if (code == devices::kCodeDone) return size + ", записан, ждет смены";
    if (cpr.PageSize == 0) return "ЛМК кода " + std::to_string(code) + " (неизвестный тип)";
    return size + " (код " + std::to_string(code) + ", страницы " + std::to_string(cpr.PageSize) + ")";
}

// Only these two faults have a text of their own; the other faults give an empty string.
std::string OpenFaultText(devices::OpenFault fault) {
    switch (fault) {
    case devices::OpenFault::NoProgrammer: return "не отвечает как программатор";
    case devices::OpenFault::Cartridge: return "не удалось определить ЛМК в программаторе";
    case devices::OpenFault::Port:
    case devices::OpenFault::Firmware:
    case devices::OpenFault::None: break;
    }
    return {};
}

}  // namespace korvis::app
