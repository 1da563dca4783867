// The local time from the system clock and the configured time zone.
#pragma once

#include "console/clock.h"

namespace dmm {

class PosixTimeSource final : public TimeSource {
public:
    LocalTime now() const override;
};

}  // namespace dmm
