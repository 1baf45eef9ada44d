#pragma once
// What the device commands of lmk share: the programmers to work with (the ones found, or the
// ports named with --port), the slots and their workers, and a main loop that runs the workers'
// reports and the device events until the command is done or Ctrl-C is pressed.
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/lmk_port_source.h"
#include "devices/device_source.h"
#include "devices/report_queue.h"
#include "devices/usb_cpr_table.h"
#include "devices/work_shared.h"

// Ctrl-C (and SIGTERM) set this instead of ending the process, so that workers stop cleanly.
void CatchInterrupt();
bool Interrupted();

class DeviceRun : private SlotObserver {
public:
    using ReportHandler = std::function<void(int message, int slot, int32_t value)>;

    // How long a programmer named with --port may stay away while it restarts.
    static constexpr std::chrono::seconds kRestartWait{15};
    // Polls in a row without a reply after which a programmer named with --port is given up.
    static constexpr int kSilentPollsLost = 5;

    // `ports` empty: the programmers of MakeProgrammerSource(), followed as they come and go.
    // Otherwise exactly those ports, each followed across its restarts; a port that is gone or
    // cannot be used is said on stderr and makes portLost() true.
    explicit DeviceRun(const std::vector<std::string>& ports);
    ~DeviceRun() override;
    DeviceRun(const DeviceRun&) = delete;
    DeviceRun& operator=(const DeviceRun&) = delete;

    // Set before start().
    void onReport(ReportHandler h) { onReport_ = std::move(h); }
    void onOutcome(ReportQueue::OutcomeHandler h) { onOutcome_ = std::move(h); }
    void onRead(ReportQueue::ReadHandler h) { queue_.setReadHandler(std::move(h)); }

    // Finds the programmers and opens each in a slot (which starts its worker).
    void start();
    // Runs reports and device events until `done` holds, Ctrl-C, a port named with --port is
    // lost, or `timeout` (0 = none). True when `done` held.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = {});
    // Stops every worker and waits for their ends.
    bool stop();

    // A port named with --port is gone or cannot be used (already said on stderr).
    bool portLost() const { return portLost_; }
    // The slot of the port named with --port, or nullptr while it has none.
    TUsbCpr* slotOf(const std::string& port) const;

    WorkShared shared;
    UsbCprTable& table() { return *table_; }
    // True when the programmers come from the simulator folder of KORVIS_SIM.
    bool simulated() const { return simulated_; }

private:
    // One port named with --port.
    struct Watch {
        std::string port;
        std::string key;  // FollowKey of its device
        int slot = -1;
        // Restarting: when it left, and whether it went into its boot loader.
        std::optional<std::chrono::steady_clock::time_point> awaySince;
        bool toBootLoader = false;
        bool lost = false;
    };
    void slotOpened(int slot, TUsbCpr& cpr) override;
    Watch* watchOf(const TUsbCpr& cpr);
    void workerEnded(const TUsbCpr& cpr, int32_t value);
    void checkWatches();
    void lose(Watch& w, const std::string& why);
    // Says once that the programmer in `slot` stays in its boot loader.
    void sayInBootLoader(const TUsbCpr& cpr);

    std::unique_ptr<DeviceSource> source_;
    ChosenPortsSource* chosen_ = nullptr;
    bool simulated_ = false;
    bool follow_ = false;
    bool stopping_ = false;
    bool portLost_ = false;
    std::vector<Watch> watches_;
    // Slots whose programmer has been said to be left in its boot loader.
    std::array<bool, UsbCprTable::kSlots> saidInBootLoader_{};
    ReportHandler onReport_;
    ReportQueue::OutcomeHandler onOutcome_;
    ReportQueue queue_;
    std::unique_ptr<UsbCprTable> table_;
};

// The text of a cartridge code as lmk shows it.
std::string CartridgeText(const TUsbCpr& cpr);
