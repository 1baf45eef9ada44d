// The write worker (polling, cartridge changes, writing, read-back) and the boot worker.
#include "devices/workers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/atomic_file.h"
#include "base/little_endian.h"
#include "devices/firmware.h"

namespace korvis::devices {

namespace {

using Clock = std::chrono::steady_clock;

// Waits to an absolute deadline, never less: whatever the worker does meanwhile (reports,
// bookkeeping) is inside the wait instead of on top of it.
void SleepUntil(Clock::time_point deadline) { std::this_thread::sleep_until(deadline); }

Clock::time_point After(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

bool IsSizedType(uint8_t code) { return code == 36 || code == 44 || code == 52 || code == 60; }

// Replaces `name` in `folder` with `size` bytes of `data`, through a temporary name.
bool WriteReadBackFile(const std::string& folder, const char* name, const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    const fs::path target = folder.empty() ? fs::path(name) : fs::path(folder) / name;
    return base::WriteFileAtomically(target.string(), {reinterpret_cast<const char*>(data), size});
}

}  // namespace

// Marks a worker as busy with a cartridge, so that nobody changes the image under it.
class CartridgeScope {
public:
    explicit CartridgeScope(TUsbCpr& cpr) : cpr_(cpr) {
        cpr_.shared.CartridgesInProgress.fetch_add(1);
        cpr_.inCartridge_ = true;
    }
    ~CartridgeScope() { end(); }
    CartridgeScope(const CartridgeScope&) = delete;
    CartridgeScope& operator=(const CartridgeScope&) = delete;
    void end() {
        if (!active_) return;
        active_ = false;
        cpr_.inCartridge_ = false;
        cpr_.shared.CartridgesInProgress.fetch_sub(1);
    }

private:
    TUsbCpr& cpr_;
    bool active_ = true;
};

// The work of one slot's thread on its programmer object, whose cartridge fields it keeps.
class CprWorker {
public:
    explicit CprWorker(TUsbCpr& cpr) : cpr_(cpr), sh_(cpr.shared) {}

    void RunWrite();
    void RunBoot();

private:
    enum class Pages { Written, Failed, WritingOff, Stop };
    enum class Verify { Same, Different, Stop };

    // Ends the worker: after this report the object may be gone.
    void ReportEnd(int32_t value);
    void Report(int message, int32_t value);

    // Marks that the worker has seen a pause request (or its end); true while paused.
    bool FollowPause();
    // One poll of the cartridge code and what a change of it brings.
    void Poll();
    // A cartridge too small for the image, or any cartridge right after new firmware: it is
    // ended (26) and held until it is taken out.
    void HoldUnfitCartridge(uint8_t code);
    // Handles a polled code that differs from the one already handled (or a re-identify request).
    void HandleChange();
    // A usable cartridge, and writing or read-back wants it.
    bool ReadyToWork() const;
    // Writes or reads the cartridge; false when the worker must end.
    bool Work();

    Pages WritePages(const uint8_t* image, const uint8_t* map, int32_t last, int32_t& pagesWritten);
    Verify VerifyCartridge(const uint8_t* image, const uint8_t* map);
    void GiveUpCartridge();
    bool WriteCartridge();
    bool ReadCartridge();
    // Back to run after a request was handled.
    void ResetControl() { cpr_.Control = kControlRun; }

    TUsbCpr& cpr_;
    WorkShared& sh_;
};

void CprWorker::ReportEnd(int32_t value) {
    ReportSink* sink = cpr_.Sink();
    const int slot = cpr_.Slot;
    if (!cpr_.MarkWorkerEnded()) return;
    if (sink) sink->report(kReportEnd, slot, value);
}

void CprWorker::Report(int message, int32_t value) {
    if (ReportSink* sink = cpr_.Sink()) sink->report(message, cpr_.Slot, value);
}

// Writes the marked pages of the image inside a write session (after command 22): only page
// selections and page writes go to the programmer here.
CprWorker::Pages CprWorker::WritePages(const uint8_t* image, const uint8_t* map, int32_t last,
                                       int32_t& pagesWritten) {
    const int32_t pageSize = cpr_.PageSize;
    const int32_t pageCount = cpr_.PageCount;
    const int step = pageSize == 512 ? 2 : 1;
    const int32_t end = pageCount * step;
    int32_t written = 0;
    while (written <= last) {
        if (cpr_.StopRequested()) return Pages::Stop;
        int32_t b = cpr_.CurPage;
        while (b < end && map[b] == 0) ++b;
        int32_t p = b;
        if (step == 2) {
            b &= ~1;
            p = b / 2;
        }
        if (p >= pageCount) break;
        if (cpr_.CurPage != b) cpr_.SetAddress(static_cast<uint32_t>(p));
        cpr_.CurPage = b;
        const bool ok = cpr_.WritePage(image + 256 * static_cast<size_t>(b));
        // The programmer gets its time after every page, counted from its answer.
        const Clock::time_point next = After(waits::kAfterPage);
        if (ok) {
            ++pagesWritten;
            cpr_.CurPage = cpr_.CurPage + step;
            if (cpr_.CurPage % 8 == 0) Report(kReportSetBar, written);
        }
        SleepUntil(next);
        if (!ok) return Pages::Failed;
        if (!sh_.WriteOn) return Pages::WritingOff;
        written += pageSize;
    }
    return Pages::Written;
}

// Reads every page the write sent and compares it with the image. Runs outside a write session,
// with the commands the read-back uses: an address, then pages.
CprWorker::Verify CprWorker::VerifyCartridge(const uint8_t* image, const uint8_t* map) {
    const int32_t pageSize = cpr_.PageSize;
    const int32_t pageCount = cpr_.PageCount;
    const int step = pageSize == 512 ? 2 : 1;
    const int32_t blocks = pageCount * step;
    int32_t next = -1;
    for (int32_t b = 0; b < blocks; b += step) {
        if (!map[b] && !(step == 2 && map[b + 1])) continue;
        if (cpr_.StopRequested()) return Verify::Stop;
        const int32_t page = b / step;
        if (page != next) cpr_.SetAddress(static_cast<uint32_t>(page));
        if (!cpr_.ReadPage(cpr_.Buf.data())) return Verify::Different;
        if (!std::equal(cpr_.Buf.begin(), cpr_.Buf.begin() + pageSize, image + 256 * static_cast<size_t>(b)))
            return Verify::Different;
        next = page + 1;
    }
    return Verify::Same;
}

// The cartridge is given up: it stays red until it is taken out.
void CprWorker::GiveUpCartridge() {
    cpr_.Status = CartridgeStatus::Faulty;
    Report(kReportView, StatusNumber(cpr_.Status));
}

// One write session into the cartridge. A session whose page write fails is tried again on the
// next pass, up to kWriteAttempts sessions for the cartridge; the caller hears of the cartridge
// once, when it is written, given up, or left because writing stopped. Returns false when the
// worker must end (stop request; the end report has then been sent).
bool CprWorker::WriteCartridge() {
    CartridgeScope scope(cpr_);
    if (cpr_.WriteAttempts == 0) cpr_.CartridgeStarted = Clock::now();
    ++cpr_.WriteAttempts;
    const uint8_t* image = sh_.ImageBuffer;
    const uint8_t* map = sh_.PageMap;
    const int32_t pageSize = cpr_.PageSize;

    Report(kReportInitBar, 0);
    const int32_t length = sh_.ImageLength;
    const int32_t last = (length + pageSize - 1) / pageSize * pageSize + 512;

    WriteOutcome outcome;
    outcome.serial = cpr_.Serial;
    outcome.flashBytes = cpr_.FlashBytes;
    outcome.attempts = cpr_.WriteAttempts;
    auto finish = [&](WriteOutcome::Result result) {
        outcome.result = result;
        outcome.seconds = std::chrono::duration<double>(Clock::now() - cpr_.CartridgeStarted).count();
        cpr_.WriteAttempts = 0;
        scope.end();
        if (ReportSink* sink = cpr_.Sink()) sink->writeFinished(cpr_.Slot, outcome);
    };

    cpr_.Query(cmd::kWriteBegin);
    const Pages pages = image && map ? WritePages(image, map, last, outcome.pagesWritten) : Pages::Failed;
    if (pages == Pages::Stop) {
        // The session is ended all the same: a cartridge left inside one would stay half-written
        // with nothing in the programmer saying so.
        cpr_.SendCmd(cmd::kWriteFailed);
        finish(WriteOutcome::Result::Stopped);
        ReportEnd(0);
        return false;
    }
    if (pages == Pages::Written && !sh_.WriteOn) {
        // Writing was switched off as the last page went: the cartridge is not complete.
        cpr_.SendCmd(cmd::kWriteFailed);
        finish(WriteOutcome::Result::Stopped);
        return true;
    }
    if (pages != Pages::Written) {
        cpr_.SendCmd(cmd::kWriteFailed);
        if (pages == Pages::WritingOff) {
            finish(WriteOutcome::Result::Stopped);
        } else if (cpr_.WriteAttempts >= kWriteAttempts) {
            finish(WriteOutcome::Result::Failed);
            GiveUpCartridge();
        }
        return true;
    }

    if (sh_.VerifyWrite) {
        // The session ends without completion; the cartridge is read back like any cartridge in
        // the programmer, and only then declared complete by a session of its own.
        cpr_.SendCmd(cmd::kWriteFailed);
        const Verify v = VerifyCartridge(image, map);
        if (v == Verify::Stop) {
            finish(WriteOutcome::Result::Stopped);
            ReportEnd(0);
            return false;
        }
        if (v == Verify::Different) {
            finish(WriteOutcome::Result::VerifyFailed);
            GiveUpCartridge();
            return true;
        }
        if (!sh_.WriteOn) {
            finish(WriteOutcome::Result::Stopped);
            return true;
        }
        cpr_.Query(cmd::kWriteBegin);
    }
    cpr_.Pause(waits::kBeforeDone);
    cpr_.SendCmd(cmd::kWriteDone);
    finish(WriteOutcome::Result::Written);
    Report(kReportSetBar, last);
    return true;
}

// Reads the whole cartridge into the read-back buffer. Returns false when the worker must end.
bool CprWorker::ReadCartridge() {
    uint8_t* buffer = sh_.ReadBuffer;
    if (!buffer) {
        cpr_.Wait(waits::kIdle);
        return true;
    }
    CartridgeScope scope(cpr_);
    const int32_t pageSize = cpr_.PageSize;
    const int32_t pageCount = cpr_.PageCount;
    const int step = pageSize == 512 ? 2 : 1;
    const int32_t previousLength = sh_.ImageLength;

    cpr_.SetAddress(0);
    const int32_t length = pageSize * pageCount;
    sh_.ImageLength = length;
    Report(kReportInitBar, length);
    bool ok = true;
    for (int32_t k = 0; k < pageCount; ++k) {
        if (cpr_.StopRequested()) {
            sh_.ImageLength = previousLength;
            scope.end();
            ReportEnd(0);
            return false;
        }
        if (!cpr_.ReadPage(buffer + static_cast<size_t>(k) * pageSize)) {
            ok = false;
            break;
        }
        cpr_.CurPage = cpr_.CurPage + step;
        if (k % 32 == 0) Report(kReportSetBar, k * pageSize);
        if (!sh_.ReadOn) break;
    }

    if (!ok) {
        // A cartridge that could not be read in full is not a read-back: keep nothing, and give
        // the image back its own length.
        sh_.ImageLength = previousLength;
        sh_.ReadOn = false;
        scope.end();
        if (ReportSink* sink = cpr_.Sink()) sink->readFinished(cpr_.Slot, false, 0);
        return true;
    }
    if (!sh_.ReadOn) {
        // Cancelled: the image keeps its own length.
        sh_.ImageLength = previousLength;
        scope.end();
        if (ReportSink* sink = cpr_.Sink()) sink->readFinished(cpr_.Slot, false, 0);
        return true;
    }
    {
        sh_.ReadOn = false;
        sh_.GroupBuilt = true;
        scope.end();
        if (ReportSink* sink = cpr_.Sink()) sink->readFinished(cpr_.Slot, true, length);
        Report(kReportSetBar, length);
        const uint8_t* image = sh_.ImageBuffer;
        if (image && WriteReadBackFile(sh_.ReadBackFolder, "ReadedGrp.bin", image, static_cast<size_t>(length)))
            WriteReadBackFile(sh_.ReadBackFolder, "ReadedGrp2.bin", buffer, static_cast<size_t>(length));
    }
    return true;
}

void CprWorker::HandleChange() {
    uint8_t code = cpr_.Code;
    if (code != kCodeDone) {
        code = TypeOfPolledCode(code);
        const CartridgeType t = CartridgeOfCode(code);
        cpr_.Code = code;
        cpr_.FlashMb = t.flashMb;
        cpr_.PageSize = t.pageSize;
        cpr_.PageCount = t.pageCount;
        cpr_.Value17 = cpr_.Query(cmd::kValue17);
        cpr_.FlashBytes = t.flashMb * 1048576;
        if (code == kCodeNone) cpr_.Status = CartridgeStatus::Normal;
        cpr_.Serial = 0;
        if (cpr_.FlashBytes != 0 && cpr_.SetAddress(0) && cpr_.ReadPage(cpr_.Buf.data()))
            cpr_.Serial = static_cast<int32_t>(base::ReadLe32(cpr_.Buf.data()));
    } else if (cpr_.Control == kControlReidentify) {
        // A written cartridge is not read page by page; its number is asked for (command 28),
        // so that a number just set is read back from the cartridge, not taken on trust.
        cpr_.Serial = cpr_.ReadSerial();
    }
    // Another cartridge, or the same one put in again: it gets its write attempts afresh.
    cpr_.WriteAttempts = 0;
    ResetControl();
    Report(kReportView, StatusNumber(cpr_.Status));
    cpr_.PrevCode = cpr_.Code.load();
}

bool CprWorker::FollowPause() {
    const bool paused = cpr_.Control == kControlPause;
    if (paused != cpr_.PauseNoted()) cpr_.NotePaused(paused);
    return paused;
}

void CprWorker::Poll() {
    cpr_.DiscardInput();
    const bool answered = cpr_.SendCmd(cmd::kPoll) && cpr_.ReadByte(&cpr_.Buf[0]);
    cpr_.SilentPolls = answered ? 0 : cpr_.SilentPolls + 1;
    if (!answered) return;
    // The programmer sets flag bits around the type (a poll of 37 is a 36); only the type
    // counts, or every poll would look like a new cartridge.
    const uint8_t code = TypeOfPolledCode(cpr_.Buf[0]);
    cpr_.Code = code;
    HoldUnfitCartridge(code);
    if (code != cpr_.PrevCode || cpr_.Control == kControlReidentify) HandleChange();
}

void CprWorker::HoldUnfitCartridge(uint8_t code) {
    const int32_t flash = cpr_.FlashBytes;
    const bool tooSmall =
        flash != 0 && flash < sh_.ImageLength && sh_.GroupBuilt && sh_.WriteOn && IsSizedType(code);
    const bool updated = cpr_.Updated;
    if (!updated && !(tooSmall && cpr_.Status == CartridgeStatus::Normal)) return;
    cpr_.SendCmd(cmd::kWriteFailed);
    cpr_.Status = updated ? CartridgeStatus::Reconnect : CartridgeStatus::TooSmall;
    // Seen as a change, so that the panel shows the hold at once.
    cpr_.PrevCode = static_cast<uint8_t>(code - 1);
    cpr_.Updated = false;
}

bool CprWorker::ReadyToWork() const {
    const uint8_t code = cpr_.Code;
    const bool cartridge = code != kCodeDone && code != kCodeFaulty && code != kCodeNone && cpr_.LastIoOk &&
                           cpr_.PageSize != 0;
    const bool wanted = (sh_.GroupBuilt && sh_.WriteOn) || sh_.ReadOn;
    return cartridge && wanted && cpr_.Status == CartridgeStatus::Normal;
}

bool CprWorker::Work() {
    cpr_.CurPage = 0;
    if (sh_.WriteOn && cpr_.FlashBytes >= sh_.ImageLength) return WriteCartridge();
    if (sh_.ReadOn) return ReadCartridge();
    // Writing is on but the cartridge is too small: the next poll turns the panel red.
    cpr_.Wait(waits::kIdle);
    return true;
}

void CprWorker::RunWrite() {
    cpr_.Code = 0;
    cpr_.Wait(waits::kWorkerStart);
    for (;;) {
        const bool paused = FollowPause();
        if (!paused) Poll();
        if (cpr_.StopRequested()) {
            ReportEnd(0);
            return;
        }
        // While paused the main thread owns the port (it sends the serial number).
        if (paused || !ReadyToWork()) {
            cpr_.Wait(waits::kIdle);
            continue;
        }
        if (!Work()) return;
    }
}

void CprWorker::RunBoot() {
    const PreparedFirmware& fw = sh_.Firmware ? *sh_.Firmware : BuiltInPrepared();
    cpr_.PageSize = static_cast<int32_t>(kBootPageSize);
    const int32_t n = (fw.codeSize() + 127) / 128;
    Report(kReportInitBoot, n);
    cpr_.SetAddress(0);
    bool ok = false;
    if (!cpr_.StopRequested()) {
        bool all = true;
        for (int32_t k = 1; k <= n; ++k) {
            if (!cpr_.WritePage(fw.code() + (k - 1) * kBootPageSize)) {
                all = false;
                break;
            }
            Report(kReportSetBoot, k);
        }
        if (all) {
            cpr_.SetAddress(kFirmwareRecordPage);
            ok = cpr_.WritePage(fw.code() + kFirmwareRecordPage) && cpr_.SendCmd(cmd::kRestart);
            if (ok) sh_.Updated.add(cpr_.PortName);
        }
    }
    cpr_.BootFinished = ok ? 1 : 0;
    cpr_.WaitForStop();
    ReportEnd(ok ? 1 : 0);
}

void WriteWorker(TUsbCpr& cpr) { CprWorker(cpr).RunWrite(); }

void BootWorker(TUsbCpr& cpr) { CprWorker(cpr).RunBoot(); }

}  // namespace korvis::devices
