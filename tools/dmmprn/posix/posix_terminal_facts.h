// What dmmprn asks of the terminal it writes to, from the operating system.
#pragma once

#include <optional>

#include "dmmprn/output/chart_style.h"

namespace dmm::prn {

bool isTerminal(int descriptor);

// The window size of the terminal on `descriptor`; nothing when it is none or does not say.
std::optional<ChartSize> windowSize(int descriptor);

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) encodes characters in UTF-8.
bool localeIsUtf8();

}  // namespace dmm::prn
