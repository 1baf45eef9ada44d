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

namespace {

struct ReadOptions {
    std::string port;
    std::string out;
};

int RunRead(const ReadOptions& o) {
    const std::string& port = o.port;
    const std::string& out = o.out;
    CatchInterrupt();
    std::vector<uint8_t> buffer(kImageBufferSize, 0);
    DeviceRun run({port});
    run.shared.ReadBuffer = buffer.data();  // no image: the worker keeps no files of its own
    bool finished = false, ok = false, saved = false;
    int32_t length = 0;
    run.onRead([&](int, bool readOk, int32_t bytes) {
        finished = true;
        ok = readOk;
        length = bytes;
        if (!ok) return;
        // The worker waits while this runs, so the buffer holds still.
        AtomicFile f;
        saved = f.Create(out) && std::fwrite(buffer.data(), 1, static_cast<size_t>(bytes), f.file()) ==
                                     static_cast<size_t>(bytes) && f.Commit();
    });
    std::string said;
    int32_t readMax = 0;
    run.onReport([&](int message, int slot, int32_t value) {
        const TUsbCpr* cpr = run.table().slot(slot);
        if (!cpr) return;
        if (message == kReportInitBar) readMax = value ? value : cpr->FlashBytes.load();
        if (message == kReportSetBar && readMax > 0) {
            LmkProgressShow("чтение " + ProgressBar(value, readMax, 30) + " ", port);
            return;
        }
        std::string what;
        if (message == kReportView && cpr->Status == CartridgeStatus::Reconnect)
            what = "переподключите ЛМК (выньте и вставьте его снова)";
        else if (message == kReportView && (cpr->PageSize == 0 || cpr->Code == kCodeDone))
            // A cartridge just written is read only once it has been taken out and put back.
            what = CartridgeText(*cpr) + ", ждем ЛМК" + (cpr->Code == kCodeDone ? " (выньте и вставьте его снова)" : "");
        else if (message == kReportInitBar)
            what = "чтение " + std::to_string(cpr->FlashBytes.load()) + " байт";
        else if (message == kReportInitBoot)
            what = "обновление программы";
        if (!what.empty() && what != said) LmkSay("%s: %s", port.c_str(), what.c_str());
        if (!what.empty()) said = what;
        std::fflush(stdout);
    });
    run.start();
    run.shared.ReadOn = true;
    run.runUntil([&] { return finished; });
    run.stop();
    if (run.portLost()) return lmk_exit::kFailed;  // said on stderr
    if (!finished) {
        std::fprintf(stderr, "lmk read: %s\n", Interrupted() ? "прервано" : "программатор отключен");
        return lmk_exit::kFailed;
    }
    if (!ok) {
        std::fprintf(stderr, "lmk read: страницу ЛМК прочитать не удалось; файл не записан\n");
        return lmk_exit::kFailed;
    }
    if (!saved) {
        std::fprintf(stderr, "lmk read: не удалось записать %s\n", out.c_str());
        return lmk_exit::kFailed;
    }
    LmkProgressClear();
    LmkSay("%s: %d байт в %s", port.c_str(), length, out.c_str());
    return lmk_exit::kSuccess;
}

}  // namespace

int LmkRead(const LmkParsed& p) {
    ReadOptions o;
    o.port = p.value("port");
    o.out = p.value("output");
    if (o.port.empty() || o.out.empty()) return LmkUsageError("read", "нужны --port ПОРТ и -o ФАЙЛ");
    return RunRead(o);
}
