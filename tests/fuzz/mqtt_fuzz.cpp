// Feeds arbitrary bytes to what the viewer reads from outside for --mqtt: a retained state,
// which anyone allowed to publish under the prefix may have put there, and a URL. The state
// either names a run and a count that stand in it, or nothing; a URL either gives an address
// whose prefix fits a topic, or a sentence; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "dmmprn/publish/mqtt_address.h"
#include "dmmprn/publish/mqtt_publisher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto progress = dmm::prn::readRetainedProgress(text)) {
        if (text.find(progress->run) == std::string_view::npos ||
            text.find(std::to_string(progress->readings)) == std::string_view::npos) {
            std::abort();
        }
    }
    const auto address = dmm::prn::parseMqttAddress(text);
    if (const auto* parsed = std::get_if<dmm::prn::MqttAddress>(&address)) {
        const std::string& prefix = parsed->prefix;
        if (prefix.empty() || prefix.find_first_of("+#") != std::string::npos || parsed->port < 1 ||
            parsed->port > 65535 || parsed->host.empty()) {
            std::abort();
        }
    } else if (std::get<std::string>(address).empty()) {
        std::abort();
    }
    return 0;
}
