// The address --serve listens on, as the command line gives it: [ADDR:]PORT, where ADDR is an
// IPv4 address, a name, or an IPv6 address in brackets; without ADDR only the machine itself
// (127.0.0.1) can connect. Port 0 lets the system choose a free one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dmm::prn {

struct ListenAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
};

std::optional<ListenAddress> parseListenAddress(std::string_view text);

// "HOST:PORT", with an IPv6 address in brackets.
std::string addressText(const std::string& host, std::uint16_t port);

}  // namespace dmm::prn
