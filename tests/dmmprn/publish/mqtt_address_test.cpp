// The --mqtt URL: the broker, the user, TLS and the topic prefix, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "dmmprn/publish/mqtt_address.h"

namespace dmm::prn {
namespace {

TEST(MqttAddress, ReadsTheBrokerTheUserAndThePrefix) {
    // The scheme sets both the TLS flag and the default port, 1883 or 8883, which a port in the
    // URL overrides. Brackets round an IPv6 host are taken off. The prefix starts after the single
    // slash that ends the host part, so "//leading" keeps one slash of its own.
    const struct {
        std::string url;
        MqttAddress address;
    } cases[] = {
        {"mqtt://broker/lab/bench3/dmm1", {false, "broker", 1883, std::nullopt, "lab/bench3/dmm1"}},
        {"mqtt://meter@broker.lab:1884/dmm", {false, "broker.lab", 1884, "meter", "dmm"}},
        {"mqtts://broker/x", {true, "broker", 8883, std::nullopt, "x"}},
        {"mqtts://u@10.0.0.5:9/a/b", {true, "10.0.0.5", 9, "u", "a/b"}},
        {"mqtt://[::1]:1883/lab", {false, "::1", 1883, std::nullopt, "lab"}},
        {"mqtt://[fe80::2]/lab", {false, "fe80::2", 1883, std::nullopt, "lab"}},
        {"mqtt://h/Labor/Messplatz \xc3\xa4",
         {false, "h", 1883, std::nullopt, "Labor/Messplatz \xc3\xa4"}},
        {"mqtt://h:65535//leading", {false, "h", 65535, std::nullopt, "/leading"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.url);
        const auto parsed = parseMqttAddress(each.url);
        // The message after the assertion is evaluated only when the assertion fails, and then the
        // variant holds the sentence, so std::get can't throw here.
        ASSERT_TRUE(std::holds_alternative<MqttAddress>(parsed)) << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<MqttAddress>(parsed), each.address);
    }
}

TEST(MqttAddress, RefusesWhatNamesNoBrokerOrNoFitPrefix) {
    // Eight bytes are left free, the length of "/reading", so a prefix of this size still gives a
    // topic within the limit. The last case below adds one byte and is refused.
    const std::string longest(longestTopic - 8, 'a');
    // An IPv6 host without brackets is refused because its end is unclear: in fe80::1:1883 the
    // last group could be the port. The three "UTF-8" cases differ: a control character, a byte
    // that UTF-8 never uses, and the first byte of a pair whose second is absent.
    const struct {
        std::string url;
        std::string said;  // a part of the sentence
    } cases[] = {
        {"broker/lab", "mqtt://"},
        {"http://broker/lab", "mqtt://"},
        {"mqtt://broker", "topic prefix"},
        {"mqtt://broker/", "topic prefix"},
        {"mqtt:///lab", "host"},
        {"mqtt://:1883/lab", "host"},
        {"mqtt://broker:/lab", "port is empty"},
        {"mqtt://broker:0/lab", "port"},
        {"mqtt://broker:65536/lab", "port"},
        {"mqtt://broker:http/lab", "port"},
        {"mqtt://[::1/lab", "]"},
        {"mqtt://[::1]x/lab", "]"},
        {"mqtt://::1/lab", "brackets"},
        {"mqtt://fe80::1:1883/lab", "brackets"},
        {"mqtts://u@2001:db8::5/lab", "brackets"},
        {"mqtt://u:pw@broker/lab", "password never goes on the command line"},
        {"mqtt://@broker/lab", "user"},
        {"mqtt://broker/lab/+/dmm", "+ or #"},
        {"mqtt://broker/lab/#", "+ or #"},
        {"mqtt://broker/$SYS/x", "$"},
        {"mqtt://broker/lab/", "end with /"},
        {"mqtt://broker/lab\x01", "UTF-8"},
        {"mqtt://broker/lab\xff", "UTF-8"},
        {"mqtt://broker/lab\xc3", "UTF-8"},
        {"mqtt://broker/" + longest + "b", "longer than MQTT allows"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.url);
        const auto parsed = parseMqttAddress(each.url);
        // This must stop the test on failure, since the next line takes the sentence out of the
        // variant.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_NE(std::get<std::string>(parsed).find(each.said), std::string::npos)
            << std::get<std::string>(parsed);
    }
    // The accepted side of the same boundary: exactly the longest prefix, one byte shorter than
    // the refused one.
    EXPECT_TRUE(std::holds_alternative<MqttAddress>(parseMqttAddress("mqtt://b/" + longest)));
}

TEST(MqttAddress, NamesTheBrokerForMessages) {
    EXPECT_EQ(brokerName({false, "broker", 1883, std::nullopt, "x"}), "broker:1883");
    // The address holds an IPv6 host without brackets, so they are put back here to keep the port
    // apart from the last group.
    EXPECT_EQ(brokerName({true, "::1", 8883, std::nullopt, "x"}), "[::1]:8883");
}

}  // namespace
}  // namespace dmm::prn
