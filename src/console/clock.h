// The local clock in the three forms the logger uses: the time text hh:mm:ss (rounded to
// the nearest second), the date text mm-dd-yyyy, and the seconds since midnight.
#pragma once

#include <string>

namespace dmm {

struct LocalTime {
    int year = 2000;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    int hour = 0;   // 0 to 23
    int minute = 0;
    int second = 0;
    int hundredths = 0;
};

// Where the clock reads the local date and time; tests put their own in its place.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual LocalTime now() const = 0;
};

class Clock {
public:
    explicit Clock(const TimeSource& source) : source_(source) {}

    // Each call reads the time source anew.
    std::string timeText() const;
    std::string dateText() const;
    float secondsSinceMidnight() const;

private:
    const TimeSource& source_;
};

}  // namespace dmm
