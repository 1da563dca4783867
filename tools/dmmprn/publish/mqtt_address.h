// Where --mqtt publishes: mqtt://[USER@]HOST[:PORT]/TOPIC/PREFIX, or mqtts:// for TLS.
//
// The prefix is everything after the first slash that follows the host; the topics are the
// prefix and "/reading", "/state", "/status" (and "/sync", which only the viewer itself reads).
// A password never comes in the address, since a command line shows in any process list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace dmm::prn {

struct MqttAddress {
    bool tls = false;
    std::string host;
    int port = 0;
    std::optional<std::string> user;
    std::string prefix;

    bool operator==(const MqttAddress&) const = default;
};

inline constexpr int mqttPort = 1883;
inline constexpr int mqttsPort = 8883;
// The longest topic MQTT carries, in bytes; the prefix leaves room for the longest suffix.
inline constexpr std::size_t longestTopic = 65535;

// The address, or what is wrong with it as a sentence for the user.
std::variant<MqttAddress, std::string> parseMqttAddress(std::string_view text);

// "HOST:PORT" as messages name the broker (an IPv6 host in brackets).
std::string brokerName(const MqttAddress& address);

}  // namespace dmm::prn
