#pragma once
// lmk run as an operator runs it, against the simulated programmers of a test: a child process
// that finds them through KORVIS_SIM, with its output in files. Every run is bounded: a command
// that does not end by itself is killed and reported as such.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class LmkProcess {
public:
    static std::string binary() { return KORVIS_BINARY_DIR "/src/app/lmk"; }

    // Starts `lmk args...` with KORVIS_SIM=simFolder (unset when empty); stdout and stderr go to
    // files in `outFolder`, stdin is /dev/null (no terminal anywhere).
    LmkProcess(const std::vector<std::string>& args, const std::string& simFolder, const std::string& outFolder)
        : out_(outFolder + "/stdout.txt"), err_(outFolder + "/stderr.txt") {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("KORVIS_SIM=", 0) != 0) env.emplace_back(*e);
        if (!simFolder.empty()) env.push_back("KORVIS_SIM=" + simFolder);
        std::vector<std::string> argv{binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> a, e;
        for (std::string& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (std::string& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        if (posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~LmkProcess() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    LmkProcess(const LmkProcess&) = delete;
    LmkProcess& operator=(const LmkProcess&) = delete;

    bool started() const { return pid_ > 0; }
    void interrupt() const {
        if (pid_ > 0 && !ended_) kill(pid_, SIGINT);
    }
    // True when it ended within `limit`; `status()` is then its exit status. Otherwise it is
    // killed and false returned: the command did not end by itself.
    bool wait(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!ended_) {
            int st = 0;
            const pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                ended_ = true;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                ended_ = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    bool running() {
        if (ended_) return false;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return true;
        ended_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return false;
    }
    int status() const { return status_; }
    std::string out() const { return Read(out_); }
    std::string err() const { return Read(err_); }

private:
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string out_, err_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
};
