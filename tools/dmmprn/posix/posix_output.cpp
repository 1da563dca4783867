/*
 * Writes bytes to a non-blocking descriptor, waiting through the waiter when there is no room. The
 * constructor sets the mode that both write methods rely on, and the destructor undoes it.
 */
#include "dmmprn/posix/posix_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "dmmprn/follow/log_follower.h"
#include "wait/posix_call.h"

namespace dmm::prn {

PosixOutput::PosixOutput(int descriptor, std::string name, Waiter& waiter, Duration limit)
    : descriptor_(descriptor), name_(std::move(name)), waiter_(waiter), limit_(limit) {
    flagsBefore_ = ::fcntl(descriptor_, F_GETFL);
    // Flags are changed only if they could be read and the descriptor was still blocking. The
    // destructor tests the same, so a mode set by others stays.
    if (flagsBefore_ >= 0 && (flagsBefore_ & O_NONBLOCK) == 0) {
        static_cast<void>(::fcntl(descriptor_, F_SETFL, flagsBefore_ | O_NONBLOCK));
    }
}

PosixOutput::~PosixOutput() {
    if (flagsBefore_ >= 0 && (flagsBefore_ & O_NONBLOCK) == 0) {
        static_cast<void>(::fcntl(descriptor_, F_SETFL, flagsBefore_));
    }
}

void PosixOutput::write(std::string_view bytes) {
    int error = 0;
    // One write: true when it took bytes or failed for good, false when there was no room.
    const auto writeSome = [&] {
        const ssize_t put =
            retryOnInterrupt([&] { return ::write(descriptor_, bytes.data(), bytes.size()); });
        // A partial write is normal: if 4 of 10 bytes fit, `bytes` keeps the last 6 and the loop
        // goes on.
        if (put > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(put));
            return true;
        }
        error = put < 0 ? errno : 0;
        return put < 0 && error != EAGAIN && error != EWOULDBLOCK;
    };
    while (!bytes.empty()) {
        error = 0;
        // The limit is given anew to each wait, so it does not bound the whole write.
        if (!writeSome() && !waiter_.waitForRoom(descriptor_, writeSome, limit_)) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit_);
            throw FollowTrouble{name_ + ": its reader took nothing for " +
                                std::to_string(seconds.count()) + " s"};
        }
        if (error == EPIPE) {
            throw ReaderGone{};
        }
        // EAGAIN can be left over from a first try whose repeat during the wait succeeded, so it
        // is no failure here.
        if (error != 0 && error != EAGAIN && error != EWOULDBLOCK) {
            throw FollowTrouble{name_ + ": " + std::strerror(error)};
        }
    }
}

void PosixOutput::writeWhatFits(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t put =
            retryOnInterrupt([&] { return ::write(descriptor_, bytes.data(), bytes.size()); });
        // No room and real errors end it alike; the rest is dropped.
        if (put <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

}  // namespace dmm::prn
