#pragma once
// A programmer's serial port on Linux: a tty opened exclusively, in raw mode, with the
// Windows-style time-outs worked out with poll().
#include "devices/serial_port.h"
#include "platform/port_access_advice.h"

namespace korvis::platform {

class PosixSerialPort : public devices::SerialPort {
public:
    PosixSerialPort() = default;
    ~PosixSerialPort() override;

    bool open(const std::string& path) override;
    bool isOpen() const override { return fd_ >= 0; }
    bool setTimeouts(const devices::SerialTimeouts& timeouts) override;
    bool discardInput() override;
    devices::SerialIo read(uint8_t* dst, size_t n) override;
    devices::SerialIo write(const uint8_t* src, size_t n) override;
    void close() override;
    std::string openFailureAdvice() const override { return advice_; }

    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string advice_;
    devices::SerialTimeouts timeouts_{};
};

devices::SerialPortFactory PosixSerialPortFactory();

}  // namespace korvis::platform
