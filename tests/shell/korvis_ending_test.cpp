// korvis asked to end by the system (a logout's SIGTERM, a closed terminal's SIGHUP, Ctrl-C):
// the built korvis runs as a program of its own, with its settings, its day's record and its
// simulated programmers in a folder of the test, and ends as the operator's Exit would.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QtTest>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/worker_stop_wait.h"
#include "devices/commands.h"
#include "image/cartridge_image.h"
#include "image/group_build_image.h"
#include "sim/simulator.h"
#include "support/demo_group.h"
#include "support/recording_presenter.h"
#include "support/temp_dir.h"

namespace {

namespace cmd = korvis::devices::cmd;
using korvis::app::kWorkerStopWait;
using korvis::sim::LogEntry;

QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// korvis in a folder of its own, its programmers simulated here, worked by the stand-in operator
// (tests/shell/operator) who presses what `presses` names.
struct Korvis {
    TempDir dir;
    korvis::sim::Simulator sim{(dir / "sim").string()};
    QProcess process;

    void start(const QStringList& args, const QString& presses = {}) {
        std::filesystem::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KORVIS_CONFIG_HOME"), Q(dir / "config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), Q(dir / "data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Q(dir / "run"));
        env.insert(QStringLiteral("KORVIS_SIM"), QString::fromStdString(sim.folder()));
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(KORVIS_TEST_PLUGINS));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("korvisoperator"));
        env.insert(QStringLiteral("KORVIS_TEST_PRESS"), presses);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KORVIS_PROGRAM), args);
    }
    // The operator has said `line` (false when korvis ended first or said nothing for a minute).
    bool said(const QByteArray& line) {
        QByteArray out;
        while (!out.split('\n').contains(line)) {
            if (!process.waitForReadyRead(60000)) return false;
            out += process.readAllStandardOutput();
        }
        return true;
    }
    // Every signal in `endings` goes to korvis; true when it then ended by itself within the time
    // its workers are given (and a little for the rest of its ending).
    bool endsOn(const std::vector<int>& endings) {
        for (int s : endings) ::kill(static_cast<pid_t>(process.processId()), s);
        const auto bound = kWorkerStopWait + std::chrono::seconds(15);
        return process.waitForFinished(static_cast<int>(std::chrono::milliseconds(bound).count()));
    }
    int status() const { return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1; }
    ~Korvis() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

size_t CountOf(const std::vector<LogEntry>& log, int command) {
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [command](const LogEntry& e) { return e.command == command; }));
}

// The commands that open and close write sessions, in their order.
QList<int> SessionCommands(const std::vector<LogEntry>& log) {
    QList<int> out;
    for (const LogEntry& e : log)
        if (e.command == cmd::kWriteBegin || e.command == cmd::kWriteDone || e.command == cmd::kWriteFailed)
            out << e.command;
    return out;
}

// The rows of the day's record (its header left out).
QStringList RecordRows(const std::filesystem::path& dataHome) {
    QStringList rows;
    const QDir folder(Q(dataHome / "korvis"));
    for (const QString& name : folder.entryList({QStringLiteral("cartridges-*.csv")}, QDir::Files)) {
        QFile f(folder.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) continue;
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!lines.isEmpty()) lines.removeFirst();
        rows += lines;
    }
    return rows;
}

// The group the settings keep, from whichever settings file korvis wrote.
QString SavedGroup(const std::filesystem::path& configHome) {
    for (const char* scope : {"user", "system"}) {
        const QString file = Q(configHome / scope / "Informer Timora.ini");
        if (QFile::exists(file)) return QSettings(file, QSettings::IniFormat).value(QStringLiteral("GrpName")).toString();
    }
    return {};
}

enum class What { Window, BrokenGroup, Preview };

}  // namespace

Q_DECLARE_METATYPE(What)

class KorvisEndingTest : public QObject {
    Q_OBJECT

private slots:
    // A cartridge in the middle of its write: the window ends as on Exit. The write session is
    // ended, the cartridge recorded as stopped, the group kept in the settings; a second signal
    // during the ending changes none of it.
    void signalWhileWriting_data() {
        QTest::addColumn<std::vector<int>>("endings");
        QTest::newRow("SIGTERM") << std::vector<int>{SIGTERM};
        QTest::newRow("SIGTERM twice") << std::vector<int>{SIGTERM, SIGTERM};
        QTest::newRow("SIGHUP") << std::vector<int>{SIGHUP};
    }
    void signalWhileWriting() {
        QFETCH(std::vector<int>, endings);
        Korvis k;
        // Pages slow enough that the signal surely finds the cartridge in the middle of its write.
        korvis::sim::SimProgrammerConfig slow;
        slow.pageWriteTime = std::chrono::milliseconds(20);
        korvis::sim::SimProgrammer* programmer = k.sim.add(slow);
        QVERIFY(programmer);
        programmer->insert(44);
        const QString group = QString::fromStdString(CopyDemoGroup(k.dir / "demo"));
        k.start({group}, QStringLiteral("aBuild,aPutInfoMr"));
        QVERIFY2(k.said("pressed aPutInfoMr"), qPrintable(k.process.readAllStandardError()));
        // Pages are going into the cartridge (the build comes first).
        QVERIFY(programmer->waitLog([](const std::vector<LogEntry>& log) { return CountOf(log, cmd::kWritePage) >= 3; },
                                    std::chrono::seconds(120)));

        QVERIFY(k.endsOn(endings));
        QCOMPARE(k.status(), 0);
        const std::vector<LogEntry> log = programmer->log();
        // One session, begun and ended without completion; nothing is written after its end.
        QCOMPARE(SessionCommands(log), (QList<int>{cmd::kWriteBegin, cmd::kWriteFailed}));
        const auto end = std::find_if(log.begin(), log.end(), [](const LogEntry& e) { return e.command == cmd::kWriteFailed; });
        QVERIFY(std::none_of(end, log.end(), [](const LogEntry& e) { return e.command == cmd::kWritePage; }));
        QCOMPARE(programmer->violations(), 0);

        const QStringList rows = RecordRows(k.dir / "data");
        QCOMPARE(rows.size(), 1);
        const QStringList columns = rows[0].split(QLatin1Char(','));
        QCOMPARE(columns.size(), 7);
        QCOMPARE(columns[1], QString::fromStdString(programmer->port()));
        QCOMPARE(columns[5], QStringLiteral("stopped"));
        QCOMPARE(SavedGroup(k.dir / "config"), QDir::cleanPath(group));
    }

    // Nothing in the middle of a write: the window, or the preview window, simply ends; a dialog
    // waiting for the operator does not hold it up.
    void signalWhileIdle_data() {
        QTest::addColumn<What>("what");
        QTest::addColumn<QString>("presses");
        QTest::addColumn<QByteArray>("ready");
        QTest::addColumn<int>("signal");
        QTest::newRow("window, Ctrl-C") << What::Window << QString() << QByteArray("shown") << SIGINT;
        QTest::newRow("window, SIGTERM") << What::Window << QString() << QByteArray("shown") << SIGTERM;
        QTest::newRow("window with its group dialog open, SIGTERM")
            << What::Window << QStringLiteral("aAddGrp") << QByteArray("dialog") << SIGTERM;
        // The build waits for the answer to its message: without one the workers never end.
        QTest::newRow("build waiting for its message's answer, SIGTERM")
            << What::BrokenGroup << QStringLiteral("aBuild") << QByteArray("dialog") << SIGTERM;
        QTest::newRow("preview, SIGTERM") << What::Preview << QString() << QByteArray("shown") << SIGTERM;
        QTest::newRow("preview, SIGHUP") << What::Preview << QString() << QByteArray("shown") << SIGHUP;
    }
    void signalWhileIdle() {
        QFETCH(What, what);
        QFETCH(QString, presses);
        QFETCH(QByteArray, ready);
        QFETCH(int, signal);
        Korvis k;
        QStringList args;
        if (what == What::Preview) {
            RecordingPresenter mes;
            auto image = std::make_unique<korvis::image::CartridgeImage>();
            korvis::image::TGroupBuildImage builder(*image);
            QVERIFY(builder.Build(CopyDemoGroup(k.dir / "demo")).ok());
            const auto* bytes = reinterpret_cast<const char*>(image->ImageBuffer.data());
            args << QStringLiteral("--preview")
                 << QString::fromStdString(k.dir.write("demo.bin", {bytes, static_cast<size_t>(image->ImageLength())}));
        } else {
            korvis::sim::SimProgrammer* programmer = k.sim.add();
            QVERIFY(programmer);
            programmer->insert(44);
        }
        if (what == What::BrokenGroup) {
            const std::string group = CopyDemoGroup(k.dir / "demo");
            std::filesystem::remove(k.dir / "demo" / "routes" / "r12.lin");
            args << QString::fromStdString(group);
        }
        k.start(args, presses);
        QVERIFY2(k.said(ready), qPrintable(k.process.readAllStandardError()));
        QVERIFY(k.endsOn({signal}));
        QCOMPARE(k.status(), 0);
        // Nothing of korvis's own on stderr (Qt's platform plugin may say things of its own).
        const QByteArray err = k.process.readAllStandardError();
        QVERIFY2(!err.contains("korvis:"), err.constData());
    }
};

QTEST_GUILESS_MAIN(KorvisEndingTest)
#include "korvis_ending_test.moc"
