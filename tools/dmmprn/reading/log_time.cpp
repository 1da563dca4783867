// Days from and to a civil date by the well-known era arithmetic (400-year cycles of
// 146097 days), valid for every year the four-digit year text can hold.
#include "dmmprn/reading/log_time.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace dmm::prn {
namespace {

// Turns the log's stamps into counts of seconds, turns counts of milliseconds into ISO text, and
// places readings within a run. stampSeconds checks a stamp and builds on daysFromCivil;
// isoTimeText goes the other way through civilFromDays. runTimeline joins a log's two stamps and
// its number of readings into a RunTimeline, which computes a reading's moment from its index.
constexpr std::int64_t secondsPerDay = 86400;
constexpr std::int64_t millisecondsPerSecond = 1000;

// Checks nothing: the range must lie inside the text and hold decimal digits.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    int number = 0;
    for (std::size_t index = at; index < at + count; ++index) {
        number = number * 10 + (text[index] - '0');
    }
    return number;
}

bool isLeapYear(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(std::int64_t year, int month) {
    constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // at() throws for a month outside 1 to 12, so callers check the month first.
    return month == 2 && isLeapYear(year) ? 29 : days.at(static_cast<std::size_t>(month - 1));
}

std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    // Years are counted from March 1, which puts the leap day last: January and February belong to
    // the year before.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // Gives the days before the month, counted from March: 0 for March, (153 + 2) / 5 = 31 for
    // April.
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Moves day 0 from 0000-03-01 to 1970-01-01. For 2000-03-01 the era is 5 and dayOfEra 0, so
    // the result is 730485 - 719468 = 11017.
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};

CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365. On the last day of an era, 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const auto day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const auto month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
    // Division truncates toward zero, so -1 / 1000 gives 0 and is corrected to -1. The divisor
    // must be positive.
    const std::int64_t quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

}  // namespace

std::optional<std::int64_t> stampSeconds(const Stamp& stamp) {
    // The parser has checked the shapes: "mm-dd-yyyy" and "hh:mm:ss", all digits in place.
    if (stamp.date.size() != 10 || stamp.time.size() != 8) {
        return std::nullopt;
    }
    const int month = digitsAt(stamp.date, 0, 2);
    const int day = digitsAt(stamp.date, 3, 2);
    const int year = digitsAt(stamp.date, 6, 4);
    const int hour = digitsAt(stamp.time, 0, 2);
    const int minute = digitsAt(stamp.time, 3, 2);
    const int second = digitsAt(stamp.time, 6, 2);
    // The month is tested before daysInMonth is called, which relies on it.
    const bool dateValid = month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
    const bool timeValid =
        minute <= 59 && second <= 59 && (hour <= 23 || (hour == 24 && minute == 0 && second == 0));
    if (!dateValid || !timeValid) {
        return std::nullopt;
    }
    // An hour of 24 needs no special case: it adds 86400 seconds, which is midnight of the next
    // day.
    return daysFromCivil(year, month, day) * secondsPerDay + std::int64_t{hour} * 3600 +
           std::int64_t{minute} * 60 + second;
}

std::string isoTimeText(std::int64_t milliseconds) {
    // Rounding down keeps the milliseconds within 0 to 999 before 1970 too: -1 becomes
    // 1969-12-31T23:59:59.999.
    const std::int64_t seconds = floorDivide(milliseconds, millisecondsPerSecond);
    const std::int64_t days = floorDivide(seconds, secondsPerDay);
    const std::int64_t secondOfDay = seconds - days * secondsPerDay;
    const CivilDate date = civilFromDays(days);
    std::array<char, 48> text{};
    static_cast<void>(std::snprintf(
        text.data(), text.size(), "%04lld-%02d-%02dT%02lld:%02lld:%02lld.%03lld",
        static_cast<long long>(date.year), date.month, date.day,
        static_cast<long long>(secondOfDay / 3600), static_cast<long long>(secondOfDay / 60 % 60),
        static_cast<long long>(secondOfDay % 60),
        static_cast<long long>(milliseconds - seconds * millisecondsPerSecond)));
    return text.data();
}

RunTimeline::RunTimeline(std::int64_t startSeconds, std::int64_t durationSeconds,
                         std::size_t readings)
    : startSeconds_(startSeconds),
      durationSeconds_(durationSeconds),
      readings_(static_cast<std::int64_t>(readings)) {}

std::int64_t RunTimeline::readingMilliseconds(std::size_t index) const {
    const std::int64_t start = startSeconds_ * millisecondsPerSecond;
    if (readings_ == 0) {
        return start;
    }
    // duration × ordinal / readings, rounded, without the product that could overflow: the
    // duration splits into whole shares of a reading and a remainder below `readings_`.
    const auto ordinal = static_cast<std::int64_t>(index) + 1;
    const std::int64_t duration = durationSeconds_ * millisecondsPerSecond;
    const std::int64_t share = duration / readings_;
    const std::int64_t rest = duration % readings_;
    // For 3 readings in 10 s, share is 3333 and rest 1, which gives 3333, 6667 and 10000 ms after
    // the start. The last reading falls exactly on the end, as the rounding term is less than one
    // whole.
    return start + share * ordinal + (rest * ordinal + readings_ / 2) / readings_;
}

std::optional<RunTimeline> runTimeline(const ParsedLog& log) {
    if (!log.end) {
        return std::nullopt;
    }
    const auto start = stampSeconds(log.start);
    const auto end = stampSeconds(*log.end);
    // An end equal to the start is accepted; all readings then share that moment.
    if (!start || !end || *end < *start) {
        return std::nullopt;
    }
    return RunTimeline(*start, *end - *start, log.readings.size());
}

}  // namespace dmm::prn
