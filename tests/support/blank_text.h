// Blanks in expected texts: runs of blanks, rows padded to the screen's width, rows without
// their trailing blanks.
#pragma once

#include <cstddef>
#include <string>

namespace dmm::testing {

inline std::string spaces(std::size_t count) {
    return std::string(count, ' ');
}

// `text` filled with blanks to a whole row of 40 columns.
inline std::string padded(std::string text) {
    constexpr std::size_t rowWidth = 40;
    text.resize(rowWidth, ' ');
    return text;
}

// `text` without the blanks (and the empty cells, code 0) at its end.
inline std::string trimmedRow(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

}  // namespace dmm::testing
