/*
 * Carries the exchange with the meter over one serial port. Sending hands bytes straight to the
 * port and waits only while the transmit queue is full. Receiving goes through the buffer:
 * collect() fills it from the port and readExactly() empties it, waiting through the waiter when
 * it runs dry. The waiter sees the line through waitDescriptor(), which also depends on whether a
 * read is resting.
 */
#include "meter/meter_link.h"

#include <new>

#include "fault/failure.h"
#include "meter/line_settings.h"
#include "meter/serial_port.h"
#include "scope/on_scope_exit.h"

namespace dmm {
namespace {

constexpr const char* openLocation = "MeterLink::open";
constexpr const char* sendLocation = "MeterLink::sendLine";
constexpr const char* readLocation = "MeterLink::readExactly";

}  // namespace

MeterLink::MeterLink(SerialPort& port, Waiter& waiter, std::chrono::milliseconds replyTimeout)
    : port_(port), waiter_(waiter), replyTimeout_(replyTimeout) {}

// An open link still uses the port and the waiter here, so both must outlive it.
MeterLink::~MeterLink() {
    close();
}

void MeterLink::open(std::string_view settingsText) {
    if (open_) {
        raiseFailure(FailureKind::fileAlreadyOpen, openLocation);
    }
    // Parsed before anything is touched, so an unreadable text leaves buffer and port as they
    // were.
    const LineSettings settings = parseLineSettings(settingsText);
    try {
        buffer_.reset();
        port_.open(settings);
    } catch (const std::bad_alloc&) {
        raiseFailure(FailureKind::outOfMemory, openLocation);
    }
    settings_ = settings;
    resting_ = false;
    open_ = true;
    waiter_.watch(*this);
}

void MeterLink::sendLine(std::string_view text) {
    if (!open_) {
        raiseFailure(FailureKind::badFileNameOrNumber, sendLocation);
    }
    // Nothing is collected here: the read that follows waits, and its wait collects; the
    // receive buffer keeps the characters in the order they arrived either way.
    std::string line(text);
    line += '\r';
    sendAll(line);
}

// A full transmit queue is waited for through the waiter's room wait on the line.
void MeterLink::sendAll(std::string_view bytes) {
    // Shrinks `bytes` by what was queued and reports progress, so each later call goes on where
    // the last one stopped.
    auto sendSome = [&] {
        const std::size_t taken = port_.send(bytes);
        bytes.remove_prefix(taken);
        return taken > 0;
    };
    sendSome();
    while (!bytes.empty()) {
        if (!waiter_.waitForRoom(port_.waitDescriptor(), sendSome, replyTimeout_)) {
            raiseFailure(FailureKind::deviceTimeout, sendLocation);
        }
    }
}

// A count of 0 on an open link returns an empty string without looking at the flags.
std::string MeterLink::readExactly(std::size_t count) {
    if (!open_) {
        raiseFailure(FailureKind::badFileNameOrNumber, readLocation);
    }
    std::string result;
    result.reserve(count);
    while (result.size() < count) {
        buffer_.checkFlags(readLocation);
        if (const auto next = buffer_.take()) {
            result += static_cast<char>(*next);
            continue;
        }
        // Looked at only once the buffer is empty, so characters that arrived before the hang-up
        // are still delivered.
        if (buffer_.hungUp()) {
            raiseFailure(FailureKind::deviceIoError, readLocation);
        }
        awaitCharacters(count - result.size());
    }
    return result;
}

void MeterLink::awaitCharacters(std::size_t missing) {
    if (!waiter_.waitUntil([this] { return buffer_.hasNews(); }, replyTimeout_)) {
        raiseFailure(FailureKind::deviceTimeout, readLocation);
    }
    // Past this point size() is below `missing`, so the subtraction below cannot wrap.
    if (buffer_.flagged() || buffer_.hungUp() || buffer_.size() >= missing) {
        return;
    }
    {
        // While resting, waitDescriptor() gives -1 and arriving characters stay with the driver.
        // At 1200 bit/s and 10 bits a character, 11 missing characters pause for about 92 ms.
        resting_ = true;
        const OnScopeExit watchedAgain([this] { resting_ = false; });
        waiter_.pause(lineTime(settings_, missing - buffer_.size()));
    }
    collect();
}

void MeterLink::close() noexcept {
    if (!open_) {
        return;
    }
    waiter_.unwatch(*this);
    port_.close(drainLimit);
    buffer_.reset();
    open_ = false;
}

int MeterLink::waitDescriptor() const {
    return open_ && !resting_ ? port_.waitDescriptor() : -1;
}

void MeterLink::collect() {
    if (open_) {
        port_.receive(buffer_);
    }
}

}  // namespace dmm
