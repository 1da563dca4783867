// The plot's size, characters and colour for the output it goes to.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dmmprn/output/output_style.h"

namespace dmm::prn {
namespace {

// Checks plotSize and chartStyle over tables of OutputFacts, which hold whether the output is a
// terminal, its size, whether it takes UTF-8, and the no-colour and terminal-type settings. Both
// functions get these facts as arguments, so the results do not depend on where the tests run.
struct SizeRow {
    std::optional<ChartSize> asked;
    OutputFacts facts;
    ChartSize expected;
};

TEST(OutputStyle, SizesThePlotToWhatItIsWrittenTo) {
    // A size asked for wins and is used whole. Otherwise a terminal of known size gives all its
    // columns and one row less, 43 becoming 42; an unknown size, or an output that is no terminal,
    // gives 80 by 24.
    const std::vector<SizeRow> table = {
        {std::nullopt, {true, ChartSize{132, 43}, true, nullptr}, {132, 42}},
        {std::nullopt, {true, std::nullopt, true, nullptr}, {80, 24}},
        {std::nullopt, {false, ChartSize{132, 43}, true, nullptr}, {80, 24}},
        {ChartSize{50, 10}, {true, ChartSize{132, 43}, true, nullptr}, {50, 10}},
        {ChartSize{50, 10}, {false, std::nullopt, false, nullptr}, {50, 10}},
    };
    for (const SizeRow& row : table) {
        const ChartSize size = plotSize(row.asked, row.facts);
        EXPECT_EQ(size.columns, row.expected.columns);
        EXPECT_EQ(size.rows, row.expected.rows);
    }
}

TEST(OutputStyle, ColoursOnlyATerminalThatShowsColourAndNoColourDoesNotRefuse) {
    struct Row {
        bool terminal;
        const char* noColour;
        const char* term;
        bool utf8;
        bool colour;
    };
    // An empty no-colour value counts as unset, and colour does not depend on UTF-8: the third row
    // has colour without it.
    const std::vector<Row> table = {
        {true, nullptr, "xterm-256color", true, true},
        {true, "1", "xterm", true, false},
        {true, "", "linux", false, true},
        {false, nullptr, "xterm", true, false},
        {false, "", "xterm", true, false},
        {true, nullptr, "dumb", true, false},
        {true, nullptr, "", true, false},
        {true, nullptr, nullptr, true, false},
    };
    for (const Row& row : table) {
        // A std::string cannot be built from a null pointer, so unset values are named here.
        SCOPED_TRACE(std::to_string(row.terminal) + " " + (row.noColour ? row.noColour : "unset") +
                     " " + (row.term ? row.term : "unset"));
        const ChartStyle style = chartStyle(
            {70, 20}, {row.terminal, ChartSize{70, 21}, row.utf8, row.noColour, row.term});
        EXPECT_EQ(style.colour, row.colour);
        EXPECT_EQ(style.unicode, row.utf8);
        EXPECT_EQ(style.columns, 70);
        EXPECT_EQ(style.rows, 20);
    }
}

}  // namespace
}  // namespace dmm::prn
