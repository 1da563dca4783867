// The glyph table: how each 8-bit character code of the screen looks on a UTF-8 terminal.
//
// Codes 32-126 are themselves; the others take the classic text-mode glyphs of the PC
// character set (faces and card suits for the control codes, accented letters, box drawing
// and Greek letters above 127), each a single-width character. No code maps to a control
// character, so nothing in a cell can ever reach the terminal as a command.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dmm {

// The UTF-8 bytes that draw `code`.
std::string_view glyphBytes(std::uint8_t code);

// The code 128-255 whose glyph is `codePoint`, for keys typed as UTF-8 characters.
std::optional<std::uint8_t> highCodeForCodePoint(char32_t codePoint);

}  // namespace dmm
