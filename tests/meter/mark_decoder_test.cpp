/*
 * Checks that a decoder turns the byte stream of a terminal driver that marks line errors back
 * into characters and errors. In that stream 0xFF 0x00 c stands for a character c with an error,
 * and 0xFF 0xFF for one real 0xFF. Each case feeds its reads in order to one decoder, and a sink
 * writes what comes out as text to compare.
 */
#include "meter/mark_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dmm {
namespace {

// Writes each character as its value, with '!' after one that carries a line error.
class RecordingSink final : public ReceiveSink {
public:
    void character(unsigned char value, bool lineError) override {
        text += static_cast<char>(value);
        if (lineError) {
            text += '!';
        }
    }
    void lineError() override { text += "<error>"; }
    void hangUp() override { text += "<hang-up>"; }
    std::string text;
};

// Each entry of `reads` is one call of feed(), so a case can cut a mark at any byte.
struct MarkCase {
    const char* name;
    std::vector<std::string> reads;
    std::string expected;
};

TEST(MarkDecoderTest, UndoesTheDriversMarksAcrossReads) {
    using namespace std::string_literals;
    // Literals are split where a hex escape would swallow the next letter, as in "\x00" followed
    // by "bc". The `s` suffix keeps embedded NULs, which would otherwise end the string.
    const MarkCase cases[] = {
        {"plain bytes", {"DC +1.2\r\n"s}, "DC +1.2\r\n"s},
        {"nul and top-bit bytes", {"\x00\x80\xfe"s}, "\x00\x80\xfe"s},
        {"a real 0xFF",
         {"a\xff\xff"
          "b"s},
         "a\xff"
         "b"s},
        {"two real 0xFF", {"\xff\xff\xff\xff"s}, "\xff\xff"s},
        {"framing error",
         {"a\xff\x00"
          "bc"s},
         "ab!c"s},
        {"break",
         {"\xff\x00\x00"
          "z"s},
         "\x00!z"s},
        {"mark split after the escape",
         {"a\xff"s,
          "\x00"
          "b"s},
         "ab!"s},
        {"mark split before its character", {"\xff\x00"s, "c"s}, "c!"s},
        {"real 0xFF split", {"\xff"s, "\xff"s}, "\xff"s},
        {"unmarked escape kept as it came",
         {"\xff"
          "A"s},
         "\xff"
         "A"s},
        {"empty reads", {""s, "x"s, ""s}, "x"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh decoder for each case, because an unfinished mark is carried from one feed to
        // the next.
        MarkDecoder decoder;
        RecordingSink sink;
        for (const auto& read : c.reads) {
            decoder.feed(read, sink);
        }
        EXPECT_EQ(sink.text, c.expected);
    }
}

TEST(MarkDecoderTest, ResetForgetsAnUnfinishedMark) {
    using namespace std::string_literals;
    MarkDecoder decoder;
    RecordingSink sink;
    // Two bytes of a three-byte mark: without the reset, "q" would complete it and come out as
    // "q!".
    decoder.feed("\xff\x00"s, sink);
    decoder.reset();
    decoder.feed("q"s, sink);
    EXPECT_EQ(sink.text, "q");
}

}  // namespace
}  // namespace dmm
