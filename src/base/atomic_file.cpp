#include "base/atomic_file.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "base/temporary_files.h"

namespace korvis::base {

bool AtomicFile::Create(const std::string& target) {
    Discard();
    target_ = target;
    temp_ = target + ".tmp-XXXXXX";
    // An interruption between making the file and remembering it would leave it behind: the
    // signals that remove temporaries wait until it is remembered.
    sigset_t interruptions, before;
    sigemptyset(&interruptions);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interruptions, s);
    pthread_sigmask(SIG_BLOCK, &interruptions, &before);
    int fd = mkstemp(temp_.data());
    if (fd >= 0) RememberTemporary(temp_);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
        temp_.clear();
        return false;
    }
    file_ = fdopen(fd, "wb");
    if (!file_) {
        close(fd);
        ForgetTemporary(temp_);
        std::remove(temp_.c_str());
        temp_.clear();
        return false;
    }
    return true;
}

bool AtomicFile::Commit() {
    if (!file_) return false;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (ok) {
        // mkstemp makes the file readable by its owner only; give it the usual permissions.
        mode_t mask = umask(0);
        umask(mask);
        chmod(temp_.c_str(), 0666 & ~mask);
        ok = std::rename(temp_.c_str(), target_.c_str()) == 0;
    }
    ForgetTemporary(temp_);
    if (!ok) std::remove(temp_.c_str());
    temp_.clear();
    return ok;
}

void AtomicFile::Discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) {
        ForgetTemporary(temp_);
        std::remove(temp_.c_str());
    }
    temp_.clear();
}

bool WriteFileAtomically(const std::string& target, std::string_view bytes) {
    AtomicFile file;
    if (!file.Create(target)) return false;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.file()) != bytes.size()) return false;
    return file.Commit();
}

}  // namespace korvis::base
