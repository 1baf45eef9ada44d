// lmk read: the whole cartridge of one programmer into a file.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/lmk_commands.h"
#include "app/lmk_device_run.h"
#include "app/lmk_exit.h"
#include "app/lmk_output.h"
#include "app/lmk_progress.h"
#include "base/atomic_file.h"

namespace korvis::app {

namespace {

struct ReadOptions {
    std::string port;
    std::string out;
};

// What lmk read says of a report about the programmer's state; empty for nothing.
std::string StateText(int message, const devices::UsbCprSnapshot& cpr) {
    if (message == devices::kReportView && cpr.Status == devices::CartridgeStatus::Reconnect)
        return "переподключите ЛМК (выньте и вставьте его снова)";
    if (message == devices::kReportView && (cpr.PageSize == 0 || cpr.Code == devices::kCodeDone))
        // A cartridge just written is read only once it has been taken out and put back.
        return CartridgeText(cpr) + ", ждем ЛМК" + (cpr.Code == devices::kCodeDone ? " (выньте и вставьте его снова)" : "");
    if (message == devices::kReportInitBar) return "чтение " + std::to_string(cpr.FlashBytes) + " байт";
    if (message == devices::kReportInitBoot) return "обновление программы";
    return {};
}

bool SaveWhole(const std::string& path, const std::vector<uint8_t>& buffer, int32_t bytes) {
    base::AtomicFile f;
    const auto n = static_cast<size_t>(bytes);
    return f.Create(path) && std::fwrite(buffer.data(), 1, n, f.file()) == n && f.Commit();
}

// One read of one cartridge: the buffer its worker fills, what it reports, what became of it.
class ReadRun {
public:
    explicit ReadRun(const ReadOptions& o) : o_(o), buffer_(devices::kImageBufferSize, 0), run_({o.port}) {
        run_.onRead([this](int, bool ok, int32_t bytes) { finish(ok, bytes); });
        run_.onReport([this](int message, int slot, int32_t value) { report(message, slot, value); });
    }

    int run() {
        run_.start();
        run_.readCartridgeInto(buffer_.data());
        run_.runUntil([this] { return finished_; });
        run_.stop();
        return outcome();
    }

private:
    void finish(bool ok, int32_t bytes) {
        finished_ = true;
        ok_ = ok;
        length_ = bytes;
        // The worker waits while this runs, so the buffer holds still.
        if (ok) saved_ = SaveWhole(o_.out, buffer_, bytes);
    }

    void report(int message, int slot, int32_t value) {
        const devices::TUsbCpr* programmer = run_.table().slot(slot);
        if (!programmer) return;
        const devices::UsbCprSnapshot cpr = programmer->Snapshot();
        if (message == devices::kReportInitBar) readMax_ = value ? value : cpr.FlashBytes;
        if (message == devices::kReportSetBar && readMax_ > 0) {
            LmkProgressShow("чтение " + ProgressBar(value, readMax_, 30) + " ", o_.port);
            return;
        }
        const std::string what = StateText(message, cpr);
        if (!what.empty() && StateChanged(said_, what)) LmkSay("%s: %s", o_.port.c_str(), what.c_str());
        std::fflush(stdout);
    }

    // Says what became of the read; the exit status.
    int outcome() const {
        if (run_.portLost()) return lmk_exit::kFailed;  // said on stderr
        if (!finished_) {
            LmkError("read", "%s", Interrupted() ? "прервано" : "программатор отключен");
            return lmk_exit::kFailed;
        }
        if (!ok_) {
            LmkError("read", "страницу ЛМК прочитать не удалось; файл не записан");
            return lmk_exit::kFailed;
        }
        if (!saved_) {
            LmkError("read", "не удалось записать %s", o_.out.c_str());
            return lmk_exit::kFailed;
        }
        LmkProgressClear();
        LmkSay("%s: %d байт в %s", o_.port.c_str(), length_, o_.out.c_str());
        return lmk_exit::kSuccess;
    }

    const ReadOptions& o_;
    std::vector<uint8_t> buffer_;
    DeviceRun run_;
    bool finished_ = false, ok_ = false, saved_ = false;
    int32_t length_ = 0;
    int32_t readMax_ = 0;
    std::string said_;
};

int RunRead(const ReadOptions& o) {
    CatchInterrupt();
    return ReadRun(o).run();
}

}  // namespace

int LmkRead(const LmkParsed& p) {
    ReadOptions o;
    o.port = p.value("port");
    o.out = p.value("output");
    if (o.port.empty() || o.out.empty()) return LmkUsageError("read", "нужны --port ПОРТ и -o ФАЙЛ");
    return RunRead(o);
}

}  // namespace korvis::app
