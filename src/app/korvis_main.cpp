// korvis: the operator's window for building route groups and writing them into cartridges.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/version.h"
#include "messages/show_mes.h"
#include "platform/posix_serial_port.h"
#include "preview/image_file.h"
#include "shell/message_dialog.h"
#include "shell/preview_window.h"
#include "shell/main_window.h"
#include "shell/qt_translations.h"
#include "sim/programmer_source.h"
#include "sim/simulator.h"

namespace {

const char* const kTitle = "Korvis v" KORVIS_VERSION_SHORT;

void PrintHelp(FILE* out) {
    std::fprintf(out,
                 "korvis %s - сборка групп маршрутов и запись ЛМК для информаторов (окно оператора)\n\n"
                 "Использование: korvis [ПАРАМЕТРЫ] [ГРУППА.mrg]\n\n"
                 "  ГРУППА.mrg        добавить этот файл группы в список групп и выбрать его\n"
                 "  --preview ОБРАЗ   только показать и прослушать, что файл образа заставит\n"
                 "                    информатор показать и сказать (окно просмотра), без главного окна\n"
                 "  --simulate N      работать с N имитированными программаторами (в каждом пустой ЛМК\n"
                 "                    на 2 МБ) вместо USB-программаторов этого компьютера\n"
                 "  --help            эта справка\n"
                 "  --version         версия программы\n\n"
                 "Настройки хранятся в файлах организации \"Informer Timora\" (QSettings);\n"
                 "KORVIS_CONFIG_HOME=ПАПКА хранит их в ПАПКЕ. KORVIS_SIM=ПАПКА работает с\n"
                 "имитированными программаторами, которые обслуживает `lmk sim --dir ПАПКА`.\n",
                 KORVIS_VERSION);
}

struct Options {
    std::string group;
    std::string preview;
    int simulate = 0;
};

// 0 to go on, otherwise the exit status + 1.
int ParseArguments(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            PrintHelp(stdout);
            return 1;
        }
        if (!std::strcmp(a, "--version")) {
            std::printf("korvis %s\n", KORVIS_VERSION);
            return 1;
        }
        if (!std::strcmp(a, "--simulate")) {
            char* end = nullptr;
            const long n = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : -1;
            if (n < 1 || n > 16 || !end || *end) {
                std::fprintf(stderr, "korvis: --simulate требует число программаторов от 1 до 16\n");
                return 3;
            }
            o.simulate = static_cast<int>(n);
            ++i;
            continue;
        }
        if (!std::strcmp(a, "--preview")) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "korvis: --preview требует файл образа\n");
                return 3;
            }
            o.preview = argv[++i];
            continue;
        }
        if (a[0] == '-' && std::strcmp(a, "-") != 0) {
            // Qt's own options (-platform, -style...) are left to QApplication.
            if (!std::strcmp(a, "-platform") || !std::strcmp(a, "-style") || !std::strcmp(a, "-display")) ++i;
            continue;
        }
        if (!o.group.empty()) {
            std::fprintf(stderr, "korvis: можно указать не больше одного файла группы (см. korvis --help)\n");
            return 3;
        }
        o.group = a;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int r = ParseArguments(argc, argv, options)) return r - 1;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvis"));
    // No display name: Qt would append it to every window's caption, and the captions are the
    // program's own.
    QApplication::setApplicationVersion(QStringLiteral(KORVIS_VERSION));
    InstallQtTranslations(app);

    if (!options.preview.empty()) {
        std::vector<uint8_t> image;
        std::string error;
        if (!LoadImageFile(options.preview, image, error)) {
            std::fprintf(stderr, "korvis: %s\n", error.c_str());
            return 1;
        }
        PreviewForm window(std::move(image), QString::fromLocal8Bit(options.preview.c_str()));
        window.show();
        return QApplication::exec();
    }

    QtMesPresenter presenter;
    SetMesPresenter(&presenter);
    int status = 1;
    try {
        std::unique_ptr<DeviceSource> source;
        if (options.simulate > 0) {
            auto simulator = std::make_unique<sim::Simulator>();
            for (int i = 0; i < options.simulate; ++i)
                if (sim::SimProgrammer* p = simulator->add()) p->insert(44);
            source = std::move(simulator);
        } else {
            source = MakeProgrammerSource();
        }
        TProgF::Environment env;
        env.source = source.get();
        env.openPort = PosixSerialPortFactory();
        {
            TProgF window(env);
            if (!options.group.empty()) {
                const QFileInfo group(QString::fromLocal8Bit(options.group.c_str()));
                if (group.isFile())
                    window.AddGroup(QDir::cleanPath(group.absoluteFilePath()));
                else
                    ShowMes(MesCode::NoGroup, MesArg::Text(options.group));
            }
            window.show();
            status = QApplication::exec();
        }
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QString::fromUtf8(kTitle), QString::fromLocal8Bit(e.what()));
        status = 1;
    }
    SetMesPresenter(nullptr);
    return status;
}
