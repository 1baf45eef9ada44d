// The write worker (polling, cartridge changes, writing, read-back) and the boot worker.
#include "devices/workers.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/atomic_file.h"
#include "base/little_endian.h"
#include "devices/firmware.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits to an absolute deadline, never less: whatever the worker does meanwhile (reports,
// bookkeeping) is inside the wait instead of on top of it.
void SleepUntil(Clock::time_point deadline) { std::this_thread::sleep_until(deadline); }

Clock::time_point After(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

bool IsSizedType(uint8_t code) { return code == 36 || code == 44 || code == 52 || code == 60; }

// Back to run after a request was handled.
void ResetControl(TUsbCpr& cpr) { cpr.Control = kControlRun; }

}  // namespace

// Marks a worker as busy with a cartridge, so that nobody changes the image under it.
class CartridgeScope {
public:
    explicit CartridgeScope(TUsbCpr& cpr) : cpr_(cpr) {
        cpr_.shared.CartridgesInProgress.fetch_add(1);
        cpr_.inCartridge_ = true;
    }
    ~CartridgeScope() { end(); }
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

namespace {

// Ends the worker: after this report the object may be gone.
void ReportEnd(TUsbCpr& cpr, int32_t value) {
    ReportSink* sink = cpr.Sink();
    const int slot = cpr.Slot;
    if (!cpr.MarkWorkerEnded()) return;
    if (sink) sink->report(kReportEnd, slot, value);
}

void Report(TUsbCpr& cpr, int message, int32_t value) {
    if (ReportSink* sink = cpr.Sink()) sink->report(message, cpr.Slot, value);
}

enum class Pages { Written, Failed, WritingOff, Stop };

// Writes the marked pages of the image inside a write session (after command 22): only page
// selections and page writes go to the programmer here.
Pages WritePages(TUsbCpr& cpr, const uint8_t* image, const uint8_t* map, int32_t last, int32_t& pagesWritten) {
    WorkShared& sh = cpr.shared;
    const int32_t pageSize = cpr.PageSize;
    const int32_t pageCount = cpr.PageCount;
    const int step = pageSize == 512 ? 2 : 1;
    const int32_t end = pageCount * step;
    int32_t written = 0;
    while (written <= last) {
        if (cpr.StopRequested()) return Pages::Stop;
        int32_t b = cpr.CurPage;
        while (b < end && map[b] == 0) ++b;
        int32_t p = b;
        if (step == 2) {
            b &= ~1;
            p = b / 2;
        }
        if (p >= pageCount) break;
        if (cpr.CurPage != b) cpr.SetAddress(static_cast<uint32_t>(p));
        cpr.CurPage = b;
        const bool ok = cpr.WritePage(image + 256 * static_cast<size_t>(b));
        // The programmer gets its time after every page, counted from its answer.
        const Clock::time_point next = After(waits::kAfterPage);
        if (ok) {
            ++pagesWritten;
            cpr.CurPage = cpr.CurPage + step;
            if (cpr.CurPage % 8 == 0) Report(cpr, kReportSetBar, written);
        }
        SleepUntil(next);
        if (!ok) return Pages::Failed;
        if (!sh.WriteOn) return Pages::WritingOff;
        written += pageSize;
    }
    return Pages::Written;
}

enum class Verify { Same, Different, Stop };

// Reads every page the write sent and compares it with the image. Runs outside a write session,
// with the commands the read-back uses: an address, then pages.
Verify VerifyCartridge(TUsbCpr& cpr, const uint8_t* image, const uint8_t* map) {
    const int32_t pageSize = cpr.PageSize;
    const int32_t pageCount = cpr.PageCount;
    const int step = pageSize == 512 ? 2 : 1;
    const int32_t blocks = pageCount * step;
    int32_t next = -1;
    for (int32_t b = 0; b < blocks; b += step) {
        if (!map[b] && !(step == 2 && map[b + 1])) continue;
        if (cpr.StopRequested()) return Verify::Stop;
        const int32_t page = b / step;
        if (page != next) cpr.SetAddress(static_cast<uint32_t>(page));
        if (!cpr.ReadPage(cpr.Buf.data())) return Verify::Different;
        if (!std::equal(cpr.Buf.begin(), cpr.Buf.begin() + pageSize, image + 256 * static_cast<size_t>(b)))
            return Verify::Different;
        next = page + 1;
    }
    return Verify::Same;
}

// The cartridge is given up: it stays red until it is taken out.
void GiveUpCartridge(TUsbCpr& cpr) {
    cpr.Status = CartridgeStatus::Faulty;
    Report(cpr, kReportView, StatusNumber(cpr.Status));
}

// One write session into the cartridge. A session whose page write fails is tried again on the
// next pass, up to kWriteAttempts sessions for the cartridge; the caller hears of the cartridge
// once, when it is written, given up, or left because writing stopped. Returns false when the
// worker must end (stop request; the end report has then been sent).
bool WriteCartridge(TUsbCpr& cpr) {
    WorkShared& sh = cpr.shared;
    CartridgeScope scope(cpr);
    if (cpr.WriteAttempts == 0) cpr.CartridgeStarted = Clock::now();
    ++cpr.WriteAttempts;
    const uint8_t* image = sh.ImageBuffer;
    const uint8_t* map = sh.PageMap;
    const int32_t pageSize = cpr.PageSize;

    Report(cpr, kReportInitBar, 0);
    const int32_t length = sh.ImageLength;
    const int32_t last = (length + pageSize - 1) / pageSize * pageSize + 512;

    WriteOutcome outcome;
    outcome.serial = cpr.Serial;
    outcome.flashBytes = cpr.FlashBytes;
    outcome.attempts = cpr.WriteAttempts;
    auto finish = [&](WriteOutcome::Result result) {
        outcome.result = result;
        outcome.seconds = std::chrono::duration<double>(Clock::now() - cpr.CartridgeStarted).count();
        cpr.WriteAttempts = 0;
        scope.end();
        if (ReportSink* sink = cpr.Sink()) sink->writeFinished(cpr.Slot, outcome);
    };

    cpr.Query(cmd::kWriteBegin);
    const Pages pages = image && map ? WritePages(cpr, image, map, last, outcome.pagesWritten) : Pages::Failed;
    if (pages == Pages::Stop) {
        finish(WriteOutcome::Result::Stopped);
        ReportEnd(cpr, 0);
        return false;
    }
    if (pages == Pages::Written && !sh.WriteOn) {
        // Writing was switched off as the last page went: the cartridge is not complete.
        cpr.SendCmd(cmd::kWriteFailed);
        finish(WriteOutcome::Result::Stopped);
        return true;
    }
    if (pages != Pages::Written) {
        cpr.SendCmd(cmd::kWriteFailed);
        if (pages == Pages::WritingOff) {
            finish(WriteOutcome::Result::Stopped);
        } else if (cpr.WriteAttempts >= kWriteAttempts) {
            finish(WriteOutcome::Result::Failed);
            GiveUpCartridge(cpr);
        }
        return true;
    }

    if (sh.VerifyWrite) {
        // The session ends without completion; the cartridge is read back like any cartridge in
        // the programmer, and only then declared complete by a session of its own.
        cpr.SendCmd(cmd::kWriteFailed);
        const Verify v = VerifyCartridge(cpr, image, map);
        if (v == Verify::Stop) {
            finish(WriteOutcome::Result::Stopped);
            ReportEnd(cpr, 0);
            return false;
        }
        if (v == Verify::Different) {
            finish(WriteOutcome::Result::VerifyFailed);
            GiveUpCartridge(cpr);
            return true;
        }
        if (!sh.WriteOn) {
            finish(WriteOutcome::Result::Stopped);
            return true;
        }
        cpr.Query(cmd::kWriteBegin);
    }
    cpr.Pause(waits::kBeforeDone);
    cpr.SendCmd(cmd::kWriteDone);
    finish(WriteOutcome::Result::Written);
    Report(cpr, kReportSetBar, last);
    return true;
}

// Replaces `name` in `folder` with `size` bytes of `data`, through a temporary name.
bool WriteReadBackFile(const std::string& folder, const char* name, const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    const fs::path target = folder.empty() ? fs::path(name) : fs::path(folder) / name;
    return korvis::base::WriteFileAtomically(target.string(), {reinterpret_cast<const char*>(data), size});
}

// Reads the whole cartridge into the read-back buffer. Returns false when the worker must end.
bool ReadCartridge(TUsbCpr& cpr) {
    WorkShared& sh = cpr.shared;
    uint8_t* buffer = sh.ReadBuffer;
    if (!buffer) {
        cpr.Wait(waits::kIdle);
        return true;
    }
    CartridgeScope scope(cpr);
    const int32_t pageSize = cpr.PageSize;
    const int32_t pageCount = cpr.PageCount;
    const int step = pageSize == 512 ? 2 : 1;
    const int32_t previousLength = sh.ImageLength;

    cpr.SetAddress(0);
    const int32_t length = pageSize * pageCount;
    sh.ImageLength = length;
    Report(cpr, kReportInitBar, length);
    bool ok = true;
    for (int32_t k = 0; k < pageCount; ++k) {
        if (cpr.StopRequested()) {
            sh.ImageLength = previousLength;
            scope.end();
            ReportEnd(cpr, 0);
            return false;
        }
        if (!cpr.ReadPage(buffer + static_cast<size_t>(k) * pageSize)) {
            ok = false;
            break;
        }
        cpr.CurPage = cpr.CurPage + step;
        if (k % 32 == 0) Report(cpr, kReportSetBar, k * pageSize);
        if (!sh.ReadOn) break;
    }

    if (!ok) {
        // A cartridge that could not be read in full is not a read-back: keep nothing, and give
        // the image back its own length.
        sh.ImageLength = previousLength;
        sh.ReadOn = false;
        scope.end();
        if (ReportSink* sink = cpr.Sink()) sink->readFinished(cpr.Slot, false, 0);
        return true;
    }
    if (!sh.ReadOn) {
        // Cancelled: the image keeps its own length.
        sh.ImageLength = previousLength;
        scope.end();
        if (ReportSink* sink = cpr.Sink()) sink->readFinished(cpr.Slot, false, 0);
        return true;
    }
    {
        sh.ReadOn = false;
        sh.GroupBuilt = true;
        scope.end();
        if (ReportSink* sink = cpr.Sink()) sink->readFinished(cpr.Slot, true, length);
        Report(cpr, kReportSetBar, length);
        const uint8_t* image = sh.ImageBuffer;
        if (image && WriteReadBackFile(sh.ReadBackFolder, "ReadedGrp.bin", image, static_cast<size_t>(length)))
            WriteReadBackFile(sh.ReadBackFolder, "ReadedGrp2.bin", buffer, static_cast<size_t>(length));
    }
    return true;
}

// Handles a polled code that differs from the one already handled (or a re-identify request).
void HandleChange(TUsbCpr& cpr) {
    uint8_t code = cpr.Code;
    if (code != kCodeDone) {
        code = TypeOfPolledCode(code);
        const CartridgeType t = CartridgeOfCode(code);
        cpr.Code = code;
        cpr.FlashMb = t.flashMb;
        cpr.PageSize = t.pageSize;
        cpr.PageCount = t.pageCount;
        cpr.Value17 = cpr.Query(cmd::kValue17);
        cpr.FlashBytes = t.flashMb * 1048576;
        if (code == kCodeNone) cpr.Status = CartridgeStatus::Normal;
        cpr.Serial = 0;
        if (cpr.FlashBytes != 0 && cpr.SetAddress(0) && cpr.ReadPage(cpr.Buf.data()))
            cpr.Serial = static_cast<int32_t>(korvis::base::ReadLe32(cpr.Buf.data()));
    } else if (cpr.Control == kControlReidentify) {
        // A written cartridge is not read page by page; its number is asked for (command 28),
        // so that a number just set is read back from the cartridge, not taken on trust.
        cpr.Serial = cpr.ReadSerial();
    }
    // Another cartridge, or the same one put in again: it gets its write attempts afresh.
    cpr.WriteAttempts = 0;
    ResetControl(cpr);
    Report(cpr, kReportView, StatusNumber(cpr.Status));
    cpr.PrevCode = cpr.Code.load();
}

}  // namespace

void WriteWorker(TUsbCpr& cpr) {
    WorkShared& sh = cpr.shared;
    cpr.Code = 0;
    cpr.Wait(waits::kWorkerStart);
    for (;;) {
        const bool paused = cpr.Control == kControlPause;
        if (paused != cpr.PauseNoted()) cpr.NotePaused(paused);
        if (!paused) {
            cpr.DiscardInput();
            const bool answered = cpr.SendCmd(cmd::kPoll) && cpr.ReadByte(&cpr.Buf[0]);
            cpr.SilentPolls = answered ? 0 : cpr.SilentPolls + 1;
            if (answered) {
                // The programmer sets flag bits around the type (a poll of 37 is a 36); only the
                // type counts, or every poll would look like a new cartridge.
                const uint8_t code = TypeOfPolledCode(cpr.Buf[0]);
                cpr.Code = code;
                const int32_t flash = cpr.FlashBytes;
                const bool tooSmall = flash != 0 && flash < sh.ImageLength && sh.GroupBuilt && sh.WriteOn &&
                                      IsSizedType(code);
                const bool updated = cpr.Updated;
                if (updated || (tooSmall && cpr.Status == CartridgeStatus::Normal)) {
                    cpr.SendCmd(cmd::kWriteFailed);
                    cpr.Status = updated ? CartridgeStatus::Reconnect : CartridgeStatus::TooSmall;
                    cpr.PrevCode = static_cast<uint8_t>(code - 1);
                    cpr.Updated = false;
                }
                if (code != cpr.PrevCode || cpr.Control == kControlReidentify) HandleChange(cpr);
            }
        }

        if (cpr.StopRequested()) {
            ReportEnd(cpr, 0);
            return;
        }

        const uint8_t code = cpr.Code;
        const bool notReady = code == kCodeDone || code == kCodeFaulty || code == kCodeNone || !cpr.LastIoOk ||
                              cpr.PageSize == 0;
        // While paused the main thread owns the port (it sends the serial number).
        if (paused || notReady || !((sh.GroupBuilt && sh.WriteOn) || sh.ReadOn) || cpr.Status != CartridgeStatus::Normal) {
            cpr.Wait(waits::kIdle);
            continue;
        }
        cpr.CurPage = 0;
        if (sh.WriteOn && cpr.FlashBytes >= sh.ImageLength) {
            if (!WriteCartridge(cpr)) return;
        } else if (sh.ReadOn) {
            if (!ReadCartridge(cpr)) return;
        } else {
            // Writing is on but the cartridge is too small: the next poll turns the panel red.
            cpr.Wait(waits::kIdle);
        }
    }
}

void BootWorker(TUsbCpr& cpr) {
    const PreparedFirmware& fw = cpr.shared.Firmware ? *cpr.shared.Firmware : BuiltInPrepared();
    cpr.PageSize = static_cast<int32_t>(kBootPageSize);
    const int32_t n = (fw.codeSize() + 127) / 128;
    Report(cpr, kReportInitBoot, n);
    cpr.SetAddress(0);
    bool ok = false;
    if (!cpr.StopRequested()) {
        bool all = true;
        for (int32_t k = 1; k <= n; ++k) {
            if (!cpr.WritePage(fw.code() + (k - 1) * kBootPageSize)) {
                all = false;
                break;
            }
            Report(cpr, kReportSetBoot, k);
        }
        if (all) {
            cpr.SetAddress(kFirmwareRecordPage);
            ok = cpr.WritePage(fw.code() + kFirmwareRecordPage) && cpr.SendCmd(cmd::kRestart);
            if (ok) cpr.shared.Updated.add(cpr.PortName);
        }
    }
    cpr.BootFinished = ok ? 1 : 0;
    cpr.WaitForStop();
    ReportEnd(cpr, ok ? 1 : 0);
}

void SetCartridgeSerial(TUsbCpr& cpr, int32_t number) {
    WorkerClock& clock = *cpr.shared.Clock;
    const WorkerClock::TimePoint deadline = clock.after(std::chrono::milliseconds(waits::kPauseBeforeSerial));
    cpr.NotePaused(false);
    cpr.Control = kControlPause;
    cpr.Wake();
    // The worker keeps off the port from its next pass on; the programmer gets its quiet time all
    // the same.
    cpr.WaitFor(waits::kPauseBeforeSerial, [&] { return cpr.PauseNoted(); });
    clock.sleepUntil(deadline);
    cpr.SendSerial(number);
    cpr.Serial = number;
    uint8_t expected = kControlPause;
    cpr.Control.compare_exchange_strong(expected, kControlReidentify);
    cpr.Wake();
}
