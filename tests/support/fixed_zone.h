// A logger's time zone of one fixed offset, for the tests of the offset texts and the times
// that depend on the zone.
#pragma once

#include <cstdint>
#include <optional>

#include "dmmprn/reading/reading_record.h"

namespace dmm::testing {

class FixedZone final : public prn::LogZone {
public:
    explicit FixedZone(int minutes) : minutes_(minutes) {}
    std::optional<int> offsetMinutes(std::int64_t /*localSeconds*/) const override {
        return minutes_;
    }

private:
    int minutes_;
};

}  // namespace dmm::testing
