// lmk set-serial: a serial number into the cartridge of one programmer, read back to confirm.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/lmk_commands.h"
#include "app/lmk_device_run.h"
#include "app/lmk_exit.h"
#include "app/lmk_output.h"
#include "devices/workers.h"

namespace korvis::app {

namespace {

struct SetSerialOptions {
    std::string port;
    long long number = 0;
};

int RunSetSerial(const SetSerialOptions& o) {
    const std::string& port = o.port;
    const long long n = o.number;
    CatchInterrupt();
    DeviceRun run({port});
    int views = 0;
    run.onReport([&](int message, int, int32_t) {
        if (message == devices::kReportView) ++views;
    });
    run.start();
    // The worker's first look at the cartridge (after a firmware update, if the programmer needed
    // one). A programmer that cannot be used ends the wait at once, said on stderr.
    const bool seen = run.runUntil([&] { return views > 0 && run.slotOf(port); }, std::chrono::seconds(60));
    devices::TUsbCpr* cpr = run.slotOf(port);
    if (!seen || !cpr) {
        if (!run.portLost())
            std::fprintf(stderr, "lmk set-serial: %s: %s\n", port.c_str(),
                         Interrupted() ? "прервано" : "программатор не сообщил о ЛМК");
        return lmk_exit::kFailed;
    }
    if (cpr->Snapshot().PageSize == 0) {
        std::fprintf(stderr, "lmk set-serial: %s: %s\n", port.c_str(), CartridgeText(cpr->Snapshot()).c_str());
        return lmk_exit::kFailed;
    }
    const int before = views;
    cpr->SetCartridgeSerial(static_cast<int32_t>(n));
    // The worker reads the number back from the cartridge and reports.
    const bool readAgain =
        run.runUntil([&] { return views > before || run.slotOf(port) != cpr; }, std::chrono::seconds(30));
    cpr = run.slotOf(port);
    const int32_t readBack = readAgain && cpr ? cpr->Snapshot().Serial : -1;
    run.stop();
    if (readBack != n) {
        if (!run.portLost())
            std::fprintf(stderr, "lmk set-serial: ЛМК в %s читается как %d, а не %lld\n", port.c_str(), readBack, n);
        return lmk_exit::kFailed;
    }
    LmkSay("%s: серийный номер %lld", port.c_str(), n);
    return lmk_exit::kSuccess;
}

}  // namespace

int LmkSetSerial(const LmkParsed& p) {
    SetSerialOptions o;
    o.port = p.value("port");
    if (o.port.empty() || !ParseLmkNumber(p.operands.at(0), 0, 0x7FFFFFFF, o.number)) {
        return LmkUsageError("set-serial", "нужны --port ПОРТ и номер от 0 до 2147483647");
    }
    return RunSetSerial(o);
}

}  // namespace korvis::app
