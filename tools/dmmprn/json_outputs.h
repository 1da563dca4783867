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

// The broker password for --mqtt with a user: the password file's first line, or the
// variable's value; nothing without a user. Raises FollowTrouble when the file cannot be read.
// Read before any signal is served by a wait: reading a FIFO or a terminal may take as long as
// its writer, and only the signals' own actions end the program while it does.
std::optional<std::string> brokerPassword(const Options& options);

class BrokerOutput {
public:
    // Connects at once, with the password of brokerPassword().
    BrokerOutput(const Options& options, const std::optional<std::string>& password,
                 Waiter& waiter);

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
    // Opens the JSON lines' file (StreamOutput's `mode`) and connects to the broker at once,
    // with the password of brokerPassword(); raises FollowTrouble.
    FollowJsonOutputs(const Options& options, StreamFile mode,
                      const std::optional<std::string>& password, Waiter& waiter);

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
