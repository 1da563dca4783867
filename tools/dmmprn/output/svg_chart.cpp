/*
 * Writes a run as one SVG document into a string. svgChart works out the height from the number of
 * charted series, opens the document, draws one panel per series from top to bottom and closes it.
 * SvgWriter only appends, so call order is paint order: what is written later covers what came
 * before. Every panel is given the same reading axis and its own top edge, and places points and
 * ticks through placeOnAxis, which keeps curve and grid lines in step.
 */
#include "dmmprn/output/svg_chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <vector>

#include "dmmprn/output/text_forms.h"

namespace dmm::prn {
namespace {

constexpr double chartWidth = 960;
constexpr double leftMargin = 90;
constexpr double rightMargin = 30;
constexpr double titleHeight = 60;
constexpr double panelHeight = 240;
constexpr double panelGap = 70;  // x tick labels and the axis name below each panel
// 960 - 90 - 30 leaves 840 units for the plot.
constexpr double plotWidth = chartWidth - leftMargin - rightMargin;
constexpr double emptyChartHeight = 140;

constexpr std::array<std::string_view, 6> palette = {"#1f5fa8", "#c0392b", "#23863b",
                                                     "#7a4fa3", "#c76d00", "#6b4f3a"};

std::string px(double value) {
    return fixedText(value, 1);
}

// Calls must run open, content, close, take; take moves the text out, so the writer is spent after
// it. text escapes its content, while anchor, extra and everything given to raw go in unescaped
// and must already be valid markup.
class SvgWriter {
public:
    void open(double height, std::string_view title) {
        const std::string width = px(chartWidth);
        const std::string tall = px(height);
        out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" +
                tall + "\" viewBox=\"0 0 " + width + " " + tall +
                "\" font-family=\"sans-serif\" font-size=\"12\">\n";
        out_ += "<title>" + xmlText(title) + "</title>\n";
        out_ += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    }
    void close() { out_ += "</svg>\n"; }

    void text(double x, double y, std::string_view anchor, std::string_view content,
              std::string_view extra = {}) {
        out_ += "<text x=\"" + px(x) + "\" y=\"" + px(y) + "\" text-anchor=\"" +
                std::string(anchor) + "\"";
        if (!extra.empty()) {
            out_ += " ";
            out_ += extra;
        }
        out_ += ">" + xmlText(content) + "</text>\n";
    }
    void raw(std::string_view element) { out_ += element; }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

std::string chartTitle(const ParsedLog& log) {
    std::string title = "Readings of the run started " + log.start.date + " " + log.start.time;
    if (log.end) {
        title += ", ended " + log.end->date + " " + log.end->time;
    }
    return title;
}

// Builds the path data with M at the start of each run of consecutive reading numbers and L within
// it. Points for readings 1, 2 and 4 give M, L, M, the last followed by h0. The value axis is
// passed bottom first, because y grows downwards in SVG.
std::string seriesPath(const UnitSeries& series, const Axis& readings, const Axis& values,
                       double top) {
    std::string path;
    path.reserve(series.points.size() * 14);
    const SeriesPoint* previous = nullptr;
    for (std::size_t index = 0; index < series.points.size(); ++index) {
        const SeriesPoint& point = series.points[index];
        // The neighbours' reading numbers decide, not their places in the vector, since a gap
        // leaves no point behind.
        const bool startsRun = previous == nullptr || point.reading != previous->reading + 1;
        const bool endsRun = index + 1 == series.points.size() ||
                             series.points[index + 1].reading != point.reading + 1;
        path += startsRun ? 'M' : 'L';
        path += px(placeOnAxis(readings, point.reading, leftMargin, leftMargin + plotWidth));
        path += ',';
        path += px(placeOnAxis(values, point.value, top + panelHeight, top));
        // Only a point that both starts and ends its run needs h0; a bare M paints nothing.
        if (startsRun && endsRun) {
            path += "h0";  // a lone value: a dot drawn by the round line cap
        }
        previous = &point;
    }
    return path;
}

Axis valueAxis(const UnitSeries& series) {
    const ValueRange range = valueRange(series);
    return roundAxis(range.lowest, range.highest);
}

void drawPanel(SvgWriter& svg, const UnitSeries& series, const Axis& readings, double top,
               std::string_view colour) {
    const Axis values = valueAxis(series);
    const double right = leftMargin + plotWidth;
    const double bottom = top + panelHeight;
    const std::string unit = series.displayUnit.empty() ? "no unit" : series.displayUnit;
    svg.raw("<g class=\"panel\">\n");
    // Grid lines of both directions gather in one path, written before the frame and the series so
    // that the curve lies on top.
    std::string grid;
    for (const double tick : axisTicks(values)) {
        const double y = placeOnAxis(values, tick, bottom, top);
        grid += "M" + px(leftMargin) + "," + px(y) + "H" + px(right);
        // The 4 units down bring the text's baseline below the grid line, so the label stands
        // about centred on it.
        svg.text(leftMargin - 8, y + 4, "end", fixedText(tick, values.decimals));
    }
    for (const double tick : axisTicks(readings)) {
        const double x = placeOnAxis(readings, tick, leftMargin, right);
        grid += "M" + px(x) + "," + px(top) + "V" + px(bottom);
        svg.text(x, bottom + 18, "middle", fixedText(tick, readings.decimals));
    }
    svg.raw("<path fill=\"none\" stroke=\"#dddddd\" stroke-width=\"1\" d=\"" + grid + "\"/>\n");
    svg.raw("<rect x=\"" + px(leftMargin) + "\" y=\"" + px(top) + "\" width=\"" + px(plotWidth) +
            "\" height=\"" + px(panelHeight) + "\" fill=\"none\" stroke=\"#444444\"/>\n");
    const double middle = top + panelHeight / 2;
    // The rotation centre is the text's own anchor, so the label turns upwards in place.
    svg.text(24, middle, "middle", "value (" + unit + ")",
             "font-size=\"14\" transform=\"rotate(-90 24 " + px(middle) + ")\"");
    svg.text(leftMargin + plotWidth / 2, bottom + 40, "middle", "reading");
    svg.text(right, top - 8, "end",
             unit + ": " + std::to_string(series.points.size()) + " values, " +
                 std::to_string(series.overloads) + " overloads, " + std::to_string(series.blanks) +
                 " blanks",
             "font-size=\"11\" fill=\"#555555\"");
    svg.raw("<path class=\"series\" fill=\"none\" stroke=\"" + std::string(colour) +
            "\" stroke-width=\"1.5\" stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"" +
            seriesPath(series, readings, values, top) + "\"/>\n");
    svg.raw("</g>\n");
}

}  // namespace

std::string svgChart(const ParsedLog& log, const ShapedRun& run) {
    const std::vector<const UnitSeries*> charted = chartedSeries(run);
    SvgWriter svg;
    // Two charted series give 60 + 2 × (240 + 70) = 680 units.
    const double height = charted.empty() ? emptyChartHeight
                                          : titleHeight + static_cast<double>(charted.size()) *
                                                              (panelHeight + panelGap);
    const std::string title = chartTitle(log);
    svg.open(height, title);
    svg.text(chartWidth / 2, 30, "middle", title, "font-size=\"16\"");
    // With nothing charted the panel loop below runs zero times, and the document still gets its
    // closing tag.
    if (charted.empty()) {
        svg.text(chartWidth / 2, 90, "middle",
                 std::to_string(log.readings.size()) + " readings, none with a value to chart");
    }
    // Readings without a value count here too, so the axis spans the whole run; the lower limit of
    // 1 keeps the range from running backwards in an empty log.
    const double lastReading = std::max<double>(1.0, static_cast<double>(log.readings.size()));
    const Axis readings = roundAxis(1.0, lastReading, 5, 1.0);
    for (std::size_t index = 0; index < charted.size(); ++index) {
        const double top = titleHeight + static_cast<double>(index) * (panelHeight + panelGap);
        // The seventh panel takes the first colour again.
        drawPanel(svg, *charted[index], readings, top, palette.at(index % palette.size()));
    }
    svg.close();
    return svg.take();
}

}  // namespace dmm::prn
