// lmk write: the image of a group (built here) or of an image file into every suitable cartridge
// put into any programmer, until enough are written or Ctrl-C; one progress line per programmer.
// The station the window drives does the work: its build, its image, its counts and its record.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <array>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/lmk_commands.h"
#include "app/lmk_device_run.h"
#include "app/lmk_exit.h"
#include "app/lmk_output.h"
#include "app/lmk_port_watch.h"
#include "app/lmk_progress.h"
#include "app/lmk_read_file.h"
#include "app/lmk_wire_trace.h"
#include "devices/usb_cpr.h"
#include "image/cartridge_image.h"
#include "settings/settings.h"
#include "station/production_log.h"
#include "station/station.h"
#include "station/text_variants.h"

namespace korvis::app {

namespace {

using Clock = std::chrono::steady_clock;

// How often the run looks at Ctrl-C and the named ports, and redraws the progress lines.
constexpr std::chrono::milliseconds kLook{50};
constexpr std::chrono::milliseconds kDraw{200};

bool ReadFile(const std::string& path, std::vector<uint8_t>& out, size_t limit) {
    return ReadWholeFile(path, limit, out) == ReadFileResult::Ok;
}

// The image and page map of --image and --page-map; false when said why not.
bool LoadImageFiles(const std::string& imageFile, const std::string& mapFile, image::CartridgeImage& image) {
    std::vector<uint8_t> bytes, map;
    if (!ReadFile(imageFile, bytes, image.ImageBuffer.size()) || bytes.empty()) {
        LmkError("write", "%s - не образ ЛМК (не больше 16 МБ)", imageFile.c_str());
        return false;
    }
    if (!ReadFile(mapFile, map, image.PageMap.size()) || map.size() != image.PageMap.size()) {
        LmkError("write", "%s - не карта страниц (%zu байт)", mapFile.c_str(), image.PageMap.size());
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), image.ImageBuffer.begin());
    std::copy(map.begin(), map.end(), image.PageMap.begin());
    image.ImageEnd = static_cast<uint32_t>(bytes.size());
    return true;
}

// The states a slot's line shows with its bar.
const char* const kWriting = "запись";
const char* const kUpdating = "обновление программы";
const char* const kWritten = "записан";

// The outcome as the person at the terminal reads it; the record keeps the result column.
const char* ResultWords(const QString& result) {
    struct Words {
        const char* result;
        const char* words;
    };
    static const Words kWords[] = {
        {station::OutcomeToken(devices::WriteOutcome::Result::Written), kWritten},
        {station::OutcomeToken(devices::WriteOutcome::Result::Failed), "не записан"},
        {station::OutcomeToken(devices::WriteOutcome::Result::VerifyFailed), "не прошел проверку"},
        {station::OutcomeToken(devices::WriteOutcome::Result::Stopped), "остановлен"},
        {station::kResultRemoved, "не записан, вынут во время записи"},
        {station::kResultUnplugged, "не записан, программатор отключен во время записи"},
    };
    for (const Words& w : kWords)
        if (result == QLatin1String(w.result)) return w.words;
    return "не записан";
}

// What lmk shows for a slot's state after a view report.
std::string StateText(const devices::UsbCprSnapshot& cpr) {
    switch (cpr.Status) {
    case devices::CartridgeStatus::TooSmall: return "группа больше объема ЛМК";
    case devices::CartridgeStatus::Reconnect: return "переподключите ЛМК";
    case devices::CartridgeStatus::Faulty: return "ЛМК неисправен, выньте его";
    case devices::CartridgeStatus::Normal: break;
    }
    return CartridgeText(cpr);
}

// Why a slot's worker ended (or its open failed); empty when a message has said it already.
// `stopping`: lmk itself is ending the workers, so a worker's end is not a lost programmer.
std::string EndText(const devices::UsbCprSnapshot& cpr, int32_t value, bool stopping) {
    if (cpr.OpenFailure == devices::OpenFault::Firmware) return "перезапускается в загрузчик для обновления программы";
    if (cpr.OpenFailure != devices::OpenFault::None) return OpenFaultText(cpr.OpenFailure);
    // A programmer left in its boot loader is said by the run itself.
    if (cpr.Kind == devices::kKindBoot) return value == 1 ? "программа обновлена" : std::string();
    return stopping ? "остановлен" : "отключен";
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

// The station reports through Qt's events; lmk has no window, so a core application carries them.
// Its set-up takes the locale from the environment, which would put commas into the numbers
// lmk prints: the C locale lmk always ran in is put back.
std::unique_ptr<QCoreApplication> MakeEventLoopApplication() {
    if (QCoreApplication::instance()) return {};
    static int argc = 1;
    static char name[] = "lmk";
    static char* argv[] = {name, nullptr};
    // No other thread runs yet.
    const std::string locale = std::setlocale(LC_ALL, nullptr);  // NOLINT(concurrency-mt-unsafe)
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    std::setlocale(LC_ALL, locale.c_str());  // NOLINT(concurrency-mt-unsafe)
    return app;
}

// Runs this thread's events until `done` holds or `timeout` passed; true when `done` held.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
              const std::function<void()>& every = {}) {
    const auto until = Clock::now() + timeout;
    QEventLoop loop;
    QTimer look;
    look.setInterval(static_cast<int>(kLook.count()));
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (every) every();
        if (done() || (timeout.count() > 0 && Clock::now() > until)) loop.quit();
    });
    if (done()) return true;
    look.start();
    loop.exec();
    return done();
}

// The station's image: the group built by it with the saved options, or the image files.
bool PrepareImage(const WriteOptions& o, station::Station& station) {
    if (o.group.empty()) {
        auto image = std::make_unique<image::CartridgeImage>();
        return LoadImageFiles(o.imageFile, o.mapFile, *image) && station.UseImage(*image);
    }
    settings::LoadSettings();
    bool ended = false, built = false;
    QObject::connect(&station, &station::Station::buildFinished, &station, [&](bool ok) {
        ended = true;
        built = ok;
    });
    if (!station.StartBuild(o.group, station::SavedBuildOptions(settings::InfoConfig), false)) return false;
    RunUntil([&] { return ended; }, {});
    return built;
}

// How a write run ended, for its exit status.
struct WriteEnd {
    bool reached = false;      // --count cartridges were written
    bool interrupted = false;  // Ctrl-C or SIGTERM before that
    bool stoppedClean = false; // every worker stopped
    bool portLost = false;     // a port named with --port went or could not be used
    int failed = 0;            // cartridges given up on
};

int ExitStatus(const WriteOptions& o, const WriteEnd& e) {
    if (!e.stoppedClean || e.portLost) return lmk_exit::kFailed;
    // With --count, what counts is whether that many were written; cartridges given up on the way
    // are in the output and the record. Without it, Ctrl-C is the way to end, and every cartridge
    // finished must have been written.
    if (o.count > 0) return e.reached ? lmk_exit::kSuccess : e.interrupted ? lmk_exit::kInterrupted : lmk_exit::kFailed;
    return e.failed == 0 ? lmk_exit::kSuccess : lmk_exit::kFailed;
}

// One lmk write: the station that does the work, the programmers it follows, and a line for each.
class WriteRun {
public:
    explicit WriteRun(const WriteOptions& o) : o_(o), app_(MakeEventLoopApplication()), watch_(o.ports) {
        station::Station::Environment env;
        env.source = &watch_.source();
        env.openPort = LmkSerialPortFactory();
        env.firmwareFolders = devices::DefaultFirmwareFolders(o.firmwareDir);
        env.pollDevices = watch_.needsPolling();
        station_ = std::make_unique<station::Station>(std::move(env));
        station_->setSlotObserver(&watch_);
    }

    int run() {
        if (!setUp()) return lmk_exit::kFailed;
        follow();
        CatchInterrupt();
        start();
        const auto started = Clock::now();
        WriteEnd e;
        e.reached = writeUntilDone();
        e.interrupted = !e.reached && Interrupted() && !watch_.lost();
        e.stoppedClean = stopWorkers();
        e.portLost = watch_.lost();
        e.failed = station_->Totals().failed;
        sayTotals(Clock::now() - started, e.stoppedClean);
        // A worker that did not stop still uses the station; the process ends right after this.
        if (!e.stoppedClean) static_cast<void>(station_.release());
        return ExitStatus(o_, e);
    }

private:
    // The image, the record and what the station is to do with them.
    bool setUp() {
        if (!PrepareImage(o_, *station_)) return false;
        if (!o_.logFile.empty()) {
            const QString path = QString::fromStdString(o_.logFile);
            if (!station::StartProductionLog(path)) {
                LmkError("write", "не удалось дописать в %s", o_.logFile.c_str());
                return false;
            }
            station_->setLogFile(path);
        }
        station_->setCountLimit(o_.count);
        station_->Shared().VerifyWrite = o_.verify;
        return true;
    }

    void follow() {
        station::Station* st = station_.get();
        QObject::connect(st, &station::Station::reported, st,
                         [this](int message, int slot, int32_t value) { report(message, slot, value); });
        QObject::connect(st, &station::Station::cartridgeFinished, st,
                         [this](int slot, const QString& port, const QString& result, const devices::WriteOutcome& out) {
                             finished(slot, port, result, out);
                         });
        QObject::connect(st, &station::Station::logNotWritten, st, [](const QString& path) {
            LmkError("write", "не удалось дописать в %s", path.toLocal8Bit().constData());
        });
    }

    void start() {
        std::string error;
        if (!station_->Start(error)) std::fprintf(stderr, "lmk: %s\n", error.c_str());
        watch_.check(station_->Devices());
        LmkSay("Запись %d байт%s в ЛМК%s; Ctrl-C - остановка", station_->Shared().ImageLength.load(),
               o_.verify ? " с проверкой" : "",
               o_.count ? (", пока не записано " + std::to_string(o_.count) + " шт.").c_str() : "");
        station_->StartWrite();
    }

    bool countReached() const { return o_.count > 0 && station_->Totals().written >= o_.count; }

    // Writes until --count is reached, Ctrl-C, or a port named with --port is lost; true when
    // the count was reached.
    bool writeUntilDone() {
        auto lastDraw = Clock::now();
        RunUntil([this] { return countReached() || Interrupted() || watch_.lost(); }, {}, [&] {
            watch_.check(station_->Devices());
            if (Clock::now() - lastDraw > kDraw) {
                draw();
                lastDraw = Clock::now();
            }
        });
        const bool reached = countReached();
        draw();
        LmkProgressClear();
        return reached;
    }

    bool stopWorkers() {
        watch_.stopping();
        stopping_ = true;
        bool ended = false;
        station::Station* st = station_.get();
        QObject::connect(st, &station::Station::workersEnded, st, [&] { ended = true; });
        st->EndWorkers();
        return RunUntil([&] { return ended; }, kWorkerStopWait);
    }

    void sayTotals(Clock::duration took, bool stoppedClean) const {
        const station::Station::Counts totals = station_->Totals();
        LmkSay("Итого: записано %d, с ошибкой %d, %.0f с%s", totals.written, totals.failed,
               std::chrono::duration<double>(took).count(), stoppedClean ? "" : "; не все программаторы остановились");
    }

    // Without a terminal for the live table, every change of a programmer's state is a line on
    // stderr, so that a redirected log still tells what happened.
    void show(SlotLine& l, const std::string& state) const {
        if (StateChanged(l.state, state) && !live_ && LmkVerbosity() >= 1)
            std::fprintf(stderr, "%s: %s\n", l.port.c_str(), state.c_str());
    }

    void startBar(SlotLine& l, const char* state, int32_t max) const {
        show(l, state);
        l.done = 0;
        l.max = max;
    }

    void report(int message, int slot, int32_t value) {
        SlotLine& l = lines_[static_cast<size_t>(slot)];
        const devices::UsbCprSnapshot cpr = station_->Devices().slot(slot)->Snapshot();
        l.port = cpr.PortName;
        switch (message) {
            case devices::kReportView: show(l, StateText(cpr)); break;
            case devices::kReportInitBar: startBar(l, kWriting, value ? value : station_->Shared().ImageLength.load()); break;
            case devices::kReportInitBoot: startBar(l, kUpdating, value); break;
            case devices::kReportSetBar:
            case devices::kReportSetBoot: l.done = value; break;
            case devices::kReportEnd: ended(l, cpr, value); break;
            default: break;
        }
    }

    void ended(SlotLine& l, const devices::UsbCprSnapshot& cpr, int32_t value) {
        // With --port the run itself says what became of the port.
        if (o_.ports.empty()) {
            const std::string why = EndText(cpr, value, stopping_);
            if (!why.empty()) show(l, why);
        }
        watch_.workerEnded(cpr, value);
    }

    void finished(int slot, const QString& portName, const QString& result, const devices::WriteOutcome& out) {
        const std::string port = portName.isEmpty() ? std::string("?") : portName.toStdString();
        SlotLine& line = lines_[static_cast<size_t>(slot)];
        const bool written = result == QLatin1String(station::OutcomeToken(devices::WriteOutcome::Result::Written));
        const bool stopped = result == QLatin1String(station::OutcomeToken(devices::WriteOutcome::Result::Stopped));
        if (written) {
            line.written = station_->SlotCounts(slot).written;
            // The last frame of a finished write shows all of it, not the last report before.
            line.done = line.max;
        }
        line.state = ResultWords(result);
        // Every cartridge gets its line, also above the live table: the table is gone when the
        // run ends, and the terminal keeps what became of each cartridge.
        LmkProgressClear();
        const char* const format = "%s: ЛМК %d (%d байт): %s, %d страниц, попыток %d, %.1f с";
        if (written || stopped) {
            LmkSay(format, port.c_str(), out.serial, out.flashBytes, line.state.c_str(), out.pagesWritten,
                   out.attempts, out.seconds);
            return;
        }
        // A cartridge not written is said even with -q.
        std::printf(format, port.c_str(), out.serial, out.flashBytes, line.state.c_str(), out.pagesWritten,
                    out.attempts, out.seconds);
        std::putchar('\n');
    }

    // One line per programmer on stderr, fitted to the terminal.
    void draw() {
        if (!live_) return;
        std::vector<std::pair<std::string, std::string>> shown;
        for (int s = 0; s < devices::UsbCprTable::kSlots; ++s) {
            const SlotLine& l = lines_[static_cast<size_t>(s)];
            if (!station_->Devices().slot(s) && l.port.empty()) continue;
            const bool busy = l.state == kWriting || l.state == kUpdating || l.state == kWritten;
            std::string label = busy && l.max > 0 ? ProgressBar(l.done, l.max, 20) : std::string(20, ' ');
            label += "  записано " + std::to_string(l.written) + "  " + l.state + "  ";
            shown.emplace_back(label, l.port);
        }
        LmkProgressShowLines(shown);
    }

    const WriteOptions& o_;
    // Declared in the order they are needed: the application carries the station's events.
    std::unique_ptr<QCoreApplication> app_;
    PortWatch watch_;
    bool stopping_ = false;
    std::unique_ptr<station::Station> station_;
    const bool live_ = LmkProgressEnabled();
    std::array<SlotLine, devices::UsbCprTable::kSlots> lines_{};
};

int RunWrite(const WriteOptions& o) { return WriteRun(o).run(); }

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
    if (!p.number("count", 1, 1000000000, o.count)) return LmkUsageError("write", "--count - положительное число");
    if (o.group.empty() == (o.imageFile.empty() && o.mapFile.empty()) || o.imageFile.empty() != o.mapFile.empty())
        return LmkUsageError("write", "нужна группа или --image с --page-map");
    return RunWrite(o);
}

}  // namespace korvis::app
