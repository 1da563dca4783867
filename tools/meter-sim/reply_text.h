// The texts the simulated meter sends: its own readings, and scripted replies written with
// escapes. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dmm::sim {

// The escapes \r \n \t \0 \\ and \xHH (two hex digits) undone; any other byte stands for
// itself. Throws std::invalid_argument for an unfinished or unknown escape.
std::string unescapeText(std::string_view text);

// The replies of a script: one a line (a line ends at LF; a CR before it is kept only when
// escaped), each unescaped; empty lines are skipped. Throws std::invalid_argument when a line
// cannot be read or the script holds no reply.
std::vector<std::string> parseReplyScript(std::string_view script);

// The 14 characters of reading number `index` (from 0): mode, signed value, unit and CR,
// e.g. "DC  +1.2345 V\r"; the value moves from reading to reading.
std::string meterReading(unsigned index);

}  // namespace dmm::sim
