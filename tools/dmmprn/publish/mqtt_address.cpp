/*
 * Takes an --mqtt address apart from left to right and yields either a complete MqttAddress or one
 * sentence about the first problem met. The scheme sets the default port, the first slash after it
 * cuts the host part from the topic prefix, and the last @ before that slash ends the user name.
 * splitHost and prefixProblem return nothing on success and a message on failure; portNumber is
 * the other way round, its nothing means failure.
 */
#include "dmmprn/publish/mqtt_address.h"

#include "dmmprn/output/text_forms.h"

namespace dmm::prn {
namespace {

constexpr std::string_view plainScheme = "mqtt://";
constexpr std::string_view tlsScheme = "mqtts://";
// Must stay the longest suffix the publisher appends, since prefixProblem reserves this much room:
// its 8 bytes leave 65535 - 8 = 65527 for the prefix.
constexpr std::size_t longestSuffix = std::string_view("/reading").size();
constexpr int largestPort = 65535;

std::optional<int> portNumber(std::string_view digits) {
    // Five digits at most keep the value within 99999, so the sum below cannot overflow an int;
    // signs and spaces fail the digit test. Leading zeros pass: "01883" gives 1883.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int value = 0;
    for (const char digit : digits) {
        value = value * 10 + (digit - '0');
    }
    if (value < 1 || value > largestPort) {
        return std::nullopt;
    }
    return value;
}

// Whether `text` is well-formed UTF-8 without control characters, as a topic must be.
bool fitsATopic(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        std::size_t length = 1;
        if (lead < 0x20 || lead == 0x7f) {
            return false;
        }
        if (lead >= 0x80) {
            // The lead byte gives the length: c3 a9 is a sequence of 2, while a lead from 80 to c1
            // gets 0 and fails. The size test has to come before the loop, which reads up to
            // length - 1 bytes further on.
            length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
            if (length == 0 || lead > 0xf4 || index + length > text.size()) {
                return false;
            }
            for (std::size_t next = 1; next < length; ++next) {
                if ((static_cast<unsigned char>(text[index + next]) & 0xc0) != 0x80) {
                    return false;
                }
            }
        }
        index += length;
    }
    return true;
}

std::optional<std::string> prefixProblem(std::string_view prefix) {
    // Comes first because front() and back() below need a character to look at.
    if (prefix.empty()) {
        return "--mqtt needs a topic prefix after the host, as in mqtt://HOST/lab/bench3/dmm1";
    }
    if (prefix.find_first_of("+#") != std::string_view::npos) {
        return "the topic prefix cannot hold + or #, which are wildcards in MQTT";
    }
    if (prefix.front() == '$') {
        return "the topic prefix cannot begin with $, which the broker keeps for itself";
    }
    if (prefix.back() == '/') {
        return "the topic prefix cannot end with /";
    }
    if (!fitsATopic(prefix)) {
        return "the topic prefix must be UTF-8 text without control characters";
    }
    if (prefix.size() + longestSuffix > longestTopic) {
        return "the topic prefix is longer than MQTT allows (" +
               std::to_string(longestTopic - longestSuffix) + " bytes)";
    }
    return std::nullopt;
}

// HOST, [IPV6] or either with :PORT.
std::optional<std::string> splitHost(std::string_view authority, MqttAddress& address) {
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return "the broker's IPv6 address needs its closing ]";
        }
        // For "[::1]:1884" close is 4, so the host is "::1" without its brackets and rest is
        // ":1884".
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) {
            return "after the broker's ] only :PORT may follow";
        }
        port = rest.empty() ? rest : rest.substr(1);
        // An empty port would count as no port further down and keep the scheme's default, so a
        // lone colon is caught here.
        if (rest == ":") {
            return "the broker's port is empty";
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty()) {
            return "the broker's port is empty";
        }
        // An IPv6 address has colons of its own: unbracketed, its last group would be taken
        // for the port.
        if (host.find(':') != std::string_view::npos) {
            return "the broker's IPv6 address goes in brackets, as in mqtt://[::1]/PREFIX";
        }
    }
    if (host.empty()) {
        return "--mqtt needs the broker's host, as in mqtt://HOST/PREFIX";
    }
    if (!fitsATopic(host) || host.find_first_of(" /@") != std::string_view::npos) {
        return "the broker's host " + visibleText(host) + " is not a host name";
    }
    address.host = std::string(host);
    // Without a port, the default that parseMqttAddress took from the scheme stays.
    if (!port.empty()) {
        const auto number = portNumber(port);
        if (!number) {
            return "the broker's port must be a number from 1 to 65535";
        }
        address.port = *number;
    }
    return std::nullopt;
}

}  // namespace

std::variant<MqttAddress, std::string> parseMqttAddress(std::string_view text) {
    MqttAddress address;
    if (text.starts_with(tlsScheme)) {
        address.tls = true;
        address.port = mqttsPort;
        text.remove_prefix(tlsScheme.size());
    } else if (text.starts_with(plainScheme)) {
        address.port = mqttPort;
        text.remove_prefix(plainScheme.size());
    } else {
        return std::string("--mqtt needs mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://...");
    }
    // The cut comes before the search for @ and :, so those characters are left alone in the
    // prefix.
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        // An empty prefix is a problem in every case, so the result holds a message and can be
        // dereferenced.
        return *prefixProblem({});
    }
    std::string_view authority = text.substr(0, slash);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        if (user.find(':') != std::string_view::npos) {
            return std::string(
                "a password never goes on the command line, where any process list shows it: "
                "use --mqtt-password-file FILE or DMMPRN_MQTT_PASSWORD");
        }
        if (user.empty() || !fitsATopic(user)) {
            return std::string("the user name before @ is empty or not text");
        }
        address.user = std::string(user);
        authority.remove_prefix(at + 1);
    }
    if (auto problem = splitHost(authority, address)) {
        return *problem;
    }
    const std::string_view prefix = text.substr(slash + 1);
    if (auto problem = prefixProblem(prefix)) {
        return *problem;
    }
    address.prefix = std::string(prefix);
    return address;
}

std::string brokerName(const MqttAddress& address) {
    // In a parsed address a colon in the host comes from the bracketed form, as splitHost refuses
    // it elsewhere. The host is stored without brackets, so they are put back: ::1 and 1883 give
    // [::1]:1883.
    const bool ipv6 = address.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

}  // namespace dmm::prn
