// korvis: the operator's window for building route groups and writing them into cartridges.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/korvis_ending_signals.h"
#include "app/worker_stop_wait.h"
#include "base/version.h"
#include "devices/usb_cpr.h"
#include "devices/usb_cpr_table.h"
#include "messages/show_mes.h"
#include "platform/posix_serial_port.h"
#include "settings/settings.h"
#include "preview/image_file.h"
#include "shell/group_handoff.h"
#include "shell/message_dialog.h"
#include "shell/preview_window.h"
#include "shell/main_window.h"
#include "shell/qt_translations.h"
#include "sim/programmer_source.h"
#include "sim/simulator.h"

namespace korvis::app {

namespace {

const char* const kTitle = "Korvis v" KORVIS_VERSION_SHORT;

const long long kStopWaitSeconds = kWorkerStopWait.count();

void PrintHelp(FILE* out) {
    std::fprintf(out,
                 "korvis %s - сборка групп маршрутов и запись ЛМК для информаторов (окно оператора)\n\n"
                 "Использование: korvis [ПАРАМЕТРЫ] [ГРУППА.mrg]\n\n"
                 "  ГРУППА.mrg        добавить этот файл группы в список групп и выбрать его\n"
                 "  --preview ОБРАЗ   только показать и прослушать, что файл образа заставит\n"
                 "                    информатор показать и сказать (окно просмотра), без главного окна\n"
                 "  --simulate N      работать с N имитированными программаторами (в каждом пустой ЛМК\n"
                 "                    на 2 МБ) вместо USB-программаторов этого компьютера; такое окно\n"
                 "                    работает само по себе, сколько бы их ни было открыто\n"
                 "  --help            эта справка\n"
                 "  --version         версия программы\n\n"
                 "Окно korvis у пользователя одно: если оно уже открыто, korvis ГРУППА.mrg передает\n"
                 "группу ему (окно добавляет и выбирает ее и выходит на передний план), пишет об этом\n"
                 "строку и сразу завершается с кодом 0; korvis без группы только выводит окно вперед.\n"
                 "Если открытое окно не отвечает несколько секунд, korvis сообщает об этом и\n"
                 "завершается с кодом 1, второе окно не открывается. Отдельные окна у разных\n"
                 "KORVIS_CONFIG_HOME и KORVIS_SIM.\n\n"
                 "Настройки хранятся в файлах организации \"Informer Timora\" (QSettings);\n"
                 "KORVIS_CONFIG_HOME=ПАПКА хранит их в ПАПКЕ. KORVIS_SIM=ПАПКА работает с\n"
                 "имитированными программаторами, которые обслуживает `lmk sim --dir ПАПКА`.\n\n"
                 "SIGTERM (выход из сеанса, выключение компьютера, kill), SIGHUP (закрыт терминал,\n"
                 "из которого запущен korvis) и Ctrl-C завершают korvis как кнопка \"Выход\", но\n"
                 "без вопросов: запись и чтение выключаются (ЛМК, запись которого не закончена,\n"
                 "попадает в журнал записи как stopped), открытые диалоги закрываются,\n"
                 "программаторы останавливаются, настройки сохраняются, код завершения 0.\n"
                 "Повторный сигнал ничего не меняет. Если программаторы не остановились за %lld с,\n"
                 "korvis называет их в stderr и завершается с кодом 1. Окно --preview на эти\n"
                 "сигналы останавливает звук и закрывается с кодом 0.\n",
                 KORVIS_VERSION, kStopWaitSeconds);
}

struct Options {
    std::string group;
    std::string preview;
    int simulate = 0;
};

// korvis's exit statuses: a script starting it may rely on them.
enum : int { kExitSuccess = 0, kExitFailed = 1, kExitUsage = 2 };

bool Is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

// The value of --simulate (nullptr when none followed).
std::optional<int> TakeSimulate(const char* value, Options& o) {
    char* end = nullptr;
    const long n = value ? std::strtol(value, &end, 10) : -1;
    if (n < 1 || n > devices::UsbCprTable::kSlots || !end || *end) {
        std::fprintf(stderr, "korvis: --simulate требует число программаторов от 1 до 16\n");
        return kExitUsage;
    }
    o.simulate = static_cast<int>(n);
    return std::nullopt;
}

// Argument i (and the value it takes, i then moved past it). The exit status when the program
// ends here: --help, --version and every mistake; nothing to go on.
std::optional<int> TakeArgument(int argc, char** argv, int& i, Options& o) {
    const char* a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (Is(a, "--help") || Is(a, "-h")) {
        PrintHelp(stdout);
        return kExitSuccess;
    }
    if (Is(a, "--version")) {
        std::printf("korvis %s\n", KORVIS_VERSION);
        return kExitSuccess;
    }
    if (Is(a, "--simulate")) {
        ++i;
        return TakeSimulate(next, o);
    }
    if (Is(a, "--preview")) {
        if (!next) {
            std::fprintf(stderr, "korvis: --preview требует файл образа\n");
            return kExitUsage;
        }
        o.preview = argv[++i];
        return std::nullopt;
    }
    if (a[0] == '-' && !Is(a, "-")) {
        // Qt's own options (-platform, -style...) are left to QApplication.
        if (Is(a, "-platform") || Is(a, "-style") || Is(a, "-display")) ++i;
        return std::nullopt;
    }
    if (!o.group.empty()) {
        std::fprintf(stderr, "korvis: можно указать не больше одного файла группы (см. korvis --help)\n");
        return kExitUsage;
    }
    o.group = a;
    return std::nullopt;
}

// The exit status when the arguments end the program before any window; nothing to go on.
std::optional<int> ParseArguments(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i)
        if (const std::optional<int> status = TakeArgument(argc, argv, i, o)) return status;
    return std::nullopt;
}

// Gives the group (or nothing) to the window already running; the exit status when this start
// ends here, nothing when this start is the window.
std::optional<int> HandToRunningWindow(shell::GroupHandoff& handoff, const std::string& group) {
    // The running window has its own working folder: the path goes over whole.
    const QString path =
        group.empty() ? QString() : QDir::cleanPath(QFileInfo(QString::fromLocal8Bit(group.c_str())).absoluteFilePath());
    switch (handoff.Claim(path)) {
    case shell::Handoff::First:
        return std::nullopt;
    case shell::Handoff::Handed:
        if (path.isEmpty())
            std::fprintf(stderr, "korvis: окно korvis уже открыто, оно выведено на передний план\n");
        else
            std::fprintf(stderr, "korvis: группа %s передана уже открытому окну korvis\n", path.toLocal8Bit().constData());
        return kExitSuccess;
    case shell::Handoff::NoAnswer:
        break;
    }
    std::fprintf(stderr, "korvis: уже открытое окно korvis не отвечает; второе окно не открыто, "
                         "его программаторы заняты первым\n");
    return kExitFailed;
}

// The window's workers have not ended within the bound: what still runs is named, and the
// program ends without it. The workers still use their programmers, so nothing is freed under
// them.
[[noreturn]] void EndWithoutWorkers(shell::TProgF& window) {
    std::string ports;
    for (int s = 0; s < devices::UsbCprTable::kSlots; ++s)
        if (const devices::TUsbCpr* cpr = window.Devices().slot(s))
            ports += (ports.empty() ? "" : ", ") + cpr->Snapshot().PortName;
    if (ports.empty())
        std::fprintf(stderr, "korvis: сборка группы не закончилась за %lld с, korvis завершен без нее\n", kStopWaitSeconds);
    else
        std::fprintf(stderr, "korvis: программаторы не остановились за %lld с, korvis завершен без них: %s\n",
                     kStopWaitSeconds, ports.c_str());
    (void)settings::SaveSettings();
    std::fflush(stderr);
    std::_Exit(kExitFailed);
}

// An ending signal ends the window as the operator's Exit would, without a question; the workers
// get the time lmk gives its own.
void EndWindowOnSignal(shell::TProgF& window) {
    EndOnSignal(&window, [&window] {
        // Nobody is there to answer: from now on messages go to stderr with their first answer.
        messages::SetMesPresenter(nullptr);
        window.EndOnRequest();
        QTimer::singleShot(kWorkerStopWait, &window, [&window] { EndWithoutWorkers(window); });
    });
}

}  // namespace

int KorvisMain(int argc, char** argv) {
    Options options;
    if (const std::optional<int> status = ParseArguments(argc, argv, options)) return *status;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvis"));
    // No display name: Qt would append it to every window's caption, and the captions are the
    // program's own.
    QApplication::setApplicationVersion(QStringLiteral(KORVIS_VERSION));
    shell::InstallQtTranslations(app);

    if (!options.preview.empty()) {
        HoldEndingSignals();
        std::vector<uint8_t> image;
        std::string error;
        if (!preview::LoadImageFile(options.preview, image, error)) {
            std::fprintf(stderr, "korvis: %s\n", error.c_str());
            return kExitFailed;
        }
        shell::PreviewForm window(std::move(image), QString::fromLocal8Bit(options.preview.c_str()));
        window.show();
        EndOnSignal(&window, [&window] { window.EndOnRequest(); });
        return QApplication::exec();
    }

    // One window per user and device source: a second one would find every programmer's port
    // taken by the first. Simulated programmers are the window's own, so --simulate opens a
    // window whatever runs.
    shell::GroupHandoff handoff(shell::HandoffServerName());
    if (options.simulate == 0)
        if (const std::optional<int> status = HandToRunningWindow(handoff, options.group)) return *status;
    // From here on the process holds programmers and files; a second start that only hands over
    // its group still ends on the spot.
    HoldEndingSignals();

    shell::QtMesPresenter presenter;
    messages::SetMesPresenter(&presenter);
    int status = kExitFailed;
    try {
        std::unique_ptr<devices::DeviceSource> source;
        if (options.simulate > 0) {
            auto simulator = std::make_unique<sim::Simulator>();
            for (int i = 0; i < options.simulate; ++i)
                if (sim::SimProgrammer* p = simulator->add()) p->insert(44);
            source = std::move(simulator);
        } else {
            source = sim::MakeProgrammerSource();
        }
        shell::TProgF::Environment env;
        env.source = source.get();
        env.openPort = platform::PosixSerialPortFactory();
        {
            shell::TProgF window(env);
            QObject::connect(&handoff, &shell::GroupHandoff::groupHanded, &window, &shell::TProgF::TakeHandedGroup);
            if (!options.group.empty()) window.OpenGroup(QString::fromLocal8Bit(options.group.c_str()));
            window.show();
            // Only now: a signal that came while a group was being opened waits for the window.
            EndWindowOnSignal(window);
            status = QApplication::exec();
        }
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QString::fromUtf8(kTitle), QString::fromLocal8Bit(e.what()));
        status = kExitFailed;
    }
    messages::SetMesPresenter(nullptr);
    return status;
}

}  // namespace korvis::app

int main(int argc, char** argv) { return korvis::app::KorvisMain(argc, argv); }
