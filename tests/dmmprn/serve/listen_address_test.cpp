// The address --serve listens on, as the command line gives it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dmmprn/serve/listen_address.h"

namespace dmm::prn {
namespace {

// Runs a table of texts through parseListenAddress and checks the reverse, addressText, on its
// own. A case without an address is one the parser must refuse; the others give the host and port
// it must return.
struct AddressCase {
    std::string text;
    std::optional<std::pair<std::string, int>> address;
};

TEST(ListenAddress, ReadsPortsHostsAndBracketedAddresses) {
    // A port alone means the loopback host, and 0 and 65535 are the ends of its range. An IPv6
    // host needs brackets, since its colons could not be told from the one before the port; the
    // brackets are not part of the host returned.
    const std::vector<AddressCase> cases = {
        {"8080", std::pair{"127.0.0.1", 8080}},
        {"0", std::pair{"127.0.0.1", 0}},
        {"65535", std::pair{"127.0.0.1", 65535}},
        {"0.0.0.0:80", std::pair{"0.0.0.0", 80}},
        {"lab-pc.local:8000", std::pair{"lab-pc.local", 8000}},
        {"[::1]:8080", std::pair{"::1", 8080}},
        {"[::]:1", std::pair{"::", 1}},
        {"", std::nullopt},
        {"65536", std::nullopt},
        {"99999999", std::nullopt},
        {"-1", std::nullopt},
        {"80a", std::nullopt},
        {"host:", std::nullopt},
        {":80", std::nullopt},
        {"a:b:80", std::nullopt},
        {"::1:80", std::nullopt},
        {"[::1]80", std::nullopt},
        {"[::1]", std::nullopt},
        {"[]:80", std::nullopt},
        {"[x y]:80", std::nullopt},
        {"a/b:80", std::nullopt},
        {"a b:80", std::nullopt},
        {"\x1b]0;x:80", std::nullopt},
        {"h\xc3\xa9:80", std::nullopt},
    };
    for (const AddressCase& each : cases) {
        SCOPED_TRACE(each.text);
        const auto address = parseListenAddress(each.text);
        // Stops here on a mismatch, so that below both sides have an address or neither does.
        ASSERT_EQ(address.has_value(), each.address.has_value());
        if (address) {
            EXPECT_EQ(address->host, each.address->first);
            EXPECT_EQ(address->port, each.address->second);
        }
    }
}

TEST(ListenAddress, WritesIpv6InBrackets) {
    EXPECT_EQ(addressText("127.0.0.1", 80), "127.0.0.1:80");
    // The host is given without brackets, and its colons are why they are added.
    EXPECT_EQ(addressText("::1", 8080), "[::1]:8080");
}

}  // namespace
}  // namespace dmm::prn
