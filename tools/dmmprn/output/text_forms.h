// Turning bytes and numbers into text for the outputs: the visible form of a reply or a file
// name, CSV fields, XML character data, and numbers in a fixed, locale-free notation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dmm::prn {

// Printing ASCII stays as it is; a backslash becomes "\\", CR "\r", LF "\n", TAB "\t", and
// every other byte below 32 or from 127 on "\xHH" with two upper-case hex digits. The result is
// plain ASCII without control characters, and the bytes (a reply, a word of the command line)
// can be read back from it.
std::string visibleText(std::string_view bytes);

// A file's name as messages show it: its visibleText, so that no control byte of it reaches
// the terminal.
std::string visibleFileName(std::string_view path);

// A CSV field by RFC 4180: quoted, with its quotes doubled, when it holds a comma, a quote, a
// CR or LF, or starts or ends with a blank (which some readers would trim).
std::string csvField(std::string_view text);

// A CSV field that a spreadsheet does not run as a formula: text whose first character is
// '=', '+', '-', '@', a TAB or a CR gets a leading apostrophe and is quoted; any other text is
// csvField(text).
std::string formulaSafeCsvField(std::string_view text);

// Text for XML character data or an attribute value: the five special characters become
// entities and control bytes, which XML 1.0 forbids, become '?'. Other bytes pass unchanged,
// so the text must already be UTF-8.
std::string xmlText(std::string_view text);

// A number with up to `significant` significant digits, shortest form, never in the
// locale's notation: 1.5, -0.001234, 1e-12.
std::string numberText(double value, int significant = 7);

// The columns a line of UTF-8 text takes on a terminal: one per character (the chart's
// characters are all one column wide).
std::size_t columnsOf(std::string_view text);

// At most `columns` columns of a line of UTF-8 text, cut at a character's start. A colour
// sequence (ESC [ ... m) takes no column, and the colour is set back when the cut drops the
// rest.
std::string cutToColumns(std::string_view line, std::size_t columns);

// A number with exactly `decimals` digits after the point; negative zero prints as zero.
std::string fixedText(double value, int decimals);

}  // namespace dmm::prn
