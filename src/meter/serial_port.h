// The seam between the meter link and the machine's serial ports.
//
// A SerialPort claims one of the two ports, sets its line and then hands over, without ever
// blocking, what the line has delivered: characters (each marked when it came with a framing
// error or a break), line errors that belong to no character (overruns) and the end of the
// line (a hang-up). The meter link keeps everything else: its receive buffer, its flags and
// its waits. The POSIX implementation is PosixSerialPort; tests use a fake.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "meter/line_settings.h"

namespace dmm {

// Takes what the line delivered, in the order it arrived.
class ReceiveSink {
public:
    virtual void character(unsigned char value, bool lineError) = 0;
    // A line error that no received character carries, e.g. an overrun.
    virtual void lineError() = 0;
    // The line has ended: nothing more will ever arrive on it.
    virtual void hangUp() = 0;

protected:
    ReceiveSink() = default;
    ReceiveSink(const ReceiveSink&) = default;
    ReceiveSink& operator=(const ReceiveSink&) = default;
    ~ReceiveSink() = default;
};

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Claims port `settings.port` exclusively, sets the line, discards the input received
    // before, asserts DTR and sets RTS as the settings say. Raises 68 "Device unavailable"
    // (at "MeterLink::open") when the port is missing, busy or refuses the line, and then
    // holds nothing.
    virtual void open(const LineSettings& settings) = 0;
    virtual bool isOpen() const = 0;

    // The descriptor that becomes readable when the line has something; negative while closed
    // and once the line has hung up.
    virtual int waitDescriptor() const = 0;

    // Hands everything the line holds now to `sink`; never blocks, never raises.
    virtual void receive(ReceiveSink& sink) = 0;

    // Queues as many of `bytes` as the transmit queue takes now and returns that count (0
    // while it is full); never blocks. Raises 57 "Device I/O error" (at "MeterLink::sendLine")
    // when the line has hung up.
    virtual std::size_t send(std::string_view bytes) = 0;

    // Lets the queued characters leave the line (waiting at most `drainLimit`), drops DTR and
    // RTS and releases the port. Does nothing when closed; never raises.
    virtual void close(std::chrono::milliseconds drainLimit) noexcept = 0;

protected:
    SerialPort() = default;
    SerialPort(const SerialPort&) = default;
    SerialPort& operator=(const SerialPort&) = default;
};

}  // namespace dmm
