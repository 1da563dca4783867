#include "dmmprn/posix/posix_wall_clock.h"

#include <ctime>

namespace dmm::prn {

std::int64_t PosixWallClock::localMilliseconds() const {
    timespec now{};
    static_cast<void>(clock_gettime(CLOCK_REALTIME, &now));
    tm local{};
    // The local time's offset from UTC, daylight saving included: UTC plus it, counted as if
    // it were UTC, is the local date and time on the plain calendar.
    const long offset = localtime_r(&now.tv_sec, &local) != nullptr ? local.tm_gmtoff : 0;
    return (static_cast<std::int64_t>(now.tv_sec) + offset) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace dmm::prn
