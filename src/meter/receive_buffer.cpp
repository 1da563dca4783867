/*
 * Keeps received characters in a ring and notes a line error by its position in the stream, so
 * characters that came before it can still be read. take() itself reports no error, so
 * checkFlags() has to run before each call.
 */
#include "meter/receive_buffer.h"

#include "fault/failure.h"

namespace dmm {

void ReceiveBuffer::character(unsigned char value, bool lineError) {
    if (lineError) {
        // With 3 taken and 2 waiting the position is 5, so the error is raised only after those
        // two are read.
        noteLineError(taken_ + count_);
    }
    if (count_ == capacity) {
        overflow_ = true;
        return;
    }
    constexpr unsigned char errorMark = 0x80;
    slots_[(first_ + count_) % capacity] =
        lineError ? static_cast<unsigned char>(value | errorMark) : value;
    ++count_;
}

void ReceiveBuffer::lineError() {
    noteLineError(taken_ + count_);
}

void ReceiveBuffer::noteLineError(std::uint64_t position) {
    if (!lineErrorAt_ || position < *lineErrorAt_) {
        lineErrorAt_ = position;
    }
}

void ReceiveBuffer::hangUp() {
    hungUp_ = true;
}

void ReceiveBuffer::reset() {
    first_ = 0;
    count_ = 0;
    taken_ = 0;
    lineErrorAt_.reset();
    overflow_ = false;
    hungUp_ = false;
}

void ReceiveBuffer::checkFlags(const char* location) {
    // Once characters were dropped the stream has no places any more: the error counts now.
    if (lineErrorAt_ && (*lineErrorAt_ <= taken_ || overflow_)) {
        // Cleared before raising, so the next read gets past the error to the characters still
        // buffered.
        lineErrorAt_.reset();
        overflow_ = false;
        raiseFailure(FailureKind::deviceIoError, location);
    }
    if (overflow_) {
        overflow_ = false;
        raiseFailure(FailureKind::communicationBufferOverflow, location);
    }
}

std::optional<unsigned char> ReceiveBuffer::take() {
    if (count_ == 0) {
        return std::nullopt;
    }
    const unsigned char value = slots_[first_];
    first_ = (first_ + 1) % capacity;
    --count_;
    ++taken_;
    return value;
}

}  // namespace dmm
