#include "dmmprn/posix/posix_terminal_facts.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <string_view>

namespace dmm::prn {

bool isTerminal(int descriptor) {
    return ::isatty(descriptor) == 1;
}

std::optional<ChartSize> windowSize(int descriptor) {
    struct winsize size {};
    if (::ioctl(descriptor, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        return std::nullopt;
    }
    return ChartSize{size.ws_col, size.ws_row};
}

bool localeIsUtf8() {
    // Only the character type is taken from the environment, and only for this question:
    // numbers are always written in the C locale's form.
    if (std::setlocale(LC_CTYPE, "") == nullptr) {
        return false;
    }
    const std::string_view codeset = ::nl_langinfo(CODESET);
    const bool utf8 = codeset == "UTF-8" || codeset == "utf8";
    static_cast<void>(std::setlocale(LC_CTYPE, "C"));
    return utf8;
}

}  // namespace dmm::prn
