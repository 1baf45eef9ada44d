#pragma once
// Runs the built lmk as an operator would, and what it printed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lmkrun {

inline const std::string kLmk = KORVIS_BINARY_DIR "/src/app/lmk";

struct Result {
    int status = -1;  // the exit status; -1 when it did not exit (a signal ended it)
    int signal = 0;
    std::string out;
    std::string err;
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// lmk with these words, in `dir` (for its output files), with `env` added ("NAME=value").
inline Result Lmk(const std::string& dir, const std::vector<std::string>& words,
                  const std::vector<std::string>& env = {}) {
    const std::string outFile = dir + "/stdout.txt", errFile = dir + "/stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        dup2(out, 1);
        dup2(err, 2);
        dup2(in, 0);
        if (chdir(dir.c_str()) != 0) _exit(127);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));  // NOLINT: the child's own copy
        std::vector<char*> argv{const_cast<char*>(kLmk.c_str())};
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execv(kLmk.c_str(), argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Result r;
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
    r.out = ReadAll(outFile);
    r.err = ReadAll(errFile);
    return r;
}

inline bool Built() { return std::filesystem::exists(kLmk); }

// `lmk sim --serve` with `programmers` programmers in `folder`, for as long as the object lives.
class Simulator {
public:
    explicit Simulator(const std::string& folder, int programmers = 1) {
        const std::string count = std::to_string(programmers);
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            execl(kLmk.c_str(), kLmk.c_str(), "sim", "-q", "--serve", "--dir", folder.c_str(), "-n",
                  count.c_str(), nullptr);
            _exit(127);
        }
        const std::string last = folder + "/ttyLMK" + std::to_string(programmers - 1);
        for (int i = 0; i < 200 && !std::filesystem::exists(last); ++i)
            usleep(25000);
    }
    ~Simulator() {
        kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace lmkrun
