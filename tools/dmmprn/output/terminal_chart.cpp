/*
 * Lays out and draws a run as text panels within a fixed number of columns and rows.
 * terminalChart() first shares out the rows, then builds a Panel for every series it charts,
 * because the label column must be as wide as the widest tick label before a plot can be sized. A
 * ChartWriter then appends line after line to one string, top to bottom; for a panel it has
 * drawSeries() set dots on a DotCanvas and turns the cells into braille or ASCII. Panels only
 * point at their series, so the ShapedRun must outlive them.
 */
#include "dmmprn/output/terminal_chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "dmmprn/output/chart_axis.h"
#include "dmmprn/output/run_summary.h"
#include "dmmprn/output/text_forms.h"
#include "dmmprn/reading/log_time.h"

namespace dmm::prn {
namespace {

// Must match the lines written outside the panels: one more line there without a change here would
// push the chart past its rows.
constexpr int linesBesidePanels = 5;  // the run's line, reading axis, its labels, times, gaps
constexpr int smallestPanel = 3;      // a title and two rows
constexpr int dotsAcross = 2;
constexpr int dotsDown = 4;

// SGR colours of the panels, in turn: blue, red, green, magenta, yellow, cyan.
constexpr std::array<std::string_view, 6> palette = {"\x1b[34m", "\x1b[31m", "\x1b[32m",
                                                     "\x1b[35m", "\x1b[33m", "\x1b[36m"};
constexpr std::string_view defaultColour = "\x1b[39m";

// Every glyph must take exactly one column, since the plot's width is worked out with a single
// column for the value axis. The two sets below are filled by position.
struct Glyphs {
    std::string_view tick;    // value axis at a tick
    std::string_view rule;    // value axis between ticks
    std::string_view corner;  // where the axes meet
    std::string_view line;    // reading axis
    std::string_view mark;    // reading axis at a tick
};

constexpr Glyphs boxGlyphs{"\u2524", "\u2502", "\u2514", "\u2500", "\u252C"};
constexpr Glyphs asciiGlyphs{"+", "|", "+", "-", "+"};

// "1 reading", "2 readings": the count and the word that goes with it.
std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// A grid of dots, each cell a bit mask in braille order.
class DotCanvas {
public:
    DotCanvas(int columns, int rows)
        : columns_(columns),
          rows_(rows),
          cells_(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0) {}

    int width() const { return columns_ * dotsAcross; }
    int height() const { return rows_ * dotsDown; }

    // Dots off the canvas are dropped. Dot (3, 5) falls in the cell at column 1, row 1, and there
    // on the right side's second dot, 0x10. Bits are or-ed in, so lines that cross keep each
    // other's dots.
    void set(int x, int y) {
        if (x < 0 || y < 0 || x >= width() || y >= height()) {
            return;
        }
        // Braille dots 1-2-3-7 run down the left column, 4-5-6-8 down the right one.
        constexpr std::array<std::uint8_t, 4> left = {0x01, 0x02, 0x04, 0x40};
        constexpr std::array<std::uint8_t, 4> right = {0x08, 0x10, 0x20, 0x80};
        const auto row = static_cast<std::size_t>(y % dotsDown);
        cells_[cellIndex(x / dotsAcross, y / dotsDown)] |=
            x % 2 == 0 ? left.at(row) : right.at(row);
    }

    // Bresenham's algorithm in whole numbers, with dy held negative. Both end points are set, so
    // equal ends give one dot. From (0, 0) to (4, 2) it sets (0, 0), (1, 1), (2, 1), (3, 2) and
    // (4, 2).
    void line(int x0, int y0, int x1, int y1) {
        const int dx = std::abs(x1 - x0);
        const int dy = -std::abs(y1 - y0);
        const int stepX = x0 < x1 ? 1 : -1;
        const int stepY = y0 < y1 ? 1 : -1;
        int error = dx + dy;
        for (;;) {
            set(x0, y0);
            if (x0 == x1 && y0 == y1) {
                return;
            }
            // Taken before either step, so that the second test does not see the first one's
            // change to error; when both hold, the line moves diagonally.
            const int twice = 2 * error;
            if (twice >= dy) {
                error += dy;
                x0 += stepX;
            }
            if (twice <= dx) {
                error += dx;
                y0 += stepY;
            }
        }
    }

    // Does no range check, unlike set(): column and row must lie on the canvas.
    std::uint8_t cell(int column, int row) const { return cells_[cellIndex(column, row)]; }

private:
    std::size_t cellIndex(int column, int row) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
               static_cast<std::size_t>(column);
    }

    int columns_;
    int rows_;
    std::vector<std::uint8_t> cells_;
};

// The cell's bits are the offset from U+2800, written as three UTF-8 bytes: 0x41 (top and bottom
// dot on the left) is U+2841, bytes E2 A1 81.
std::string brailleText(std::uint8_t dots) {
    const unsigned code = 0x2800U + dots;
    return {static_cast<char>(0xE0U | (code >> 12U)),
            static_cast<char>(0x80U | ((code >> 6U) & 0x3FU)),
            static_cast<char>(0x80U | (code & 0x3FU))};
}

// The dots of a cell as one ASCII character, by which of its four dot rows are set.
char asciiText(std::uint8_t dots) {
    // Each entry joins the left and right bit of one dot row, so the two dot columns of a cell
    // merge. A cell of 0x41 has rows 0 and 3 set, which gives index 9 and shows ':'.
    constexpr std::array<std::uint8_t, 4> rowBits = {0x09, 0x12, 0x24, 0xC0};
    unsigned rows = 0;
    for (std::size_t row = 0; row < rowBits.size(); ++row) {
        if ((dots & rowBits.at(row)) != 0) {
            rows |= 1U << row;
        }
    }
    // Index: bit 0 the top dot row ... bit 3 the bottom one.
    constexpr std::string_view byRows = " '-'-:-|.::|.|||";
    return byRows.at(rows);
}

struct Panel {
    const UnitSeries* series = nullptr;
    ChartUnit unit;
    Axis axis;
    int rows = 0;
    std::vector<std::pair<int, std::string>> ticks;  // row and label
};

// Dot row 0 is the top, so the axis's high end maps to 0 and its low end to height - 1; values
// beyond either end stick to the edge. The axis must have high above low, as their difference
// divides. On an axis from 0 to 10 with 32 dot rows, 2.5 gives 0.75 * 31 = 23.25, row 23.
int dotRowOf(const Axis& axis, double value, int height) {
    const double fromTop = (axis.high - value) / (axis.high - axis.low);
    return static_cast<int>(std::lround(std::clamp(fromTop, 0.0, 1.0) * (height - 1)));
}

// Readings count from 1, and the first and last land on the outermost dot columns: reading 51 of
// 101 on 140 dots gives 0.5 * 139 = 69.5, column 70. A lone reading goes to the left edge, which
// also avoids a division by zero.
int dotColumnOf(std::uint32_t reading, std::size_t readings, int width) {
    if (readings <= 1) {
        return 0;
    }
    const double along = static_cast<double>(reading - 1) / static_cast<double>(readings - 1);
    return static_cast<int>(std::lround(std::clamp(along, 0.0, 1.0) * (width - 1)));
}

// Keeps the address of the series and copies no points. The axis is built from values already
// multiplied by the display unit's factor, so whatever is placed on it later needs the same
// factor.
Panel makePanel(const UnitSeries& series, int rows, bool unicode) {
    Panel panel;
    panel.series = &series;
    panel.rows = rows;
    panel.unit = fittingUnit(series);
    const ValueRange range = valueRange(series);
    panel.axis = roundAxis(range.lowest * panel.unit.factor, range.highest * panel.unit.factor,
                           std::max(1, rows / 2));
    const std::string unit = unicode ? panel.unit.unit : asciiUnit(panel.unit.unit);
    int lastRow = -1;
    for (const double tick : axisTicks(panel.axis)) {
        const int row = dotRowOf(panel.axis, tick, rows * dotsDown) / dotsDown;
        // Only one label fits a row. ChartWriter::panel() goes through the ticks once, one per row
        // at most, so a second tick with the same row would never match and would hold back all
        // labels below it.
        if (row == lastRow) {
            continue;
        }
        std::string label = fixedText(tick, panel.axis.decimals);
        if (!unit.empty()) {
            label += " " + unit;
        }
        panel.ticks.emplace_back(row, std::move(label));
        lastRow = row;
    }
    std::reverse(panel.ticks.begin(), panel.ticks.end());  // top row first
    return panel;
}

DotCanvas drawSeries(const Panel& panel, std::size_t readings, int columns) {
    DotCanvas canvas(columns, panel.rows);
    const SeriesPoint* previous = nullptr;
    int previousX = 0;
    int previousY = 0;
    for (const SeriesPoint& point : panel.series->points) {
        const int x = dotColumnOf(point.reading, readings, canvas.width());
        const int y = dotRowOf(panel.axis, point.value * panel.unit.factor, canvas.height());
        // Only neighbouring reading numbers are joined: points 4 and 5 get a line, while 5 and 7
        // leave a gap, because reading 6 gave no value in this series. A point after a gap is set
        // as a single dot, and the next neighbour's line starts from it.
        if (previous != nullptr && point.reading == previous->reading + 1) {
            canvas.line(previousX, previousY, x, y);
        } else {
            canvas.set(x, y);
        }
        previous = &point;
        previousX = x;
        previousY = y;
    }
    return canvas;
}

// The reading axis: reading 1 at the left, the last reading at the right, round numbers
// between them where their labels fit with a blank on each side.
struct ReadingTicks {
    std::vector<bool> marks;  // per column: a tick
    std::string labels;       // the line under the axis
};

ReadingTicks readingTicks(std::size_t readings, int plotColumns) {
    const auto width = static_cast<std::size_t>(plotColumns);
    ReadingTicks ticks{std::vector<bool>(width, false), std::string(width, ' ')};
    std::size_t labelled = 0;  // columns of the labels taken, with a blank after
    const std::string lastText = readings > 1 ? std::to_string(readings) : std::string();
    // The last reading's label has its columns reserved from the start, so that a round number
    // near the end gives way to it and not the other way round. With 70 columns and 1000 readings
    // they begin at column 66.
    const std::size_t rightStart = width - std::min(width, lastText.size());
    const auto place = [&](std::uint32_t reading, bool atRight) {
        const auto column = static_cast<std::size_t>(
            dotColumnOf(reading, readings, plotColumns * dotsAcross) / dotsAcross);
        const std::string text = std::to_string(reading);
        // Centres the label on its tick without going below column 0: 500 of 1000 readings on 70
        // columns has its tick in column 34 and its label in columns 33 to 35.
        const std::size_t centred = column - std::min(column, text.size() / 2);
        const std::size_t start =
            atRight ? rightStart : std::min(centred, width - std::min(width, text.size()));
        const std::size_t end = start + text.size();
        // A label that does not fit is dropped together with its tick. This relies on calls from
        // left to right, since `labelled` only remembers where the latest label ended.
        if (start < labelled || end > width || (!atRight && end + 1 > rightStart)) {
            return;
        }
        ticks.labels.replace(start, text.size(), text);
        ticks.marks[column] = true;
        labelled = end + 1;
    };
    if (readings == 0) {
        return ticks;
    }
    place(1, false);
    const Axis axis =
        roundAxis(1.0, static_cast<double>(readings), std::max(1, plotColumns / 10), 1.0);
    for (const double tick : axisTicks(axis)) {
        // The first and last reading have their own calls, so ticks that fall on them are passed
        // over here.
        if (tick > 1.0 && tick < static_cast<double>(readings)) {
            place(static_cast<std::uint32_t>(tick), false);
        }
    }
    if (readings > 1) {
        place(static_cast<std::uint32_t>(readings), true);
    }
    return ticks;
}

class ChartWriter {
public:
    explicit ChartWriter(const ChartStyle& style)
        : style_(style), glyphs_(style.unicode ? boxGlyphs : asciiGlyphs) {}

    void text(std::string_view line) {
        // Converted before the cut, so that the column limit applies to the text as it is printed.
        std::string shown = style_.unicode ? std::string(line) : asciiUnit(line);
        out_ += cutToColumns(shown, static_cast<std::size_t>(style_.columns));
        endLine();
    }

    void panel(const Panel& panel, std::size_t readings, int labelWidth, int plotColumns,
               std::string_view colour) {
        const std::string unit = style_.unicode ? panel.unit.unit : asciiUnit(panel.unit.unit);
        const UnitStatistics stats = unitStatistics(*panel.series);
        const auto value = [&](double shown) {
            return numberText(shown * panel.unit.factor) + (unit.empty() ? "" : " " + unit);
        };
        // The minimum and maximum are scaled by value(), but the mean goes to meanText() unscaled,
        // as that function applies the factor itself; scaling it here too would count the factor
        // twice.
        text((unit.empty() ? std::string("(no unit)") : unit) + ": min " + value(stats.minimum) +
             ", max " + value(stats.maximum) + ", mean " +
             meanText(*panel.series, stats.mean, panel.unit.factor) +
             (unit.empty() ? "" : " " + unit) + " (" + plural(stats.values, "value", "values") +
             ")");
        const DotCanvas canvas = drawSeries(panel, readings, plotColumns);
        auto tick = panel.ticks.begin();
        for (int row = 0; row < panel.rows; ++row) {
            std::string label;
            const bool atTick = tick != panel.ticks.end() && tick->first == row;
            if (atTick) {
                label = cutToColumns(tick->second, static_cast<std::size_t>(labelWidth));
                ++tick;
            }
            // The subtraction is unsigned and would wrap for a label wider than labelWidth; the
            // cut above rules that out.
            out_.append(static_cast<std::size_t>(labelWidth) - columnsOf(label), ' ');
            out_ += label;
            out_ += atTick ? glyphs_.tick : glyphs_.rule;
            plotRow(canvas, row, colour);
            endLine();
        }
    }

    void readingAxis(std::size_t readings, int labelWidth, int plotColumns,
                     const std::optional<RunTimeline>& timeline, const ParsedLog& log) {
        const auto width = static_cast<std::size_t>(plotColumns);
        const ReadingTicks ticks = readingTicks(readings, plotColumns);
        const std::string indent(static_cast<std::size_t>(labelWidth), ' ');
        out_ += indent;
        out_ += glyphs_.corner;
        for (const bool mark : ticks.marks) {
            out_ += mark ? glyphs_.mark : glyphs_.line;
        }
        endLine();
        // The extra blank stands under the corner glyph, so that labels and times line up with the
        // plot's first column.
        out_ += indent + " " + ticks.labels;
        endLine();
        out_ += indent + " " + timesLine(readings, width, timeline, log);
        endLine();
    }

    std::string take() { return std::move(out_); }

private:
    // Trims trailing blanks of the current line only. On a line of nothing but blanks the search
    // ends at the previous line's LF, and lineStart keeps that LF from being erased.
    void endLine() {
        const std::size_t lineStart =
            out_.rfind('\n') == std::string::npos ? 0 : out_.rfind('\n') + 1;
        const std::size_t kept = out_.find_last_not_of(' ');
        out_.erase(kept == std::string::npos || kept < lineStart ? lineStart : kept + 1);
        out_ += '\n';
    }

    void plotRow(const DotCanvas& canvas, int row, std::string_view colour) {
        bool tinted = false;
        for (int column = 0; column < canvas.width() / dotsAcross; ++column) {
            const std::uint8_t dots = canvas.cell(column, row);
            // A colour sequence is written only where dots begin or stop, not per cell. The
            // default colour comes before the blanks that follow, so endLine() can still trim
            // them.
            if (style_.colour && (dots != 0) != tinted) {
                out_ += dots != 0 ? colour : defaultColour;
                tinted = dots != 0;
            }
            if (dots == 0) {
                out_ += ' ';
            } else if (style_.unicode) {
                out_ += brailleText(dots);
            } else {
                out_ += asciiText(dots);
            }
        }
        if (tinted) {
            out_ += defaultColour;
        }
    }

    static std::string timesLine(std::size_t readings, std::size_t width,
                                 const std::optional<RunTimeline>& timeline, const ParsedLog& log) {
        if (readings == 0) {
            return {};
        }
        // Skips a ten-character date and its separator and keeps hh:mm:ss. It dereferences the
        // timeline, so it may be called only when there is one; without it the line shows just the
        // log's start time.
        const auto timeOfDay = [&](std::size_t index) {
            return isoTimeText(timeline->readingMilliseconds(index)).substr(11, 8);
        };
        std::string first = timeline ? timeOfDay(0) : log.start.time;
        std::string line = first;
        if (timeline && readings > 1) {
            const std::string last = timeOfDay(readings - 1);
            // The second time is left out unless at least one blank stays between the two; two
            // times of 8 characters need 17 columns.
            if (first.size() + 1 + last.size() <= width) {
                line.append(width - first.size() - last.size(), ' ');
                line += last;
            }
        }
        return line;
    }

    ChartStyle style_;
    Glyphs glyphs_;
    std::string out_;
};

std::string runLine(const ParsedLog& log) {
    std::string line = "Run " + log.start.date + " " + log.start.time;
    if (log.end) {
        line +=
            " to " + (log.end->date == log.start.date ? "" : log.end->date + " ") + log.end->time;
    } else {
        line += ", no closing line";
    }
    return line + ", " + plural(log.readings.size(), "reading", "readings");
}

std::string gapsLine(const ShapedRun& run) {
    // Overloads that belong to no series are counted too, or the total would fall short of the
    // run's.
    std::size_t overloads = run.overloadsWithoutUnit;
    std::size_t blanks = 0;
    for (const UnitSeries& series : run.series) {
        overloads += series.overloads;
        blanks += series.blanks;
    }
    return "Gaps: " + plural(overloads, "overload", "overloads") + ", " +
           plural(blanks, "blank", "blanks") + ", " + plural(run.unshaped, "reply", "replies") +
           " of no known shape";
}

std::string hiddenLine(const std::vector<const UnitSeries*>& hidden) {
    std::string line = "Not shown for want of rows:";
    for (const UnitSeries* series : hidden) {
        line += " " + (series->displayUnit.empty() ? "(no unit)" : series->displayUnit);
    }
    return line;
}

}  // namespace

std::string terminalChart(const ParsedLog& log, const ShapedRun& run, const ChartStyle& asked) {
    // Sizes below the smallest are raised first, because the sums for rows and columns below build
    // on them.
    ChartStyle style = asked;
    style.columns = std::max(style.columns, smallestChartColumns);
    style.rows = std::max(style.rows, smallestChartRows);
    ChartWriter writer(style);
    writer.text(runLine(log));
    std::vector<const UnitSeries*> charted = chartedSeries(run);
    if (charted.empty()) {
        writer.text(plural(log.readings.size(), "reading", "readings") +
                    ", none with a value to chart");
        writer.text(gapsLine(run));
        return writer.take();
    }
    int panelRows = style.rows - linesBesidePanels;
    auto fitting = static_cast<std::size_t>(std::max(1, panelRows / smallestPanel));
    // The line that names hidden series costs a row, which can push out one more series: with 15
    // panel rows and six series five would fit, but the 14 rows left hold only four, so two are
    // hidden.
    if (fitting < charted.size()) {
        --panelRows;  // for the line that names the units left out
        fitting = static_cast<std::size_t>(std::max(1, panelRows / smallestPanel));
    }
    const std::vector<const UnitSeries*> hidden(
        charted.begin() + static_cast<std::ptrdiff_t>(std::min(fitting, charted.size())),
        charted.end());
    charted.resize(charted.size() - hidden.size());
    const int count = static_cast<int>(charted.size());
    std::vector<Panel> panels;
    int labelWidth = 1;
    for (int index = 0; index < count; ++index) {
        // Rows left over from the division go to the first panels, one each, and the 1 taken off
        // is the title's line. With 19 panel rows and two series the panels get 9 and 8 rows,
        // which with their titles make 19 again.
        const int rows = panelRows / count + (index < panelRows % count ? 1 : 0) - 1;
        panels.push_back(makePanel(*charted[static_cast<std::size_t>(index)], rows, style.unicode));
        for (const auto& tick : panels.back().ticks) {
            labelWidth = std::max(labelWidth, static_cast<int>(columnsOf(tick.second)));
        }
    }
    // Long labels may not squeeze the plot below half the width: at 80 columns they get 39 at
    // most, plus one for the axis, and are cut beyond that. All panels share this width, so their
    // readings stand below one another.
    const int smallestPlot = style.columns / 2;
    labelWidth = std::min(labelWidth, style.columns - 1 - smallestPlot);
    const int plotColumns = style.columns - labelWidth - 1;
    const std::size_t readings = log.readings.size();
    for (std::size_t index = 0; index < panels.size(); ++index) {
        writer.panel(panels[index], readings, labelWidth, plotColumns,
                     palette.at(index % palette.size()));
    }
    writer.readingAxis(readings, labelWidth, plotColumns, runTimeline(log), log);
    writer.text(gapsLine(run));
    if (!hidden.empty()) {
        writer.text(hiddenLine(hidden));
    }
    return writer.take();
}

}  // namespace dmm::prn
