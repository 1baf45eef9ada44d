// One korvis window per operator: the window runs here, in the test, with simulated programmers;
// the second start is the built korvis, started as the file manager would start it.
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <memory>
#include <vector>

#include "messages/mes_code.h"
#include "platform/posix_serial_port.h"
#include "settings/settings.h"
#include "shell/group_handoff.h"
#include "shell/main_window.h"
#include "sim/simulator.h"
#include "support/recording_presenter.h"
#include "support/temp_dir.h"
#include "find_child.h"

namespace {

using korvis::shell::GroupHandoff;
using korvis::shell::Handoff;
using korvis::shell::HandoffServerName;
using korvis::shell::TProgF;

struct Run {
    int status = -1;  // -1: still running at the bound, or crashed
    QString err;
};

// The built korvis with `args`, started in `folder`; the test's own event loop runs meanwhile, as
// the running window's would.
Run SecondStart(const QStringList& args, const QString& folder) {
    QProcess p;
    p.setWorkingDirectory(folder);
    QSignalSpy finished(&p, &QProcess::finished);
    p.start(QStringLiteral(KORVIS_PROGRAM), args);
    Run r;
    if (!finished.wait(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// What a korvis that crashed leaves behind: a socket file that nobody listens on.
bool LeaveDeadSocket(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    if (name.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
    std::copy(name.begin(), name.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// The window of the first start, as korvis makes it: listening first, then the window taking what
// it is handed.
struct RunningWindow {
    RecordingPresenter mes;
    GroupHandoff handoff{HandoffServerName()};
    korvis::sim::Simulator sim;
    std::unique_ptr<TProgF> window;
    Handoff claimed;

    // `open`: the window comes at once; otherwise with Open(), as a slow start's would.
    explicit RunningWindow(bool open = true) : claimed(handoff.Claim(QString())) {
        if (open) Open();
    }
    void Open() {
        TProgF::Environment env;
        env.source = &sim;
        env.openPort = korvis::platform::PosixSerialPortFactory();
        window = std::make_unique<TProgF>(env);
        QObject::connect(&handoff, &GroupHandoff::groupHanded, window.get(), &TProgF::TakeHandedGroup);
        window->show();
    }

    const QListWidget& List() const { return *Child<QListWidget>(*window, "lbListGL"); }
    QStringList Listed() const {
        QStringList lines;
        for (int i = 0; i < List().count(); ++i) lines << List().item(i)->text();
        return lines;
    }
    bool LastSelected() const {
        const QListWidget& list = List();
        return list.count() > 0 && list.currentRow() == list.count() - 1 && list.currentItem()->isSelected();
    }
};

}  // namespace

class GroupHandoffTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // A settings folder of its own for every case, and with it a name of its own; a desktop
        // session of its own too, so that Qt has nothing to say about a missing one.
        home_ = std::make_unique<TempDir>();
        qputenv("KORVIS_CONFIG_HOME", QByteArray::fromStdString(home_->str()));
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(home_->str()));
        korvis::settings::InfoConfig = korvis::settings::TInfoConfig{};
    }
    void cleanup() { home_.reset(); }

    void secondStartGoesToTheWindow_data() {
        QTest::addColumn<QString>("given");      // the second start's argument, relative to home
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("crashedBefore");  // a korvis crashed before the window started
        QTest::addColumn<bool>("dialogUp");       // the window shows a modal dialog meanwhile
        QTest::newRow("group") << "routes/a.mrg" << true << false << false;
        QTest::newRow("no group: the window only comes forward") << "" << false << false << false;
        QTest::newRow("missing file") << "routes/none.mrg" << false << false << false;
        QTest::newRow("after a crash") << "routes/a.mrg" << true << true << false;
        QTest::newRow("under a modal dialog") << "routes/a.mrg" << true << false << true;
    }
    void secondStartGoesToTheWindow() {
        QFETCH(QString, given);
        QFETCH(bool, exists);
        QFETCH(bool, crashedBefore);
        QFETCH(bool, dialogUp);
        const QString name = HandoffServerName();
        if (crashedBefore) QVERIFY(LeaveDeadSocket(name));
        if (exists) home_->write(given.toStdString(), "x");
        const QString full = given.isEmpty() ? QString() : QDir(QString::fromStdString(home_->str())).filePath(given);

        RunningWindow running;
        QCOMPARE(running.claimed, Handoff::First);
        running.window->showMinimized();  // the operator has put it aside
        QDialog dialog(running.window.get());
        if (dialogUp) dialog.open();

        // The second start runs in the home folder and names the group relative to it.
        const Run second =
            SecondStart(given.isEmpty() ? QStringList{} : QStringList{given}, QString::fromStdString(home_->str()));
        QCOMPARE(second.status, 0);
        QCOMPARE(second.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(second.err.contains(full), qPrintable(second.err));

        if (dialogUp) {
            QCOMPARE(running.Listed(), QStringList{});  // not beneath the dialog
            dialog.accept();
        }
        // A missing file gets the message it would get on the window's own command line.
        const bool missing = !exists && !full.isEmpty();
        QTRY_COMPARE(running.Listed(), exists ? QStringList{full} : QStringList{});
        QTRY_COMPARE(running.mes.Codes(), missing ? std::vector<int32_t>{korvis::messages::MesNumber(
                                                        korvis::messages::MesCode::NoGroup)}
                                                  : std::vector<int32_t>{});
        if (exists) QVERIFY(running.LastSelected());
        if (missing) QVERIFY(QString::fromStdString(running.mes.Texts().front()).contains(full));
        QVERIFY(!running.window->isMinimized());
    }

    // A second start while the window is still being made (a double click repeated): the group
    // waits for the window.
    void requestBeforeTheWindowIsThere() {
        const QString group = QString::fromStdString(home_->write("a.mrg", "x"));
        RunningWindow running(false);
        QCOMPARE(running.claimed, Handoff::First);
        QCOMPARE(SecondStart({QStringLiteral("a.mrg")}, QString::fromStdString(home_->str())).status, 0);
        running.Open();
        QTRY_COMPARE(running.Listed(), QStringList{group});
        QVERIFY(running.LastSelected());
    }

    // A window that takes no request (its thread stuck, the process stopped): the second start
    // gives up within its bound, with status 1, and opens nothing.
    void windowThatDoesNotAnswer() {
        GroupHandoff handoff(HandoffServerName());
        QCOMPARE(handoff.Claim(QString()), Handoff::First);
        QProcess p;
        p.start(QStringLiteral(KORVIS_PROGRAM), {QStringLiteral("a.mrg")});
        // Blocking here keeps this process's event loop, and so the listener, from running.
        QVERIFY(p.waitForFinished(GroupHandoff::kAnswerMs + 15000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.startsWith(QStringLiteral("korvis: ")) && err.count(QLatin1Char('\n')) == 1, qPrintable(err));
    }

private:
    std::unique_ptr<TempDir> home_;
};

QTEST_MAIN(GroupHandoffTest)
#include "group_handoff_test.moc"
