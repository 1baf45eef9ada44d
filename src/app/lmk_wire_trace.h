#pragma once
// The wire trace of `-v -v`: every byte lmk sends to a programmer and every byte it gets back, with
// the time since the command started and the port, one line per read or write. What a support
// engineer asks for first when a programmer misbehaves.
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "devices/serial_port.h"

namespace korvis::app {

class WireTrace {
public:
    // Lines go to `out` (stderr, or a file the trace then owns and closes).
    WireTrace(std::FILE* out, bool owned);
    ~WireTrace();
    WireTrace(const WireTrace&) = delete;
    WireTrace& operator=(const WireTrace&) = delete;

    // ">" for bytes sent, "<" for bytes received; `asked` is how many were to go or to come.
    void bytes(const std::string& port, const char* direction, const uint8_t* data, size_t done, size_t asked,
               bool ok);
    void note(const std::string& port, const std::string& text);

private:
    void line(const std::string& port, const std::string& text);

    std::FILE* out_;
    bool owned_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Ports made by `inner` whose every call is written into `trace`.
devices::SerialPortFactory TracingSerialPortFactory(devices::SerialPortFactory inner, std::shared_ptr<WireTrace> trace);

// The ports lmk's device commands open: the system's serial ports, traced once SetUpLmkWireTrace
// has been told to.
devices::SerialPortFactory LmkSerialPortFactory();
// With -v -v the trace goes to stderr; with --trace FILE into FILE (appended). False with the
// reason in `error` when FILE cannot be opened.
bool SetUpLmkWireTrace(int verbosity, const std::string& file, std::string& error);

}  // namespace korvis::app
