/*
 * Splits bytes read from a descriptor into lines, keeping any unfinished text in pending_. next()
 * hands out buffered lines before reading again.
 */
#include "app/lmk_input_lines.h"

#include <unistd.h>

#include <cerrno>

#include "app/lmk_interrupt.h"

namespace korvis::app {

bool InputLines::next(std::string& line) {
    for (;;) {
        if (Interrupted()) return false;
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line.assign(pending_, 0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        if (ended_) {
            // A last line without its end is a line all the same.
            if (pending_.empty()) return false;
            line.swap(pending_);
            pending_.clear();
            return true;
        }
        if (!WaitReadableOrInterrupt(fd_)) return false;
        char buffer[4096];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        // EINTR and EAGAIN only retry. Zero bytes or any other error end the input, after which
        // the rest is handed out.
        if (n > 0)
            pending_.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            ended_ = true;
    }
}

}  // namespace korvis::app
