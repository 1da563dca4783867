/*
 * Reads a listen address by first finding where the host ends, then giving the rest to one port
 * check that all the forms share. addressText() goes the other way and puts back the brackets that
 * parsing drops.
 */
#include "dmmprn/serve/listen_address.h"

namespace dmm::prn {
namespace {

std::optional<std::uint16_t> portNumber(std::string_view digits) {
    // Five digits at most keep the sum below at 99999 or less, ahead of the range check; "00080"
    // gives 80, while "000080" is refused.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char digit : digits) {
        value = value * 10 + static_cast<unsigned>(digit - '0');
    }
    if (value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// A name or an IPv4 address: printable, without the characters that would make it a path or
// an IPv6 address.
bool plainHost(std::string_view host) {
    for (const char each : host) {
        const auto byte = static_cast<unsigned char>(each);
        if (byte <= ' ' || byte >= 0x7f) {
            return false;
        }
    }
    return !host.empty() && host.find_first_of(":[]/") == std::string_view::npos;
}

}  // namespace

std::optional<ListenAddress> parseListenAddress(std::string_view text) {
    ListenAddress address;
    std::string_view portText = text;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // The length test comes before text[close + 1] is read, so "[::1]" without a port is
        // refused here; close == 1 means empty brackets.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':' ||
            close == 1) {
            return std::nullopt;
        }
        address.host = std::string(text.substr(1, close - 1));
        if (address.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
            return std::nullopt;
        }
        // In "[::1]:8080" the closing bracket is at 4, so the port starts at 6.
        portText = text.substr(close + 2);
    } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        // The first colon splits, so an unbracketed "fe80::1" leaves ":1" as the port text, which
        // portNumber() refuses; ":8080" fails on its empty host.
        const std::string_view host = text.substr(0, colon);
        if (!plainHost(host)) {
            return std::nullopt;
        }
        address.host = std::string(host);
        portText = text.substr(colon + 1);
    }
    const auto port = portNumber(portText);
    if (!port) {
        return std::nullopt;
    }
    address.port = *port;
    return address;
}

std::string addressText(const std::string& host, std::uint16_t port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace dmm::prn
