// The message dialog as the operator sees it: icon, number, texts, buttons, their layout and the
// answer each button gives.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "find_child.h"
#include "messages/show_mes.h"
#include "shell/message_dialog.h"

namespace {

using namespace korvis::messages;
using namespace korvis::shell;

// What the dialog showed when it was up.
struct Seen {
    // The caption is the window title; number, text and prompt are read from the labels LbNum,
    // MesL1 and MesL2.
    QString caption, number, text, prompt;
    // Holds the index of the last visible icon label, or -1 if none is visible. visibleIcons
    // counts them, so a test can demand exactly one.
    int icon = -1;
    int visibleIcons = 0;
    QStringList buttons;
    // This list runs parallel to buttons, in the order B1 to B6, and holds only the visible
    // buttons.
    QList<QRect> buttonRects;
    // This stays an empty rectangle when the frame geometry is not valid; otherwise it is position
    // plus size.
    QRect dialog;
    bool firstFocused = false;
    // The pointer is used after ShowMes returns, to read children and to compare dialogs across
    // calls. That is only sound while the presenter keeps the dialog alive.
    TMes* dialogObject = nullptr;
};

// Button k (1 to 6) and icon i (0 to 3) of the dialog.
QPushButton* Button(const TMes& dlg, int k) { return Child<QPushButton>(dlg, QStringLiteral("B%1").arg(k)); }
// Child looks up by object name, so the dialog must name its buttons B1 to B6 and its icons I0 to
// I3.
QLabel* Icon(const TMes& dlg, int i) { return Child<QLabel>(dlg, QStringLiteral("I%1").arg(i)); }

// Runs ShowMes while `act` looks at the dialog and answers it (a click on button k, or 0 for
// closing the window without a button).
int ShowAndAnswer(int32_t code, const MesArg& a1, const MesArg& a2, int answer, Seen& seen) {
    // The queued lambda runs once an event loop spins, which here is the dialog's own loop inside
    // ShowMes, so the modal widget is the dialog by then. The captures by reference hold because
    // ShowAndAnswer is still waiting in ShowMes.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<TMes*>(QApplication::activeModalWidget());
        // If no TMes is modal, nothing is recorded or answered; the test then fails on its
        // comparisons.
        if (!dlg) return;
        // Waiting for activation makes the focus check meaningful; a timeout only warns and goes
        // on.
        if (!QTest::qWaitForWindowActive(dlg)) qWarning("the message dialog never became active");
        seen.dialogObject = dlg;
        seen.caption = dlg->windowTitle();
        seen.number = Child<QLabel>(*dlg, "LbNum")->text();
        seen.text = Child<QLabel>(*dlg, "MesL1")->text();
        seen.prompt = Child<QLabel>(*dlg, "MesL2")->text();
        // All four icons are checked, so a visible icon left over from an earlier message raises
        // visibleIcons above one.
        for (int i = 0; i < 4; ++i)
            if (Icon(*dlg, i)->isVisible()) {
                seen.icon = i;
                ++seen.visibleIcons;
            }
        for (int k = 1; k <= 6; ++k)
            if (const QPushButton* b = Button(*dlg, k); b->isVisible()) {
                seen.buttons << b->text();
                seen.buttonRects << b->geometry();
            }
        // Position plus size is taken rather than the frame rectangle, so the values match the
        // left, top and width the layout tests compute.
        seen.dialog = dlg->frameGeometry().isValid() ? QRect(dlg->pos(), dlg->size()) : QRect();
        seen.firstFocused = Button(*dlg, 1)->hasFocus();
        // Answer 0 rejects the dialog, as closing the window does, with no button clicked.
        if (answer == 0)
            dlg->reject();
        else
            Button(*dlg, answer)->click();
    });
    return ShowMes(code, a1, a2);
}

// Ends the whole test program with a message when a scenario has not finished in time: a deadlock
// would otherwise hang it for good.
class Watchdog {
public:
    // thread_ is declared after mutex_, ended_ and done_, so those are built before the thread
    // starts using them.
    explicit Watchdog(const char* what) : thread_([this, what] {
        std::unique_lock lock(mutex_);
        // The predicate form ignores spurious wakeups and returns false only after 60 seconds with
        // done_ still false.
        if (!ended_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
            std::fprintf(stderr, "FAIL: %s did not finish: the threads wait for each other\n", what);
            // _Exit ends the process at once, without destructors that would join threads stuck
            // waiting on each other.
            std::_Exit(1);
        }
    }) {}
    // done_ is set under the lock so the watcher cannot miss it between checking the predicate and
    // sleeping. The join keeps the thread from outliving the members it reads.
    ~Watchdog() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

// Tells when a message has reached the presenter, then hands it on.
class Entering : public MesPresenter {
public:
    explicit Entering(MesPresenter& next) : next_(next) {}
    int Present(const MesRequest& request) override {
        // The flag is atomic because it is set on the calling thread and polled by another.
        entered_ = true;
        return next_.Present(request);
    }
    std::atomic<bool> entered_{false};

private:
    // The reference means the presenter handed in must outlive this wrapper.
    MesPresenter& next_;
};

}  // namespace

class MesDialogTest : public QObject {
    Q_OBJECT
    QtMesPresenter presenter_;

private slots:
    // Every test goes through presenter_; cleanupTestCase clears the presenter again at the end.
    void initTestCase() { SetMesPresenter(&presenter_); }
    void cleanupTestCase() { SetMesPresenter(nullptr); }

    // A null textArg means no first argument and an int16Arg of -1 no second one. An answer of 0
    // closes the window, and value is the ShowMes result expected.
    void showsRowAndAnswers_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("textArg");
        QTest::addColumn<int>("int16Arg");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<int>("value");
        const QString one = QStringLiteral("Нажмите кнопку для продолжения работы");
        const QString many = QStringLiteral("Выберите вариант ответа:");
        QTest::newRow("1025 continue") << 1025 << QString() << -1 << 1 << 1 << "№1025"
                                       << "Указанная группа маршрутов уже есть в списке" << QStringList{"Продолжить"}
                                       << one << 5;
        QTest::newRow("1025 closed") << 1025 << QString() << -1 << 0 << 1 << "№1025"
                                     << "Указанная группа маршрутов уже есть в списке" << QStringList{"Продолжить"}
                                     << one << 5;
        QTest::newRow("1045 yes") << 1045 << QString() << -1 << 1 << 0 << "№1045"
                                  << "Очистить протокол движения в информаторе?" << QStringList{"Да", "Нет"} << many << 2;
        QTest::newRow("1045 no") << 1045 << QString() << -1 << 2 << 0 << "№1045"
                                 << "Очистить протокол движения в информаторе?" << QStringList{"Да", "Нет"} << many << 3;
        // Closing a two-button dialog yields the same result as clicking its first button, as the
        // "1045 yes" row shows.
        QTest::newRow("1045 closed answers button 1")
            << 1045 << QString() << -1 << 0 << 0 << "№1045" << "Очистить протокол движения в информаторе?"
            << QStringList{"Да", "Нет"} << many << 2;
        QTest::newRow("1041 port") << 1041 << "COM5" << -1 << 1 << 1 << "№1041"
                                   << "Не удалось установить связь с информатором: COM5" << QStringList{"Продолжить"}
                                   << one << 5;
        QTest::newRow("1081 name and 16-bit number")
            << 1081 << "Центральный рынок" << 12 << 1 << 2 << "№1081"
            << "Маршрут изменен, остановка Центральный рынок, № 12, загрузка координат GPS отменена"
            << QStringList{"Продолжить"} << one << 5;
        // An unknown code keeps its own number but takes the text and buttons of row 1000.
        QTest::newRow("4242 unknown shows row 1000")
            << 4242 << QString() << -1 << 2 << 0 << "№4242" << "Внутренняя ошибка системы № 1000."
            << QStringList{"Продолжить", "Выход"} << many << 1;
        QTest::newRow("1070 three buttons")
            << 1070 << QString() << -1 << 3 << 2 << "№1070" << "В открытых окнах есть измененная, но не сохраненная информация"
            << QStringList{"Продолжить", "Сохранить и выйти", "Выйти без сохранения"} << many << 13;
        QTest::newRow("2005 text with a line break")
            << 2005 << "a.wav" << 9000 << 1 << 2 << "№2005"
            << "В файле (a.wav) частота оцифровки звука (9000) не поддерживается:\n Выполните преобразование формата файла к допустимому"
            << QStringList{"Прекратить"} << one << 4;
    }

    void showsRowAndAnswers() {
        QFETCH(int, code);
        QFETCH(QString, textArg);
        QFETCH(int, int16Arg);
        QFETCH(int, answer);
        Seen seen;
        // MesArg{} stands for an absent argument, chosen from the sentinels of the data row.
        const MesArg a1 = textArg.isNull() ? MesArg{} : MesArg::Text(textArg.toStdString());
        const MesArg a2 = int16Arg < 0 ? MesArg{} : MesArg::Int16(static_cast<int16_t>(int16Arg));
        const int value = ShowAndAnswer(code, a1, a2, answer, seen);

        QCOMPARE(seen.caption, QStringLiteral("Сообщение системы ИНФОРМАТОР"));
        // Exactly one icon must show, so hidden leftovers from other rows count as errors.
        QCOMPARE(seen.visibleIcons, 1);
        QTEST(seen.icon, "icon");
        QTEST(seen.number, "number");
        QTEST(seen.text, "text");
        QTEST(seen.buttons, "buttons");
        QTEST(seen.prompt, "prompt");
        // The first button must hold the keyboard focus when the dialog opens.
        QVERIFY(seen.firstFocused);
        QTEST(value, "value");
    }

    // Buttons share the width equally, 8 pixels apart, never narrower than the widest caption
    // plus 8 or 200; the dialog sits in the middle of the screen.
    void buttonLayout_data() {
        QTest::addColumn<int>("code");
        QTest::newRow("one") << 1025;
        QTest::newRow("two") << 1045;
        QTest::newRow("three") << 1070;
        QTest::newRow("row 1000") << 4242;
    }

    void buttonLayout() {
        QFETCH(int, code);
        Seen seen;
        ShowAndAnswer(code, {}, {}, 1, seen);
        const int n = seen.buttons.size();
        QVERIFY(n > 0);
        const int W = seen.dialog.width();
        // For W = 424 and n = 2 this gives (424 - 8) / 2 - 8 = 200, the floor width.
        const int bw = (W - 8) / n - 8;
        const QFontMetrics fm(seen.dialogObject->font());
        int widest = 0;
        for (const QString& c : seen.buttons) widest = std::max(widest, fm.horizontalAdvance(c));
        // Each button must fit max(widest caption + 8, 200) plus its 8-pixel gap, plus the outer
        // margin. With two buttons at the floor that is 208 * 2 + 8 = 424.
        QVERIFY(W >= (std::max(widest + 8, 200) + 8) * n + 8);
        for (int k = 0; k < n; ++k) {
            QCOMPARE(seen.buttonRects[k].width(), bw);
            QCOMPARE(seen.buttonRects[k].left(), 8 + k * (bw + 8));
        }
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // The left edge is clamped at 0 for dialogs nearly as wide as the screen; both edges sit
        // one pixel left of and above the exact centre.
        QCOMPARE(seen.dialog.left(), std::max(0, (screen.width() - W) / 2 - 1));
        QCOMPARE(seen.dialog.top(), (screen.height() - seen.dialog.height()) / 2 - 1);
    }

    void wideTextIsClippedToTheScreen() {
        QString words;
        // Two hundred words make the text far wider than any screen, forcing the clipping case.
        for (int i = 0; i < 200; ++i) words += QStringLiteral("порт%1 ").arg(i);
        Seen seen;
        ShowAndAnswer(1041, MesArg::Text(words.toStdString()), {}, 1, seen);
        const int screenWidth = QGuiApplication::primaryScreen()->geometry().width();
        // The dialog is clipped to screen width less 2 and starts at the left edge.
        QCOMPARE(seen.dialog.width(), screenWidth - 2);
        QCOMPARE(seen.dialog.left(), 0);
        // Nothing of the text is lost: it wraps inside the dialog.
        const QLabel* text = Child<QLabel>(*seen.dialogObject, "MesL1");
        QVERIFY(text->wordWrap());
        // The label must end inside the dialog, so wrapping rather than overflow keeps the words.
        QVERIFY(text->geometry().right() < seen.dialog.width());
    }

    void oneDialogIsReused() {
        Seen first, second;
        ShowAndAnswer(1025, {}, {}, 1, first);
        // The second message has fewer icons and more buttons than the first, so it shows whether
        // the reused dialog resets its state.
        ShowAndAnswer(1045, {}, {}, 1, second);
        QVERIFY(first.dialogObject != nullptr);
        QCOMPARE(first.dialogObject, second.dialogObject);
        // The presenter hands out the same dialog the tests saw.
        QCOMPARE(presenter_.Dialog(), first.dialogObject);
        // The second message hid the first one's extra state: one icon, its own buttons.
        QCOMPARE(second.visibleIcons, 1);
        QCOMPARE(second.buttons.size(), 2);
    }

    void buildMessageWhileTheWindowShowsOne() {
        // The build's thread raises a message and waits for the window's thread to show it; the
        // window's thread meanwhile fails to open a programmer and raises its own. Both are shown
        // and answered, and both threads go on.
        const Watchdog dog("a build message during a failing open");
        // Entering tells the main thread when the build thread has reached the presenter.
        Entering entering(presenter_);
        MesPresenter* before = SetMesPresenter(&entering);
        QStringList shown;
        QTimer answering;
        // The timer fires inside the nested event loops of ShowMes too, so the main thread answers
        // dialogs even while it waits for its own. Each tick clicks button 1 of one visible dialog
        // and then returns.
        connect(&answering, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dlg = qobject_cast<TMes*>(w); dlg && dlg->isVisible()) {
                    shown << Child<QLabel>(*dlg, "LbNum")->text();
                    Button(*dlg, 1)->click();
                    return;
                }
        });
        answering.start(20);
        std::atomic<int> buildAnswer{0};
        std::thread build([&] { buildAnswer = ShowMes(1030, MesArg::Text("a.wav")); });
        while (!entering.entered_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the build now waits for its answer
        // This ShowMes on the main thread opens the second message while the first still waits for
        // an answer.
        const int openAnswer = ShowMes(1041, MesArg::Text("ttyACM3"));
        // QTRY_VERIFY spins the event loop until the build thread receives its answer or the
        // default timeout runs out.
        QTRY_VERIFY(buildAnswer != 0);
        build.join();
        // The earlier presenter is restored before entering goes out of scope.
        SetMesPresenter(before);
        QCOMPARE(openAnswer, 5);
        QCOMPARE(int(buildAnswer), 4);
        // Sorting removes the dependence on which dialog the timer answered first.
        shown.sort();
        QCOMPARE(shown, QStringList({QStringLiteral("№1030"), QStringLiteral("№1041")}));
    }

    void geometryRules_data() {
        QTest::addColumn<int>("textWidth");
        QTest::addColumn<int>("promptWidth");
        QTest::addColumn<int>("caption");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("W");
        QTest::addColumn<int>("buttonWidth");
        // Narrow texts: the buttons decide, with the 200-pixel floor.
        QTest::newRow("floor") << 100 << 150 << 60 << 1 << 216 << 200;
        QTest::newRow("floor two") << 100 << 150 << 60 << 2 << 424 << 200;
        // A long caption widens every button.
        QTest::newRow("caption") << 100 << 150 << 300 << 2 << 640 << 308;
        // A long text widens the dialog and the buttons share it.
        QTest::newRow("text") << 900 << 150 << 60 << 2 << 916 << 446;
        // Wider than the screen: screen width less 2.
        QTest::newRow("screen") << 5000 << 150 << 60 << 3 << 1022 << 330;
    }

    void geometryRules() {
        QFETCH(int, textWidth);
        QFETCH(int, promptWidth);
        QFETCH(int, caption);
        QFETCH(int, n);
        // The expectations below show that 200 acts as the dialog height for top and 60 as the
        // help width for helpLeft.
        const MesGeometry g = ComputeMesGeometry(textWidth, promptWidth, caption, n, QSize(1024, 768), 200, 60);
        QTEST(g.width, "W");
        QTEST(g.buttonWidth, "buttonWidth");
        QCOMPARE(g.left, std::max(0, (1024 - g.width) / 2 - 1));
        QCOMPARE(g.top, (768 - 200) / 2 - 1);
        // The prompt is centred, then shifted 8 pixels left.
        QCOMPARE(g.promptLeft, (g.width - promptWidth) / 2 - 8);
        QCOMPARE(g.helpLeft, g.width - 60 - 10);
        QCOMPARE(int(g.buttonLefts.size()), n);
        // The last button starts after n - 1 button widths and gaps, past the 8-pixel margin.
        QCOMPARE(g.buttonLefts.back(), 8 + (n - 1) * (g.buttonWidth + 8));
    }
};

// QTEST_MAIN creates the QApplication the dialogs need. The moc include supplies the Q_OBJECT code
// for a class declared in a .cpp file.
QTEST_MAIN(MesDialogTest)
#include "message_dialog_test.moc"
