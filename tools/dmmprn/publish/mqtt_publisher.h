// Every reading of the log published to an MQTT broker once, in order, whatever the broker
// or the network does meanwhile.
//
// The publisher owns what is in flight: at most `inFlightBound` readings are sent and not yet
// acknowledged; the rest waits in the runs it holds (the readings the log gave, as their JSON).
// It sends each reading to PREFIX/reading and, once what the log holds is out (and after every
// window's worth while it catches up), the run's state, retained, to PREFIX/state, so that the
// broker itself remembers how far the run has come.
// After every connection it reads that state back (subscribed to PREFIX/state and its own
// PREFIX/sync, it waits for the echo of a sync message, which the broker sends after any
// retained state) and goes on after the last reading the state names for this run, or from
// the run's first reading: a broker that was killed before it saved its state has forgotten
// what it had acknowledged, and a viewer started again does not send the run anew.
//
// A lost connection, or one that has not got as far as the sync's echo within answerLimit, is
// tried again after 1 s, doubling to 30 s; each new delay is said once. The viewer stays
// subscribed to PREFIX/status: the will of a connection it gave up may reach the broker only
// after the next connection said "online", and then it says "online" again.
// A broker that refuses (its reason, or its certificate) raises BrokerRefused: waiting would
// not mend the configuration. PREFIX/status is "online", retained, while the viewer publishes,
// and "offline" as its will and at its end.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dmmprn/publish/mqtt_address.h"
#include "dmmprn/publish/mqtt_session.h"
#include "wait/waiter.h"

namespace dmm::prn {

// A broker turned the viewer away; `message` names it and says why.
struct BrokerRefused {
    std::string message;
};

// One run as the log holds it, read by reading number (from 1).
class PublishedRun {
public:
    virtual ~PublishedRun() = default;
    virtual const std::string& identity() const = 0;
    // Readings held so far.
    virtual std::size_t readings() const = 0;
    // Whether the run's end has been read (no reading follows).
    virtual bool ended() const = 0;
    virtual std::string readingText(std::size_t number) const = 0;
    // The run's state once its first `count` readings are out; ended only when that is all of
    // them and the run has ended.
    virtual std::string stateText(std::size_t count) const = 0;

protected:
    PublishedRun() = default;
    PublishedRun(const PublishedRun&) = default;
    PublishedRun& operator=(const PublishedRun&) = default;
};

// What the publisher needs of the world besides the session.
struct PublisherParts {
    MqttSession& session;
    Waiter& waiter;                               // its clock and timers
    std::function<void(const std::string&)> say;  // a line for the user on standard error
};

// The identity and the last reading number that a retained state names; nothing when it
// names no run. Reads only the top-level "run" and "readings" fields of the JSON object.
struct RetainedProgress {
    std::string run;
    std::size_t readings = 0;
};
std::optional<RetainedProgress> readRetainedProgress(std::string_view state);

class MqttPublisher final : public MqttListener {
public:
    MqttPublisher(const PublisherParts& parts, MqttAddress address, MqttEndpoint endpoint);
    ~MqttPublisher() = default;
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Connects for the first time.
    void start();
    // A run the log holds from now on; the runs before it end with what they hold.
    void addRun(std::unique_ptr<PublishedRun> run);
    // The latest run holds more readings, or has ended.
    void runGrew();
    // No run will follow: once everything is acknowledged, "offline" and an agreed end.
    void finish();
    // Everything held has been acknowledged and, after finish(), the connection ended.
    bool finished() const { return phase_ == Phase::closed; }

    static constexpr std::size_t inFlightBound = 64;
    static constexpr Duration firstRetryDelay = std::chrono::seconds(1);
    static constexpr Duration longestRetryDelay = std::chrono::seconds(30);
    // How long a connection may take from its start to the echo of the sync message; then it
    // is given up and tried again, as a lost one.
    static constexpr Duration answerLimit = std::chrono::seconds(30);

    // MqttListener
    void connected() override;
    void refused(const std::string& reason) override;
    void disconnected(const std::string& reason) override;
    void acknowledged(int messageId, const std::optional<std::string>& refusal) override;
    void subscribed(int messageId, bool granted) override;
    void received(const MqttMessage& message) override;

private:
    enum class Phase { idle, connecting, subscribing, syncing, publishing, away, closing, closed };
    struct Sent {
        int messageId;
        std::size_t run;     // position in runs_ when sent, counted from the first run ever held
        std::size_t number;  // reading number; 0 for a state or the status
        bool state;
    };
    struct HeldRun {
        std::unique_ptr<PublishedRun> run;
        std::size_t sent = 0;          // readings sent on this connection, or resumed after
        std::size_t stateSentFor = 0;  // readings the last state sent counts
        bool finalStateSent = false;
        bool finalStateAcknowledged = false;
    };
    class Timer final : public WaitTimer {
    public:
        Timer(std::function<std::optional<Duration>()> due, std::function<void()> action)
            : due_(std::move(due)), action_(std::move(action)) {}
        std::optional<Duration> dueAt() const override { return due_(); }
        void fire() override { action_(); }

    private:
        std::function<std::optional<Duration>()> due_;
        std::function<void()> action_;
    };

    std::string topic(std::string_view suffix) const;
    void connect();
    void resume();
    void pump();
    bool sendReadings(HeldRun& held, std::size_t index);
    void sendState(HeldRun& held, std::size_t index);
    void dropFinishedRuns();
    bool everythingAcknowledged() const;
    void closeWhenDone();
    std::optional<int> send(const MqttMessage& message);
    [[noreturn]] void refuse(const std::string& what, const std::string& reason) const;
    std::optional<Duration> retryDueAt() const;
    std::optional<Duration> answerDueAt() const;
    void giveUpWaiting();

    PublisherParts parts_;
    MqttAddress address_;
    MqttEndpoint endpoint_;
    Phase phase_ = Phase::idle;
    std::deque<HeldRun> runs_;
    std::size_t droppedRuns_ = 0;  // runs_ begins with the run of this count
    std::deque<Sent> inFlight_;
    std::optional<int> subscription_;
    std::string syncText_;
    std::size_t connections_ = 0;
    std::optional<std::string> retainedState_;
    std::optional<int> statusMessage_;
    bool finishing_ = false;
    bool troubleSaid_ = false;
    Duration retryDelay_ = firstRetryDelay;
    std::optional<Duration> lastSaidDelay_;
    Duration retryAt_{};
    Duration connectedAt_{};
    Timer retryTimer_;
    Timer answerTimer_;
    WaitHold retrying_;
    WaitHold awaitingAnswer_;
};

}  // namespace dmm::prn
