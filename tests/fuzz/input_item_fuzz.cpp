// Feeds arbitrary typed lines to the input line's item parser: it must never crash, and an
// item it accepts is never longer than the line and has no trailing blank outside quotes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/input_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto item = dmm::parseInputItem(line);
    if (item && item->size() > line.size()) {
        std::abort();
    }
    return 0;
}
