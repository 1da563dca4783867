// Print items: how texts and numbers become characters on the console or in the log.
//
// A print statement is one or more items on one channel, each followed by a Separator. The
// console channel reads its print position from the console's cursor and has a line width
// of 40 (the fit rule, zones 0 and 14, line end 13); the log channel keeps its own 8-bit
// print position, has no line width, and ends lines with CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dmm {

enum class Separator { semicolon, comma, lineEnd };

// The number text of an integer or a single-precision value: the sign position ("-" or a
// blank) and the digits, without the trailing blank of a number item.
std::string integerText(std::int16_t value);
std::string singleText(float value);

// What the console channel needs from the console.
class ConsoleTarget {
public:
    virtual void write(std::string_view text) = 0;  // by the screen's writing rules
    virtual int column() const = 0;                 // 1 to 41; 41 is a pending wrap
    virtual int width() const = 0;                  // 40

protected:
    ConsoleTarget() = default;
    ConsoleTarget(const ConsoleTarget&) = default;
    ConsoleTarget& operator=(const ConsoleTarget&) = default;
    ~ConsoleTarget() = default;
};

// What the log channel writes into: the log's buffer. Bytes go in unchanged.
class ByteSink {
public:
    virtual void putBytes(std::string_view bytes) = 0;

protected:
    ByteSink() = default;
    ByteSink(const ByteSink&) = default;
    ByteSink& operator=(const ByteSink&) = default;
    ~ByteSink() = default;
};

class PrintChannel {
public:
    explicit PrintChannel(ConsoleTarget& console);  // the console channel
    explicit PrintChannel(ByteSink& log);           // the log channel, position 0

    void printText(std::string_view text, Separator separator);
    void printInteger(std::int16_t value, Separator separator);
    void printSingle(float value, Separator separator);
    // `count` statements without items: nothing but line ends.
    void printEmptyLines(int count);

    // Characters written since the start of the current line (log: modulo 256).
    int printPosition() const;
    // The log channel starts again at position 0 (every opening of the log).
    void resetPosition();

private:
    void writeCharacters(std::string_view characters);
    void writeLineEnd();
    void writeSeparator(Separator separator);

    ConsoleTarget* console_ = nullptr;
    ByteSink* log_ = nullptr;
    std::uint8_t logPosition_ = 0;
};

}  // namespace dmm
