// The outputs of dmmprn that carry each reading as its JSON object: the broker (--mqtt: the
// session on libmosquitto, the publisher and the sink that hands it the readings) and, for
// --follow, the JSON lines (--json) as they come; built from the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dmmprn/command_line.h"
#include "dmmprn/output/json_lines.h"
#include "dmmprn/posix/posix_files.h"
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

// The --json and --mqtt outputs of --follow.
class FollowJsonOutputs {
public:
    // Opens the JSON lines' file (StreamOutput's `mode`) and connects to the broker at once;
    // raises FollowTrouble.
    FollowJsonOutputs(const Options& options, StreamFile mode, Waiter& waiter);

    // Adds the sinks of the outputs asked for to the view's.
    void addSinks(std::vector<ReadingSink*>& sinks);
    // The view has ended: waits until the broker has everything (BrokerOutput::finish).
    void finish();

private:
    std::optional<StreamOutput> jsonFile_;
    std::optional<JsonLinesSink> jsonLines_;
    std::optional<BrokerOutput> broker_;
};

}  // namespace dmm::prn
