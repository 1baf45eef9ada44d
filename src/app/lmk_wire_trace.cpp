/*
 * Wraps serial ports so that each open, timeout change, input discard, read, write and close also
 * writes a timestamped line into one shared WireTrace. TracingSerialPortFactory wraps any factory,
 * and every port it makes shares the same trace. LmkSerialPortFactory wraps the POSIX factory only
 * once SetUpLmkWireTrace has set gTrace, so it must be called after that set-up for its ports to
 * be traced.
 */
#include "app/lmk_wire_trace.h"

#include <utility>

#include "platform/posix_serial_port.h"

namespace korvis::app {

namespace {

class TracingPort : public devices::SerialPort {
public:
    TracingPort(std::unique_ptr<devices::SerialPort> inner, std::shared_ptr<WireTrace> trace)
        : inner_(std::move(inner)), trace_(std::move(trace)) {}

    bool open(const std::string& path) override {
        path_ = path;
        const bool ok = inner_->open(path);
        trace_->note(path_, ok ? "открыт" : "не открыт");
        return ok;
    }
    bool isOpen() const override { return inner_->isOpen(); }
    bool setTimeouts(const devices::SerialTimeouts& t) override {
        trace_->note(path_, "время ожидания: между байтами " + std::to_string(t.readIntervalMs) + " мс, чтение " +
                                std::to_string(t.readTotalPerByteMs) + " мс на байт + " +
                                std::to_string(t.readTotalConstMs) + " мс");
        return inner_->setTimeouts(t);
    }
    bool discardInput() override {
        trace_->note(path_, "сброс входа");
        return inner_->discardInput();
    }
    devices::SerialIo read(uint8_t* dst, size_t n) override {
        const devices::SerialIo io = inner_->read(dst, n);
        // A read logs only the io.done bytes that arrived out of the n asked, so a timed-out read
        // shows its short count.
        trace_->bytes(path_, "<", dst, io.done, n, io.ok);
        return io;
    }
    devices::SerialIo write(const uint8_t* src, size_t n) override {
        const devices::SerialIo io = inner_->write(src, n);
        trace_->bytes(path_, ">", src, n, n, io.ok);
        return io;
    }
    void close() override {
        // Only an open port gets a closing line, so closing twice or after a failed open adds
        // nothing.
        if (inner_->isOpen()) trace_->note(path_, "закрыт");
        inner_->close();
    }
    std::string openFailureAdvice() const override { return inner_->openFailureAdvice(); }

private:
    std::unique_ptr<devices::SerialPort> inner_;
    std::shared_ptr<WireTrace> trace_;
    std::string path_;
};

}  // namespace

WireTrace::WireTrace(std::FILE* out, bool owned) : out_(out), owned_(owned) {}

WireTrace::~WireTrace() {
    if (owned_ && out_) std::fclose(out_);
}

void WireTrace::bytes(const std::string& port, const char* direction, const uint8_t* data, size_t done,
                      size_t asked, bool ok) {
    std::string text = direction;
    // Each byte takes a space, two hex digits and the terminator: 0x1B becomes " 1B".
    char hex[4];
    for (size_t i = 0; i < done; ++i) {
        std::snprintf(hex, sizeof hex, " %02X", data[i]);
        text += hex;
    }
    // A port error wins over a short count. For example, a read of 3 bytes out of 8 gives "< 01 02
    // 03" followed by the note with the count.
    if (!ok)
        text += " (ошибка порта)";
    else if (done < asked)
        text += " (" + std::to_string(done) + " из " + std::to_string(asked) + " байт за время ожидания)";
    line(port, text);
}

void WireTrace::note(const std::string& port, const std::string& text) { line(port, "# " + text); }

void WireTrace::line(const std::string& port, const std::string& text) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // The time is taken before the lock. The lock keeps lines from several ports whole, and the
    // flush puts each line into the file at once.
    std::lock_guard lock(mutex_);
    std::fprintf(out_, "%10.4f %s %s\n", seconds, port.c_str(), text.c_str());
    std::fflush(out_);
}

devices::SerialPortFactory TracingSerialPortFactory(devices::SerialPortFactory inner, std::shared_ptr<WireTrace> trace) {
    return [inner = std::move(inner), trace = std::move(trace)]() -> std::unique_ptr<devices::SerialPort> {
        return std::make_unique<TracingPort>(inner(), trace);
    };
}

namespace {

std::shared_ptr<WireTrace> gTrace;

}  // namespace

devices::SerialPortFactory LmkSerialPortFactory() {
    if (!gTrace) return platform::PosixSerialPortFactory();
    return TracingSerialPortFactory(platform::PosixSerialPortFactory(), gTrace);
}

// A trace file wins over verbosity, and with neither, gTrace stays as it was. The call returns
// false only when the file cannot be opened for appending.
bool SetUpLmkWireTrace(int verbosity, const std::string& file, std::string& error) {
    if (!file.empty()) {
        std::FILE* f = std::fopen(file.c_str(), "a");
        if (!f) {
            error = "не удалось открыть файл обмена " + file;
            return false;
        }
        gTrace = std::make_shared<WireTrace>(f, true);
    } else if (verbosity >= 3) {
        gTrace = std::make_shared<WireTrace>(stderr, false);
    }
    return true;
}

}  // namespace korvis::app
