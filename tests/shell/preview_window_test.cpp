// The preview window on the demo image: the tree of routes, stops and events, the boards' texts
// of the selected event, playing without a sound output (it says so and does not wait), a damaged
// image, and the main window's pop-up menu entry that opens it once the group is built.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "image/cartridge_image.h"
#include "image/group_build_image.h"
#include "platform/posix_serial_port.h"
#include "preview/board_lines.h"
#include "settings/settings.h"
#include "shell/board_view.h"
#include "shell/preview_window.h"
#include "shell/main_window.h"
#include "sim/simulator.h"
#include "support/demo_group.h"
#include "support/recording_presenter.h"
#include "support/temp_dir.h"
#include "window_controls.h"

namespace fs = std::filesystem;

namespace {

using namespace korvis::image;
using namespace korvis::platform;
using namespace korvis::preview;
using namespace korvis::settings;
using namespace korvis::shell;

// Copies the demo group into a "demo" folder under dir and hands back CopyDemoGroup's result,
// which is both built here and added as a group in the main window test.
std::string CopyDemo(const TempDir& dir) {
    return CopyDemoGroup(dir.path() / "demo");
}

// Builds the demo group into a fresh CartridgeImage. It returns an empty vector if the build
// fails, which initTestCase turns into a failure.
std::vector<uint8_t> DemoImage(const TempDir& dir) {
    RecordingPresenter mes;
    auto image = std::make_unique<CartridgeImage>();
    TGroupBuildImage builder(*image);
    if (!builder.Build(CopyDemo(dir)).ok()) return {};
    // Only the first ImageLength() bytes are kept, not the whole ImageBuffer, so the form sees an
    // image of its real size.
    return {image->ImageBuffer.begin(), image->ImageBuffer.begin() + image->ImageLength()};
}

// Joins type and text as "type: text" per line, so a QCOMPARE of two lists checks both and prints
// readable differences.
QStringList Texts(const std::vector<BoardLine>& lines) {
    QStringList out;
    for (const BoardLine& l : lines) out << QString::fromStdString(l.typeName + ": " + l.text);
    return out;
}

}  // namespace

// image_ is built once, and each test hands it to its own PreviewForm. dir_ keeps the demo copy
// for the whole run.
class PreviewFormTest : public QObject {
    Q_OBJECT
    TempDir dir_;
    std::vector<uint8_t> image_;

private slots:
    void initTestCase() {
        image_ = DemoImage(dir_);
        QVERIFY(!image_.empty());
    }

    // selectEvent counts from 1, with route, stop and event in that order. For example, (1, 2, 1)
    // is routes[0], stops[1], events[0], the stop whose tree text is "2. Рынок".
    void selectingAnEventShowsItsTexts() {
        PreviewForm w(image_, QStringLiteral("demo"));
        const PreviewControls pc(w);
        QVERIFY(w.isReady());
        QCOMPARE(pc.tvImage->topLevelItemCount(), 2);
        QCOMPARE(pc.tvImage->topLevelItem(0)->childCount(), 6);
        QCOMPARE(pc.tvImage->topLevelItem(0)->child(1)->text(0), QStringLiteral("2. Рынок"));
        QVERIFY(w.selectEvent(1, 2, 1));
        ImagePreview p;
        std::string error;
        QVERIFY(OpenImagePreview(image_, p, error));
        // A stop's events are indices into its route's event list in the image, not the events
        // themselves.
        const InspectedEvent& ev = p.image.routes[0].events[p.routes[0].stops[1].events[0]];
        QCOMPARE(Texts(pc.board->lines()), Texts(EventBoardLines(ev)));
        QVERIFY(pc.board->lines().size() > 5);
        QVERIFY(pc.labScript->text().contains(QStringLiteral("голос #")));
        // Another event shows its own texts; a stop shows its first event's.
        QVERIFY(w.selectEvent(1, 2, 2));
        QCOMPARE(Texts(pc.board->lines()), Texts(EventBoardLines(p.image.routes[0].events[p.routes[0].stops[1].events[1]])));
        // Choosing a stop item rather than an event must show the same lines as its first event,
        // ev.
        pc.tvImage->setCurrentItem(pc.tvImage->topLevelItem(0)->child(1));
        QCOMPARE(Texts(pc.board->lines()), Texts(EventBoardLines(ev)));
        // Route 1 has 6 stops, so stop 7 is out of range and the call returns false.
        QVERIFY(!w.selectEvent(1, 7, 1));
    }

    void playingWithoutASoundOutputSaysSo() {
        PreviewForm w(image_, QStringLiteral("demo"));
        const PreviewControls pc(w);
        w.setAudioOutput(QAudioDevice());
        QVERIFY(w.selectEvent(1, 2, 2));
        for (QPushButton* b : {pc.btPlay, pc.btPlayRoute}) {
            // Cleared before each click, so the wait sees the text this button set and not the
            // previous button's.
            pc.labState->clear();
            b->click();
            QTRY_VERIFY_WITH_TIMEOUT(pc.labState->text().startsWith(QStringLiteral("Нет устройства вывода звука")), 10000);
        }
    }

    void playingThroughTheSystemOutputDoesNotWait() {
        // Whatever this machine has (often no sound server at all), the window answers at once and
        // says what became of it.
        PreviewForm w(image_, QStringLiteral("demo"));
        const PreviewControls pc(w);
        QVERIFY(w.selectEvent(1, 1, 1));
        pc.btPlay->click();
        // Any outcome passes: the state only has to move past the preparing text and not be empty.
        QTRY_VERIFY_WITH_TIMEOUT(pc.labState->text() != QStringLiteral("Подготовка озвучки..."), 10000);
        QVERIFY(!pc.labState->text().isEmpty());
        pc.btStop->click();
        // No QTRY here: Stop must set its text at once.
        QCOMPARE(pc.labState->text(), QStringLiteral("Остановлено"));
    }

    void closingWhileRenderingIsSafe() {
        auto* w = new PreviewForm(image_, QStringLiteral("demo"));
        const PreviewControls pc(*w);
        // The top item is a route, so btPlayRoute starts rendering a whole route, which is still
        // going when the form is deleted.
        pc.tvImage->setCurrentItem(pc.tvImage->topLevelItem(0));
        pc.btPlayRoute->click();
        delete w;  // waits for its rendering; nothing reaches the deleted window
        // Lets queued events run, so anything posted to the deleted form would show up now.
        QTest::qWait(100);
    }

    void aDamagedImageSaysWhy() {
        // A short prefix of the demo image; the form must refuse it, leaving the tree empty and
        // Play disabled.
        std::vector<uint8_t> cut(image_.begin(), image_.begin() + 0x2004);
        PreviewForm w(cut, QStringLiteral("cut"));
        const PreviewControls pc(w);
        QVERIFY(!w.isReady());
        QVERIFY(pc.labState->text().startsWith(QStringLiteral("Образ не показать: ")));
        QCOMPARE(pc.tvImage->topLevelItemCount(), 0);
        QVERIFY(!pc.btPlay->isEnabled());
    }

    void mainWindowOpensItOnceTheGroupIsBuilt() {
        RecordingPresenter mes;
        TempDir home;
        // Points the settings at an empty temporary home and resets the global config, so nothing
        // from the user or an earlier test leaks in.
        qputenv("KORVIS_CONFIG_HOME", QByteArray::fromStdString(home.str()));
        InfoConfig = TInfoConfig{};
        korvis::sim::Simulator sim;
        TProgF::Environment env;
        env.source = &sim;
        env.openPort = PosixSerialPortFactory();
        env.firmwareFolders = {home.str()};
        TProgF w(env);
        const WindowControls c(w);
        QVERIFY(c.pmListGL->actions().contains(c.aPreview));
        QVERIFY(w.AddGroup(QString::fromStdString(CopyDemo(home))));
        QVERIFY(!c.aPreview->isEnabled());
        w.aBuildExecute();
        QVERIFY(!c.aPreview->isEnabled());  // not while the build runs
        // A build can take long, hence the 60-second wait.
        QTRY_VERIFY_WITH_TIMEOUT(!w.Building(), 60000);
        QVERIFY(w.Shared().GroupBuilt);
        QVERIFY(c.aPreview->isEnabled());
        c.aPreview->trigger();
        PreviewForm* preview = w.findChild<PreviewForm*>();
        QVERIFY(preview);
        QVERIFY(preview->isVisible());
        QVERIFY(preview->isReady());
        QCOMPARE(PreviewControls(*preview).tvImage->topLevelItemCount(), 2);
        // Its own copy: a later build does not change what it shows.
        c.ckFillTab->click();
        // Toggling the option disables the entry again, while the open preview keeps showing its
        // own copy.
        QVERIFY(!c.aPreview->isEnabled());
        preview->close();
        // The form may go away only once the event loop runs, so the test waits for it.
        QTRY_VERIFY(!w.findChild<PreviewForm*>());
    }
};

// Runs the private slots in declaration order, initTestCase first, so image_ is ready before any
// other test.
QTEST_MAIN(PreviewFormTest)
#include "preview_window_test.moc"
