// The viewer's side of one connection to an MQTT broker, behind which the client library sits.
//
// A session is driven from the viewer's one wait: the real one watches its socket through the
// waiter (for reading, and for room while it has bytes to send) and does its keep-alive work
// as a waiter timer, so everything the broker says reaches the listener from inside a wait,
// never from a thread of its own. Each connect() starts a connection afresh: whatever the last one
// still held unacknowledged is dropped, since the publisher owns what is in flight and sends it
// again itself. Every message is sent with QoS 1 and gets a message id that its acknowledgement
// names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dmm::prn {

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// Where and as whom a session connects, and what the broker says for it when it vanishes.
struct MqttEndpoint {
    std::string host;
    int port = 0;
    std::optional<std::string> user;
    std::optional<std::string> password;
    bool tls = false;
    std::optional<std::string> caFile;  // otherwise the system's trusted certificates
    MqttMessage will;
};

// What the broker did; reaches the listener in the order it happened.
class MqttListener {
public:
    // The broker took the connection.
    virtual void connected() = 0;
    // The broker, or its certificate, refused the connection: waiting will not mend it.
    virtual void refused(const std::string& reason) = 0;
    // The connection could not be made, or was lost; `reason` says why, for the user.
    virtual void disconnected(const std::string& reason) = 0;
    // The broker has the message with this id; `refusal` is set when it turned it away (not
    // authorised for the topic, and the like).
    virtual void acknowledged(int messageId, const std::optional<std::string>& refusal) = 0;
    // The broker answered a subscription: `granted` is false when it refused one of its topics.
    virtual void subscribed(int messageId, bool granted) = 0;
    // A message of a subscribed topic, retained ones first.
    virtual void received(const MqttMessage& message) = 0;

protected:
    MqttListener() = default;
    MqttListener(const MqttListener&) = default;
    MqttListener& operator=(const MqttListener&) = default;
    ~MqttListener() = default;
};

class MqttSession {
public:
    virtual ~MqttSession() = default;
    MqttSession(const MqttSession&) = delete;
    MqttSession& operator=(const MqttSession&) = delete;

    // Who hears what the broker does; set once, by the composition root.
    virtual void listen(MqttListener& listener) = 0;
    // Begins a new connection (dropping the current one without a word); the outcome reaches
    // the listener as connected(), refused() or disconnected().
    virtual void connect(const MqttEndpoint& endpoint) = 0;
    // Sends `message` with QoS 1; returns its message id, or nothing when there is no
    // connection to send it on (then disconnected() follows).
    virtual std::optional<int> publish(const MqttMessage& message) = 0;
    // Subscribes to `topics` with QoS 1; returns the subscription's message id, or nothing.
    virtual std::optional<int> subscribe(const std::vector<std::string>& topics) = 0;
    // Ends a subscription (its acknowledgement is not reported).
    virtual void unsubscribe(const std::vector<std::string>& topics) = 0;
    // Ends the connection as agreed, so that the broker does not send the will.
    virtual void disconnect() = 0;
    // Whether a connection is open or being made.
    virtual bool open() const = 0;

protected:
    MqttSession() = default;
};

}  // namespace dmm::prn
