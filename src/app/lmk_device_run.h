#pragma once
// What the device commands of lmk share: the programmers to work with (the ones found, or the
// ports named with --port), the slots and their workers, and a main loop that runs the workers'
// reports and the device events until the command is done or Ctrl-C is pressed.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/lmk_interrupt.h"
#include "app/lmk_port_watch.h"
#include "app/worker_stop_wait.h"
#include "devices/device_source.h"
#include "devices/report_queue.h"
#include "devices/usb_cpr_table.h"
#include "devices/work_shared.h"

namespace korvis::app {

class DeviceRun {
public:
    using ReportHandler = std::function<void(int message, int slot, int32_t value)>;

    // `ports` empty: the programmers of MakeProgrammerSource(), followed as they come and go.
    // Otherwise exactly those ports, each followed across its restarts; a port that is gone or
    // cannot be used is said on stderr and makes portLost() true.
    explicit DeviceRun(const std::vector<std::string>& ports);
    ~DeviceRun();
    DeviceRun(const DeviceRun&) = delete;
    DeviceRun& operator=(const DeviceRun&) = delete;

    // Set before start().
    void onReport(ReportHandler h) { onReport_ = std::move(h); }
    void onOutcome(devices::ReportQueue::OutcomeHandler h) { onOutcome_ = std::move(h); }
    void onRead(devices::ReportQueue::ReadHandler h) { queue_.setReadHandler(std::move(h)); }

    // Finds the programmers and opens each in a slot (which starts its worker).
    void start();
    // Runs reports and device events until `done` holds, Ctrl-C, a port named with --port is
    // lost, or `timeout` (0 = none). True when `done` held.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = {});
    // Stops every worker and waits for their ends.
    bool stop();

    // A port named with --port is gone or cannot be used (already said on stderr).
    bool portLost() const { return watch_.lost(); }
    // The slot of the port named with --port, or nullptr while it has none.
    devices::TUsbCpr* slotOf(const std::string& port) const { return table_->slot(watch_.slotOf(port)); }

    // The next cartridge ready in any slot is read whole into `buffer` (kImageBufferSize bytes);
    // onRead says when. Call after start().
    void readCartridgeInto(uint8_t* buffer);
    devices::UsbCprTable& table() { return *table_; }

private:
    // What the workers share. It holds no image, so that a read keeps no files of its own.
    devices::WorkShared shared_;
    PortWatch watch_;
    ReportHandler onReport_;
    devices::ReportQueue::OutcomeHandler onOutcome_;
    devices::ReportQueue queue_;
    std::unique_ptr<devices::UsbCprTable> table_;
};

// A programmer's state is said once, when it changes: true when `state` differs from `last`,
// which then becomes it.
bool StateChanged(std::string& last, const std::string& state);

// The text of a cartridge code as lmk shows it.
std::string CartridgeText(const devices::UsbCprSnapshot& cpr);
// Why a programmer could not be opened, after its port's name; empty for a port that did not
// open (message 1041 has said it, with what to do) and for a programmer sent into its boot loader.
std::string OpenFaultText(devices::OpenFault fault);

}  // namespace korvis::app
