// The meter link: the one serial port to the meter, its receive buffer and its exchange.
//
// (Helper to complete: how it works and what it owns.)
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "fault/waiter.h"

namespace dmm {

class SerialPort;

class MeterLink {
public:
    static constexpr std::chrono::seconds defaultReplyTimeout{10};

    MeterLink(SerialPort& port, Waiter& waiter,
              std::chrono::milliseconds replyTimeout = defaultReplyTimeout);
    ~MeterLink();  // closes as by close()
    MeterLink(const MeterLink&) = delete;
    MeterLink& operator=(const MeterLink&) = delete;

    // Raises 55, 64, 7 or 68.
    void open(std::string_view settingsText);
    // Queues the text and one CR; does not wait for them to leave. Raises 52 when closed.
    void sendLine(std::string_view text);
    // Exactly `count` characters, oldest first. Raises 57, 69, 24 or 52.
    std::string readExactly(std::size_t count);
    // Lets the queued characters go out, drops DTR and RTS, releases the port. Never raises;
    // does nothing when closed.
    void close() noexcept;
    bool isOpen() const;
};

}  // namespace dmm
