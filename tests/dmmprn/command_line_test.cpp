// The command line: outputs by option, the default summary, and what is refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dmmprn/command_line.h"

namespace dmm::prn {
namespace {

// One accepted command line and what it has to parse to. The arguments leave out the program name,
// and nullopt means that the output was not asked for.
struct GoodLine {
    std::vector<std::string> args;
    std::string input;
    std::optional<std::string> csv;
    std::optional<std::string> svg;
    bool summary;
};

// The summary is the default only while no other output is named: "DMM.PRN" alone gives it, adding
// "--csv out.csv" drops it, and an explicit "--summary" beside "--svg c.svg" brings it back.
// Values may follow as the next argument or after "=", options may stand before or after the
// input, and "--" turns what follows into an input even with a leading dash.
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
        // All rows run through the same checks, so a failure is traceable to its row only through
        // this printout of the arguments.
        SCOPED_TRACE(::testing::PrintToString(each.args));
        const auto result = parseCommandLine(each.args);
        // Has to come before std::get, which throws when the variant holds something else. A
        // failed ASSERT ends the whole test, so the later rows are not tried.
        ASSERT_TRUE(std::holds_alternative<Options>(result));
        const auto& options = std::get<Options>(result);
        EXPECT_EQ(options.input, each.input);
        EXPECT_EQ(options.csvPath, each.csv);
        EXPECT_EQ(options.svgPath, each.svg);
        EXPECT_EQ(options.summary, each.summary);
    }
}

// Covers no arguments, no input, two inputs, a missing or empty value, an option given twice, two
// outputs sharing standard output or one file name, and unknown options. "--csvx" shows that an
// option name has to match in full, not just at its start.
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
        // Only asks for some message, so the wording can change without touching the table.
        EXPECT_FALSE(std::get<UsageError>(result).message.empty());
    }
    // Help is a result of its own, neither options nor an error, and wins even with an input
    // present.
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(parseCommandLine({"a", "--help"})));
    // The escape and bell bytes would set a window title if they reached a terminal raw. The
    // message has to spell them out as text, with two upper-case hex digits: byte 0x1b becomes the
    // four characters \x1B.
    const auto hostile = parseCommandLine({"a", "--\x1b]0;owned\x07"});
    ASSERT_TRUE(std::holds_alternative<UsageError>(hostile));
    EXPECT_EQ(std::get<UsageError>(hostile).message, "unknown option --\\x1B]0;owned\\x07");
}

// The size holds columns first and then rows, in the order of the "100x30" on the command line.
struct ViewLine {
    std::vector<std::string> args;
    bool plot;
    bool follow;
    bool summary;
    std::optional<std::pair<int, int>> size;
};

// Following is not an output in itself: "--follow a" keeps the default summary, while a plot or
// CSV beside it drops it. The sizes 30x8 and 1000x1000 are the smallest and largest accepted, to
// be read together with the refused ones in the next test.
TEST(CommandLine, TakesThePlotTheSizeAndFollowing) {
    const std::vector<ViewLine> cases = {
        {{"--plot", "DMM.PRN"}, true, false, false, std::nullopt},
        {{"--plot", "--size", "100x30", "a"}, true, false, false, std::pair{100, 30}},
        {{"--plot", "--size=30x8", "a"}, true, false, false, std::pair{30, 8}},
        {{"--size", "1000x1000", "--plot", "a"}, true, false, false, std::pair{1000, 1000}},
        {{"--follow", "--plot", "a"}, true, true, false, std::nullopt},
        {{"--follow", "a"}, false, true, true, std::nullopt},
        {{"--plot", "--csv", "out.csv", "-"}, true, false, false, std::nullopt},
        {{"--follow", "--csv", "-", "a"}, false, true, false, std::nullopt},
        {{"--follow", "--csv", "out.csv", "a"}, false, true, false, std::nullopt},
        {{"--follow", "--plot", "--csv", "out.csv", "a"}, true, true, false, std::nullopt},
    };
    for (const ViewLine& each : cases) {
        SCOPED_TRACE(::testing::PrintToString(each.args));
        const auto result = parseCommandLine(each.args);
        ASSERT_TRUE(std::holds_alternative<Options>(result));
        const auto& options = std::get<Options>(result);
        EXPECT_EQ(options.plot, each.plot);
        EXPECT_EQ(options.follow, each.follow);
        EXPECT_EQ(options.summary, each.summary);
        // Once both sides agree on having a size, the check on the expected one is enough to make
        // reading plotSize below valid.
        ASSERT_EQ(options.plotSize.has_value(), each.size.has_value());
        if (each.size) {
            EXPECT_EQ(options.plotSize->columns, each.size->first);
            EXPECT_EQ(options.plotSize->rows, each.size->second);
        }
    }
}

// Three sizes lie one step outside the limits: 29 columns, 7 rows and 1001 columns. "+80x24" and
// "80x24x2" show that nothing but two plain numbers around one "x" will do, and 99999999999 does
// not fit a 32-bit int, so it must be refused and not wrap round. Others pair options that exclude
// each other, such as "--force" with "--append", or lack the one they depend on, such as "--size"
// without "--plot" or "--append" without "--follow".
TEST(CommandLine, RefusesPlotsAndFollowingThatCannotWork) {
    const std::vector<std::vector<std::string>> cases = {
        {"a", "--plot", "--summary"},
        {"a", "--plot", "--csv", "-"},
        {"a", "--size", "80x24"},
        {"a", "--plot", "--size", "80"},
        {"a", "--plot", "--size", "80x"},
        {"a", "--plot", "--size", "29x24"},
        {"a", "--plot", "--size", "80x7"},
        {"a", "--plot", "--size", "1001x24"},
        {"a", "--plot", "--size", "+80x24"},
        {"a", "--plot", "--size", "80x24x2"},
        {"a", "--plot", "--size", "99999999999x24"},
        {"a", "--plot", "--size"},
        {"a", "--plot", "--size", "80x24", "--size", "80x24"},
        {"-", "--follow"},
        {"a", "--follow", "--plot", "--svg", "out.svg"},
        {"a", "--follow", "--csv", "-", "--summary"},
        {"a", "--force"},
        {"a", "--csv", "x", "--append"},
        {"a", "--follow", "--csv", "-", "--force"},
        {"a", "--follow", "--csv", "x", "--force", "--append"},
        {"a", "--log-tz"},
        {"a", "--log-tz="},
        {"a", "--log-tz", "UTC", "--log-tz", "UTC"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto result = parseCommandLine(args);
        ASSERT_TRUE(std::holds_alternative<UsageError>(result));
        EXPECT_FALSE(std::get<UsageError>(result).message.empty());
    }
}

// The two flags are about a CSV file that the followed run writes to; the zone is the text given
// with "--log-tz".
struct StreamLine {
    std::vector<std::string> args;
    bool force;
    bool append;
    std::optional<std::string> zone;
};

// Naming neither "--force" nor "--append" leaves both false, so the parser makes no choice on the
// user's behalf. The two zone rows show that "--log-tz" needs no "--follow".
TEST(CommandLine, TakesWhatTheStreamDoesWithItsFileAndTheLoggersZone) {
    const std::vector<StreamLine> cases = {
        {{"a", "--follow", "--csv", "x"}, false, false, std::nullopt},
        {{"a", "--follow", "--csv", "x", "--force"}, true, false, std::nullopt},
        {{"--append", "a", "--follow", "--csv", "x"}, false, true, std::nullopt},
        {{"a", "--log-tz", "Europe/Berlin"}, false, false, "Europe/Berlin"},
        {{"a", "--csv", "-", "--log-tz=local"}, false, false, "local"},
    };
    for (const StreamLine& each : cases) {
        SCOPED_TRACE(::testing::PrintToString(each.args));
        const auto result = parseCommandLine(each.args);
        ASSERT_TRUE(std::holds_alternative<Options>(result));
        const auto& options = std::get<Options>(result);
        EXPECT_EQ(options.force, each.force);
        EXPECT_EQ(options.append, each.append);
        // Compared as typed: "local" stays the word "local" here and is not turned into a zone.
        EXPECT_EQ(options.logZone, each.zone);
    }
}

TEST(CommandLine, TakesTheAddressToServeOn) {
    struct ServeLine {
        std::vector<std::string> args;
        std::string host;
        int port;
    };
    const std::vector<ServeLine> cases = {
        {{"--serve", "8080", "DMM.PRN"}, "127.0.0.1", 8080},
        {{"--serve=0.0.0.0:80", "DMM.PRN"}, "0.0.0.0", 80},
        {{"DMM.PRN", "--follow", "--serve", "[::1]:0"}, "::1", 0},
    };
    for (const ServeLine& each : cases) {
        SCOPED_TRACE(::testing::PrintToString(each.args));
        const auto result = parseCommandLine(each.args);
        ASSERT_TRUE(std::holds_alternative<Options>(result));
        const auto& options = std::get<Options>(result);
        ASSERT_TRUE(options.serve.has_value());
        EXPECT_EQ(options.serve->host, each.host);
        EXPECT_EQ(options.serve->port, each.port);
        // Only the last row asks for following, so this also checks that serving switches it on by
        // itself.
        EXPECT_TRUE(options.follow);
        EXPECT_FALSE(options.summary) << "the page, not standard output, shows the run";
    }
    // Without "--serve" the option stays empty; it does not fall back to a default address.
    EXPECT_FALSE(std::get<Options>(parseCommandLine({"a"})).serve.has_value());
}

// 65536 is one more than the largest port, and "host:" names no port at all. Standard input is
// refused just as it is with "--follow", which serving implies. The remaining rows pair the server
// with an output it does not go with: a drawing, the plot, the summary, standard output or a
// broker.
TEST(CommandLine, RefusesServingThatCannotWork) {
    const std::vector<std::vector<std::string>> cases = {
        {"a", "--serve"},
        {"a", "--serve", "65536"},
        {"a", "--serve", "host:"},
        {"a", "--serve", "8080", "--serve", "8081"},
        {"-", "--serve", "8080"},
        {"a", "--serve", "8080", "--svg", "out.svg"},
        {"a", "--serve", "8080", "--csv", "-"},
        {"a", "--serve", "8080", "--plot"},
        {"a", "--serve", "8080", "--summary"},
        {"a", "--serve", "8080", "--json", "-"},
        {"a", "--serve", "8080", "--mqtt", "mqtt://h/x"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto result = parseCommandLine(args);
        ASSERT_TRUE(std::holds_alternative<UsageError>(result));
        EXPECT_FALSE(std::get<UsageError>(result).message.empty());
    }
}

// The prefix also stands for the broker as a whole: nullopt here means that no broker may be set.
struct PublishLine {
    std::vector<std::string> args;
    std::optional<std::string> json;
    std::optional<std::string> prefix;  // of --mqtt
    std::optional<std::string> ca;
    std::optional<std::string> passwordFile;
    bool summary;
};

TEST(CommandLine, TakesTheJsonLinesAndTheBroker) {
    const std::vector<PublishLine> cases = {
        {{"--json", "-", "a"}, "-", std::nullopt, std::nullopt, std::nullopt, false},
        {{"--json=out.jsonl", "--summary", "a"},
         "out.jsonl",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         true},
        {{"--mqtt", "mqtt://h/lab/dmm1", "a"},
         std::nullopt,
         "lab/dmm1",
         std::nullopt,
         std::nullopt,
         false},
        {{"--follow", "--mqtt=mqtt://u@h/x", "--mqtt-password-file", "pw", "--json", "-", "a"},
         "-",
         "x",
         std::nullopt,
         "pw",
         false},
        {{"--mqtt", "mqtts://h/x", "--mqtt-ca", "ca.crt", "--plot", "a"},
         std::nullopt,
         "x",
         "ca.crt",
         std::nullopt,
         false},
        {{"--follow", "--json", "out.jsonl", "--force", "a"},
         "out.jsonl",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false},
    };
    for (const PublishLine& each : cases) {
        SCOPED_TRACE(::testing::PrintToString(each.args));
        const auto result = parseCommandLine(each.args);
        // The streamed message is evaluated only when the check fails, so reading the error there
        // does not throw for accepted rows.
        ASSERT_TRUE(std::holds_alternative<Options>(result))
            << std::get<UsageError>(result).message;
        const auto& options = std::get<Options>(result);
        EXPECT_EQ(options.jsonPath, each.json);
        EXPECT_EQ(options.mqtt.has_value(), each.prefix.has_value());
        // Guards both dereferences, since the EXPECT above lets the test go on after a mismatch.
        if (options.mqtt && each.prefix) {
            EXPECT_EQ(options.mqtt->prefix, *each.prefix);
        }
        EXPECT_EQ(options.mqttCaFile, each.ca);
        EXPECT_EQ(options.mqttPasswordFile, each.passwordFile);
        EXPECT_EQ(options.summary, each.summary);
    }
}

TEST(CommandLine, RefusesJsonAndBrokerOptionsThatCannotWork) {
    const std::vector<std::vector<std::string>> cases = {
        {"a", "--json"},
        {"a", "--json="},
        {"a", "--json", "x", "--json", "y"},
        {"a", "--json", "-", "--csv", "-"},
        {"a", "--json", "-", "--plot"},
        {"a", "--json", "x", "--csv", "x"},
        {"a", "--mqtt"},
        {"a", "--mqtt", "http://h/x"},
        {"a", "--mqtt", "mqtt://h/x/#"},
        {"a", "--mqtt", "mqtt://h/x", "--mqtt", "mqtt://h/y"},
        {"a", "--mqtt-ca", "ca.crt"},
        {"a", "--mqtt", "mqtt://h/x", "--mqtt-ca", "ca.crt"},
        {"a", "--mqtt", "mqtt://h/x", "--mqtt-password-file", "pw"},
        {"a", "--mqtt", "mqtts://h/x", "--mqtt-ca", "a", "--mqtt-ca", "b"},
        {"a", "--json", "-", "--force"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto result = parseCommandLine(args);
        ASSERT_TRUE(std::holds_alternative<UsageError>(result));
        EXPECT_FALSE(std::get<UsageError>(result).message.empty());
    }
}

}  // namespace
}  // namespace dmm::prn
