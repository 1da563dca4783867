// The clock's three forms, each from one fresh reading of the time source.
#include <string>

#include "console/clock.h"

namespace dmm {
namespace {

std::string twoDigits(int value) {
    return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

std::string fourDigits(int value) {
    return twoDigits(value / 100) + twoDigits(value % 100);
}

}  // namespace

std::string Clock::timeText() const {
    const LocalTime time = source_.now();
    int seconds = (time.hour * 60 + time.minute) * 60 + time.second;
    if (time.hundredths >= 50) {
        ++seconds;
    }
    // The last half second of a day would round to 24:00:00 while the date still names the
    // ending day; it stays at the day's last second instead.
    constexpr int lastSecondOfDay = 24 * 60 * 60 - 1;
    seconds = seconds > lastSecondOfDay ? lastSecondOfDay : seconds;
    return twoDigits(seconds / 3600) + ":" + twoDigits(seconds / 60 % 60) + ":" +
           twoDigits(seconds % 60);
}

std::string Clock::dateText() const {
    const LocalTime date = source_.now();
    return twoDigits(date.month) + "-" + twoDigits(date.day) + "-" + fourDigits(date.year);
}

float Clock::secondsSinceMidnight() const {
    const LocalTime time = source_.now();
    const int wholeSeconds = (time.hour * 60 + time.minute) * 60 + time.second;
    // At most 86399.99: a float holds it within 1/128, so the whole part stays exact.
    return static_cast<float>(wholeSeconds + time.hundredths / 100.0);
}

}  // namespace dmm
