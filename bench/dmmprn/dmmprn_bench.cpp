// How long reading and converting a full log takes: 8000 readings, parsed, shaped, and
// written as CSV, SVG and summary; and parsed, shaped and drawn as a terminal chart, which
// is also what --follow does for each frame. Prints the median of several rounds; asserts
// nothing. bench_follow.py measures the program itself.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "dmmprn/output/csv_table.h"
#include "dmmprn/output/run_summary.h"
#include "dmmprn/output/svg_chart.h"
#include "dmmprn/output/terminal_chart.h"
#include "dmmprn/reading/log_parser.h"
#include "dmmprn/reading/unit_series.h"

namespace {

// The bytes of a complete run of `count` readings whose replies end with a CR.
std::string fullRun(int count) {
    // Text is padded to 14-column fields: the 10-character date takes 4 spaces, the 8-character
    // time takes 6.
    std::string bytes = std::string(14, ' ') + "03-01-2000" + std::string(4, ' ') + "09:00:00" +
                        std::string(6, ' ') + "\r" + std::string(14, ' ');
    for (int reading = 1; reading <= count; ++reading) {
        const std::string item = " " + std::to_string(reading) + " ";
        // The format gives exactly 14 characters, the CR included, and the terminating zero makes
        // 15. The value runs from -1.000 to 0.999, so it never outgrows its six columns: reading 1
        // gives "-0.999", reading 1999 gives " 0.999", and reading 2000 starts over at "-1.000".
        std::array<char, 16> reply{};
        static_cast<void>(std::snprintf(reply.data(), reply.size(), "DC %6.3f   V\r",
                                        (reading % 2000) / 1000.0 - 1));
        // The number is filled up to 14 columns: " 8000 " is 6 characters and gets 8 spaces. The
        // explicit length 14 keeps the CR and leaves out the terminating zero.
        bytes += item + std::string(14 - item.size(), ' ') + std::string(reply.data(), 14) +
                 std::string(14, ' ');
    }
    bytes += "\r" + std::string(14, ' ') + "MAXIMUM LOOP VALUE REACHED" + std::string(2, ' ');
    bytes += "\r" + std::string(14, ' ') + "03-01-2000" + std::string(4, ' ') + "10:00:00\r\n";
    return bytes;
}

// Times are in milliseconds per round; outputBytes is what the last round returned.
struct Timing {
    double median = 0.0;
    double best = 0.0;
    std::size_t outputBytes = 0;
};

// Needs at least one round, because the median and the best are read from the sorted times.
// Whatever work creates and frees inside its call is part of the measured time.
template <typename Work>
Timing timed(int rounds, Work work) {
    std::vector<double> milliseconds;
    std::size_t outputBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        outputBytes = work();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        milliseconds.push_back(took.count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    // With 15 rounds this is index 7, the true middle; an even count would take the upper of the
    // two middle times.
    return {milliseconds[milliseconds.size() / 2], milliseconds.front(), outputBytes};
}

void benchTerminalChart(const std::string& bytes, int readings) {
    constexpr int rounds = 15;
    for (const dmm::prn::ChartStyle style :
         {dmm::prn::ChartStyle{80, 24, true, true}, dmm::prn::ChartStyle{240, 70, true, true}}) {
        const Timing timing = timed(rounds, [&] {
            auto parsed = dmm::prn::parseLog(bytes);
            // std::get throws if parsing gave the other alternative, so a rejected log is never
            // timed as a good one. The reference points into parsed, which must stay alive while
            // log is used.
            const auto& log = std::get<dmm::prn::ParsedLog>(parsed);
            return dmm::prn::terminalChart(log, dmm::prn::shapeRun(log), style).size();
        });
        std::printf(
            "dmmprn: %d readings parsed, shaped and drawn as a %dx%d terminal chart (%zu bytes): "
            "median %.2f ms, best %.2f ms over %d rounds\n",
            readings, style.columns, style.rows, timing.outputBytes, timing.median, timing.best,
            rounds);
    }
}

}  // namespace

int main() {
    constexpr int readings = 8000;
    constexpr int rounds = 15;
    const std::string bytes = fullRun(readings);
    std::vector<double> milliseconds;
    std::size_t outputBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        auto parsed = dmm::prn::parseLog(bytes);
        const auto& log = std::get<dmm::prn::ParsedLog>(parsed);
        // Shaped once per round and shared by the three outputs.
        const dmm::prn::ShapedRun run = dmm::prn::shapeRun(log);
        outputBytes = dmm::prn::csvTable(log, run).size() + dmm::prn::svgChart(log, run).size() +
                      dmm::prn::summaryText(log, run).size();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        // The clock has already stopped here, so freeing parsed and run at the end of the round is
        // not counted, unlike in timed().
        milliseconds.push_back(took.count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf(
        "dmmprn: %d readings (%zu bytes) to CSV + SVG + summary (%zu bytes): "
        "median %.2f ms, best %.2f ms over %d rounds\n",
        readings, bytes.size(), outputBytes, milliseconds[rounds / 2], milliseconds[0], rounds);
    benchTerminalChart(bytes, readings);
    return 0;
}
