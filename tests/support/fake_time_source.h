// A local clock that tests set and move on by hand.
#pragma once

#include <chrono>

#include "console/clock.h"
#include "wait/waiter.h"

namespace dmm::testing {

// Time stands still until advance() or set() is called. The time of day is kept as hundredths
// since midnight, apart from the date, and now() joins the two.
class FakeTimeSource final : public TimeSource {
public:
    explicit FakeTimeSource(LocalTime start = {2000, 3, 1, 9, 5, 7, 0})
        : date_(start), hundredthsOfDay_(hundredthsOfDay(start)) {}

    LocalTime now() const override {
        // The default start, 09:05:07.00, is held as 3270700: 9 hours leave 30700, 5 minutes leave
        // 700, which is 7 seconds.
        LocalTime time = date_;
        long long rest = hundredthsOfDay_;
        time.hour = static_cast<int>(rest / 360000);
        rest %= 360000;
        time.minute = static_cast<int>(rest / 6000);
        rest %= 6000;
        time.second = static_cast<int>(rest / 100);
        time.hundredths = static_cast<int>(rest % 100);
        return time;
    }

    // Moves the clock on; past midnight the day (not the month) rises.
    void advance(Duration duration) {
        carry_ += duration;
        const auto hundredths =
            std::chrono::duration_cast<std::chrono::milliseconds>(carry_).count() / 10;
        // Keeps the part below 10 ms for the next call, so small steps add up: 25 ms moves 2
        // hundredths, and 5 ms more moves another.
        carry_ -= std::chrono::milliseconds(hundredths * 10);
        hundredthsOfDay_ += hundredths;
        while (hundredthsOfDay_ >= dayLength) {
            hundredthsOfDay_ -= dayLength;
            ++date_.day;
        }
    }

    void set(LocalTime time) {
        date_ = time;
        hundredthsOfDay_ = hundredthsOfDay(time);
        // Drops the leftover, so the next advance counts from exactly `time`.
        carry_ = Duration::zero();
    }

private:
    static constexpr long long dayLength = 24LL * 360000;

    static long long hundredthsOfDay(const LocalTime& time) {
        return ((time.hour * 60LL + time.minute) * 60 + time.second) * 100 + time.hundredths;
    }

    LocalTime date_;
    long long hundredthsOfDay_;
    Duration carry_{0};
};

}  // namespace dmm::testing
