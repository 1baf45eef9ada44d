/*
 * Tests ShowMes, which formats a catalogue row into a request and passes it to the presenter
 * installed for the process. The presenter answers with a button position, and ShowMes returns
 * that button's value. SetMesPresenter swaps the presenter and returns the previous one, so each
 * test puts the old one back. A null presenter selects the console, which writes one line per
 * message to stderr and answers the first button. The thread tests check that waiting for an
 * answer blocks no other thread and that console lines never mix. MesSink binds a presenter of its
 * own or follows the installed one, and QuietMes answers without showing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messages/show_mes.h"
#include "support/recording_presenter.h"

namespace {

using namespace korvis::messages;

// Collects captions in button order for comparison with a whole list.
std::vector<std::string> Captions(const MesRequest& r) {
    std::vector<std::string> captions;
    for (const MesButton& b : r.buttons) captions.push_back(b.caption);
    return captions;
}

TEST(ShowMes, OneButtonMessage) {
    // While this recorder exists it receives every ShowMes request and answers the first button
    // unless scripted.
    RecordingPresenter mes;
    EXPECT_EQ(ShowMes(1025), 5);
    ASSERT_EQ(mes.Requests().size(), 1u);
    const MesRequest r = mes.Requests()[0];
    EXPECT_EQ(r.code, 1025);
    EXPECT_EQ(r.row->icon, 1);
    EXPECT_EQ(Captions(r), (std::vector<std::string>{"Продолжить"}));
    EXPECT_EQ(r.prompt, "Нажмите кнопку для продолжения работы");
    EXPECT_EQ(r.text, "Указанная группа маршрутов уже есть в списке");
}

TEST(ShowMes, ReturnsTheValueOfTheButtonPressed) {
    RecordingPresenter mes;
    // Scripted answers are used one per message, in order; the third call finds the script empty.
    mes.Script({3, 2});
    EXPECT_EQ(ShowMes(1045), 3);
    EXPECT_EQ(ShowMes(1045), 2);
    EXPECT_EQ(ShowMes(1045), 2);  // script used up: button 1
    EXPECT_TRUE(mes.Unanswerable().empty());
    const MesRequest r = mes.Requests()[0];
    EXPECT_EQ(r.row->icon, 0);
    EXPECT_EQ(Captions(r), (std::vector<std::string>{"Да", "Нет"}));
    EXPECT_EQ(r.prompt, "Выберите вариант ответа:");

    mes.Script({6, 7});
    EXPECT_EQ(ShowMes(1007, MesArg::Text("a.fvp")), 6);
    EXPECT_EQ(ShowMes(2001, MesArg::Text("a.fvp")), 7);
    // Index 4 is the fifth request: three for 1045, then 1007, then 2001.
    EXPECT_EQ(Captions(mes.Requests()[4]), (std::vector<std::string>{"Повторить выбор", "Прекратить", "Продолжить"}));
}

TEST(ShowMes, UnknownCodeKeepsTheCodeAsCalled) {
    RecordingPresenter mes;
    EXPECT_EQ(ShowMes(4242), 5);
    const MesRequest r = mes.Requests().at(0);
    // The request keeps the code as called, while its row, text and buttons come from the fallback
    // row 1000.
    EXPECT_EQ(r.code, 4242);
    EXPECT_EQ(r.row->code, 1000);
    EXPECT_EQ(r.text, "Внутренняя ошибка системы № 1000.");
    EXPECT_EQ(Captions(r), (std::vector<std::string>{"Продолжить", "Выход"}));
}

// Answers every message with the same position, to probe positions outside the buttons.
class FixedAnswer : public MesPresenter {
public:
    explicit FixedAnswer(int position) : position_(position) {}
    int Present(const MesRequest&) override { return position_; }

private:
    int position_;
};

TEST(ShowMes, AnswerOutsideTheButtonsIsButtonOne) {
    // 1045 has two buttons, so 0 and -1 fall below the range and 3 and 7 above it. Each gives the
    // first button's value, 2.
    for (int position : {0, -1, 3, 7}) {
        FixedAnswer presenter(position);
        MesPresenter* before = SetMesPresenter(&presenter);
        EXPECT_EQ(ShowMes(1045), 2) << position;
        // Puts the previous presenter back so the next iteration and later tests are unaffected.
        SetMesPresenter(before);
    }
}

TEST(ShowMes, ConsolePresenterWritesOneLineAndAnswersTheFirstButton) {
    // A null presenter selects the console output.
    MesPresenter* before = SetMesPresenter(nullptr);
    testing::internal::CaptureStderr();
    const int a = ShowMes(1028, MesArg::Text("C:\\groups\\r1.lin"));
    const int b = ShowMes(2005, MesArg::Text("a.wav"), MesArg::Int16(12000));
    const std::string err = testing::internal::GetCapturedStderr();
    SetMesPresenter(before);
    // 4 is the first button's value for both rows, which the console chooses without asking.
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 4);
    // The row's "\r\n" comes out on the console as a plain "\n", so each message still ends its
    // last line with exactly one newline.
    EXPECT_EQ(err,
              "№1028: Нет файла маршрута или ошибка в структуре: C:\\groups\\r1.lin\n"
              "№2005: В файле (a.wav) частота оцифровки звука (12000) не поддерживается:\n"
              " Выполните преобразование формата файла к допустимому\n");
}

// Holds every message of code 1030 until released; answers the others at once.
class HoldingPresenter : public MesPresenter {
public:
    // Only 1030 is held. held_ is set and announced before the wait, so WaitHeld in another thread
    // can return while this call stays blocked until Release.
    int Present(const MesRequest& request) override {
        if (request.code != 1030) return 1;
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        // The predicate guards against spurious wakeups and against a Release that came before
        // this wait.
        changed_.wait(lock, [this] { return released_; });
        return 1;
    }
    void WaitHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    void Release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Both flags are read and written only under mutex_; once set, neither is reset.
    bool held_ = false, released_ = false;
};

TEST(ShowMes, AMessageAwaitingItsAnswerHoldsUpNoOtherThread) {
    HoldingPresenter holding;
    MesPresenter* before = SetMesPresenter(&holding);
    std::thread waiting([] { ShowMes(1030, MesArg::Text("a.wav")); });
    // Waiting until the message is held makes sure the second ShowMes really overlaps an answer
    // that is still pending.
    holding.WaitHeld();
    // The operator has not answered the first message yet; another thread's message still goes
    // through (a lock held over the answer would stop this thread here for good).
    EXPECT_EQ(ShowMes(1041, MesArg::Text("ttyACM0")), 5);
    holding.Release();
    // The waiting thread is joined before the presenter is restored and holding goes out of scope,
    // so it never calls a destroyed presenter.
    waiting.join();
    SetMesPresenter(before);
}

TEST(ShowMes, ConsoleLinesOfSeveralThreadsNeverInterleave) {
    MesPresenter* before = SetMesPresenter(nullptr);
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            // 8 threads each write 100 messages of the same row to stderr at once.
            for (int i = 0; i < 100; ++i) ShowMes(2013, MesArg::Int16(static_cast<int16_t>(i)));
        });
    for (std::thread& t : threads) t.join();
    const std::string err = testing::internal::GetCapturedStderr();
    SetMesPresenter(before);
    int lines = 0;
    size_t from = 0;
    for (size_t nl; (nl = err.find('\n', from)) != std::string::npos; from = nl + 1, ++lines) {
        const std::string line = err.substr(from, nl - from);
        // rfind with position 0 matches only at the start, so this checks that each line begins
        // with the prefix.
        EXPECT_EQ(line.rfind("№2013: Ошибка таймаута порта: ", 0), 0u) << line;
    }
    // If from equals the size, the output ended on a newline and no broken piece of a line is
    // left.
    EXPECT_EQ(from, err.size());
    EXPECT_EQ(lines, 8 * 100);
}

// A sink's own presenter takes that sink's messages only: while one of them awaits its answer,
// a message of another thread still reaches the presenter installed for the process.
TEST(MesSink, ASinksOwnPresenterLeavesTheOthersAlone) {
    RecordingPresenter everyone;
    HoldingPresenter holding;
    int answer = 0;
    // The sink's presenter gets the 1030 message on this thread, while everyone stays installed
    // for the process.
    std::thread reading([&] { answer = MesSink(holding).Show(1030, MesArg::Text("a.wav")); });
    holding.WaitHeld();
    ShowMes(1041, MesArg::Text("ttyACM1"));
    holding.Release();
    reading.join();
    // The held message is answered with position 1, which gives the first button's value for 1030,
    // namely 4.
    EXPECT_EQ(answer, 4);
    // everyone saw only the other thread's 1041; the sink's message never reached it.
    EXPECT_EQ(everyone.Codes(), (std::vector<int32_t>{1041}));
}

TEST(MesSink, TheDefaultOneIsShowMesAndTheQuietOneShowsNothing) {
    // The sink looks up the presenter when Show is called, not when it is made.
    const MesSink made;  // before any presenter is installed: it follows the one installed later
    RecordingPresenter everyone;
    everyone.Script({3});
    EXPECT_EQ(made.Show(1045), 3);

    // The quiet sink answers with the first button, as a dialog closed without a button would.
    const struct {
        int32_t code;
        int value;
    } cases[] = {{1025, 5}, {1045, 2}, {1007, 6}, {4242, 5}};
    // Each value is the first button of its row. The unknown code 4242 falls back to row 1000,
    // whose first button gives 5.
    for (const auto& c : cases) EXPECT_EQ(QuietMes().Show(c.code), c.value) << c.code;
    // The quiet sink sent nothing to the installed presenter; only the scripted 1045 arrived.
    EXPECT_EQ(everyone.Codes(), (std::vector<int32_t>{1045}));
}

}  // namespace
