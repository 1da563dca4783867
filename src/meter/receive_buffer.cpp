#include "meter/receive_buffer.h"

#include "fault/failure.h"

namespace dmm {

void ReceiveBuffer::character(unsigned char value, bool lineError) {
    if (lineError) {
        lineError_ = true;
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
    lineError_ = true;
}

void ReceiveBuffer::hangUp() {
    hungUp_ = true;
}

void ReceiveBuffer::reset() {
    first_ = 0;
    count_ = 0;
    lineError_ = false;
    overflow_ = false;
    hungUp_ = false;
}

void ReceiveBuffer::checkFlags(const char* location) {
    if (lineError_) {
        lineError_ = false;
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
    return value;
}

}  // namespace dmm
