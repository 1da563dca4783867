#include "wait/waiter.h"

#include <utility>

namespace dmm {
namespace {

// Wakes a wait when a descriptor has room to write.
class RoomToWrite final : public WaitSource {
public:
    explicit RoomToWrite(int descriptor) : descriptor_(descriptor) {}

    int waitDescriptor() const override { return roomSeen_ ? -1 : descriptor_; }
    WaitEvent waitEvent() const override { return WaitEvent::writable; }
    void collect() override { roomSeen_ = true; }
    // Whether room was seen since the last call.
    bool takeRoomSeen() { return std::exchange(roomSeen_, false); }

private:
    int descriptor_;
    bool roomSeen_ = false;
};

}  // namespace

bool Waiter::waitUntil(const std::function<bool()>& done, std::optional<Duration> timeout) {
    waitBegins();
    std::optional<Duration> deadline;
    if (timeout) {
        deadline = now() + *timeout;
    }
    for (;;) {
        runDueTimers();
        if (done()) {
            return true;
        }
        const Duration current = now();
        if (deadline && current >= *deadline) {
            return false;
        }
        std::optional<Duration> left;
        if (const auto wakeUp = nextWakeUp(deadline)) {
            left = std::max(*wakeUp - current, Duration::zero());
        }
        pollOnce(left);
    }
}

bool Waiter::waitForRoom(int descriptor, const std::function<bool()>& write, Duration limit) {
    RoomToWrite room(descriptor);
    const WaitHold watched = watchWhileHeld(room);
    return waitUntil([&] { return room.takeRoomSeen() && write(); }, limit);
}

// By index, without a copy of the list: a timer that goes while another fires is not called
// any more.
void Waiter::runDueTimers() {
    const Duration current = now();
    for (std::size_t i = 0; i < timers_.size(); ++i) {
        WaitTimer* timer = timers_[i];
        if (const auto due = timer->dueAt(); due && *due <= current) {
            timer->fire();
        }
    }
}

// The earlier of `deadline` and the time the next timer is due; nullopt: neither.
std::optional<Duration> Waiter::nextWakeUp(std::optional<Duration> deadline) const {
    std::optional<Duration> earliest = deadline;
    for (const WaitTimer* timer : timers_) {
        if (const auto due = timer->dueAt(); due && (!earliest || *due < *earliest)) {
            earliest = due;
        }
    }
    return earliest;
}

}  // namespace dmm
