// The UTC time from the operating system's clock, and the logger's time zone by its name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dmmprn/follow/follow_view.h"
#include "dmmprn/reading/reading_record.h"

namespace dmm::prn {

class PosixWallClock final : public WallClock {
public:
    std::int64_t utcMilliseconds() const override;
};

// A zone of the system's time zone database ("Europe/Berlin", a POSIX rule such as
// "CET-1CEST,M3.5.0,M10.5.0/3"), or the viewer's own zone for "local". The process's TZ is set
// to it, so that the C library's conversions answer for it; the viewer reads no other local
// time.
class PosixLogZone final : public LogZone {
public:
    // Nothing when the name is no zone the system knows.
    static std::optional<PosixLogZone> named(const std::string& name);

    std::optional<int> offsetMinutes(std::int64_t localSeconds) const override;

private:
    PosixLogZone() = default;
};

}  // namespace dmm::prn
