/*
 * Writes the plain text summary of a log. summaryText puts the start, end, count and stop reason
 * first, then adds the note, the unit table and the counts of unusual replies where there is
 * something to tell. endingNote adds the case of trailing zero bytes to what layoutEndingNote
 * says, and unitTable prints the figures of unitStatistics. Nothing is kept between calls; the log
 * and the shaped run passed in must belong together, as the text mixes figures from both.
 */
#include "dmmprn/output/run_summary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "dmmprn/output/text_forms.h"
#include "dmmprn/reading/log_time.h"

namespace dmm::prn {
namespace {

std::string sectionName(LogSection section) {
    switch (section) {
        case LogSection::record:
            return "a reading record";
        case LogSection::stopMark:
            return "the stop mark";
        case LogSection::reason:
            return "the stop reason";
        case LogSection::closingLine:
            return "the closing line";
        case LogSection::trailer:
            return "what follows the closing line";
    }
    return "the log";
}

std::string stampText(const Stamp& stamp) {
    return stamp.date + " " + stamp.time;
}

// Hours are not wrapped into days: 3725 seconds read 1:02:05 and 90000 read 25:00:00.
std::string durationText(std::int64_t seconds) {
    std::array<char, 32> text{};
    static_cast<void>(std::snprintf(
        text.data(), text.size(), "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
        static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60)));
    return text.data();
}

std::string reasonText(const ParsedLog& log) {
    switch (log.reason) {
        case StopReason::userAborted:
            return std::string(userAbortedText);
        case StopReason::maximumReached:
            return std::string(maximumReachedText);
        case StopReason::none:
            break;
    }
    // Without a known reason, the stop mark tells a run that was stopped from one that just broke
    // off.
    return log.stopMark ? "not recorded (the log ends after its stop mark)"
                        : "none: the run did not stop normally (no stop mark)";
}

std::string endText(const ParsedLog& log) {
    if (!log.end) {
        return "not recorded (no closing line)";
    }
    std::string text = stampText(*log.end);
    // The end stamp is shown even when no timeline can be made from the log; only the duration is
    // then replaced by a remark.
    if (const auto timeline = runTimeline(log)) {
        text += ", " + durationText(timeline->durationSeconds()) + " after the start";
    } else {
        text += " (cannot be set against the start)";
    }
    return text;
}

// Display width of UTF-8 text: one column per character.
std::string padded(std::string_view text, std::size_t width) {
    std::string cell(text);
    // The comparison guards the unsigned subtraction, which would wrap to a huge count for a cell
    // wider than the column.
    cell.append(width > columnsOf(text) ? width - columnsOf(text) : 0, ' ');
    return cell;
}

// An empty result means there is nothing to remark, and summaryText then leaves out the Note line.
std::string layoutEndingNote(const ParsedLog& log) {
    switch (log.ending) {
        case Ending::complete:
            return {};
        case Ending::openEnded:
            return "The log ends without its closing line: the run was cut off (a crash, a "
                   "power loss or an error screen), or the file was copied while being written.";
        case Ending::cutShort:
            if (log.cutRecord) {
                return "The last record, reading " + std::to_string(log.cutRecord->number) +
                       ", is cut short with " + std::to_string(log.cutRecord->replyPart.size()) +
                       " of its 14 reply bytes; it is not counted.";
            }
            return "The file ends inside " + sectionName(log.stoppedIn) + ".";
        case Ending::unreadable:
            return "From byte " + std::to_string(log.stopOffset) + " on (in " +
                   sectionName(log.stoppedIn) +
                   ") the file does not have the layout of a reading log; the rest is ignored.";
    }
    return {};
}

std::string unitTable(const ShapedRun& run) {
    // The headings are the first row, so they count towards the column widths like the data.
    std::vector<std::array<std::string, 7>> rows = {
        {"unit", "values", "minimum", "maximum", "mean", "overloads", "blanks"}};
    for (const UnitSeries& series : run.series) {
        const UnitStatistics stats = unitStatistics(series);
        // A unit seen only in overloads or blanks has no minimum, maximum or mean; a dash keeps a
        // made-up 0 out of the table.
        const bool any = stats.values > 0;
        rows.push_back({stats.unit.empty() ? "(none)" : stats.unit, std::to_string(stats.values),
                        any ? numberText(stats.minimum) : "-",
                        any ? numberText(stats.maximum) : "-",
                        any ? meanText(series, stats.mean) : "-", std::to_string(stats.overloads),
                        std::to_string(stats.blanks)});
    }
    std::array<std::size_t, 7> widths{};
    for (const auto& row : rows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            // Measured in columns, not bytes: µV takes three bytes in UTF-8 but two columns, and
            // size() would push its row out of line.
            widths.at(column) = std::max(widths.at(column), columnsOf(row.at(column)));
        }
    }
    std::string table;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            line += "  " + padded(row.at(column), widths.at(column));
        }
        // Removes the padding of the last column, so that lines do not end in spaces.
        line.erase(line.find_last_not_of(' ') + 1);
        table += line + "\n";
    }
    return table;
}

}  // namespace

UnitStatistics unitStatistics(const UnitSeries& series) {
    UnitStatistics stats;
    stats.unit = series.displayUnit;
    stats.values = series.points.size();
    stats.overloads = series.overloads;
    stats.blanks = series.blanks;
    // Returns before front() and the division by the number of points, neither of which is valid
    // for an empty series.
    if (series.points.empty()) {
        return stats;
    }
    // Starts from a real value, because starting from 0 would give the series -3, -2 a maximum of
    // 0.
    stats.minimum = series.points.front().value;
    stats.maximum = series.points.front().value;
    double sum = 0.0;
    for (const SeriesPoint& point : series.points) {
        stats.minimum = std::min(stats.minimum, point.value);
        stats.maximum = std::max(stats.maximum, point.value);
        sum += point.value;
    }
    stats.mean = sum / static_cast<double>(series.points.size());
    return stats;
}

// Shows the mean with one decimal more than the series. Scaling moves the point, so the power of
// ten comes off: 3 decimals with scale 1000 give 3 + 1 - 3 = 1, and with scale 0.001 give 7. The
// scale must be above 0 for the logarithm.
std::string meanText(const UnitSeries& series, double mean, double scale) {
    const int decimals = series.decimals + 1 - static_cast<int>(std::lround(std::log10(scale)));
    return fixedText(mean * scale, std::max(decimals, 0));
}

// Zero bytes at the end are told apart by the ending: after a complete log they are only
// mentioned, while otherwise the loss comes first and the layout's own note follows it.
std::string endingNote(const ParsedLog& log) {
    if (log.zeroTail == 0) {
        return layoutEndingNote(log);
    }
    if (log.ending == Ending::complete) {
        return "The log is complete; " + std::to_string(log.zeroTail) +
               " zero bytes follow its closing line, as a power cut can leave them.";
    }
    const std::string zeros = "The log ends in " + std::to_string(log.zeroTail) +
                              " zero bytes, as a power cut leaves it: the readings before "
                              "them are read, the rest of the run is lost.";
    const std::string note = layoutEndingNote(log);
    return note.empty() ? zeros : zeros + " " + note;
}

std::string summaryText(const ParsedLog& log, const ShapedRun& run) {
    std::string text;
    text += "Run started:  " + stampText(log.start) + "\n";
    text += "Run ended:    " + endText(log) + "\n";
    text += "Readings:     " + std::to_string(log.readings.size()) + "\n";
    text += "Stop reason:  " + reasonText(log) + "\n";
    if (const std::string note = endingNote(log); !note.empty()) {
        text += "Note:         " + note + "\n";
    }
    // The table is left out when there are no series, as it would hold nothing but its headings.
    if (!run.series.empty()) {
        text += "Per unit:\n" + unitTable(run);
    }
    // These replies and the overloads without a unit are counted on the run, not in a series, so
    // the table cannot show them.
    if (run.unshaped > 0) {
        text += "Replies without the usual mode, value and unit layout: " +
                std::to_string(run.unshaped) + "\n";
    }
    if (run.overloadsWithoutUnit > 0) {
        text +=
            "Overloads shown without a unit: " + std::to_string(run.overloadsWithoutUnit) + "\n";
    }
    return text;
}

}  // namespace dmm::prn
