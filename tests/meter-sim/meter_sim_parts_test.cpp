/*
 * Checks the simulator's building blocks in memory, with no process or serial line. The text
 * functions turn escaped script lines into reply bytes or make up a reading from an index. The
 * meter model takes received bytes one at a time and hands back a reply when a request is
 * complete. The option parser turns arguments into settings. Input that cannot be read must raise
 * std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "meter_model.h"
#include "reply_text.h"
#include "sim_options.h"

namespace dmm::sim {
namespace {

using namespace std::string_literals;

TEST(ReplyTextTest, UndoesEscapes) {
    struct EscapeCase {
        const char* text;
        std::string expected;
    };
    // The expected texts are std::string literals, so a zero byte counts towards the length
    // instead of ending the text. In a\x41b the escape takes exactly two digits: the b after them
    // is a hex digit too, yet must stay a letter.
    const EscapeCase cases[] = {
        {"plain", "plain"s},
        {R"(DC  +1.2345 V\r)", "DC  +1.2345 V\r"s},
        {R"(\r\n\t\0\\)", "\r\n\t\0\\"s},
        {R"(\x00\xff\xFF\x7f\x1a)", "\x00\xff\xff\x7f\x1a"s},
        {R"(a\x41b)", "aAb"s},
        {"", ""s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(unescapeText(c.text), c.expected);
    }
    for (const char* bad : {R"(ends\)", R"(\x)", R"(\x4)", R"(\xg0)", R"(\q)"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(unescapeText(bad), std::invalid_argument);
    }
}

TEST(ReplyTextTest, AScriptHoldsOneReplyALine) {
    // A written \r stays in the reply, while the real carriage return before a line feed goes with
    // the line end. The empty line is skipped, and the last line counts without a line end.
    EXPECT_EQ(parseReplyScript("first\\r\n\nsecond\\x00\r\nthird"),
              (std::vector<std::string>{"first\r"s, "second\0"s, "third"s}));
    EXPECT_THROW(parseReplyScript("\n\n"), std::invalid_argument);
    EXPECT_THROW(parseReplyScript("good\nbad\\"), std::invalid_argument);
}

TEST(ReplyTextTest, ReadingsAreFourteenCharactersThatMove) {
    std::string previous;
    for (unsigned index = 0; index < 400; ++index) {
        SCOPED_TRACE(index);
        const auto reading = meterReading(index);
        ASSERT_EQ(reading.size(), 14U);
        EXPECT_EQ(reading.substr(0, 4), "DC  ");
        EXPECT_EQ(reading.substr(11), " V\r");
        EXPECT_TRUE(reading[4] == '+' || reading[4] == '-');
        EXPECT_EQ(reading[6], '.');
        // Just neighbouring readings are compared, so a value may come back later.
        EXPECT_NE(reading, previous);
        previous = reading;
    }
}

std::vector<std::string> answersTo(MeterModel& meter, const std::string& bytes) {
    std::vector<std::string> answers;
    for (const char byte : bytes) {
        if (auto reply = meter.receive(byte)) {
            answers.push_back(*reply);
        }
    }
    return answers;
}

TEST(MeterModelTest, AnswersEachRequestWithTheNextScriptedReplyCycled) {
    // A line is a request if it is exactly D: the two first lines give one and two, then X, the
    // empty line and DD give nothing, and the next D cycles back to one. The last D waits for its
    // carriage return, which the second call supplies.
    MeterModel meter({"one"s, "two"s}, 0, std::nullopt);
    EXPECT_EQ(answersTo(meter, "D\rD\rX\r\rDD\rD\rD"),
              (std::vector<std::string>{"one"s, "two"s, "one"s}));
    EXPECT_EQ(meter.requestsAnswered(), 3U);
    EXPECT_EQ(answersTo(meter, "\r"), std::vector<std::string>{"two"s});
}

TEST(MeterModelTest, ExtraCharactersAndSilence) {
    // Without a script the model falls back on meterReading. Requests past the limit of 2 are
    // still counted as received.
    MeterModel meter({}, 1, 2U);
    const auto answers = answersTo(meter, "D\rD\rD\rD\r");
    ASSERT_EQ(answers.size(), 2U);
    EXPECT_EQ(answers[0], meterReading(0) + "#");
    EXPECT_EQ(answers[1], meterReading(1) + "#");
    EXPECT_EQ(meter.requestsAnswered(), 2U);
    EXPECT_EQ(meter.requestsReceived(), 4U);
}

TEST(SimOptionsTest, ReadsTheCommandLine) {
    const auto options = parseSimOptions(
        {"--link",       "/tmp/com1", "--baud",         "0",    "--delay-ms",   "250",
         "--extra",      "1",         "--silent-after", "3",    "--exit-after", "5",
         "--unasked",    R"(\x3f\r)", "--stale",        "old",  "--replies",    "r.txt",
         "--count-file", "c.txt",     "--line-file",    "l.txt"});
    EXPECT_EQ(options.linkPath, "/tmp/com1");
    EXPECT_EQ(options.bitRate, 0U);
    EXPECT_EQ(options.replyDelayMs, 250U);
    EXPECT_EQ(options.extraCharacters, 1U);
    EXPECT_EQ(options.silentAfter, 3U);
    EXPECT_EQ(options.exitAfter, 5U);
    EXPECT_EQ(options.unaskedOnOpen, "?\r");
    EXPECT_EQ(options.staleAtStart, "old");
    EXPECT_EQ(options.repliesFile, "r.txt");
    EXPECT_EQ(options.countFile, "c.txt");
    EXPECT_EQ(options.lineFile, "l.txt");

    const auto defaults = parseSimOptions({"--link", "x"});
    EXPECT_EQ(defaults.bitRate, 1200U);
    EXPECT_FALSE(defaults.silentAfter.has_value());
    // Help is accepted without a link, though an empty command line is refused below.
    EXPECT_TRUE(parseSimOptions({"--help"}).help);
}

TEST(SimOptionsTest, RefusesWhatItCannotRead) {
    const std::vector<std::vector<std::string_view>> bad = {
        {},
        {"--baud", "1200"},
        {"--link"},
        {"--link", "x", "--baud", "fast"},
        {"--link", "x", "--baud", "-1"},
        {"--link", "x", "--delay-ms", ""},
        {"--link", "x", "--unasked", "\\"},
        {"--link", "x", "--colour", "red"},
    };
    for (const auto& arguments : bad) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        EXPECT_THROW(parseSimOptions(arguments), std::invalid_argument);
    }
}

}  // namespace
}  // namespace dmm::sim
