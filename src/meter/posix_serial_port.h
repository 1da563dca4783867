// The serial ports of a POSIX machine (Linux): COM1 and COM2 are two device paths fixed when
// the program is built.
//
// Opening claims the device without making it the controlling terminal, exclusively twice
// over (the driver's exclusive mode, which a root process passes, and an advisory lock, which
// stops every program that takes it), sets the line raw with in-band marking of framing errors
// and breaks, reads the settings back and refuses a line the driver altered. A pseudo-terminal
// (the meter simulator, the tests) is accepted with the two differences it always has: 8 data
// bits whatever is asked, and no modem-control lines. Overruns come from the driver's error
// counters where the device keeps them. The object owns the open descriptor.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "meter/mark_decoder.h"
#include "meter/serial_port.h"

namespace dmm {

class PosixSerialPort final : public SerialPort {
public:
    PosixSerialPort(std::string com1Device, std::string com2Device);
    // One device that stands for both ports.
    explicit PosixSerialPort(std::string device);
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;
    PosixSerialPort(PosixSerialPort&&) = delete;
    PosixSerialPort& operator=(PosixSerialPort&&) = delete;

    void open(const LineSettings& settings) override;
    bool isOpen() const override { return descriptor_ >= 0; }
    int waitDescriptor() const override { return hungUp_ ? -1 : descriptor_; }
    void receive(ReceiveSink& sink) override;
    std::size_t send(std::string_view bytes) override;
    void close(std::chrono::milliseconds drainLimit) noexcept override;

    // Whether the open port is a pseudo-terminal rather than a real serial port.
    bool isPseudoTerminal() const { return pseudoTerminal_; }

private:
    void noteOverruns(ReceiveSink& sink);
    void drain(std::chrono::milliseconds limit) noexcept;

    std::string devices_[2];
    int descriptor_ = -1;
    bool hungUp_ = false;
    bool pseudoTerminal_ = false;
    bool countersKept_ = false;
    std::uint64_t overrunsSeen_ = 0;
    std::chrono::nanoseconds characterTime_{0};
    MarkDecoder decoder_;
};

}  // namespace dmm
