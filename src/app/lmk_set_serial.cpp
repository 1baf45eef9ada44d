// lmk set-serial: a serial number into the cartridge of one programmer, read back to confirm.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/lmk_commands.h"
#include "app/lmk_device_run.h"
#include "app/lmk_exit.h"
#include "devices/workers.h"

int LmkSetSerial(const LmkArgs& args) {
    std::string port, number;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size())
            port = args[++i];
        else if (number.empty())
            number = args[i];
        else
            port.clear();
    }
    char* end = nullptr;
    const long long n = number.empty() ? -1 : std::strtoll(number.c_str(), &end, 10);
    if (port.empty() || n < 0 || n > 0x7FFFFFFF || (end && *end)) {
        std::fprintf(stderr, "Usage: lmk set-serial --port PATH N   (N from 0 to 2147483647)\n");
        return lmk_exit::kUsage;
    }

    CatchInterrupt();
    DeviceRun run({port});
    int views = 0;
    run.onReport([&](int message, int, int32_t) {
        if (message == kReportView) ++views;
    });
    run.start();
    // The worker's first look at the cartridge (after a firmware update, if the programmer needed
    // one). A programmer that cannot be used ends the wait at once, said on stderr.
    const bool seen = run.runUntil([&] { return views > 0 && run.slotOf(port); }, std::chrono::seconds(60));
    TUsbCpr* cpr = run.slotOf(port);
    if (!seen || !cpr) {
        if (!run.portLost())
            std::fprintf(stderr, "lmk set-serial: %s: %s\n", port.c_str(),
                         Interrupted() ? "прервано" : "программатор не сообщил о ЛМК");
        return lmk_exit::kFailed;
    }
    if (cpr->PageSize == 0) {
        std::fprintf(stderr, "lmk set-serial: %s: %s\n", port.c_str(), CartridgeText(*cpr).c_str());
        return lmk_exit::kFailed;
    }
    const int before = views;
    SetCartridgeSerial(*cpr, static_cast<int32_t>(n));
    // The worker reads the number back from the cartridge and reports.
    const bool readAgain =
        run.runUntil([&] { return views > before || run.slotOf(port) != cpr; }, std::chrono::seconds(30));
    cpr = run.slotOf(port);
    const int32_t readBack = readAgain && cpr ? cpr->Serial.load() : -1;
    run.stop();
    if (readBack != n) {
        if (!run.portLost())
            std::fprintf(stderr, "lmk set-serial: ЛМК в %s читается как %d, а не %lld\n", port.c_str(), readBack, n);
        return lmk_exit::kFailed;
    }
    std::printf("%s: серийный номер %lld\n", port.c_str(), n);
    return lmk_exit::kSuccess;
}
