// The local wall time from the operating system's clock and time zone.
#pragma once

#include <cstdint>

#include "dmmprn/follow/follow_view.h"

namespace dmm::prn {

class PosixWallClock final : public WallClock {
public:
    std::int64_t localMilliseconds() const override;
};

}  // namespace dmm::prn
