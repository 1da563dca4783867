// The meter link: the one serial port to the meter, its receive buffer and its exchange.
//
// open() parses the settings text, claims the port through the SerialPort seam and from then
// on the link is a source of the Waiter: every wait of the program, whatever it waits for,
// collects the characters that arrive into the 512-character receive buffer, so none is lost
// while the program draws, writes its log or waits out the settle time. readExactly collects
// first what the driver holds, takes characters oldest first, looks at the line-error and
// overflow flags before each one, and waits through the Waiter
// when the buffer is empty: a flag set or a hang-up noticed during the wait ends it at once,
// and a line silent for the reply timeout fails with 24 "Device timeout". The link owns the
// open port (closed on destruction) but not the SerialPort object or the Waiter.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "meter/receive_buffer.h"
#include "wait/waiter.h"

namespace dmm {

class SerialPort;

class MeterLink final : public WaitSource {
public:
    static constexpr std::chrono::seconds defaultReplyTimeout{10};
    // The longest close() lets the queued characters take to leave the line.
    static constexpr std::chrono::milliseconds drainLimit{2000};

    MeterLink(SerialPort& port, Waiter& waiter,
              std::chrono::milliseconds replyTimeout = defaultReplyTimeout);
    ~MeterLink();  // closes as by close()
    MeterLink(const MeterLink&) = delete;
    MeterLink& operator=(const MeterLink&) = delete;
    MeterLink(MeterLink&&) = delete;
    MeterLink& operator=(MeterLink&&) = delete;

    // Raises fileAlreadyOpen (55), badFileName (64) for settings it cannot read, outOfMemory (7)
    // or deviceUnavailable (68); a failed opening leaves the link closed with nothing claimed.
    void open(std::string_view settingsText);
    // Queues the text and one CR; does not wait for them to leave. Raises badFileNameOrNumber
    // (52) when closed, deviceIoError (57) when the line has hung up, deviceTimeout (24) when the
    // transmit queue stays full for the reply timeout.
    void sendLine(std::string_view text);
    // Exactly `count` characters, oldest first. Raises deviceIoError (57) for a line error or a
    // hang-up, communicationBufferOverflow (69), deviceTimeout (24) after the silence limit, or
    // badFileNameOrNumber (52) when closed; a failed read returns nothing, and the characters it
    // had taken are lost.
    std::string readExactly(std::size_t count);
    // Lets the queued characters go out, drops DTR and RTS, releases the port. Never raises;
    // does nothing when closed.
    void close() noexcept;
    bool isOpen() const { return open_; }

    // Characters received and not yet read.
    std::size_t waitingCharacters() const { return buffer_.size(); }

    int waitDescriptor() const override;
    void collect() override;

private:
    void sendAll(std::string_view bytes);

    SerialPort& port_;
    Waiter& waiter_;
    std::chrono::milliseconds replyTimeout_;
    ReceiveBuffer buffer_;
    bool open_ = false;
};

}  // namespace dmm
