// lmk write: the image of a group (built here) or of an image file into every suitable cartridge
// put into any programmer, until enough are written or Ctrl-C; one progress line per programmer.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "app/lmk_commands.h"
#include "app/lmk_device_run.h"
#include "app/lmk_exit.h"
#include "app/lmk_output.h"
#include "app/lmk_progress.h"
#include "app/lmk_read_file.h"
#include "devices/firmware.h"
#include "image/cartridge_image.h"
#include "image/group_build_image.h"
#include "settings/settings.h"

namespace {

bool ReadFile(const std::string& path, std::vector<uint8_t>& out, size_t limit) {
    return ReadWholeFile(path, limit, out) == ReadFileResult::Ok;
}

// The group built with the options the window starts with.
bool BuildGroup(const std::string& group, CartridgeImage& image) {
    LoadSettings();
    TGroupBuildImage builder(image);
    builder.Options.substituteTatar = InfoConfig.ChangeTat != 0;
    builder.Options.boardsBeforeV27 = true;
    builder.Options.isLang2 = InfoConfig.IsLang2 != 0;
    builder.Options.isLang3 = InfoConfig.IsLang3 != 0;
    const int v = InfoConfig.Lang2ToV23;
    const bool listed = v == 0 || ((v == 1 || v == 3) && builder.Options.isLang2) ||
                        ((v == 2 || v == 4) && builder.Options.isLang3);
    builder.Options.lang2ToV23 = listed ? v : 0;
    return builder.Build(group) && image.ImageLength() > 0;
}

// The outcome as the person at the terminal reads it; the log keeps ResultText's tokens.
const char* ResultWords(WriteOutcome::Result r) {
    switch (r) {
        case WriteOutcome::Result::Written: return "записан";
        case WriteOutcome::Result::Failed: return "не записан";
        case WriteOutcome::Result::VerifyFailed: return "не прошел проверку";
        case WriteOutcome::Result::Stopped: return "остановлен";
    }
    return "не записан";
}

const char* ResultText(WriteOutcome::Result r) {
    switch (r) {
        case WriteOutcome::Result::Written: return "written";
        case WriteOutcome::Result::Failed: return "failed";
        case WriteOutcome::Result::VerifyFailed: return "verify-failed";
        case WriteOutcome::Result::Stopped: return "stopped";
    }
    return "failed";
}

// What lmk shows for a slot's state after a view report.
std::string StateText(const TUsbCpr& cpr) {
    switch (cpr.Status.load()) {
    case kStatusTooSmall: return "группа больше объема ЛМК";
    case kStatusReconnect: return "переподключите ЛМК";
    case kStatusFaulty: return "ЛМК неисправен, выньте его";
    default: return CartridgeText(cpr);
    }
}

// Why a slot's worker ended (or its open failed); empty when a message has said it already.
std::string EndText(const TUsbCpr& cpr, int32_t value) {
    switch (cpr.OpenFailure) {
    case OpenFault::Port: return {};  // message 1041
    case OpenFault::NoProgrammer: return "не отвечает как программатор";
    case OpenFault::Cartridge: return "не удалось определить ЛМК в программаторе";
    case OpenFault::Firmware: return "перезапускается в загрузчик для обновления программы";
    case OpenFault::None: break;
    }
    // A programmer left in its boot loader is said by the run itself.
    if (cpr.Kind == kKindBoot) return value == 1 ? "программа обновлена" : std::string();
    return "отключен";
}

struct SlotLine {
    std::string port;
    std::string state;
    int32_t done = 0;
    int32_t max = 0;
    int written = 0;
};

struct WriteOptions {
    std::string group, imageFile, mapFile, logFile, firmwareDir;
    std::vector<std::string> ports;
    long long count = 0;
    bool verify = false;
};

int RunWrite(const WriteOptions& o) {
    const std::string &group = o.group, &imageFile = o.imageFile, &mapFile = o.mapFile, &logFile = o.logFile,
                      &firmwareDir = o.firmwareDir;
    const std::vector<std::string>& ports = o.ports;
    const long long count = o.count;
    const bool verify = o.verify;

    auto image = std::make_unique<CartridgeImage>();
    if (!group.empty()) {
        if (!BuildGroup(group, *image)) return lmk_exit::kFailed;
    } else {
        std::vector<uint8_t> bytes, map;
        if (!ReadFile(imageFile, bytes, image->ImageBuffer.size()) || bytes.empty()) {
            LmkError("write", "%s - не образ ЛМК (не больше 16 МБ)", imageFile.c_str());
            return lmk_exit::kFailed;
        }
        if (!ReadFile(mapFile, map, image->PageMap.size()) || map.size() != image->PageMap.size()) {
            LmkError("write", "%s - не карта страниц (%zu байт)", mapFile.c_str(), image->PageMap.size());
            return lmk_exit::kFailed;
        }
        std::copy(bytes.begin(), bytes.end(), image->ImageBuffer.begin());
        std::copy(map.begin(), map.end(), image->PageMap.begin());
        image->ImageEnd = static_cast<uint32_t>(bytes.size());
    }

    std::FILE* log = nullptr;
    if (!logFile.empty()) {
        log = std::fopen(logFile.c_str(), "a");
        if (!log) {
            LmkError("write", "не удалось дописать в %s", logFile.c_str());
            return lmk_exit::kFailed;
        }
        if (std::ftell(log) == 0) std::fprintf(log, "time,port,serial,cartridge_bytes,pages_written,result,seconds\n");
    }

    CatchInterrupt();
    DeviceRun run(ports);
    PreparedFirmware firmware;
    FindFirmware(firmware, DefaultFirmwareFolders(firmwareDir));
    run.shared.Firmware = &firmware;
    run.shared.ImageBuffer = image->ImageBuffer.data();
    run.shared.PageMap = image->PageMap.data();
    run.shared.ImageLength = static_cast<int32_t>(image->ImageLength());
    run.shared.GroupBuilt = true;
    run.shared.VerifyWrite = verify;

    const bool live = LmkProgressEnabled();
    std::array<SlotLine, UsbCprTable::kSlots> lines{};
    long written = 0, failed = 0;
    // Without a terminal for the live table, every change of a programmer's state is a line on
    // stderr, so that a redirected log still tells what happened.
    auto changed = [&](SlotLine& l, const std::string& state) {
        if (state == l.state) return;
        l.state = state;
        if (!live && LmkVerbosity() >= 1) std::fprintf(stderr, "%s: %s\n", l.port.c_str(), state.c_str());
    };
    run.onReport([&](int message, int slot, int32_t value) {
        if (slot < 0 || slot >= UsbCprTable::kSlots) return;
        SlotLine& l = lines[static_cast<size_t>(slot)];
        const TUsbCpr* cpr = run.table().slot(slot);
        if (cpr) l.port = cpr->PortName;
        switch (message) {
            case kReportView:
                if (cpr) changed(l, StateText(*cpr));
                break;
            case kReportInitBar:
                changed(l, "запись");
                l.done = 0;
                l.max = value ? value : run.shared.ImageLength.load();
                break;
            case kReportSetBar: l.done = value; break;
            case kReportInitBoot:
                changed(l, "обновление программы");
                l.done = 0;
                l.max = value;
                break;
            case kReportSetBoot: l.done = value; break;
            case kReportEnd:
                // With --port the run itself says what became of the port.
                if (cpr && ports.empty()) {
                    const std::string why = EndText(*cpr, value);
                    if (!why.empty()) changed(l, why);
                }
                break;
            default: break;
        }
    });
    run.onOutcome([&](int slot, const WriteOutcome& o) {
        const TUsbCpr* cpr = run.table().slot(slot);
        const std::string port = cpr ? cpr->PortName : std::string("?");
        SlotLine& line = lines[static_cast<size_t>(slot)];
        if (o.result == WriteOutcome::Result::Written) {
            ++written;
            ++line.written;
            // The last frame of a finished write shows all of it, not the last report before.
            line.done = line.max;
        } else if (o.result != WriteOutcome::Result::Stopped) {
            ++failed;
        }
        line.state = ResultWords(o.result);
        if (!live || o.result != WriteOutcome::Result::Written) {
            LmkProgressClear();
            if (o.result == WriteOutcome::Result::Written || o.result == WriteOutcome::Result::Stopped)
                LmkSay("%s: ЛМК %d (%d байт): %s, %d страниц, попыток %d, %.1f с", port.c_str(), o.serial,
                       o.flashBytes, ResultWords(o.result), o.pagesWritten, o.attempts, o.seconds);
            else
                std::printf("%s: ЛМК %d (%d байт): %s, %d страниц, попыток %d, %.1f с\n", port.c_str(), o.serial,
                            o.flashBytes, ResultWords(o.result), o.pagesWritten, o.attempts, o.seconds);
        }
        if (log) {
            const std::time_t now = std::time(nullptr);
            std::tm tm{};
            localtime_r(&now, &tm);
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
            std::fprintf(log, "%s,%s,%d,%d,%d,%s,%.2f\n", stamp, port.c_str(), o.serial, o.flashBytes, o.pagesWritten,
                         ResultText(o.result), o.seconds);
            std::fflush(log);
        }
    });

    run.start();
    LmkSay("Запись %u байт%s в ЛМК%s; Ctrl-C - остановка", image->ImageLength(), verify ? " с проверкой" : "",
           count ? (", до " + std::to_string(count) + " шт.").c_str() : "");
    run.shared.WriteOn = true;
    const auto started = std::chrono::steady_clock::now();
    auto lastDraw = std::chrono::steady_clock::now();
    // One line per programmer on stderr, fitted to the terminal.
    auto draw = [&] {
        if (!live) return;
        std::vector<std::pair<std::string, std::string>> shown;
        for (int s = 0; s < UsbCprTable::kSlots; ++s) {
            const SlotLine& l = lines[static_cast<size_t>(s)];
            if (!run.table().slot(s) && l.port.empty()) continue;
            const bool busy = l.state == "запись" || l.state == "обновление программы" || l.state == "записан";
            std::string label = busy && l.max > 0 ? ProgressBar(l.done, l.max, 20) : std::string(20, ' ');
            label += "  записано " + std::to_string(l.written) + "  " + l.state + "  ";
            shown.emplace_back(label, l.port);
        }
        LmkProgressShowLines(shown);
    };
    const bool reached = run.runUntil([&] {
        if (std::chrono::steady_clock::now() - lastDraw > std::chrono::milliseconds(200)) {
            draw();
            lastDraw = std::chrono::steady_clock::now();
        }
        return count > 0 && written >= count;
    });
    draw();
    LmkProgressClear();
    const bool interrupted = !reached && Interrupted() && !run.portLost();
    const bool stoppedClean = run.stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (log) std::fclose(log);
    LmkSay("Итого: записано %ld, с ошибкой %ld, %.0f с%s", written, failed, seconds,
           stoppedClean ? "" : "; не все программаторы остановились");
    if (!stoppedClean || run.portLost()) return lmk_exit::kFailed;
    // With --count, what counts is whether that many were written; cartridges given up on the way
    // are in the output and the log. Without it, Ctrl-C is the way to end, and every cartridge
    // finished must have been written.
    if (count > 0) return reached ? lmk_exit::kSuccess : interrupted ? lmk_exit::kInterrupted : lmk_exit::kFailed;
    return failed == 0 ? lmk_exit::kSuccess : lmk_exit::kFailed;
}

}  // namespace

int LmkWrite(const LmkParsed& p) {
    WriteOptions o;
    if (!p.operands.empty()) o.group = p.operands[0];
    o.imageFile = p.value("image");
    o.mapFile = p.value("page-map");
    o.logFile = p.value("log");
    o.firmwareDir = p.value("firmware-dir");
    o.ports = p.values("port");
    o.verify = p.has("verify");
    if (p.has("count") && !ParseLmkNumber(p.value("count"), 1, 1000000000, o.count)) {
        LmkError("write", "--count - положительное число\nПодробнее: lmk write --help");
        return lmk_exit::kUsage;
    }
    if (o.group.empty() == (o.imageFile.empty() && o.mapFile.empty()) || o.imageFile.empty() != o.mapFile.empty()) {
        LmkError("write", "нужна группа или --image с --page-map\nПодробнее: lmk write --help");
        return lmk_exit::kUsage;
    }
    return RunWrite(o);
}
