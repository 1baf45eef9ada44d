#pragma once
// The operator's station: the programmer slots and their workers, the image a build writes and
// the image the workers write from, the flags GroupBuilt, WriteOn and ReadOn, the build on a
// worker thread, and what happened to every cartridge. The window shows it and sends it the
// operator's actions; it holds no widgets and never waits in a loop of its own.
#include <QFutureWatcher>
#include <QString>
#include <QObject>
#include <QTimer>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/device_source.h"
#include "devices/firmware.h"
#include "devices/report_sink.h"
#include "devices/serial_port.h"
#include "devices/usb_cpr_table.h"
#include "devices/work_shared.h"
#include "image/cartridge_image.h"
#include "image/group_build_image.h"

class QSocketNotifier;

namespace korvis::station {

class Station : public QObject, private devices::ReportSink {
    Q_OBJECT
public:
    struct Environment {
        devices::DeviceSource* source = nullptr;  // not owned; outlives the station
        devices::SerialPortFactory openPort;
        std::vector<std::string> firmwareFolders;  // empty: DefaultFirmwareFolders()
        // Also ask the source for arrivals and removals regularly (a source following device
        // nodes that cannot signal them).
        bool pollDevices = false;
    };

    // Where a build stands, for the information panel.
    struct BuildProgress {
        bool any = false;  // nothing reported yet
        image::BuildStep step = image::BuildStep::Route;
        std::string file;
    };

    explicit Station(Environment env, QObject* parent = nullptr);
    // Ends the workers and the build first; prefer EndWorkers and its signal, which keep the
    // event loop running.
    ~Station() override;

    // Starts following device arrivals and opens the programmers present. False with the
    // system's text in `error` when arrivals cannot be followed (the programmers present are
    // opened all the same).
    bool Start(std::string& error);
    // The table's slot observer (the window's panels); set before Start.
    void setSlotObserver(devices::SlotObserver* observer) { table_->setObserver(observer); }

    // Builds `groupFile` with `options` on a worker thread; with `thenWrite` writing is switched
    // on when the build succeeds. False (nothing started) while a build runs.
    bool StartBuild(const std::string& groupFile, const image::BuildOptions& options, bool thenWrite);
    bool Building() const { return building_; }
    // The build has ended but its image waits until no cartridge is in the middle of a write.
    bool WaitingForCartridges() const { return waiting_; }
    BuildProgress Progress() const;
    // The group, an option or the text variant changed: the image is no longer the selection's
    // build, and a build now running will not count as one either.
    void InvalidateBuild();

    // Makes `image` the one the workers write, as a build would (GroupBuilt set when it holds
    // anything). False, with nothing changed, while a build runs or a cartridge is in the middle
    // of a write.
    bool UseImage(const image::CartridgeImage& image);

    // Writing on (when the image is built) and off; read-back on.
    bool StartWrite();
    void Stop();
    bool StartRead();
    bool SetSerial(int32_t number) { return table_->SetSerial(number); }

    // Asks every worker to stop and emits workersEnded once every slot is empty and no build
    // runs; arrivals are no longer taken in meanwhile.
    void EndWorkers();
    bool Ending() const { return ending_; }
    // No slot is occupied and no build runs.
    bool Idle() const;
    // Teardown only (a window destroyed without its close, an exception): stops every worker
    // and the build and returns when they have ended, running this thread's events meanwhile.
    void EndNow();

    devices::WorkShared& Shared() { return shared_; }
    devices::UsbCprTable& Devices() { return *table_; }
    const image::CartridgeImage& WorkImage() const { return workImage_; }
    image::TGroupBuildImage& Builder() { return *builder_; }
    const devices::PreparedFirmware& Firmware() const { return firmware_; }

    // Cartridges written and failed through a slot since writing was switched on, and the
    // station's totals.
    struct Counts {
        int written = 0;
        int failed = 0;
    };
    Counts SlotCounts(int slot) const { return slotCounts_[static_cast<size_t>(slot)]; }
    Counts Totals() const { return totals_; }

    // Writing switches itself off once `count` cartridges are written since it was switched on
    // (0: no limit), and countReached is emitted.
    void setCountLimit(long long count) { countLimit_ = count; }

    // Every cartridge outcome goes as a row into the day's file in `folder` (empty: no record),
    // or, with setLogFile, into that one file whatever the day.
    void setLogFolder(const QString& folder) { logFolder_ = folder; }
    void setLogFile(const QString& path) { logFile_ = path; }
    // The file the next row goes into (empty: no record).
    QString LogPath() const;

Q_SIGNALS:
    // A worker's report (kReportView .. kReportSetBoot), on the station's thread while the
    // worker waits, so the slot may be read; an end report frees the slot right after.
    void reported(int message, int slot, int value);
    // Slots, flags or counts changed: the window updates its actions and totals.
    void changed();
    void buildStarted();
    // The build ended and its image is published; `ok`: GroupBuilt is now set.
    void buildFinished(bool ok);
    // The build ended but its image waits for the cartridges in progress.
    void waitingForCartridges();
    // A cartridge's write ended: `result` is its result column in the record (written, failed,
    // verify-failed, stopped, removed: taken out in the middle, unplugged: its programmer was),
    // `outcome` what the record's row holds. Counts and totals already include it.
    void cartridgeFinished(int slot, const QString& port, const QString& result, const devices::WriteOutcome& outcome);
    // The count limit was reached and writing switched off.
    void countReached();
    // The programmer of `port` went away in the middle of a write.
    void programmerLostMidWrite(const QString& port);
    // A row could not be added to the record at `path`.
    void logNotWritten(const QString& path);
    void workersEnded();

private:
    // ReportSink, on the workers' threads.
    void report(int message, int slot, int32_t value) override;
    void writeFinished(int slot, const devices::WriteOutcome& outcome) override;
    void runHere(const std::function<void()>& what);

    void handleReport(int message, int slot, int32_t value);
    // Counts and records one outcome of `slot` (whose programmer object may be gone).
    void record(int slot, const std::string& port, const devices::WriteOutcome& outcome, const char* result);
    void onDeviceChange();
    void onBuildDone();
    void publishWhenFree();
    void checkEnded();

    Environment env_;
    devices::WorkShared shared_;
    devices::PreparedFirmware firmware_;
    image::CartridgeImage workImage_;   // what the workers write from
    image::CartridgeImage buildImage_;  // what a build writes into
    std::vector<uint8_t> readBuffer_;
    std::unique_ptr<image::TGroupBuildImage> builder_;
    std::unique_ptr<devices::UsbCprTable> table_;
    QSocketNotifier* deviceNotifier_ = nullptr;
    QTimer* devicePoll_ = nullptr;
    bool inDeviceChange_ = false;

    QFutureWatcher<bool> buildWatcher_;
    QTimer cartridgeCheck_;
    bool building_ = false;
    bool waiting_ = false;
    bool stale_ = false;       // the selection changed while the build ran
    bool thenWrite_ = false;
    bool builtOk_ = false;
    bool ending_ = false;
    bool endedSignalled_ = false;
    mutable std::mutex progressMutex_;
    BuildProgress progress_;

    std::array<Counts, devices::UsbCprTable::kSlots> slotCounts_{};
    Counts totals_;
    // A write began in the slot and no outcome has come for it yet.
    std::array<bool, devices::UsbCprTable::kSlots> midWrite_{};
    QString logFolder_;
    QString logFile_;
    long long countLimit_ = 0;
};

}  // namespace korvis::station
