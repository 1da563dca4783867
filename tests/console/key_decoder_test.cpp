/*
 * Checks the translation of raw terminal bytes into key strings. Each case feeds timed pieces of
 * input to a fresh KeyDecoder, may then ask it to resolve a pause, and empties the key queue. A
 * key is one byte, or a zero byte followed by a scan code. An ESC may be a key by itself or the
 * start of a sequence, so the decoder holds it back until more bytes or 50 ms of silence decide.
 * Times are passed in as numbers, so no test has to sleep.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>
#include <vector>

namespace dmm {
namespace {

using std::chrono::milliseconds;

// One read's worth of bytes and the time it came in. Splitting a sequence over several arrivals
// shows that the decoder keeps its state between feed() calls.
struct Arrival {
    std::string bytes;
    int atMs;
};

struct DecodeCase {
    const char* name;
    std::vector<Arrival> arrivals;
    std::optional<int> lookAtMs;  // the decoder is asked to resolve its pause at this time
    std::vector<std::string> keys;
    bool stillPending;

    // Names the case in test listings (the default would print its bytes).
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

// Built from a counted zero byte, because a string made from a literal such as "\0H" would end at
// the zero and come out empty.
std::string ext(char scanCode) {
    return std::string(1, '\0') + scanCode;
}

class KeyDecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoderTest, DecodesKeys) {
    const DecodeCase& c = GetParam();
    KeyDecoder decoder;
    for (const Arrival& arrival : c.arrivals) {
        decoder.feed(arrival.bytes, milliseconds(arrival.atMs));
    }
    // Without a look time nothing resolves the pause, so a trailing ESC stays pending, as in
    // EscThenEscIsOneEscKeyThenAWait.
    if (c.lookAtMs) {
        decoder.resolveIfDue(milliseconds(*c.lookAtMs));
    }
    std::vector<std::string> keys;
    while (decoder.hasKey()) {
        keys.push_back(decoder.takeKey());
    }
    // The whole list is compared, so a surplus key fails a case just as a missing one does.
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(decoder.hasPending(), c.stillPending);
}

// The pause runs from the last byte: with ESC at 0 and [ at 40 it ends at 90, so a look at 60
// still finds the sequence pending. An ESC alone becomes the ESC key when the pause ends, while a
// longer unfinished sequence is dropped. Some literals are split before an a, since a hex escape
// would take that letter as a further digit.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecoderTest,
    ::testing::Values(
        DecodeCase{"OrdinaryKeysInOrder", {{"1q Q", 0}}, {}, {"1", "q", " ", "Q"}, false},
        DecodeCase{"EnterIsThirteen", {{"\r", 0}}, {}, {"\r"}, false},
        DecodeCase{"LoneLineFeedIsEnter", {{"2\n", 0}}, {}, {"2", "\r"}, false},
        DecodeCase{"LineFeedAfterCarriageReturnIsOneEnter",
                   {{"a\r", 0}, {"\nb", 5}},
                   {},
                   {"a", "\r", "b"},
                   false},
        DecodeCase{"TwoLineFeedsAreTwoEnters", {{"\n\n", 0}}, {}, {"\r", "\r"}, false},
        DecodeCase{"BothBackspacesAreEight", {{"\x7f\b", 0}}, {}, {"\b", "\b"}, false},
        DecodeCase{"CtrlCIsThree", {{"\x03", 0}}, {}, {"\x03"}, false},
        DecodeCase{"NulIsCtrlAt", {{std::string(1, '\0'), 0}}, {}, {ext('\x03')}, false},
        DecodeCase{"CursorKeysInBothForms",
                   {{"\x1b[A\x1bOB\x1b[C\x1bOD", 0}},
                   {},
                   {ext(72), ext(80), ext(77), ext(75)},
                   false},
        DecodeCase{"HomeAndEndForms",
                   {{"\x1b[H\x1bOH\x1b[1~\x1b[7~\x1b[F\x1bOF\x1b[4~\x1b[8~", 0}},
                   {},
                   {ext(71), ext(71), ext(71), ext(71), ext(79), ext(79), ext(79), ext(79)},
                   false},
        DecodeCase{"EditingAndPageKeys",
                   {{"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", 0}},
                   {},
                   {ext(82), ext(83), ext(73), ext(81)},
                   false},
        DecodeCase{"FunctionKeys",
                   {{"\x1bOP\x1b[12~\x1b[[C\x1bOS\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~"
                     "\x1b[21~\x1b[23~\x1b[24~",
                     0}},
                   {},
                   {ext(59), ext(60), ext(61), ext(62), ext(63), ext(64), ext(65), ext(66), ext(67),
                    ext(68), ext('\x85'), ext('\x86')},
                   false},
        DecodeCase{"SequenceSplitAcrossReads",
                   {{"\x1b", 0}, {"[", 10}, {"3~x", 20}},
                   25,
                   {ext(83), "x"},
                   false},
        DecodeCase{"PartialSequenceWaits", {{"\x1b[2", 0}}, 10, {}, true},
        DecodeCase{"LoneEscWaitsForItsPause", {{"\x1b", 0}}, 49, {}, true},
        DecodeCase{"LoneEscAfterThePause", {{"\x1b", 0}}, 50, {"\x1b"}, false},
        DecodeCase{"PauseCountsFromTheLastByte", {{"\x1b", 0}, {"[", 40}}, 60, {}, true},
        DecodeCase{"UnfinishedSequenceIsDroppedAfterThePause", {{"\x1b[1;5", 0}}, 50, {}, false},
        DecodeCase{"EscThenEscIsOneEscKeyThenAWait", {{"\x1b\x1b", 0}}, {}, {"\x1b"}, true},
        DecodeCase{"EscBeforeAControlKeyIsEsc", {{"\x1b\r", 0}}, {}, {"\x1b", "\r"}, false},
        DecodeCase{"UnknownSequencesAreSwallowedWhole",
                   {{"\x1b[1;5A\x1b[200~\x1b[?1;2c\x1bOx\x1b[[Z1", 0}},
                   {},
                   {"1"},
                   false},
        DecodeCase{"AltKeysAreSwallowed", {{"\x1bq\x1bQ2", 0}}, {}, {"2"}, false},
        DecodeCase{"MalformedSequenceEndsBeforeItsBreak", {{"\x1b[12\r", 0}}, {}, {"\r"}, false},
        DecodeCase{"KeypadEnterIsEnter", {{"\x1bOM", 0}}, {}, {"\r"}, false},
        DecodeCase{"Utf8CharactersBecomeTheirCodes",
                   {{"\xc3\xa9\xc2\xb0\xe2\x96\x91", 0}},
                   {},
                   {"\x82", "\xf8", "\xb0"},
                   false},
        DecodeCase{"Utf8SplitAcrossReads", {{"\xc3", 0}, {"\xbc", 1}}, {}, {"\x81"}, false},
        DecodeCase{"Utf8WithoutACodeIsSwallowed",
                   {{"\xe2\x82\xac"
                     "a",
                     0}},
                   {},
                   {"a"},
                   false},
        DecodeCase{"EightBitBytesStandForThemselves",
                   {{"\xe9"
                     "a\xff",
                     0}},
                   {},
                   {"\xe9", "a", "\xff"},
                   false}),
    [](const ::testing::TestParamInfo<DecodeCase>& param) { return param.param.name; });

// resolvePending() takes no time and settles the ESC at once, whereas resolveIfDue() leaves it
// alone before the deadline, here 0 + 50 ms.
TEST(KeyDecoderQueueTest, ResolvePendingTurnsALoneEscIntoTheEscKey) {
    KeyDecoder decoder;
    decoder.feed("\x1b", milliseconds(0));
    EXPECT_EQ(decoder.pendingDeadline(), milliseconds(50));
    decoder.resolvePending();
    EXPECT_EQ(decoder.takeKey(), "\x1b");
    EXPECT_FALSE(decoder.hasPending());
}

TEST(KeyDecoderQueueTest, AFullQueueDropsNewKeysAndCountsThem) {
    KeyDecoder decoder;
    // Fills the queue exactly, so both b and c of the next feed find no room.
    decoder.feed(std::string(KeyDecoder::queueLimit, 'a'), milliseconds(0));
    decoder.feed("bc", milliseconds(1));
    EXPECT_EQ(decoder.takeDropped(), 2);
    // Taking the count also resets it, so a second call reports nothing new.
    EXPECT_EQ(decoder.takeDropped(), 0);
    std::size_t count = 0;
    while (decoder.hasKey()) {
        EXPECT_EQ(decoder.takeKey(), "a");
        ++count;
    }
    EXPECT_EQ(count, KeyDecoder::queueLimit);
    // With the queue empty, takeKey() returns an empty string, which no real key equals.
    EXPECT_EQ(decoder.takeKey(), "");
}

// After the discard, ESC [ is still held, so the A that follows completes the cursor-up sequence.
// Had the start been thrown away too, A would arrive as an ordinary letter.
TEST(KeyDecoderQueueTest, DiscardDropsWaitingKeysButKeepsAStartedSequence) {
    KeyDecoder decoder;
    decoder.feed("ab\x1b[", milliseconds(0));
    decoder.discardKeys();
    EXPECT_FALSE(decoder.hasKey());
    decoder.feed("A", milliseconds(1));
    EXPECT_EQ(decoder.takeKey(), ext(72));
}

}  // namespace
}  // namespace dmm
