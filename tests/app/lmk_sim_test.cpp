// lmk sim as a person or a script drives it: commands typed or piped in, and Ctrl-C or SIGTERM
// ending it at once, whether it waits for a command or only serves its programmers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/lmk_run.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// lmk sim with its standard input on a pipe that the test writes into and keeps open.
class SimSession {
public:
    SimSession(const TempDir& dir, const std::vector<std::string>& words) : outFile_((dir / "out.txt").string()) {
        int in[2];
        if (pipe(in) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in[0], 0);
            dup2(out, 1);
            close(in[1]);
            std::vector<char*> argv{const_cast<char*>(lmkrun::kLmk.c_str()), const_cast<char*>("sim")};
            for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
            argv.push_back(nullptr);
            execv(lmkrun::kLmk.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        input_ = in[1];
    }
    ~SimSession() {
        closeInput();
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    SimSession(const SimSession&) = delete;
    SimSession& operator=(const SimSession&) = delete;

    bool started() const { return pid_ > 0; }
    void send(const std::string& text) const {
        ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void closeInput() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }
    void signal(int s) const { kill(pid_, s); }
    // Waits for the end; false when it did not come within `limit`.
    bool ended(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (!ended_ && Clock::now() < until) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_)
                ended_ = true;
            else
                std::this_thread::sleep_for(10ms);
        }
        return ended_;
    }
    int status() const { return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    std::string out() const { return lmkrun::ReadAll(outFile_); }
    // Waits until the output holds `text`.
    bool printed(const std::string& text, std::chrono::milliseconds limit) const {
        const auto until = Clock::now() + limit;
        while (out().find(text) == std::string::npos) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

private:
    std::string outFile_;
    pid_t pid_ = -1;
    int input_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

class LmkSim : public testing::Test {
protected:
    void SetUp() override {
        if (!lmkrun::Built()) GTEST_SKIP() << "lmk not built at " << lmkrun::kLmk;
    }
    std::vector<std::string> words(std::vector<std::string> more = {}) const {
        more.insert(more.begin(), {"--dir", (dir / "sim").string(), "-n", "1"});
        return more;
    }
    TempDir dir;
};

// Commands that arrive together are each carried out, though the input stays open.
TEST_F(LmkSim, CommandsPipedTogetherAreAllCarriedOut) {
    SimSession sim(dir, words());
    ASSERT_TRUE(sim.started());
    sim.send("add 36\nlist\nquit\n");
    ASSERT_TRUE(sim.ended(10s)) << sim.out();
    EXPECT_EQ(sim.status(), 0);
    EXPECT_NE(sim.out().find("ttyLMK1, ЛМК кода 36"), std::string::npos) << sim.out();
}

// A last command without its line end is carried out when the input ends.
TEST_F(LmkSim, ALastCommandWithoutItsLineEndCounts) {
    SimSession sim(dir, words());
    ASSERT_TRUE(sim.started());
    sim.send("add 52\nlist");
    sim.closeInput();
    ASSERT_TRUE(sim.ended(10s)) << sim.out();
    EXPECT_EQ(sim.status(), 0);
    EXPECT_NE(sim.out().find("ttyLMK1, ЛМК кода 52"), std::string::npos) << sim.out();
}

// Waiting for a command or serving, the simulator ends on either signal, whichever of its threads
// the signal reaches.
TEST_F(LmkSim, EndsOnInterrupt) {
    struct Case {
        const char* what;
        bool serve;
        int signal;
    };
    const Case cases[] = {
        {"waiting for a command, Ctrl-C", false, SIGINT},
        {"waiting for a command, SIGTERM", false, SIGTERM},
        {"serving, Ctrl-C", true, SIGINT},
        {"serving, SIGTERM", true, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir own;
        SimSession sim(own, c.serve ? std::vector<std::string>{"--dir", (own / "sim").string(), "--serve"}
                                    : std::vector<std::string>{"--dir", (own / "sim").string()});
        ASSERT_TRUE(sim.started());
        // Its programmers are listed once they are up; then it waits.
        ASSERT_TRUE(sim.printed("1: ", 10s)) << sim.out();
        std::this_thread::sleep_for(100ms);
        sim.signal(c.signal);
        ASSERT_TRUE(sim.ended(5s)) << "did not end";
        EXPECT_EQ(sim.status(), 0);
    }
}

}  // namespace
