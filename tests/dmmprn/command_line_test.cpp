// The command line: outputs by option, the default summary, and what is refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dmmprn/command_line.h"

namespace dmm::prn {
namespace {

struct GoodLine {
    std::vector<std::string> args;
    std::string input;
    std::optional<std::string> csv;
    std::optional<std::string> svg;
    bool summary;
};

TEST(CommandLine, TakesTheOutputsAskedFor) {
    const std::vector<GoodLine> cases = {
        {{"DMM.PRN"}, "DMM.PRN", std::nullopt, std::nullopt, true},
        {{"DMM.PRN", "--csv", "out.csv"}, "DMM.PRN", "out.csv", std::nullopt, false},
        {{"--csv=-", "DMM.PRN"}, "DMM.PRN", "-", std::nullopt, false},
        {{"--svg", "c.svg", "--summary", "a.prn"}, "a.prn", std::nullopt, "c.svg", true},
        {{"--csv", "-", "--svg", "c.svg", "x"}, "x", "-", "c.svg", false},
        {{"--", "-odd-name"}, "-odd-name", std::nullopt, std::nullopt, true},
        {{"-"}, "-", std::nullopt, std::nullopt, true},
    };
    for (const GoodLine& each : cases) {
        SCOPED_TRACE(::testing::PrintToString(each.args));
        const auto result = parseCommandLine(each.args);
        ASSERT_TRUE(std::holds_alternative<Options>(result));
        const auto& options = std::get<Options>(result);
        EXPECT_EQ(options.input, each.input);
        EXPECT_EQ(options.csvPath, each.csv);
        EXPECT_EQ(options.svgPath, each.svg);
        EXPECT_EQ(options.summary, each.summary);
    }
}

TEST(CommandLine, RefusesWhatCannotWork) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--csv", "out.csv"},
        {"a", "b"},
        {"a", "--csv"},
        {"a", "--csv", "x", "--csv", "y"},
        {"a", "--csv="},
        {"a", "--csv", "-", "--svg", "-"},
        {"a", "--csv", "-", "--summary"},
        {"a", "--csv", "x", "--svg", "x"},
        {"a", "--verbose"},
        {"a", "--csvx", "y"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto result = parseCommandLine(args);
        ASSERT_TRUE(std::holds_alternative<UsageError>(result));
        EXPECT_FALSE(std::get<UsageError>(result).message.empty());
    }
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(parseCommandLine({"a", "--help"})));
}

}  // namespace
}  // namespace dmm::prn
