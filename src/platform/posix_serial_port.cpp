// The programmer's tty: exclusive, raw, and with time-outs measured by poll().
#include "platform/posix_serial_port.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace korvis::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` (never negative), or -1 for no limit.
int Remaining(bool limited, Clock::time_point deadline) {
    // Without a limit the -1 reaches poll(), which then waits as long as it takes.
    if (!limited) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamping at 0 makes poll() return at once after the deadline instead of receiving a negative
    // wait, which it would read as no limit.
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// The descriptor is released when the port is destroyed, through this class's own close().
PosixSerialPort::~PosixSerialPort() { PosixSerialPort::close(); }

bool PosixSerialPort::open(const std::string& path) {
    // A second open drops the descriptor already held, and the old advice is cleared so
    // openFailureAdvice() speaks only of this attempt.
    close();
    advice_.clear();
    // O_NONBLOCK keeps open(), read() and write() from blocking, since all waiting is done by
    // poll(). O_NOCTTY stops the tty from becoming the controlling terminal, and O_CLOEXEC keeps
    // it out of child processes.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        advice_ = OpenFailureAdvice(errno, path);
        return false;
    }
    // Two programs talking to one programmer would mix their commands and replies.
    if (::ioctl(fd, TIOCEXCL) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        advice_ = OpenFailureAdvice(errno, path);
        ::close(fd);
        return false;
    }
    termios t{};
    // A failure to read or set the attributes leaves advice_ empty, so no advice is offered for
    // it.
    if (::tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return false;
    }
    // Raw bytes both ways: the command bytes 0x11 and 0x13 are XON and XOFF to a tty in its
    // usual mode, and 0x0D would become 0x0A. Speed and framing stay as the driver has them.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CREAD turns the receiver on and CLOCAL ignores the modem control lines, so a programmer
    // without those lines can still be read.
    t.c_cflag |= CREAD | CLOCAL;
    // With VMIN and VTIME both 0, read() returns whatever has arrived without waiting, and all
    // timing is left to poll().
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        ::close(fd);
        return false;
    }
    // fd_ is set only once every step has succeeded, so isOpen() is never true for a port that is
    // only half set up.
    fd_ = fd;
    return true;
}

bool PosixSerialPort::setTimeouts(const devices::SerialTimeouts& timeouts) {
    if (fd_ < 0) return false;
    // The time-outs are only stored here; read() and write() work out their waits from them on
    // each call.
    timeouts_ = timeouts;
    return true;
}

bool PosixSerialPort::discardInput() {
    if (fd_ < 0) return false;
    // TCIFLUSH drops bytes that were received but not read yet, leaving output untouched.
    return ::tcflush(fd_, TCIFLUSH) == 0;
}

devices::SerialIo PosixSerialPort::read(uint8_t* dst, size_t n) {
    devices::SerialIo r;
    if (fd_ < 0) return r;
    // The whole-call limit is the per-byte time multiplied by n, plus a constant. For example, 10
    // ms a byte for 4 bytes with 100 ms constant gives 140 ms; a total of 0 means no limit.
    const long long total = static_cast<long long>(timeouts_.readTotalPerByteMs) * static_cast<long long>(n) +
                            timeouts_.readTotalConstMs;
    const bool limited = total > 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(total);
    while (r.done < n) {
        int wait = Remaining(limited, deadline);
        // Once a byte has come in, the interval time-out caps each wait. With 140 ms left and an
        // interval of 20 ms, poll() waits only 20 ms, so a pause between bytes ends the read
        // early.
        if (r.done > 0 && timeouts_.readIntervalMs > 0 && (wait < 0 || wait > timeouts_.readIntervalMs))
            wait = timeouts_.readIntervalMs;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return r;
        }
        if (ready == 0) {
            r.ok = true;  // a time-out: fewer bytes, not an error
            return r;
        }
        // A hang-up or error without POLLIN fails the read. When POLLIN is set as well, the bytes
        // are read first.
        if (!(p.revents & POLLIN) && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return r;
        // Only the part still missing is asked for, so dst fills in order across the loops.
        const ssize_t got = ::read(fd_, dst + r.done, n - r.done);
        if (got > 0) {
            r.done += static_cast<size_t>(got);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            return r;  // the device went away, or the read failed
        }
    }
    r.ok = true;
    return r;
}

devices::SerialIo PosixSerialPort::write(const uint8_t* src, size_t n) {
    devices::SerialIo r;
    if (fd_ < 0) return r;
    const long long total = static_cast<long long>(timeouts_.writeTotalPerByteMs) * static_cast<long long>(n) +
                            timeouts_.writeTotalConstMs;
    const bool limited = total > 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(total);
    while (r.done < n) {
        // A write is tried first, and poll() is used only when the driver takes no more bytes.
        const ssize_t put = ::write(fd_, src + r.done, n - r.done);
        if (put > 0) {
            r.done += static_cast<size_t>(put);
            continue;
        }
        // A zero-byte write is not an error: it falls through to poll() for room.
        if (put < 0 && errno != EAGAIN && errno != EINTR) return r;
        pollfd p{fd_, POLLOUT, 0};
        // Writes have no interval time-out; only the total limit bounds the wait.
        const int ready = ::poll(&p, 1, Remaining(limited, deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return r;
        }
        if (ready == 0) {
            // On a time-out the result is ok with done < n, so the caller must compare done with
            // n.
            r.ok = true;
            return r;
        }
        if (!(p.revents & POLLOUT) && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return r;
    }
    r.ok = true;
    return r;
}

void PosixSerialPort::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    // -1 marks the port closed, so close() can be called again and again.
    fd_ = -1;
}

devices::SerialPortFactory PosixSerialPortFactory() {
    // Each call to the factory makes a new port that is not yet open.
    return [] { return std::unique_ptr<devices::SerialPort>(new PosixSerialPort()); };
}

}  // namespace korvis::platform
