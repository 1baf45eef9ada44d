// The main window driven as the operator drives it, with simulated programmers behind it: which
// actions it allows, the group list, the options, the build's texts, the device panels, closing,
// and a whole write of the demo group into two cartridges.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QToolBar>
#include <QtTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/version.h"
#include "devices/report_sink.h"
#include "devices/usb_cpr.h"
#include "image/group_build_image.h"
#include "platform/posix_serial_port.h"
#include "settings/qt_settings_store.h"
#include "settings/settings.h"
#include "shell/device_panel.h"
#include "shell/elided_label.h"
#include "shell/main_window.h"
#include "sim/simulator.h"
#include "support/demo_group.h"
#include "support/recording_presenter.h"
#include "support/temp_dir.h"
#include "window_controls.h"

namespace {

using namespace korvis::devices;
using namespace korvis::image;
using namespace korvis::platform;
using namespace korvis::settings;
using namespace korvis::shell;

// The state text a panel shows once its cartridge is written; the whole-run tests wait for both
// panels, or the written one, to show it.
const QString kDone = QStringLiteral("Выполнено, ждем смены ЛМК");

// Values stored in the settings key before the window starts: a number, or a text when `text` is
// set.
struct Stored {
    // The settings key the value is written under.
    const char* name;
    int32_t value = 0;
    // When set, the key is written as text and `value` is ignored.
    const char* text = nullptr;
};
using StoredList = std::vector<Stored>;

// A window over its own settings folder and simulated programmers.
struct Rig {
    // Serves as the config home and as the firmware folder; the tests also write their group files
    // here.
    TempDir home;
    korvis::sim::Simulator sim;
    // Owned here; resetting it and calling start() again gives a fresh window over the same
    // settings and simulator.
    std::unique_ptr<TProgF> win;

    // `programmers` are plugged in before the window starts; with `cartridge` each holds a blank
    // 2 MB cartridge of 512-byte pages.
    explicit Rig(int programmers = 0, bool cartridge = true, const StoredList& settings = {}) {
        // Set before the store and the window are made, so both use this folder; the variable is
        // process-wide, so each new Rig replaces the previous one's.
        qputenv("KORVIS_CONFIG_HOME", QByteArray::fromStdString(home.str()));
        if (!settings.empty()) {
            QtSettingsStore store;
            store.CreateKey(SettingsScope::User);
            for (const Stored& v : settings) {
                if (v.text)
                    store.WriteText(SettingsScope::User, v.name, v.text);
                else
                    store.WriteInt(SettingsScope::User, v.name, v.value);
            }
            // Committed before the window starts, so the window finds these values already stored.
            store.Commit(SettingsScope::User);
        }
        // Reset before the window starts, so values an earlier test left in the global config do
        // not reach this one.
        InfoConfig = TInfoConfig{};
        for (int i = 0; i < programmers; ++i) {
            korvis::sim::SimProgrammer* p = sim.add();
            // A programmer the simulator could not add is skipped, and no cartridge is inserted
            // into it.
            if (p && cartridge) p->insert(44);
        }
        start();
    }

    // The window takes the simulator as its device source, opens ports through the POSIX factory
    // and looks for firmware in `home`.
    void start() {
        TProgF::Environment env;
        env.source = &sim;
        env.openPort = PosixSerialPortFactory();
        env.firmwareFolders = {home.str()};
        win = std::make_unique<TProgF>(env);
    }

    // Loads through a fresh store, so it shows what was saved rather than the in-memory
    // InfoConfig; optionsClearTheBuild relies on the difference.
    TInfoConfig StoredSettings() const {
        TInfoConfig c;
        QtSettingsStore store;
        LoadSettings(c, store);
        return c;
    }

    // Keeps the slot's worker off its programmer before reports are fed by hand, so that none
    // of its own comes in between.
    TUsbCpr& Paused(int slot) {
        // The slot is not checked for null; callers wait until the slot holds a programmer first.
        TUsbCpr* cpr = win->Devices().slot(slot);
        cpr->PauseWorker();
        // A short wait lets any report already under way arrive before the test feeds its own.
        QTest::qWait(300);
        return *cpr;
    }
};

// The demo group in a folder of its own (the build writes packed voices beside their sources).
std::string CopyDemo(const TempDir& dir) {
    return CopyDemoGroup(dir.path() / "demo");
}

// Creates a file holding the single byte "x" and returns its path: enough for the group list, not
// for a build.
QString Write(const TempDir& dir, const char* name) {
    return QString::fromStdString(dir.write(name, "x"));
}

}  // namespace

class ProgFormTest : public QObject {
    Q_OBJECT

private slots:
    // The `enabled` string has one character per control, in the order of the comment below; for
    // example "1101101" (built, one programmer) means delete on, write on, build off, read back
    // on, fill-table option on, stop off, exit on.
    void updateActions_data() {
        QTest::addColumn<int>("programmers");
        QTest::addColumn<bool>("cartridge");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("built");
        QTest::addColumn<bool>("writeOn");
        QTest::addColumn<bool>("readOn");
        // Expected: aDelGrp aPutInfoMr aBuild aLoadFromLMK ckFillTab aStop aExit
        QTest::addColumn<QString>("enabled");
        QTest::newRow("empty list") << 0 << true << false << false << false << false << "0000101";
        QTest::newRow("group, no build") << 0 << true << true << false << false << false << "1010101";
        QTest::newRow("built, no programmer") << 0 << true << true << true << false << false << "1000101";
        QTest::newRow("built, one programmer") << 1 << true << true << true << false << false << "1101101";
        QTest::newRow("one programmer, no cartridge") << 1 << false << true << true << false << false << "1100101";
        QTest::newRow("two programmers") << 2 << true << true << true << false << false << "1100101";
        // While writing, only delete and stop are enabled; exit is off, which matches
        // closingRefusedWhileWriting.
        QTest::newRow("writing") << 1 << true << true << true << true << false << "1000010";
        QTest::newRow("reading back") << 1 << true << true << true << false << true << "1000010";
        // Writing with the build cleared, as after an option change, enables build again,
        // "1010010", while write stays off.
        QTest::newRow("writing, option changed") << 1 << true << true << false << true << false << "1010010";
    }
    void updateActions() {
        QFETCH(int, programmers);
        QFETCH(bool, cartridge);
        QFETCH(bool, listed);
        QFETCH(bool, built);
        QFETCH(bool, writeOn);
        QFETCH(bool, readOn);
        QFETCH(QString, enabled);
        Rig rig(programmers, cartridge);
        TProgF& w = *rig.win;
        const WindowControls c(w);
        // Programmers register asynchronously, so the count is awaited rather than read once.
        QTRY_COMPARE(w.Devices().UsbCprCount(), programmers);
        // A non-zero page size on the last slot shows that its cartridge has been seen, so the
        // cartridge-dependent actions have their final state.
        if (cartridge && programmers > 0) QTRY_VERIFY(w.Devices().slot(programmers - 1)->Snapshot().PageSize != 0);
        if (listed) QVERIFY(w.AddGroup(Write(rig.home, "a.mrg")));
        // The flags are set directly and UpdateActions recomputes every control from them.
        w.Shared().GroupBuilt = built;
        w.Shared().WriteOn = writeOn;
        w.Shared().ReadOn = readOn;
        w.UpdateActions();
        QString seen;
        for (bool on : {c.aDelGrp->isEnabled(), c.aPutInfoMr->isEnabled(), c.aBuild->isEnabled(),
                        w.LoadFromLMKAllowed(), c.ckFillTab->isEnabled(), c.aStop->isEnabled(),
                        c.aExit->isEnabled()})
            seen += on ? QLatin1Char('1') : QLatin1Char('0');
        QCOMPARE(seen, enabled);
        QVERIFY(c.aAddGrp->isEnabled());
        QVERIFY(!c.aSetSer->isEnabled());  // its serial-number field is hidden
        // Cleared before the Rig destroys the window, leaving it idle as it goes.
        w.Shared().WriteOn = false;
        w.Shared().ReadOn = false;
    }

    void toolbarInOrderWithHiddenOnesHidden() {
        Rig rig;
        const WindowControls c(*rig.win);
        QStringList order;
        for (QAction* a : c.ToolBar1->actions()) {
            if (a->isSeparator()) {
                order << QStringLiteral("|");
                continue;
            }
            // The one action without an object name is listed as edSerNum.
            order << (a->objectName().isEmpty() ? QStringLiteral("edSerNum") : a->objectName());
            // Only visible actions are required to have an icon.
            if (a->isVisible()) QVERIFY2(!a->icon().isNull(), qPrintable(a->objectName()));
        }
        QCOMPARE(order.join(QLatin1Char(' ')),
                 QStringLiteral("aAddGrp aDelGrp | aPutInfoMr aBuild aLoadFromLMK | aStop | aAbout aExit | aViewMr "
                                "aSetSer aNewMode aCmpInfoMr aClearInfo edSerNum"));
        QStringList visible;
        for (QAction* a : c.ToolBar1->actions())
            if (!a->isSeparator() && a->isVisible()) visible << a->objectName();
        QCOMPARE(visible.join(QLatin1Char(' ')), QStringLiteral("aAddGrp aDelGrp aPutInfoMr aBuild aStop aAbout aExit"));
        QCOMPARE(rig.win->windowTitle(), QStringLiteral("Запись группы маршрутов в ЛМК через USB v%1.%2").arg(KORVIS_VERSION_MAJOR).arg(KORVIS_VERSION_MINOR));
        // The start height of 332 is below the window's minimum, which wins: 392, or what the
        // left column needs when that is more.
        QVERIFY(rig.win->minimumHeight() >= 392);
        // The window starts at its minimum height, whatever that turns out to be.
        QCOMPARE(rig.win->height(), rig.win->minimumHeight());
    }

    void groupListAtStart_data() {
        // 0: no GrpName stored; 1: GrpName names a file never created; 2: GrpName names an
        // existing file.
        QTest::addColumn<int>("grpName");  // 0 unset, 1 a missing file, 2 an existing file
        QTest::addColumn<int>("lines");
        QTest::newRow("first start") << 0 << 0;
        QTest::newRow("missing file") << 1 << 0;
        QTest::newRow("last group") << 2 << 1;
    }
    void groupListAtStart() {
        QFETCH(int, grpName);
        QFETCH(int, lines);
        TempDir files;
        const std::string existing = files.write("last.mrg", "x");
        // Only the path is built; no file is written there.
        const std::string gone = files.str() + "/gone.mrg";
        // Made before the Rig so it records any message the window shows while starting.
        RecordingPresenter mes;
        StoredList settings;
        if (grpName == 1) settings.push_back({"GrpName", 0, gone.c_str()});
        if (grpName == 2) settings.push_back({"GrpName", 0, existing.c_str()});
        Rig rig(0, false, settings);
        TProgF& w = *rig.win;
        const WindowControls c(w);
        QCOMPARE(c.lbListGL->count(), lines);
        // A stored group that no longer exists is dropped without a message.
        QVERIFY(mes.Codes().empty());
        QCOMPARE(c.aBuild->isEnabled(), lines == 1);
        QCOMPARE(c.aDelGrp->isEnabled(), lines == 1);
        QVERIFY(!c.aPutInfoMr->isEnabled());
        // The restored group is the current line and is also selected.
        if (lines == 1) {
            QCOMPARE(c.lbListGL->currentItem()->text(), QString::fromStdString(existing));
            QVERIFY(c.lbListGL->currentItem()->isSelected());
        }
    }

    void groupListAddAndRemove() {
        RecordingPresenter mes;
        Rig rig;
        TProgF& w = *rig.win;
        const WindowControls c(w);
        const QString a = Write(rig.home, "a.mrg");
        const QString upper = Write(rig.home, "A.MRG");
        const QString b = Write(rig.home, "b.mrg");
        QVERIFY(w.AddGroup(a));
        // A second add of the same path is refused and shows message code 1025; the list keeps one
        // line.
        QVERIFY(!w.AddGroup(a));
        QCOMPARE(mes.Codes(), std::vector<int32_t>{1025});
        QCOMPARE(c.lbListGL->count(), 1);
        // The comparison is case-sensitive, so A.MRG is not a duplicate of a.mrg.
        QVERIFY(w.AddGroup(upper));  // another letter case is another line
        QVERIFY(w.AddGroup(b));
        // Each new line becomes the current one, so after three adds the current row is 2.
        QCOMPARE(c.lbListGL->currentRow(), 2);

        // Removing a line selects the one before it, which GrpName then follows.
        w.Shared().GroupBuilt = true;
        w.aDelGrpExecute();
        QCOMPARE(c.lbListGL->count(), 2);
        QCOMPARE(c.lbListGL->currentItem()->text(), upper);
        QVERIFY(!w.Shared().GroupBuilt);
        // Deleting row 2 made row 1 (A.MRG) current, and GrpName followed it.
        QCOMPARE(InfoConfig.GrpName.value_or(""), upper.toStdString());

        // Removing the first line leaves nothing selected and GrpName cleared.
        c.lbListGL->setCurrentRow(0);
        w.aDelGrpExecute();
        QCOMPARE(c.lbListGL->count(), 1);
        // With no line before the first, no line stays current and selected.
        QVERIFY(!c.lbListGL->currentItem() || !c.lbListGL->currentItem()->isSelected());
        QVERIFY(!InfoConfig.GrpName.has_value());
        // Nothing selected means neither delete nor build is offered, even though one line
        // remains.
        QVERIFY(!c.aDelGrp->isEnabled() && !c.aBuild->isEnabled());

        c.lbListGL->setCurrentRow(0);
        w.aDelGrpExecute();
        QCOMPARE(c.lbListGL->count(), 0);
        QVERIFY(!InfoConfig.GrpName.has_value());
        QVERIFY(!c.aDelGrp->isEnabled());
    }

    // Clicking another line keeps the build flag and does not re-enable build.
    void selectingAnotherLineKeepsTheBuild() {
        Rig rig;
        TProgF& w = *rig.win;
        const WindowControls c(w);
        QVERIFY(w.AddGroup(Write(rig.home, "a.mrg")));
        QVERIFY(w.AddGroup(Write(rig.home, "b.mrg")));
        w.Shared().GroupBuilt = true;
        w.UpdateActions();
        QTest::mouseClick(c.lbListGL->viewport(), Qt::LeftButton, {},
                          c.lbListGL->visualItemRect(c.lbListGL->item(0)).center());
        QCOMPARE(c.lbListGL->currentRow(), 0);
        QVERIFY(w.Shared().GroupBuilt);
        QVERIFY(!c.aBuild->isEnabled());
    }

    void optionsClearTheBuild() {
        // IsLang2 is stored as 1 so the variant box has more than one entry; its codes are then 0,
        // 1, 3.
        Rig rig(0, false, {{"IsLang2", 1}});
        TProgF& w = *rig.win;
        const WindowControls c(w);
        QVERIFY(w.AddGroup(Write(rig.home, "a.mrg")));
        // Each change is tried from a built state; ticking the fill-table option twice shows that
        // unticking clears the build too.
        const std::vector<std::pair<const char*, std::function<void()>>> changes = {
            {"ckFillTab", [&] { c.ckFillTab->click(); }},
            {"ckFillTab again", [&] { c.ckFillTab->click(); }},
            {"ckV27", [&] { c.ckV27->click(); }},
            {"ckChangeLetter", [&] { c.ckChangeLetter->click(); }},
            {"cbLang2ToV23", [&] { c.cbLang2ToV23->setCurrentIndex(2); }},
        };
        for (const auto& [what, change] : changes) {
            w.Shared().GroupBuilt = true;
            w.UpdateActions();
            QVERIFY(!c.aBuild->isEnabled());
            change();
            QVERIFY2(!w.Shared().GroupBuilt, what);
            QVERIFY2(c.aBuild->isEnabled(), what);
        }
        // Index 2 in the box chose code 3 from 0, 1, 3, and that code is now in the in-memory
        // config.
        QCOMPARE(int(InfoConfig.Lang2ToV23), 3);
        // A variant chosen in the window lasts until the program ends, not in the settings.
        QVERIFY(w.close());
        // The stored variant stays at its default of 0 after closing.
        QCOMPARE(int(rig.StoredSettings().Lang2ToV23), 0);
    }

    // `codes` is the box's list of variant codes, `selected` the index the window picks and
    // `variant` the code it puts into InfoConfig.
    void variantList_data() {
        QTest::addColumn<int>("lang2");
        QTest::addColumn<int>("lang3");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("variant");
        QTest::newRow("one language") << 0 << 0 << 0 << QList<int>{0} << 0 << 0;
        // Language 2 only lists codes 0, 1, 3; the stored 3 is at index 2, so index 2 is selected.
        QTest::newRow("language 2") << 1 << 0 << 3 << QList<int>{0, 1, 3} << 2 << 3;
        QTest::newRow("language 3") << 0 << 1 << 4 << QList<int>{0, 2, 4} << 2 << 4;
        QTest::newRow("both") << 1 << 1 << 4 << QList<int>{0, 1, 2, 3, 4} << 4 << 4;
        // A stored code that is not listed (1 when only language 3 is on) falls back to index 0
        // and code 0.
        QTest::newRow("stored variant not listed") << 0 << 1 << 1 << QList<int>{0, 2, 4} << 0 << 0;
    }
    void variantList() {
        QFETCH(int, lang2);
        QFETCH(int, lang3);
        QFETCH(int, stored);
        QFETCH(QList<int>, codes);
        QFETCH(int, selected);
        QFETCH(int, variant);
        Rig rig(0, false, {{"IsLang2", lang2}, {"IsLang3", lang3}, {"Lang2ToV23", stored}});
        TProgF& w = *rig.win;
        const WindowControls c(w);
        QCOMPARE(QList<int>(w.VariantCodes().begin(), w.VariantCodes().end()), codes);
        QCOMPARE(c.cbLang2ToV23->count(), codes.size());
        QCOMPARE(c.cbLang2ToV23->itemText(0), QStringLiteral("1 язык (Совместимо с табло до v2.3)"));
        QCOMPARE(c.cbLang2ToV23->currentIndex(), selected);
        QCOMPARE(int(InfoConfig.Lang2ToV23), variant);
        // The box can only be changed when a second or third language is on.
        QCOMPARE(c.cbLang2ToV23->isEnabled(), lang2 || lang3);
    }

    void buildShowsWhatItNeeds() {
        RecordingPresenter mes;
        Rig rig;
        TProgF& w = *rig.win;
        const WindowControls c(w);
        const QString group = QString::fromStdString(CopyDemo(rig.home));
        QVERIFY(w.AddGroup(group));
        w.aBuildExecute();
        // The build runs in the background: it is still under way right after aBuildExecute
        // returns.
        QVERIFY(w.Building());
        QTRY_VERIFY_WITH_TIMEOUT(!w.Building(), 60000);
        QVERIFY2(mes.Codes().empty(), mes.Texts().empty() ? "" : mes.Texts()[0].c_str());
        const int32_t length = w.Shared().ImageLength;
        // The image is a whole number of 512-byte pages.
        QVERIFY(length > 0 && length % 512 == 0);
        QCOMPARE(uint32_t(length), w.WorkImage().ImageLength());
        QCOMPARE(c.labFill->text(), QStringLiteral("Необходимо: %1").arg(length));
        const BuildResult& built = w.Builder().LastResult();
        // The second label shows the last build's two table sizes.
        QCOMPARE(c.labFillTbs->text(), QStringLiteral("Таб1=%1  Таб2=%2").arg(built.TableSize).arg(built.DisplaySize));
        QVERIFY(built.TableSize > 0);
        QVERIFY(w.Shared().GroupBuilt);
        QVERIFY(!c.aBuild->isEnabled());
        QCOMPARE(InfoConfig.GrpName.value_or(""), group.toStdString());

        // A group that cannot be read: its message, nothing needed, nothing to write.
        const QString bad = QString::fromStdString(rig.home.write("bad.mrg", "not a group\n"));
        QVERIFY(w.AddGroup(bad));
        w.aBuildExecute();
        QTRY_VERIFY(!w.Building());
        QCOMPARE(mes.Codes(), std::vector<int32_t>{1008});
        QVERIFY(!w.Shared().GroupBuilt);
        QCOMPARE(c.labFill->text(), QStringLiteral("Необходимо: 0"));
        QVERIFY(c.aBuild->isEnabled());
        QVERIFY(!c.aPutInfoMr->isEnabled());
    }

    // Ten programmers are plugged in one at a time; the device box grows only when it is smaller
    // than PanelBoxNeeded(n) for the new panel, otherwise the window keeps its height.
    void windowGrowsAsPanelsAppear() {
        Rig rig;
        TProgF& w = *rig.win;
        const WindowControls c(w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        bool grew = false;
        for (int n = 0; n < 10; ++n) {
            const int box = c.gbComPort->height();
            const int height = w.height();
            QVERIFY(rig.sim.add());
            QTRY_VERIFY(w.Panel(n)->isVisible());
            QTRY_COMPARE(w.Devices().UsbCprCount(), n + 1);
            if (box < PanelBoxNeeded(n)) {
                QTRY_COMPARE(c.gbComPort->height(), PanelBoxGrown(n));
                grew = true;
            } else {
                QCOMPARE(w.height(), height);
            }
            const QRect panel(w.Panel(n)->mapTo(c.gbComPort, QPoint(0, 0)), w.Panel(n)->size());
            // Panels are stacked 41 pixels apart under a 20-pixel top: panel 0 at 20, panel 3 at
            // 143.
            QCOMPARE(panel.top(), 41 * n + 20);
            QVERIFY(panel.bottom() < c.gbComPort->height());
        }
        // At least one of the ten panels must have made the box grow.
        QVERIFY(grew);
    }

    // The table pairs each snapshot with the panel's texts: serial 100123 shows as B123, 250000
    // and 0 as 0, 1 as 1; a page size of 0 drops the suffix; statuses -1 and -2 turn the panel red
    // and lime.
    void panelTexts_data() {
        QTest::addColumn<int>("serial");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("portSuffix");
        QTest::addColumn<int>("colour");
        const int normal = int(PanelColour::Normal);
        QTest::newRow("serial B123") << 100123 << 512 << 44 << 0 << "Устройство открыто и готово" << " (№B123)" << normal;
        QTest::newRow("no letter") << 250000 << 512 << 44 << 0 << "Устройство открыто и готово" << " (№0)" << normal;
        QTest::newRow("no pages") << 100123 << 0 << 44 << 0 << "Устройство открыто и готово" << "" << normal;
        QTest::newRow("written") << 1 << 512 << 255 << 0 << "Выполнено, ждем смены ЛМК" << " (№1)" << normal;
        QTest::newRow("no cartridge") << 0 << 512 << 1 << 0 << "ЛМК нет в Vedmar" << " (№0)" << normal;
        QTest::newRow("faulty") << 0 << 512 << 0 << 0 << "ЛМК неисправен" << " (№0)" << normal;
        QTest::newRow("too small") << 0 << 512 << 44 << -1 << "Группа больше объема ЛМК" << " (№0)"
                                   << int(PanelColour::Red);
        QTest::newRow("updated") << 0 << 512 << 44 << -2 << "Переподключите ЛМК" << " (№0)" << int(PanelColour::Lime);
    }
    void panelTexts() {
        QFETCH(int, serial);
        QFETCH(int, pageSize);
        QFETCH(int, code);
        QFETCH(int, status);
        QFETCH(QString, state);
        QFETCH(QString, portSuffix);
        QFETCH(int, colour);
        Rig rig(1);
        TProgF& w = *rig.win;
        QTRY_VERIFY(w.Devices().slot(0) && w.Devices().slot(0)->Snapshot().PageSize != 0);
        // The programmer as a report would find it in each state.
        UsbCprSnapshot cpr = rig.Paused(0).Snapshot();
        cpr.Serial = serial;
        cpr.PageSize = pageSize;
        cpr.Code = static_cast<uint8_t>(code);
        cpr.Status = static_cast<CartridgeStatus>(status);
        DevicePanel& p = *w.Panel(0);
        // The panel is fed the view derived from the changed snapshot and the window's current
        // write and read flags.
        p.Apply(ViewUsbDevice(cpr, w.Shared().WriteOn, w.Shared().ReadOn));
        QCOMPARE(p.Shown().state, state);
        QCOMPARE(p.Shown().port, QString::fromStdString(cpr.PortName) + portSuffix);
        // Every row has the same size text, the simulated 2 MB cartridge.
        QCOMPARE(p.Shown().size, QStringLiteral("2M + 0К"));
        QCOMPARE(int(p.Colour()), colour);
        // The panel's window background must be the RGB of the colour it reports.
        QCOMPARE(PanelRgb(p.Colour()), p.palette().color(QPalette::Window));
    }

    // A port name wider than its label loses its start, never its end: the device's own name
    // and the serial number tell the programmers apart; the tooltip has the whole name.
    void longPortNamesKeepTheirEnd_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("end");  // what must stay in sight; empty: the whole name
        QTest::newRow("short") << "/dev/ttyACM0" << "";
        QTest::newRow("simulated") << "/tmp/korvis-sim-E9qFjp/ttyLMK15 (№-1)" << "/ttyLMK15 (№-1)";
        QTest::newRow("by id") << "/dev/serial/by-id/usb-Vedmar_UsbCpr_0001234-if00 (№B123)" << "-if00 (№B123)";
    }
    void longPortNamesKeepTheirEnd() {
        QFETCH(QString, port);
        QFETCH(QString, end);
        // Panel 15 is made on its own, so its port label is named lbCom15.
        DevicePanel p(15);
        p.resize(478, 40);
        p.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        p.SetPort(port);
        const DevicePanel::Texts shown = p.Shown();
        const auto* label = p.findChild<QLabel*>(QStringLiteral("lbCom15"));
        QVERIFY(label);
        QCOMPARE(shown.port, port);
        QCOMPARE(label->toolTip(), port);
        // The drawn text always fits the label's contents width, even when the full name does not.
        QVERIFY2(label->fontMetrics().horizontalAdvance(shown.portDrawn) <= label->contentsRect().width(),
                 qPrintable(shown.portDrawn));
        if (end.isEmpty()) {
            QCOMPARE(shown.portDrawn, port);
        } else {
            // A shortened name starts with the ellipsis character U+2026 and keeps the row's tail.
            QVERIFY2(shown.portDrawn.startsWith(QChar(0x2026)) && shown.portDrawn.endsWith(end),
                     qPrintable(shown.portDrawn));
        }
    }

    // The left column at the window's minimum size and at the width the screenshots use: every
    // line whole and none drawn over another, even with long texts in the information panel.
    void leftColumnReadableWhenSmall_data() {
        QTest::addColumn<int>("width");  // 0: the minimum width
        QTest::newRow("minimum size") << 0;
        QTest::newRow("1000 wide, minimum height") << 1000;
    }
    void leftColumnReadableWhenSmall() {
        QFETCH(int, width);
        // Two programmers, so two panels share the column with the other lines.
        Rig rig(2);
        TProgF& w = *rig.win;
        const WindowControls c(w);
        QVERIFY(w.minimumWidth() >= 724 && w.minimumHeight() >= 392);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(w.Devices().UsbCprCount(), 2);
        // A width of 0 in the table means the minimum width; the height is always the minimum.
        w.resize(width == 0 ? w.minimumWidth() : width, w.minimumHeight());
        // Long texts in every panel line, so elision and wrapping are tried at their limits.
        const QString path = QStringLiteral("/home/operator/Маршруты/Городские маршруты 2026/голоса/остановка-вокзал.wav");
        c.labAction->setText(QStringLiteral("Программатор /dev/serial/by-id/usb-Vedmar_UsbCpr_0001234-if00 "
                                            "отключен во время записи ЛМК (20:31)"));
        Child<QLabel>(w, "labFile")->setText(path);
        c.labFill->setText(QStringLiteral("Необходимо: 984064 (городские-и-пригородные-маршруты.mrg)"));
        c.labFillTbs->setText(QStringLiteral("Таб1=672  Таб2=685"));
        // The resize may arrive later, so the size is awaited before measuring.
        QTRY_COMPARE(w.size(), QSize(width == 0 ? w.minimumWidth() : width, w.minimumHeight()));
        // Pending layout events are handled, so the geometries below are final.
        QApplication::processEvents();

        QWidget* column = c.lbListGL->parentWidget();
        const QRect room = column->rect();
        std::vector<std::pair<QString, QRect>> lines;
        // Each visible label, check box, combo box and the group list counts as a line; each must
        // be at least one font line high, inside the column and clear of every line found before
        // it.
        for (QWidget* x : column->findChildren<QWidget*>()) {
            const bool line = qobject_cast<QLabel*>(x) || qobject_cast<QCheckBox*>(x) ||
                              qobject_cast<QComboBox*>(x) || x == c.lbListGL;
            if (!line || !x->isVisible()) continue;
            const QRect at(x->mapTo(column, QPoint(0, 0)), x->size());
            // A widget without an object name is reported by its text.
            const QString name = x->objectName().isEmpty() ? x->property("text").toString() : x->objectName();
            QVERIFY2(at.height() >= x->fontMetrics().height(), qPrintable(name));
            // A caption is never cut; the panel's lines and the log path are shortened with "…".
            if (qobject_cast<QCheckBox*>(x) || (qobject_cast<QLabel*>(x) && !qobject_cast<ElidedLabel*>(x)))
                QVERIFY2(at.width() >= x->sizeHint().width(), qPrintable(name));
            QVERIFY2(room.contains(at), qPrintable(name));
            for (const auto& [other, otherAt] : lines)
                QVERIFY2(!at.intersects(otherAt), qPrintable(name + QStringLiteral(" over ") + other));
            lines.emplace_back(name, at);
        }
        // Fewer than 14 lines would mean some expected line was not found visible.
        QVERIFY(lines.size() >= 14);  // the date, the options, the panel, the list, the totals
    }

    void progressOfASmallImage() {
        Rig rig(1);
        TProgF& w = *rig.win;
        QTRY_VERIFY(w.Devices().slot(0) && w.Devices().slot(0)->Snapshot().PageSize != 0);
        rig.Paused(0);
        // An image of 10240 bytes, i.e. 20 pages of 512.
        w.Shared().ImageLength = 10240;
        w.Shared().WriteOn = true;
        w.HandleReport(kReportInitBar, 0, 0);
        DevicePanel& p = *w.Panel(0);
        QCOMPARE(p.Shown().state, QStringLiteral("Выполняется запись в ЛМК"));
        QCOMPARE(p.Shown().barMaximum, 10240);
        QCOMPARE(p.Shown().progress, QStringLiteral("0%"));
        // The last report counts the image rounded up to the page size and 512 more.
        w.HandleReport(kReportSetBar, 0, 10240 + 512);
        QCOMPARE(p.Shown().barValue, 10240);
        QCOMPARE(p.Shown().progress, QStringLiteral("105% (0 сек)"));
        // A report for a slot that holds nothing changes nothing.
        w.HandleReport(kReportView, 5, 0);
        w.HandleReport(kReportSetBar, 5, 100);
        QVERIFY(!w.Panel(5)->isVisible());
        // Cleared so the window is not left writing when it is destroyed.
        w.Shared().WriteOn = false;
    }

    void closingRefusedWhileWriting() {
        Rig rig(1);
        TProgF& w = *rig.win;
        const WindowControls c(w);
        w.show();
        QTRY_COMPARE(w.Devices().UsbCprCount(), 1);
        const QString group = Write(rig.home, "a.mrg");
        QVERIFY(w.AddGroup(group));
        // Set directly, so the value found in the stored settings after closing can be checked.
        InfoConfig.GrpName = group.toStdString();
        w.Shared().WriteOn = true;
        w.UpdateActions();
        QVERIFY(!c.aExit->isEnabled());
        // While writing, the close is refused and the window stays; afterwards exit is enabled
        // again, as the check below shows.
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        QVERIFY(c.aExit->isEnabled());
        QCOMPARE(w.Devices().UsbCprCount(), 1);
        // The second close waits for the workers to end and then closes, removing every programmer
        // and saving the group name.
        w.close();  // goes through once the workers have ended
        QTRY_VERIFY(!w.isVisible());
        QCOMPARE(w.Devices().UsbCprCount(), 0);
        QCOMPARE(rig.StoredSettings().GrpName.value_or(""), group.toStdString());

        // Read-back alone is never closed over.
        rig.win.reset();
        rig.start();
        QTRY_COMPARE(rig.win->Devices().UsbCprCount(), 1);
        rig.win->Shared().ReadOn = true;
        rig.win->UpdateActions();
        // Both closes are refused: with read-back on, a repeated close does not go through.
        QVERIFY(!rig.win->close());
        QVERIFY(!rig.win->close());
        rig.win->Shared().ReadOn = false;
    }

    void clicksDuringABuildActAtOnce() {
        RecordingPresenter mes;
        Rig rig(1);
        TProgF& w = *rig.win;
        const WindowControls c(w);
        w.show();
        QTRY_COMPARE(w.Devices().UsbCprCount(), 1);
        QVERIFY(w.AddGroup(QString::fromStdString(CopyDemo(rig.home))));
        // Triggered through the action, the same path as a toolbar click.
        c.aBuild->trigger();
        // The build's result reaches the window only through its event loop, so it is still
        // running here.
        QVERIFY(w.Building());
        QVERIFY(!c.aBuild->isEnabled() && !c.aPutInfoMr->isEnabled());
        // Disabled during the build, so this trigger starts nothing.
        c.aBuild->trigger();  // disabled: no second build
        c.ckFillTab->click();
        // The option takes effect during the build instead of waiting for it to end.
        QVERIFY(c.ckFillTab->isChecked());  // ticked at once
        QVERIFY(c.aAddGrp->isEnabled() && c.aExit->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!w.Building(), 60000);
        QVERIFY(mes.Codes().empty());
        // The image of the old option is kept but is not the selection's build: building again
        // is offered, writing is not.
        QVERIFY(!w.Shared().GroupBuilt);
        QVERIFY(c.aBuild->isEnabled());
        QVERIFY(!c.aPutInfoMr->isEnabled());
        c.aBuild->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!w.Building(), 60000);
        QVERIFY(w.Shared().GroupBuilt);
        QVERIFY(c.aPutInfoMr->isEnabled());
    }

    // A build finished while a write is running must wait for the cartridges; pressing stop
    // releases it.
    void stopWhileANewImageWaitsForACartridge() {
        RecordingPresenter mes;
        Rig rig(1);
        TProgF& w = *rig.win;
        const WindowControls c(w);
        w.show();
        QTRY_VERIFY(w.Devices().slot(0) && w.Devices().slot(0)->Snapshot().PageSize != 0);
        QVERIFY(w.AddGroup(QString::fromStdString(CopyDemo(rig.home))));
        c.aBuild->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!w.Building(), 60000);
        // Every page write is slow, so that the cartridge is still being written when the next
        // image is ready.
        korvis::sim::Fault slow;
        // Each page write is answered 50 ms late, so the write is still going when the second
        // build ends.
        slow.type = korvis::sim::Fault::Type::SlowReply;
        slow.command = cmd::kWritePage;
        slow.delay = std::chrono::milliseconds(50);
        rig.sim.programmer(0)->inject(slow);
        c.aPutInfoMr->trigger();
        QVERIFY(w.Shared().WriteOn);
        QTRY_VERIFY(w.Devices().AnyCartridgeInProgress());
        // Changing an option during the write clears the build and offers build again, as in the
        // "writing, option changed" row.
        c.ckV27->click();
        QVERIFY(c.aBuild->isEnabled());
        c.aBuild->trigger();
        // The new image is held until the running cartridge is finished.
        QTRY_VERIFY_WITH_TIMEOUT(w.station().WaitingForCartridges(), 60000);
        QCOMPARE(c.labAction->text(), QStringLiteral("Ожидание окончания записи ЛМК"));
        QVERIFY(c.aStop->isEnabled());
        c.aStop->trigger();
        // Stop clears the write flag at once, before the worker has left the cartridge.
        QVERIFY(!w.Shared().WriteOn);
        // The worker leaves the cartridge at its next page and the image is published.
        QTRY_VERIFY_WITH_TIMEOUT(!w.Building(), 3000);
        QVERIFY(w.Shared().GroupBuilt);
        QVERIFY(mes.Codes().empty());
        // Faults are cleared so the programmer answers normally again.
        rig.sim.programmer(0)->clearFaults();
    }

    void sixteenProgrammersFitTheScreen() {
        Rig rig(16);
        TProgF& w = *rig.win;
        const WindowControls c(w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(w.Devices().UsbCprCount(), 16);
        // The available geometry leaves out any space the platform reserves; the screen itself is
        // 1280x800 by the configuration set in main.
        const QRect screen = w.screen()->availableGeometry();
        QCOMPARE(w.screen()->geometry().size(), QSize(1280, 800));
        QTRY_VERIFY2(w.frameGeometry().height() <= screen.height(),
                     qPrintable(QStringLiteral("%1 > %2").arg(w.frameGeometry().height()).arg(screen.height())));
        // Each panel can be brought into view in the device area.
        for (int n = 0; n < 16; ++n) {
            c.scComPort->ensureWidgetVisible(w.Panel(n), 0, 0);
            QApplication::processEvents();
            const QRect inView(w.Panel(n)->mapTo(c.scComPort->viewport(), QPoint(0, 0)), w.Panel(n)->size());
            QVERIFY2(c.scComPort->viewport()->rect().contains(inView), qPrintable(QString::number(n)));
        }
    }

    void demoWrittenIntoTwoCartridges() {
        RecordingPresenter mes;
        Rig rig(2);
        TProgF& w = *rig.win;
        const WindowControls c(w);
        w.show();
        QTRY_COMPARE(w.Devices().UsbCprCount(), 2);
        const QString group = QString::fromStdString(CopyDemo(rig.home));
        QVERIFY(w.AddGroup(group));
        QTRY_VERIFY(c.aPutInfoMr->isEnabled() || c.aBuild->isEnabled());
        // With the group not yet built, this builds first and then starts writing.
        w.aPutInfoMrExecute();  // builds first, then writes
        QTRY_VERIFY_WITH_TIMEOUT(!w.Building(), 60000);
        QVERIFY(mes.Codes().empty());
        QVERIFY(w.Shared().GroupBuilt && w.Shared().WriteOn);
        // While writing, stop is offered and exit is not.
        QVERIFY(c.aStop->isEnabled() && !c.aExit->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(w.Panel(0)->Shown().state == kDone && w.Panel(1)->Shown().state == kDone, 60000);

        const CartridgeImage& image = w.WorkImage();
        int pages = 0;
        // Each set entry b of PageMap covers the 256 bytes at b * 256, e.g. entry 3 covers bytes
        // 768 to 1023, and those bytes must match in both cartridges.
        for (size_t i = 0; i < 2; ++i) {
            const std::vector<uint8_t> cart = rig.sim.programmer(i)->cartridge();
            QVERIFY(cart.size() >= image.ImageLength());
            for (size_t b = 0; b < image.PageMap.size(); ++b) {
                if (!image.PageMap[b]) continue;
                ++pages;
                QVERIFY2(std::equal(cart.begin() + b * 256, cart.begin() + (b + 1) * 256,
                                    image.ImageBuffer.begin() + b * 256),
                         qPrintable(QStringLiteral("cartridge %1, page %2").arg(i).arg(b)));
            }
        }
        // At least one page must have been compared, so an empty PageMap cannot pass.
        QVERIFY(pages > 0);

        // Writing is stopped first, because close is refused while writing.
        w.aStopExecute();
        QVERIFY(c.aExit->isEnabled());
        w.close();
        QTRY_VERIFY(!w.isVisible());
        QCOMPARE(w.Devices().UsbCprCount(), 0);
        QCOMPARE(rig.StoredSettings().GrpName.value_or(""), group.toStdString());
    }

    // A run as the operator sees it: one cartridge written, one whose pages are refused, and a
    // programmer unplugged in the middle of its write. The panels count, the window totals, the
    // information panel names the lost programmer, and the day's record in the user's data
    // folder gets one row for each.
    void countsAndRecordOfARun() {
        RecordingPresenter mes;
        Rig rig(3);
        korvis::sim::SimProgrammer* refused = rig.sim.programmer(1);
        korvis::sim::SimProgrammer* unplugged = rig.sim.programmer(2);
        refused->inject({korvis::sim::Fault::Type::RefusePage});
        // The fields after the type are the fault's settings as the simulator takes them.
        unplugged->inject({korvis::sim::Fault::Type::UnplugDuringWrite, -1, 5, 1});
        // The port names are kept to find each programmer's panel and its row in the record.
        const QString ports[] = {QString::fromStdString(rig.sim.programmer(0)->port()),
                                 QString::fromStdString(refused->port()), QString::fromStdString(unplugged->port())};
        TProgF& w = *rig.win;
        const WindowControls c(w);
        w.show();
        QTRY_COMPARE(w.Devices().UsbCprCount(), 3);
        // Finds the panel of an occupied slot showing `port`, or null when no slot shows it.
        const auto panelOf = [&](const QString& port) -> DevicePanel* {
            for (int n = 0; n < UsbCprTable::kSlots; ++n)
                if (w.Devices().slot(n) && w.Panel(n)->Shown().port == port) return w.Panel(n);
            return nullptr;
        };
        DevicePanel* writtenPanel = panelOf(ports[0]);
        DevicePanel* refusedPanel = panelOf(ports[1]);
        QVERIFY(writtenPanel && refusedPanel && panelOf(ports[2]));

        QVERIFY(w.AddGroup(QString::fromStdString(CopyDemo(rig.home))));
        QTRY_VERIFY(c.aPutInfoMr->isEnabled() || c.aBuild->isEnabled());
        w.aPutInfoMrExecute();
        QTRY_VERIFY_WITH_TIMEOUT(!w.Building(), 60000);
        // Waits until the first cartridge is written, the unplugged programmer has left the table
        // (3 to 2) and the refused one counts one error.
        QTRY_VERIFY_WITH_TIMEOUT(writtenPanel->Shown().state == kDone && w.Devices().UsbCprCount() == 2 &&
                                     refusedPanel->Shown().counts == QStringLiteral("зап. 0 / ош. 1"),
                                 60000);
        QCOMPARE(writtenPanel->Shown().counts, QStringLiteral("зап. 1 / ош. 0"));
        const QLabel* totals = Child<QLabel>(w, "labTotals");
        const QLabel* log = Child<QLabel>(w, "labLog");
        // One cartridge written; the refused and the unplugged ones both count as errors, 2.
        QCOMPARE(totals->text(), QStringLiteral("Записано ЛМК: 1, с ошибкой: 2"));
        // The action label names the port of the programmer that was unplugged.
        QVERIFY2(c.labAction->text().contains(ports[2]), qPrintable(c.labAction->text()));

        // The record is the day's file in the data folder the test gave the program.
        const QString dataFolder = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
        QVERIFY(log->text().startsWith(QStringLiteral("Журнал записи: ") + dataFolder));
        const QString path = log->text().mid(QStringLiteral("Журнал записи: ").size());
        // The record file is named after today's date in ISO format.
        QVERIFY(path.endsWith(QStringLiteral("/cartridges-") + QDate::currentDate().toString(Qt::ISODate) +
                              QStringLiteral(".csv")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList rows = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!rows.empty());
        QCOMPARE(rows[0], QStringLiteral("time,port,serial,cartridge_bytes,pages_written,result,seconds"));
        // The earlier tests' runs are in the day's record too; this run's programmers are its own.
        QStringList results;
        // The header also has seven columns, so every row, header included, is split and checked.
        for (const QString& row : rows) {
            const QStringList cols = row.split(QLatin1Char(','));
            QCOMPARE(cols.size(), 7);
            // Only rows whose port column is one of this run's ports are collected.
            if (std::find(std::begin(ports), std::end(ports), cols[1]) != std::end(ports))
                results << cols[1] + QLatin1Char(' ') + cols[5];
        }
        // Both lists are sorted, because the order in which programmers finish is not fixed.
        results.sort();
        QStringList expected = {ports[0] + QStringLiteral(" written"), ports[1] + QStringLiteral(" failed"),
                                ports[2] + QStringLiteral(" unplugged")};
        expected.sort();
        QCOMPARE(results, expected);

        // Stopped first, because closing is refused while writing.
        w.aStopExecute();
        w.close();
        QTRY_VERIFY(!w.isVisible());
    }
};

// The window is tried on a common laptop screen, 1280x800, rather than the offscreen platform's
// default of 800x600.
int main(int argc, char** argv) {
    // Only an offscreen run gets the configuration file that sets the 1280x800 screen; other
    // platforms keep their own screens.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" KORVIS_SOURCE_DIR "/tests/shell/screen_1280x800.json");
    // The record of written cartridges goes into a folder of the test's own, not the user's.
    const TempDir data;
    // Set before the application and the tests start; the folder lives until main returns, after
    // every test has run.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.str()));
    QApplication app(argc, argv);
    ProgFormTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
