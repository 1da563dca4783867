// Feeds arbitrary settings texts to the line-settings parser: it either gives settings
// within their ranges or raises 64 "Bad file name"; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fault/failure.h"
#include "meter/line_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const dmm::LineSettings settings = dmm::parseLineSettings(text);
        if ((settings.port != 1 && settings.port != 2) || settings.dataBits < 5 ||
            settings.dataBits > 8) {
            std::abort();
        }
    } catch (const dmm::Failure& failure) {
        if (failure.kind() != dmm::FailureKind::badFileName) {
            std::abort();
        }
    }
    return 0;
}
