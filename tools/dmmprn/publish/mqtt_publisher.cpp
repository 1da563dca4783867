/*
 * Takes a broker connection through its phases: session callbacks, two timers and the log's calls
 * move phase_ or call pump(), the one place that sends readings and states. An attempt runs from
 * connect() over connected() and subscribed() to the sync's echo in received(); resume() then sets
 * how far each held run has come and lets pump() work. Readings and states are noted in inFlight_
 * by message id until acknowledged() takes them out and pumps again. Outside Phase::publishing,
 * new runs and readings wait in runs_.
 */
#include "dmmprn/publish/mqtt_publisher.h"

#include <algorithm>
#include <utility>

namespace dmm::prn {
namespace {

constexpr std::string_view readingSuffix = "/reading";
constexpr std::string_view stateSuffix = "/state";
constexpr std::string_view statusSuffix = "/status";
constexpr std::string_view syncSuffix = "/sync";

std::string seconds(Duration delay) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(delay).count()) + " s";
}

// The position after the JSON value that starts at `index` (a string, an object, an array or
// a plain word or number); npos when the text ends first.
std::size_t skipValue(std::string_view text, std::size_t index) {
    int depth = 0;
    bool inString = false;
    for (; index < text.size(); ++index) {
        const char here = text[index];
        if (inString) {
            if (here == '\\') {
                ++index;
            } else if (here == '"') {
                inString = false;
                if (depth == 0) {
                    return index + 1;
                }
            }
        } else if (here == '"') {
            inString = true;
        } else if (here == '{' || here == '[') {
            ++depth;
        } else if (here == '}' || here == ']') {
            // A closing bracket at depth 0 belongs to the object around the value: in
            // {"readings":12} the number ends before the }, which is left for the caller to see.
            if (depth == 0) {
                return index;
            }
            if (--depth == 0) {
                return index + 1;
            }
        } else if (depth == 0 && (here == ',' || here == ' ')) {
            return index;
        }
    }
    return std::string_view::npos;
}

// The raw text of the top-level field `name` of a JSON object.
std::optional<std::string_view> topLevelField(std::string_view object, std::string_view name) {
    std::size_t index = object.find('{');
    if (index == std::string_view::npos) {
        return std::nullopt;
    }
    ++index;
    while (index < object.size()) {
        index = object.find('"', index);
        if (index == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t keyEnd = skipValue(object, index);
        const std::size_t colon =
            keyEnd == std::string_view::npos ? keyEnd : object.find(':', keyEnd);
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        // For {"run":"a"} index is 1 and keyEnd is 6, so 6 - 1 - 2 = 3 characters from position 2
        // give run without its quotes.
        const std::string_view key = object.substr(index + 1, keyEnd - index - 2);
        std::size_t valueStart = object.find_first_not_of(' ', colon + 1);
        if (valueStart == std::string_view::npos) {
            return std::nullopt;
        }
        // Skipping the value whole keeps the search at the top level: a "run" inside a nested
        // object or a string is not taken for a key.
        const std::size_t valueEnd = skipValue(object, valueStart);
        if (valueEnd == std::string_view::npos) {
            return std::nullopt;
        }
        if (key == name) {
            return object.substr(valueStart, valueEnd - valueStart);
        }
        index = object.find_first_of(",}", valueEnd);
        if (index == std::string_view::npos || object[index] == '}') {
            return std::nullopt;
        }
        ++index;
    }
    return std::nullopt;
}

std::optional<std::size_t> wholeNumber(std::string_view text) {
    // Nine digits at most keep the value below 1000000000, which fits std::size_t even at 32 bits;
    // a sign or a fraction fails the digit test.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t value = 0;
    for (const char digit : text) {
        value = value * 10 + static_cast<std::size_t>(digit - '0');
    }
    return value;
}

}  // namespace

std::optional<RetainedProgress> readRetainedProgress(std::string_view state) {
    const auto run = topLevelField(state, "run");
    const auto readings = topLevelField(state, "readings");
    if (!run || !readings || run->size() < 2 || run->front() != '"' || run->back() != '"') {
        return std::nullopt;
    }
    const auto count = wholeNumber(*readings);
    if (!count) {
        return std::nullopt;
    }
    return RetainedProgress{std::string(run->substr(1, run->size() - 2)), *count};
}

// The timers' callbacks hold this, so the object must stay where it was built. The two holds are
// the last members and are therefore destroyed before the timers they were made from.
MqttPublisher::MqttPublisher(const PublisherParts& parts, MqttAddress address,
                             MqttEndpoint endpoint)
    : parts_(parts),
      address_(std::move(address)),
      endpoint_(std::move(endpoint)),
      retryTimer_([this] { return retryDueAt(); }, [this] { connect(); }),
      answerTimer_([this] { return answerDueAt(); }, [this] { giveUpWaiting(); }),
      retrying_(parts_.waiter.runWhileHeld(retryTimer_)),
      awaitingAnswer_(parts_.waiter.runWhileHeld(answerTimer_)) {
    endpoint_.will = MqttMessage{topic(statusSuffix), "offline", true};
}

std::string MqttPublisher::topic(std::string_view suffix) const {
    return address_.prefix + std::string(suffix);
}

void MqttPublisher::start() {
    connect();
}

void MqttPublisher::connect() {
    phase_ = Phase::connecting;
    connectedAt_ = parts_.waiter.now();
    parts_.session.connect(endpoint_);
}

void MqttPublisher::giveUpWaiting() {
    // The text is put together first because disconnected() changes the phase it depends on.
    const std::string awaited = phase_ == Phase::syncing
                                    ? "it did not send " + topic(syncSuffix) + " back within " +
                                          seconds(answerLimit) + " (may the viewer read " +
                                          topic(stateSuffix) + " and " + topic(syncSuffix) + "?)"
                                    : "no answer within " + seconds(answerLimit);
    parts_.session.disconnect();
    disconnected(awaited);
}

void MqttPublisher::addRun(std::unique_ptr<PublishedRun> run) {
    runs_.push_back(HeldRun{std::move(run)});
    pump();
}

void MqttPublisher::runGrew() {
    pump();
}

void MqttPublisher::finish() {
    finishing_ = true;
    pump();
}

void MqttPublisher::refuse(const std::string& what, const std::string& reason) const {
    throw BrokerRefused{"the MQTT broker " + brokerName(address_) + " " + what + ": " + reason};
}

void MqttPublisher::connected() {
    if (phase_ != Phase::connecting) {
        return;
    }
    phase_ = Phase::subscribing;
    // What an earlier connection read back must not steer this one: if no state comes, resume()
    // has to find none.
    retainedState_.reset();
    subscription_ =
        parts_.session.subscribe({topic(stateSuffix), topic(syncSuffix), topic(statusSuffix)});
}

void MqttPublisher::refused(const std::string& reason) {
    refuse("refused the connection", reason);
}

void MqttPublisher::disconnected(const std::string& reason) {
    // After the agreed end, a report of the lost connection must not start a retry. While still
    // closing it does, and "offline" is sent again after the next resume().
    if (phase_ == Phase::closed) {
        return;
    }
    inFlight_.clear();
    subscription_.reset();
    statusMessage_.reset();
    phase_ = Phase::away;
    retryAt_ = parts_.waiter.now() + retryDelay_;
    // The waits run 1, 2, 4, 8, 16, 30, 30 s and so on; the second 30 equals lastSaidDelay_ and
    // passes in silence. resume() clears the memory, so later trouble is told again.
    if (lastSaidDelay_ != retryDelay_) {
        parts_.say("the MQTT broker " + brokerName(address_) + ": " + reason +
                   "; trying again in " + seconds(retryDelay_));
        lastSaidDelay_ = retryDelay_;
    }
    troubleSaid_ = true;
    retryDelay_ = std::min(retryDelay_ * 2, longestRetryDelay);
}

void MqttPublisher::subscribed(int messageId, bool granted) {
    if (phase_ != Phase::subscribing || messageId != subscription_) {
        return;
    }
    if (!granted) {
        refuse("refused the subscription to " + topic(stateSuffix), "not authorised");
    }
    phase_ = Phase::syncing;
    // The count sets this text apart from those of the viewer's earlier connections, so a late
    // echo of one of them does not end the wait.
    syncText_ = "sync " + std::to_string(++connections_) + " " +
                std::to_string(parts_.waiter.now().count());
    send(MqttMessage{topic(syncSuffix), syncText_, false});
}

void MqttPublisher::received(const MqttMessage& message) {
    if (message.topic == topic(statusSuffix)) {
        // A will of a connection given up, come late: the viewer is online all the same.
        if (phase_ == Phase::publishing && message.payload == "offline" && !message.retained &&
            !statusMessage_) {
            // No second "online" goes out while one is unacknowledged, as statusMessage_ follows a
            // single id. The viewer's own "offline" does not lead here: the phase is closing by
            // then.
            statusMessage_ = send(MqttMessage{topic(statusSuffix), "online", true});
        }
        return;
    }
    if (phase_ != Phase::syncing) {
        return;
    }
    if (message.topic == topic(stateSuffix)) {
        retainedState_ = message.payload;
    } else if (message.topic == topic(syncSuffix) && message.payload == syncText_) {
        resume();
    }
}

// Where the broker's retained state says the runs stand: the run it names goes on after its
// last reading, the runs before it are done, the runs after it start from their first.
void MqttPublisher::resume() {
    const auto progress = retainedState_ ? readRetainedProgress(*retainedState_) : std::nullopt;
    const auto named = std::find_if(runs_.begin(), runs_.end(), [&](const HeldRun& held) {
        return progress && held.run->identity() == progress->run;
    });
    const bool found = named != runs_.end();
    // With runs of 100, 40 and 5 readings and a state naming the second at 25, sent becomes 100,
    // 25 and 0. When no held run is named, each starts at 0.
    for (auto held = runs_.begin(); held != runs_.end(); ++held) {
        const bool before = found && held < named;
        held->sent = before ? held->run->readings() : 0;
        if (found && held == named) {
            // The state may name more readings than the log has given so far; the cap keeps sent
            // within readings().
            held->sent = std::min(progress->readings, held->run->readings());
        }
        held->stateSentFor = held->sent;
        // The named run's final state counts as not sent even if the broker has it, so that it
        // goes out again and its acknowledgement lets the run be dropped or the publisher close.
        held->finalStateSent = before;
        held->finalStateAcknowledged = before;
    }
    phase_ = Phase::publishing;
    // Its own states need not come back to it.
    parts_.session.unsubscribe({topic(stateSuffix), topic(syncSuffix)});
    if (troubleSaid_) {
        std::string where = "from the start of the run";
        if (found && named->sent > 0) {
            where = "after reading " + std::to_string(named->sent) + " of the run";
        }
        parts_.say("the MQTT broker " + brokerName(address_) + ": connected again; going on " +
                   where);
        troubleSaid_ = false;
    }
    // Reset here and not in connected(): a broker that accepts connections but does not return the
    // echo keeps meeting longer waits.
    retryDelay_ = firstRetryDelay;
    lastSaidDelay_.reset();
    statusMessage_ = send(MqttMessage{topic(statusSuffix), "online", true});
    pump();
}

std::optional<int> MqttPublisher::send(const MqttMessage& message) {
    return parts_.session.publish(message);
}

void MqttPublisher::pump() {
    if (phase_ != Phase::publishing) {
        return;
    }
    for (std::size_t index = 0; index < runs_.size(); ++index) {
        HeldRun& held = runs_[index];
        const bool closed = held.run->ended() || index + 1 < runs_.size() || finishing_;
        if (!sendReadings(held, index)) {
            break;
        }
        // With 200 readings to catch up from the first, states go out at 64, 128, 192 and 200.
        const bool allSent = held.sent == held.run->readings();
        // The state once what the log holds is out, and after every window of a run that is
        // being caught up with, so that a broker that goes meanwhile keeps most of the way.
        const bool stateDue = held.stateSentFor < held.sent &&
                              (allSent || held.sent - held.stateSentFor >= inFlightBound);
        // A run whose state went out while it was still open sends the same count again as its
        // final state once it closes. A run without readings gets its final state here too, as 0
        // == 0.
        if (stateDue || (closed && allSent && !held.finalStateSent)) {
            sendState(held, index);
        }
        // The next run starts once this one's readings and final state have been handed over,
        // acknowledged or not, so one window can span several runs.
        if (!(closed && allSent)) {
            break;
        }
    }
    closeWhenDone();
}

// Sends what the window has room for; false when the connection is gone.
bool MqttPublisher::sendReadings(HeldRun& held, std::size_t index) {
    const auto readingsInFlight = [&] {
        return static_cast<std::size_t>(std::count_if(
            inFlight_.begin(), inFlight_.end(), [](const Sent& sent) { return !sent.state; }));
    };
    // States do not count towards the bound, so one in flight takes no place from a reading.
    std::size_t inFlight = readingsInFlight();
    while (held.sent < held.run->readings() && inFlight < inFlightBound) {
        const std::size_t number = held.sent + 1;
        const auto id =
            send(MqttMessage{topic(readingSuffix), held.run->readingText(number), false});
        if (!id) {
            return false;
        }
        inFlight_.push_back(Sent{*id, droppedRuns_ + index, number, false});
        held.sent = number;
        ++inFlight;
    }
    return true;
}

void MqttPublisher::sendState(HeldRun& held, std::size_t index) {
    const auto id = send(MqttMessage{topic(stateSuffix), held.run->stateText(held.sent), true});
    if (!id) {
        return;
    }
    const bool closed = held.run->ended() || index + 1 < runs_.size() || finishing_;
    const bool final = closed && held.sent == held.run->readings();
    // A final state's number is one past the last reading: 41 after 40 readings and 1 after none,
    // so it differs from the 0 of other states.
    inFlight_.push_back(Sent{*id, droppedRuns_ + index, final ? held.sent + 1 : 0, true});
    held.stateSentFor = held.sent;
    held.finalStateSent = held.finalStateSent || final;
}

void MqttPublisher::acknowledged(int messageId, const std::optional<std::string>& refusal) {
    if (statusMessage_ == messageId) {
        if (refusal) {
            refuse("refused a message to " + topic(statusSuffix), *refusal);
        }
        statusMessage_.reset();
        if (phase_ == Phase::closing) {
            // This waits for the acknowledgement of "offline", since an agreed end keeps the
            // broker from sending the will and PREFIX/status could otherwise stay "online".
            parts_.session.disconnect();
            phase_ = Phase::closed;
        }
        closeWhenDone();
        return;
    }
    const auto sent = std::find_if(inFlight_.begin(), inFlight_.end(),
                                   [&](const Sent& item) { return item.messageId == messageId; });
    // The sync message's acknowledgement ends here, as its id is not kept.
    if (sent == inFlight_.end()) {
        return;
    }
    if (refusal) {
        refuse("refused a message to " + topic(sent->state ? stateSuffix : readingSuffix),
               *refusal);
    }
    // A final state is marked by the number after the run's last reading.
    if (sent->state && sent->number > 0 && sent->run >= droppedRuns_) {
        runs_[sent->run - droppedRuns_].finalStateAcknowledged = true;
    }
    // The order matters: with the entry erased, dropFinishedRuns() can find the run free of
    // messages in flight, and pump() then fills the freed place.
    inFlight_.erase(sent);
    dropFinishedRuns();
    pump();
}

// Runs before the latest whose every message is acknowledged are not needed any more.
void MqttPublisher::dropFinishedRuns() {
    while (runs_.size() > 1 && runs_.front().finalStateAcknowledged &&
           std::none_of(inFlight_.begin(), inFlight_.end(),
                        [&](const Sent& sent) { return sent.run == droppedRuns_; })) {
        // Both change together, so that the run number in a Sent minus droppedRuns_ remains the
        // run's index in runs_.
        runs_.pop_front();
        ++droppedRuns_;
    }
}

bool MqttPublisher::everythingAcknowledged() const {
    // With no runs held this is true, so finish() without a run still ends in "offline" and a
    // closed connection.
    return inFlight_.empty() && std::all_of(runs_.begin(), runs_.end(), [](const HeldRun& held) {
               return held.finalStateAcknowledged;
           });
}

void MqttPublisher::closeWhenDone() {
    // An unacknowledged "online" holds the end back, because statusMessage_ has room for one id;
    // acknowledged() calls here again once it is through.
    if (!finishing_ || phase_ != Phase::publishing || statusMessage_ || !everythingAcknowledged()) {
        return;
    }
    phase_ = Phase::closing;
    statusMessage_ = send(MqttMessage{topic(statusSuffix), "offline", true});
}

std::optional<Duration> MqttPublisher::retryDueAt() const {
    return phase_ == Phase::away ? std::optional(retryAt_) : std::nullopt;
}

std::optional<Duration> MqttPublisher::answerDueAt() const {
    // One limit covers all three phases, counted from connect(): an attempt begun at 10 s is given
    // up at 40 s, even if the subscription was answered at 39 s.
    const bool awaiting =
        phase_ == Phase::connecting || phase_ == Phase::subscribing || phase_ == Phase::syncing;
    return awaiting ? std::optional(connectedAt_ + answerLimit) : std::nullopt;
}

}  // namespace dmm::prn
