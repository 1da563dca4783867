// The clock's texts and seconds from an injected time source, and the real source's ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "console/clock.h"
#include "console/posix_time_source.h"

namespace dmm {
namespace {

// A time source that stands still, so the texts and seconds a test expects follow from the given
// time alone and not from when the test runs.
class FixedTime final : public TimeSource {
public:
    explicit FixedTime(LocalTime time) : time_(time) {}
    LocalTime now() const override { return time_; }

private:
    LocalTime time_;
};

LocalTime timeOfDay(int hour, int minute, int second, int hundredths) {
    LocalTime time;
    time.hour = hour;
    time.minute = minute;
    time.second = second;
    time.hundredths = hundredths;
    return time;
}

struct TimeCase {
    LocalTime time;
    const char* text;
};

TEST(ClockTimeText, RoundsToTheNearestSecondWithCarries) {
    // The last second of the day is the special case. 09:59:59.50 rounds up and carries through
    // the minute into the hour, giving 10:00:00, but the same carry at 23:59:59.50 would leave the
    // day, so the text is held at 23:59:59. 23:59:58.50 still rounds up as usual.
    const TimeCase cases[] = {
        {timeOfDay(9, 5, 7, 0), "09:05:07"},
        {timeOfDay(9, 5, 7, 49), "09:05:07"},
        {timeOfDay(9, 5, 7, 50), "09:05:08"},
        {timeOfDay(9, 5, 59, 50), "09:06:00"},
        {timeOfDay(9, 59, 59, 50), "10:00:00"},
        {timeOfDay(0, 0, 0, 0), "00:00:00"},
        {timeOfDay(23, 59, 59, 49), "23:59:59"},
        {timeOfDay(23, 59, 59, 50), "23:59:59"},  // never 24:00:00
        {timeOfDay(23, 59, 59, 99), "23:59:59"},
        {timeOfDay(23, 59, 58, 50), "23:59:59"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        const FixedTime source(testCase.time);
        EXPECT_EQ(Clock(source).timeText(), testCase.text);
    }
}

struct DateCase {
    int year;
    int month;
    int day;
    const char* text;
};

TEST(ClockDateText, MonthDayYear) {
    const DateCase cases[] = {
        {2000, 3, 1, "03-01-2000"},
        {1999, 12, 31, "12-31-1999"},
        {2024, 2, 29, "02-29-2024"},
        {2038, 1, 19, "01-19-2038"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        LocalTime date;
        date.year = testCase.year;
        date.month = testCase.month;
        date.day = testCase.day;
        const FixedTime source(date);
        EXPECT_EQ(Clock(source).dateText(), testCase.text);
    }
}

struct SecondsCase {
    LocalTime time;
    float seconds;
    int wholeSeconds;
};

TEST(ClockSecondsSinceMidnight, UnroundedAndWholePartExact) {
    // A float near 86400 moves in steps of 1/128 s, about 0.008, so 86399.99 is stored as roughly
    // 86399.992 and its floor is still 86399.
    const SecondsCase cases[] = {
        {timeOfDay(0, 0, 0, 0), 0.0F, 0},
        {timeOfDay(0, 0, 0, 1), 0.01F, 0},
        {timeOfDay(0, 1, 5, 49), 65.49F, 65},
        {timeOfDay(9, 5, 7, 99), 32707.99F, 32707},
        {timeOfDay(23, 59, 59, 99), 86399.99F, 86399},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.wholeSeconds);
        const FixedTime source(testCase.time);
        const float seconds = Clock(source).secondsSinceMidnight();
        // This comparison allows four float steps, about 0.03 s at the end of the day, so it could
        // miss a value that slipped into the next second. The floor below is therefore compared
        // exactly.
        EXPECT_FLOAT_EQ(seconds, testCase.seconds);
        EXPECT_EQ(static_cast<int>(std::floor(seconds)), testCase.wholeSeconds);
    }
}

TEST(ClockSecondsSinceMidnight, WholePartExactForEveryHundredthOfTheLastMinute) {
    for (int second = 0; second < 60; ++second) {
        for (int hundredths = 0; hundredths < 100; ++hundredths) {
            const FixedTime source(timeOfDay(23, 59, second, hundredths));
            const float seconds = Clock(source).secondsSinceMidnight();
            // 86340 is 23 * 3600 + 59 * 60, the start of the last minute. Float steps are at their
            // coarsest for the day here, so .99 is most at risk of rounding up to the next whole
            // second.
            ASSERT_EQ(static_cast<int>(std::floor(seconds)), 86340 + second)
                << second << "." << hundredths;
        }
    }
}

TEST(PosixTimeSource, GivesALocalTimeInRange) {
    const PosixTimeSource source;
    const LocalTime time = source.now();
    EXPECT_GE(time.year, 2000);
    EXPECT_GE(time.month, 1);
    EXPECT_LE(time.month, 12);
    EXPECT_GE(time.day, 1);
    EXPECT_LE(time.day, 31);
    EXPECT_GE(time.hour, 0);
    EXPECT_LE(time.hour, 23);
    EXPECT_GE(time.minute, 0);
    EXPECT_LE(time.minute, 59);
    EXPECT_GE(time.second, 0);
    EXPECT_LE(time.second, 59);
    EXPECT_GE(time.hundredths, 0);
    EXPECT_LE(time.hundredths, 99);

    const Clock clock(source);
    // Only the lengths are checked, as the running clock may move on between calls: "09:05:07" has
    // 8 characters and "03-01-2000" has 10.
    EXPECT_EQ(clock.timeText().size(), 8U);
    EXPECT_EQ(clock.dateText().size(), 10U);
}

// Seconds since 1970 of a UTC civil time (days from civil, proleptic Gregorian).
long long secondsSinceEpoch(const LocalTime& time) {
    // Years are counted from March, which puts a leap day at the very end of its year; January and
    // February thus belong to the year before.
    const int year = time.month <= 2 ? time.year - 1 : time.year;
    // Division truncates towards zero, so negative years are shifted first to round down: year -1
    // gives -400 / 400 = -1, not 0.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int monthFromMarch = (time.month + 9) % 12;
    // The fraction gives the days before a month counted from March: 155 / 5 = 31 before April,
    // 308 / 5 = 61 before May.
    const int dayOfYear = (153 * monthFromMarch + 2) / 5 + time.day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days, and 719468 is the day count of 1970-01-01 in this scheme: 4 *
    // 146097 + 135080 - 719468 = 0.
    const long long days = era * 146097LL + dayOfEra - 719468;
    return ((days * 24 + time.hour) * 60 + time.minute) * 60 + time.second;
}

TEST(PosixTimeSource, ReadsTheSystemClockInTheLocalZone) {
    ASSERT_EQ(setenv("TZ", "UTC0", 1), 0);
    tzset();
    const PosixTimeSource source;
    const std::time_t before = std::time(nullptr);
    const LocalTime time = source.now();
    const std::time_t after = std::time(nullptr);
    // The reading is bracketed by two calls of time(), so the test holds even if a second passes
    // in between.
    EXPECT_GE(secondsSinceEpoch(time), before);
    EXPECT_LE(secondsSinceEpoch(time), after);

    // Five hours west of UTC the same instant reads five hours earlier.
    constexpr long long fiveHours = 5LL * 3600;
    // In a POSIX TZ string a positive offset lies west of UTC. No daylight part is named, so the
    // difference is five hours all year.
    ASSERT_EQ(setenv("TZ", "EST5", 1), 0);
    tzset();
    const std::time_t westBefore = std::time(nullptr);
    const LocalTime west = source.now();
    const std::time_t westAfter = std::time(nullptr);
    EXPECT_GE(secondsSinceEpoch(west) + fiveHours, westBefore);
    EXPECT_LE(secondsSinceEpoch(west) + fiveHours, westAfter);
}

}  // namespace
}  // namespace dmm
