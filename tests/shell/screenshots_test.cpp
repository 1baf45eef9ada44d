// The window in the states an operator sees most: writing into two cartridges at once, the about
// window, a message dialog. Each state is checked; with KORVIS_SCREENSHOT_DIR set the window is
// also saved there as a PNG (scripts/screenshots.sh runs this under Xvfb for the documentation).
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QScopeGuard>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "platform/posix_serial_port.h"
#include "settings/settings.h"
#include "shell/about_window.h"
#include "shell/board_view.h"
#include "shell/device_panel.h"
#include "shell/message_dialog.h"
#include "shell/preview_window.h"
#include "shell/main_window.h"
#include "sim/simulator.h"
#include "support/demo_group.h"
#include "support/temp_dir.h"
#include "window_controls.h"

namespace {

using namespace korvis::messages;
using namespace korvis::platform;
using namespace korvis::shell;
using namespace korvis::station;

// Saves `w` as <dir>/<name>.png: through ImageMagick's import on a real X display (frames and
// fonts as the server draws them), otherwise from the widget's own painting.
void Shoot(QWidget* w, const char* name) {
    const QString dir = qEnvironmentVariable("KORVIS_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    QApplication::processEvents();
    QTest::qWait(200);
    const QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !import.isEmpty()) {
        const int rc = QProcess::execute(
            import, {QStringLiteral("-window"), QString::number(w->window()->winId()), QStringLiteral("-depth"),
                     QStringLiteral("8"), file});
        if (rc == 0) return;
    }
    QVERIFY(w->window()->grab().save(file));
}

}  // namespace

class ScreenshotsTest : public QObject {
    Q_OBJECT
    TempDir home_;
    korvis::sim::Simulator sim_;
    std::unique_ptr<TProgF> win_;

private slots:
    void initTestCase() {
        qputenv("KORVIS_CONFIG_HOME", QByteArray::fromStdString(home_.str()));
        // The record of written cartridges goes into the test's folder, not the user's.
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home_.path() / "share").string()));
        korvis::sim::SimProgrammerConfig slow;
        slow.pageWriteTime = std::chrono::milliseconds(15);  // long enough to see the write go on
        for (int i = 0; i < 2; ++i) {
            korvis::sim::SimProgrammer* p = sim_.add(slow);
            QVERIFY(p);
            p->insert(44);
        }
        TProgF::Environment env;
        env.source = &sim_;
        env.openPort = PosixSerialPortFactory();
        env.firmwareFolders = {home_.str()};
        win_ = std::make_unique<TProgF>(env);
        win_->resize(1000, win_->height());
        win_->show();
        QVERIFY(QTest::qWaitForWindowExposed(win_.get()));
    }
    void cleanupTestCase() {
        if (!win_) return;
        win_->aStopExecute();
        win_->close();  // goes through once the workers have ended
        QTRY_VERIFY(!win_->isVisible());
        win_.reset();
    }

    void writingIntoTwoCartridges() {
        namespace fs = std::filesystem;
        CopyDemoGroup(home_.path() / "demo");
        TProgF& w = *win_;
        const WindowControls c(w);
        QTRY_COMPARE(w.Devices().UsbCprCount(), 2);
        QVERIFY(w.AddGroup(QString::fromStdString((home_.path() / "demo/demo.mrg").string())));
        w.aPutInfoMrExecute();  // builds first, then writes
        QTRY_VERIFY_WITH_TIMEOUT(w.Shared().WriteOn, 60000);
        const QString writing = QStringLiteral("Выполняется запись в ЛМК");
        QTRY_VERIFY_WITH_TIMEOUT(w.Panel(0)->Shown().state == writing && w.Panel(1)->Shown().state == writing &&
                                     w.Panel(0)->Shown().barValue > 0 && w.Panel(1)->Shown().barValue > 0,
                                 30000);
        QVERIFY(c.labFill->text().startsWith(QStringLiteral("Необходимо: ")));
        QVERIFY(w.Panel(0)->Shown().progress.contains(QStringLiteral(" сек)")));
        Shoot(&w, "main-window-writing");
        QTRY_VERIFY_WITH_TIMEOUT(w.Panel(0)->Shown().state == QStringLiteral("Выполнено, ждем смены ЛМК") &&
                                     w.Panel(1)->Shown().state == QStringLiteral("Выполнено, ждем смены ЛМК"),
                                 60000);
        Shoot(&w, "main-window-written");
    }

    void aboutWindowKeepsTheTimeOfItsFirstOpening() {
        QString first;
        for (int i = 0; i < 2; ++i) {
            if (i == 1) QTest::qWait(1100);  // a minute may turn; the line must not follow it
            QTimer::singleShot(300, [&, i] {
                TAboutF* about = win_->AboutWindow();
                if (!about) return;
                const auto close = qScopeGuard([about] { Child<QPushButton>(*about, "bbExit")->click(); });
                QVERIFY(about->isVisible());
                const QString text = Child<QPlainTextEdit>(*about, "Memo1")->toPlainText();
                QVERIFY(text.contains(QStringLiteral("УСПЕШНОЙ ВАМ РАБОТЫ!!")));
                QVERIFY(text.contains(QStringLiteral("Сейчас: ")));
                if (i == 0) {
                    first = text;
                    Shoot(about, "about-window");
                } else {
                    QCOMPARE(text, first);
                }
            });
            win_->aAboutExecute();
        }
        QVERIFY(!first.isEmpty());
    }

    void previewWindow() {
        // The group built for the write above, opened from the group list's pop-up menu.
        TProgF& w = *win_;
        const WindowControls c(w);
        QVERIFY(w.Shared().GroupBuilt);
        QVERIFY(c.aPreview->isEnabled());
        c.aPreview->trigger();
        PreviewForm* preview = w.findChild<PreviewForm*>();
        QVERIFY(preview);
        QVERIFY(QTest::qWaitForWindowExposed(preview));
        const PreviewControls pc(*preview);
        QVERIFY(preview->selectEvent(1, 2, 1));
        QVERIFY(pc.board->lines().size() > 5);
        preview->setAudioOutput(QAudioDevice());
        pc.btPlay->click();
        QTRY_VERIFY_WITH_TIMEOUT(pc.labState->text().startsWith(QStringLiteral("Нет устройства")), 10000);
        Shoot(preview, "preview-window");
        preview->close();
    }

    void messageDialog() {
        QtMesPresenter presenter;
        MesPresenter* before = SetMesPresenter(&presenter);
        bool seen = false;
        QTimer::singleShot(300, [&] {
            TMes* dlg = presenter.Dialog();
            if (!dlg) return;
            const auto close = qScopeGuard([dlg] { Child<QPushButton>(*dlg, "B2")->click(); });
            QVERIFY(dlg->isVisible());
            QCOMPARE(Child<QLabel>(*dlg, "MesL1")->text(), QStringLiteral("Очистить протокол движения в информаторе?"));
            seen = true;
            Shoot(dlg, "message-dialog");
        });
        QCOMPARE(ShowMes(1045), 3);
        SetMesPresenter(before);
        QVERIFY(seen);
    }

    // Sixteen programmers on a 1280x800 screen after a while of work: each has written a
    // cartridge or given one up, and half of them write the next one.
    void sixteenProgrammersWriting() {
        namespace fs = std::filesystem;
        const fs::path demo = home_.path() / "demo16";
        CopyDemoGroup(demo);
        korvis::sim::Simulator sim;
        std::vector<korvis::sim::SimProgrammer*> programmers;
        for (int i = 0; i < 16; ++i) {
            korvis::sim::SimProgrammer* p = sim.add();
            QVERIFY(p);
            p->insert(44);
            programmers.push_back(p);
        }
        // Two cartridges whose page is always refused: given up after their attempts.
        const std::set<int> refused = {5, 12};
        for (int i : refused) programmers[static_cast<size_t>(i)]->inject({korvis::sim::Fault::Type::RefusePage, -1, 0, -1, {}, 40});
        TProgF::Environment env;
        env.source = &sim;
        env.openPort = PosixSerialPortFactory();
        env.firmwareFolders = {home_.str()};
        TProgF w(env);
        w.resize(1000, w.height());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE_WITH_TIMEOUT(w.Devices().UsbCprCount(), 16, 20000);
        QVERIFY(w.frameGeometry().height() <= w.screen()->availableGeometry().height());
        QVERIFY(w.AddGroup(QString::fromStdString((demo / "demo.mrg").string())));
        w.aPutInfoMrExecute();
        const auto everyOneDone = [&] {
            for (int n = 0; n < 16; ++n) {
                const Station::Counts c = w.station().SlotCounts(n);
                if (c.written + c.failed == 0) return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(everyOneDone(), 180000);
        QCOMPARE(w.station().Totals().written, 14);
        QCOMPARE(w.station().Totals().failed, 2);
        // The next cartridges go in; slower page writes keep them in progress for the picture.
        std::vector<int> again;
        for (int i = 0; i < 16; i += 2)
            if (!refused.count(i)) again.push_back(i);
        for (int i : again) {
            korvis::sim::SimProgrammer* p = programmers[static_cast<size_t>(i)];
            p->inject({korvis::sim::Fault::Type::SlowReply, 0x13, 0, -1, std::chrono::milliseconds(5)});
            p->remove();
            p->insert(44);
        }
        const QString writing = QStringLiteral("Выполняется запись в ЛМК");
        const auto slotOf = [&](int i) {
            for (int n = 0; n < 16; ++n)
                if (w.Devices().slot(n) &&
                    w.Devices().slot(n)->Snapshot().PortName == programmers[static_cast<size_t>(i)]->port())
                    return n;
            return -1;
        };
        const auto allWriting = [&] {
            return std::all_of(again.begin(), again.end(), [&](int i) {
                const int n = slotOf(i);
                return n >= 0 && w.Panel(n)->Shown().state == writing && w.Panel(n)->Shown().barValue > 0;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(allWriting(), 30000);
        // A little way on, so that the bars show it (a write of the demo takes some ten seconds).
        QTest::qWait(1500);
        QVERIFY(allWriting());
        QCOMPARE(w.Panel(slotOf(0))->Shown().counts, QStringLiteral("зап. 1 / ош. 0"));
        QCOMPARE(w.Panel(slotOf(5))->Shown().counts, QStringLiteral("зап. 0 / ош. 1"));
        Shoot(&w, "main-window-sixteen");
        w.aStopExecute();
        w.close();
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 30000);
    }
};

QTEST_MAIN(ScreenshotsTest)
#include "screenshots_test.moc"
