#pragma once
// The programmers a device command of lmk works with: the ones the machine finds (followed as
// they come and go), or exactly the ports named with --port, each followed across its restarts.
// A port that is gone or cannot be used is said on stderr once and makes lost() true, so that
// the command ends.
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/lmk_port_source.h"
#include "devices/device_source.h"
#include "devices/usb_cpr_table.h"

namespace korvis::app {

class PortWatch : public devices::SlotObserver {
public:
    // How long a programmer named with --port may stay away while it restarts.
    static constexpr std::chrono::seconds kRestartWait{15};
    // Polls in a row without a reply after which a programmer named with --port is given up.
    static constexpr int kSilentPollsLost = 5;

    // `ports` empty: the programmers of MakeProgrammerSource(). Otherwise exactly those.
    explicit PortWatch(const std::vector<std::string>& ports);

    // Where the programmers come from; owned by the watch.
    devices::DeviceSource& source() { return *source_; }
    // True when the source must be asked for arrivals regularly as well.
    bool needsPolling() const { return chosen_ && chosen_->needsPolling(); }

    // The worker of a slot reported its end (before the slot is freed).
    void workerEnded(const devices::UsbCprSnapshot& cpr, int32_t value);
    // Looks at the programmers of `table`: silent ones, ones left in their boot loader, ports
    // away for too long. Called regularly.
    void check(devices::UsbCprTable& table);
    // The command is ending: the programmers' ends are no longer news.
    void stopping() { stopping_ = true; }

    // A port named with --port is gone or cannot be used (already said on stderr).
    bool lost() const { return lost_; }
    // The slot of the port named with --port, or -1 while it has none.
    int slotOf(const std::string& port) const;

private:
    struct Watch {
        std::string port;
        std::string key;  // FollowKey of its device
        int slot = -1;
        // Restarting: when it left, and whether it went into its boot loader.
        std::optional<std::chrono::steady_clock::time_point> awaySince;
        bool toBootLoader = false;
        bool lost = false;
    };
    void slotOpened(int slot, const devices::UsbCprSnapshot& cpr) override;
    Watch* watchOf(const devices::UsbCprSnapshot& cpr);
    void lose(Watch& w, const std::string& why);
    // Says once that the programmer in `cpr`'s slot stays in its boot loader.
    void sayInBootLoader(const devices::UsbCprSnapshot& cpr);

    std::unique_ptr<devices::DeviceSource> source_;
    ChosenPortsSource* chosen_ = nullptr;
    bool stopping_ = false;
    bool lost_ = false;
    std::vector<Watch> watches_;
    std::array<bool, devices::UsbCprTable::kSlots> saidInBootLoader_{};
};

}  // namespace korvis::app
