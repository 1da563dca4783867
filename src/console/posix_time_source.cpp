// Local time from the real-time clock and the configured time zone.
#include <ctime>

#include "console/posix_time_source.h"
#include "fault/failure.h"

namespace dmm {

LocalTime PosixTimeSource::now() const {
    timespec instant{};
    tm local{};
    if (clock_gettime(CLOCK_REALTIME, &instant) != 0 ||
        localtime_r(&instant.tv_sec, &local) == nullptr) {
        raiseFailure(FailureKind::deviceUnavailable, "PosixTimeSource::now");
    }
    constexpr long nanosecondsPerHundredth = 10'000'000;
    LocalTime time;
    time.year = local.tm_year + 1900;
    time.month = local.tm_mon + 1;
    time.day = local.tm_mday;
    time.hour = local.tm_hour;
    time.minute = local.tm_min;
    // A leap second (tm_sec 60) is shown as the minute's last second.
    time.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    time.hundredths = static_cast<int>(instant.tv_nsec / nanosecondsPerHundredth);
    return time;
}

}  // namespace dmm
