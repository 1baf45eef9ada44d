// lmk's progress line as a terminal shows it: only on a terminal that is not TERM=dumb and without
// -q, never wider than the terminal, and gone before the results are printed.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/lmk_run.h"
#include "support/demo_group.h"
#include "support/temp_dir.h"

namespace {

struct TerminalRun {
    int status = -1;
    std::string screen;  // everything written to the terminal
};

// lmk on a pseudo-terminal `columns` wide, with TERM set to `term`.
TerminalRun OnTerminal(const std::string& dir, const std::vector<std::string>& words, const char* term,
                       unsigned short columns) {
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = columns;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        setenv("TERM", term, 1);  // NOLINT(concurrency-mt-unsafe): the child alone
        const std::string config = "KORVIS_CONFIG_HOME=" + dir + "/config";
        putenv(const_cast<char*>(config.c_str()));  // NOLINT: the child's own copy
        std::vector<char*> argv{const_cast<char*>(lmkrun::kLmk.c_str())};
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execv(lmkrun::kLmk.c_str(), argv.data());
        _exit(127);
    }
    TerminalRun r;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child has closed its side
        r.screen.append(buf, static_cast<size_t>(n));
    }
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The pieces between line starts and carriage returns, escape sequences taken out.
std::vector<std::string> Lines(const std::string& screen) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < screen.size(); ++i) {
        const char c = screen[i];
        if (c == '\033') {
            while (i < screen.size() && !std::isalpha(static_cast<unsigned char>(screen[i]))) ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            lines.emplace_back();
            continue;
        }
        lines.back() += c;
    }
    return lines;
}

size_t Characters(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

class LmkProgress : public testing::Test {
protected:
    void SetUp() override {
        if (!lmkrun::Built()) GTEST_SKIP() << "lmk not built at " << lmkrun::kLmk;
        CopyDemoGroup(dir / "demo");
    }
    TempDir dir;
};

TEST_F(LmkProgress, OnlyOnATerminalAndNeverWiderThanIt) {
    const std::vector<std::string> build = {"build", "demo/demo.mrg", "-o", "i.bin"};
    const TerminalRun narrow = OnTerminal(dir.str(), build, "xterm", 40);
    ASSERT_EQ(narrow.status, 0) << narrow.screen;
    bool shown = false, result = false;
    for (const std::string& l : Lines(narrow.screen)) {
        // The result line is whole, on a line of its own, after the progress line was taken away.
        if (l.rfind("Необходимо: ", 0) == 0) result = true;
        if (l.find("сборка: ") == std::string::npos) continue;
        shown = true;
        EXPECT_FALSE(result) << "progress after the result";
        EXPECT_LT(Characters(l), 40u) << l;
    }
    EXPECT_TRUE(shown) << narrow.screen;
    EXPECT_TRUE(result) << narrow.screen;

    for (const auto& [term, words] : std::vector<std::pair<const char*, std::vector<std::string>>>{
             {"dumb", build}, {"xterm", {"build", "-q", "demo/demo.mrg", "-o", "i.bin"}}}) {
        SCOPED_TRACE(term);
        std::filesystem::remove_all(dir / "demo");
        CopyDemoGroup(dir / "demo");
        const TerminalRun r = OnTerminal(dir.str(), words, term, 40);
        EXPECT_EQ(r.status, 0) << r.screen;
        EXPECT_EQ(r.screen.find("сборка: "), std::string::npos) << r.screen;
        EXPECT_EQ(r.screen.find('\033'), std::string::npos) << r.screen;
    }
}

// On a terminal the live table of the programmers goes when the run ends; each cartridge's
// outcome stays on a line of its own above it.
TEST_F(LmkProgress, EveryCartridgeKeepsItsLineOnATerminal) {
    const std::string sim = (dir / "sim").string();
    const lmkrun::Simulator simulator(sim, 2);
    ASSERT_TRUE(std::filesystem::exists(sim + "/ttyLMK1"));
    const std::string env = "KORVIS_SIM=" + sim;
    putenv(const_cast<char*>(env.c_str()));  // NOLINT: inherited by the terminal's lmk
    const TerminalRun r = OnTerminal(dir.str(), {"write", "demo/demo.mrg", "--count", "2"}, "xterm", 120);
    unsetenv("KORVIS_SIM");  // NOLINT(concurrency-mt-unsafe): no other thread reads it
    ASSERT_EQ(r.status, 0) << r.screen;
    bool table = false;
    std::vector<std::string> written;
    for (const std::string& l : Lines(r.screen)) {
        if (l.find("записано 1") != std::string::npos) table = true;
        if (l.find(": ЛМК -1 (2097152 байт): записан, ") != std::string::npos) written.push_back(l.substr(0, l.find(':')));
    }
    EXPECT_TRUE(table) << r.screen;
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{sim + "/ttyLMK0", sim + "/ttyLMK1"})) << r.screen;
}

}  // namespace
