// The broker output of one run of dmmprn (--mqtt): the session on libmosquitto, the publisher
// and the sink that hands it the readings, built from the command line.
#pragma once

#include <optional>
#include <string>

#include "dmmprn/command_line.h"
#include "dmmprn/posix/posix_mqtt_session.h"
#include "dmmprn/publish/mqtt_publisher.h"
#include "dmmprn/publish/mqtt_sink.h"
#include "wait/waiter.h"

namespace dmm::prn {

// The variable that may hold the broker's password, for a user without a password file.
inline constexpr const char* passwordVariable = "DMMPRN_MQTT_PASSWORD";

class BrokerOutput {
public:
    // Connects at once. Raises FollowTrouble when the password file cannot be read.
    BrokerOutput(const Options& options, Waiter& waiter);

    ReadingSink& sink() { return sink_; }
    // Waits until every reading handed on is acknowledged and the connection ended as agreed;
    // raises BrokerRefused, and ProgramEnd for a signal.
    void finish();

private:
    Waiter& waiter_;
    PosixMqttSession session_;
    MqttPublisher publisher_;
    MqttSink sink_{publisher_};
};

}  // namespace dmm::prn
