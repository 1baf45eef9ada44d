#include "station/station.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QDate>
#include <cstring>
#include <ctime>

#include "devices/usb_cpr.h"
#include "station/production_log.h"
#include "voice/voice_item.h"

namespace korvis::station {

namespace {

// How often the end of the cartridges in progress is looked for while a new image waits, besides
// every report of a worker.
constexpr int kCartridgeCheckMs = 50;
constexpr int kDevicePollMs = 100;

}  // namespace

Station::Station(Environment env, QObject* parent)
    : QObject(parent), env_(std::move(env)), readBuffer_(devices::kImageBufferSize) {
    devices::FindFirmware(firmware_, env_.firmwareFolders.empty() ? devices::DefaultFirmwareFolders() : env_.firmwareFolders);
    shared_.Firmware = &firmware_;
    shared_.ImageBuffer = workImage_.ImageBuffer.data();
    shared_.PageMap = workImage_.PageMap.data();
    shared_.ReadBuffer = readBuffer_.data();
    builder_ = std::make_unique<image::TGroupBuildImage>(buildImage_);
    table_ = std::make_unique<devices::UsbCprTable>(shared_, static_cast<devices::ReportSink&>(*this), *env_.source, env_.openPort);
    // The pump runs inside the handling of a device change, so it must not start another one;
    // nor may an operator's click act in the middle of it (the click waits a moment for the
    // event loop instead).
    table_->setMessagePump([] {
        QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers | QEventLoop::ExcludeUserInputEvents);
    });

    connect(&buildWatcher_, &QFutureWatcher<bool>::finished, this, &Station::onBuildDone);
    cartridgeCheck_.setInterval(kCartridgeCheckMs);
    connect(&cartridgeCheck_, &QTimer::timeout, this, &Station::publishWhenFree);
}

Station::~Station() {
    EndNow();
    table_.reset();
    builder_.reset();
}

void Station::EndNow() {
    // The workers' last reports and a build's messages need this thread, so it keeps delivering
    // them until all have ended. Each of them, and the build's end, comes as an event; between
    // them the thread sleeps in the event dispatcher.
    table_->RequestStopAll();
    ending_ = true;
    auto done = [this] {
        for (int s = 0; s < devices::UsbCprTable::kSlots; ++s)
            if (table_->slot(s)) return false;
        return !buildWatcher_.isRunning();
    };
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    table_->JoinEnded();
}

bool Station::Start(std::string& error) {
    // Device notifications first, so that nothing plugged in during the start-up is missed.
    const bool following = table_->RegisterDevNotify(error);
    if (following && env_.source->eventFd() >= 0) {
        deviceNotifier_ = new QSocketNotifier(env_.source->eventFd(), QSocketNotifier::Read, this);
        connect(deviceNotifier_, &QSocketNotifier::activated, this, &Station::onDeviceChange);
    }
    if ((following && env_.source->eventFd() < 0) || env_.pollDevices) {
        devicePoll_ = new QTimer(this);
        connect(devicePoll_, &QTimer::timeout, this, &Station::onDeviceChange);
        devicePoll_->start(kDevicePollMs);
    }
    table_->EnumProgrammers();
    table_->AddFoundDevices();
    return following;
}

void Station::onDeviceChange() {
    if (inDeviceChange_ || ending_) return;
    inDeviceChange_ = true;
    if (deviceNotifier_) deviceNotifier_->setEnabled(false);
    table_->OnMyDeviceChange();
    if (deviceNotifier_) deviceNotifier_->setEnabled(true);
    inDeviceChange_ = false;
    table_->JoinEnded();
    Q_EMIT changed();
}

bool Station::StartBuild(const std::string& groupFile, const image::BuildOptions& options, bool thenWrite) {
    if (building_ || ending_) return false;
    shared_.GroupBuilt = false;
    buildImage_.ImageEnd = 0;
    {
        const std::lock_guard lock(progressMutex_);
        progress_ = {};
    }
    builder_->SetProgress([this](image::BuildStep step, const std::string& file) {
        const std::lock_guard lock(progressMutex_);
        progress_ = {true, step, file};
    });
    building_ = true;
    stale_ = false;
    thenWrite_ = thenWrite;
    image::TGroupBuildImage* builder = builder_.get();
    buildWatcher_.setFuture(
        QtConcurrent::run([builder, groupFile, options] { return builder->Build(groupFile, options).ok(); }));
    Q_EMIT buildStarted();
    Q_EMIT changed();
    return true;
}

Station::BuildProgress Station::Progress() const {
    const std::lock_guard lock(progressMutex_);
    return progress_;
}

void Station::InvalidateBuild() {
    shared_.GroupBuilt = false;
    if (building_) stale_ = true;
    thenWrite_ = false;
}

void Station::onBuildDone() {
    builder_->SetProgress(nullptr);
    builtOk_ = buildWatcher_.result();
    // Workers write from workImage_; while any of them is in the middle of a cartridge the image
    // stays as it is. GroupBuilt is clear, so no new cartridge starts meanwhile.
    if (table_->AnyCartridgeInProgress()) {
        waiting_ = true;
        cartridgeCheck_.start();
        Q_EMIT waitingForCartridges();
        return;
    }
    publishWhenFree();
}

void Station::publishWhenFree() {
    if (!building_ || buildWatcher_.isRunning() || table_->AnyCartridgeInProgress()) return;
    cartridgeCheck_.stop();
    std::memcpy(workImage_.ImageBuffer.data(), buildImage_.ImageBuffer.data(), workImage_.ImageBuffer.size());
    std::memcpy(workImage_.PageMap.data(), buildImage_.PageMap.data(), workImage_.PageMap.size());
    workImage_.ImageEnd = buildImage_.ImageEnd;
    shared_.ImageLength = static_cast<int32_t>(workImage_.ImageLength());
    building_ = false;
    waiting_ = false;
    const bool ok = builtOk_ && shared_.ImageLength > 0 && !stale_;
    shared_.GroupBuilt = ok;
    if (ok && thenWrite_ && !ending_) StartWrite();
    thenWrite_ = false;
    Q_EMIT buildFinished(ok);
    Q_EMIT changed();
    checkEnded();
}

bool Station::UseImage(const image::CartridgeImage& image) {
    if (building_ || table_->AnyCartridgeInProgress()) return false;
    std::memcpy(workImage_.ImageBuffer.data(), image.ImageBuffer.data(), workImage_.ImageBuffer.size());
    std::memcpy(workImage_.PageMap.data(), image.PageMap.data(), workImage_.PageMap.size());
    workImage_.ImageEnd = image.ImageEnd;
    shared_.ImageLength = static_cast<int32_t>(workImage_.ImageLength());
    shared_.GroupBuilt = shared_.ImageLength > 0;
    Q_EMIT changed();
    return true;
}

bool Station::StartWrite() {
    if (!shared_.GroupBuilt || building_) return false;
    if (!shared_.WriteOn) {
        slotCounts_.fill({});
        totals_ = {};
    }
    shared_.WriteOn = true;
    Q_EMIT changed();
    return true;
}

void Station::Stop() {
    shared_.ReadOn = false;
    shared_.WriteOn = false;
    thenWrite_ = false;
    Q_EMIT changed();
}

bool Station::StartRead() {
    if (building_) return false;
    shared_.ReadOn = true;
    Q_EMIT changed();
    return true;
}

void Station::EndWorkers() {
    shared_.WriteOn = false;
    thenWrite_ = false;
    ending_ = true;
    endedSignalled_ = false;
    table_->RequestStopAll();
    // Signalled from the event loop, never from inside the caller.
    QMetaObject::invokeMethod(this, &Station::checkEnded, Qt::QueuedConnection);
}

bool Station::Idle() const {
    if (building_) return false;
    for (int s = 0; s < devices::UsbCprTable::kSlots; ++s)
        if (table_->slot(s)) return false;
    return true;
}

void Station::checkEnded() {
    if (!ending_ || endedSignalled_ || !Idle()) return;
    table_->JoinEnded();
    endedSignalled_ = true;
    Q_EMIT workersEnded();
}

void Station::runHere(const std::function<void()>& what) {
    // A worker waits until its report was handled, so the handler may read the worker's
    // programmer object; on this thread (a programmer whose open fails) it runs at once.
    if (QThread::currentThread() == thread())
        what();
    else
        QMetaObject::invokeMethod(this, what, Qt::BlockingQueuedConnection);
}

void Station::report(int message, int slot, int32_t value) {
    runHere([this, message, slot, value] { handleReport(message, slot, value); });
}

void Station::writeFinished(int slot, const devices::WriteOutcome& outcome) {
    runHere([this, slot, &outcome] {
        if (slot < 0 || slot >= devices::UsbCprTable::kSlots) return;
        const devices::TUsbCpr* cpr = table_->slot(slot);
        midWrite_[static_cast<size_t>(slot)] = false;
        record(slot, cpr ? cpr->Snapshot().PortName : std::string(), outcome, OutcomeToken(outcome.result));
    });
}

QString Station::LogPath() const {
    if (!logFile_.isEmpty()) return logFile_;
    return logFolder_.isEmpty() ? QString() : ProductionLogPath(logFolder_, QDate::currentDate());
}

void Station::record(int slot, const std::string& port, const devices::WriteOutcome& outcome, const char* result) {
    Counts& c = slotCounts_[static_cast<size_t>(slot)];
    if (outcome.result == devices::WriteOutcome::Result::Written) {
        ++c.written;
        ++totals_.written;
    } else if (outcome.result != devices::WriteOutcome::Result::Stopped) {
        ++c.failed;
        ++totals_.failed;
    }
    const QString path = LogPath();
    if (!path.isEmpty() && !AppendProductionRow(path, ProductionLogRow(std::time(nullptr), port, outcome, result)))
        Q_EMIT logNotWritten(path);
    const bool reached = countLimit_ > 0 && shared_.WriteOn && totals_.written >= countLimit_;
    if (reached) shared_.WriteOn = false;
    Q_EMIT cartridgeFinished(slot, QString::fromStdString(port), QString::fromLatin1(result), outcome);
    if (reached) {
        Q_EMIT countReached();
        Q_EMIT changed();
    }
}

void Station::handleReport(int message, int slot, int32_t value) {
    if (slot < 0 || slot >= devices::UsbCprTable::kSlots || !table_->slot(slot)) return;
    const devices::UsbCprSnapshot cpr = table_->slot(slot)->Snapshot();
    bool& midWrite = midWrite_[static_cast<size_t>(slot)];
    // A session that ends without an outcome is retried on the same cartridge; only a cartridge
    // taken out or a programmer gone ends it without one.
    if (message == devices::kReportInitBar && !shared_.ReadOn) midWrite = true;
    if (midWrite && message == devices::kReportView && cpr.Code == devices::kCodeNone) {
        midWrite = false;
        devices::WriteOutcome lost;
        lost.serial = cpr.Serial;
        lost.flashBytes = cpr.FlashBytes;
        record(slot, cpr.PortName, lost, kResultRemoved);
    }
    if (midWrite && message == devices::kReportEnd) {
        midWrite = false;
        devices::WriteOutcome lost;
        lost.serial = cpr.Serial;
        lost.flashBytes = cpr.FlashBytes;
        record(slot, cpr.PortName, lost, kResultUnplugged);
        Q_EMIT programmerLostMidWrite(QString::fromStdString(cpr.PortName));
    }
    Q_EMIT reported(message, slot, value);
    if (message == devices::kReportEnd) {
        table_->RemoveDevice(slot);
        slotCounts_[static_cast<size_t>(slot)] = {};
    }
    if (waiting_) publishWhenFree();
    if (message == devices::kReportView || message == devices::kReportEnd) Q_EMIT changed();
    // The reporting worker is still waiting for this report to return; its thread is joined
    // from the event loop afterwards.
    if (message == devices::kReportEnd && ending_) QMetaObject::invokeMethod(this, &Station::checkEnded, Qt::QueuedConnection);
}

}  // namespace korvis::station
