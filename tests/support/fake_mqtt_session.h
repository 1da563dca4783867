// A broker for the publisher's tests, behind the session seam: it keeps what was published,
// acknowledges when the test says so, keeps the retained messages (and, like a broker with
// persistence, a saved copy of them that a kill falls back to), and answers a subscription
// with the retained messages of its topics. What the broker does reaches the listener only
// when the test calls one of the broker's own moves, as a real one does from a wait.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dmmprn/publish/mqtt_session.h"

namespace dmm::testing {

class FakeMqttSession final : public prn::MqttSession {
public:
    struct Published {
        int messageId;
        prn::MqttMessage message;
        bool acknowledged = false;
    };

    // The session seam.
    void listen(prn::MqttListener& listener) override { listener_ = &listener; }
    void connect(const prn::MqttEndpoint& endpoint) override {
        endpoint_ = endpoint;
        ++connects_;
        open_ = true;
        pending_.clear();
        subscriptions_.clear();
    }
    std::optional<int> publish(const prn::MqttMessage& message) override {
        if (!open_) {
            return std::nullopt;
        }
        pending_.push_back(Published{++lastId_, message});
        return lastId_;
    }
    std::optional<int> subscribe(const std::vector<std::string>& topics) override {
        if (!open_) {
            return std::nullopt;
        }
        subscriptions_.push_back({++lastId_, topics});
        return lastId_;
    }
    void unsubscribe(const std::vector<std::string>& topics) override {
        for (const std::string& topic : topics) {
            std::erase(subscribed_, topic);
        }
    }
    void disconnect() override {
        open_ = false;
        agreedEnds_ += 1;
    }
    bool open() const override { return open_; }

    // The broker's moves.
    // Takes the connection and answers every subscription asked for, retained messages first.
    void accept(bool subscriptionsGranted = true) {
        listener_->connected();
        answerSubscriptions(subscriptionsGranted);
    }
    void answerSubscriptions(bool granted = true) {
        const auto asked = std::exchange(subscriptions_, {});
        for (const auto& [id, topics] : asked) {
            listener_->subscribed(id, granted);
            subscribed_ = topics;
            for (const std::string& topic : topics) {
                if (auto kept = retained_.find(topic); kept != retained_.end()) {
                    listener_->received(prn::MqttMessage{topic, kept->second, true});
                }
            }
        }
    }
    // Acknowledges the first `count` messages not yet acknowledged (all of them without a
    // count), handing each on as a broker does: kept if retained, echoed if subscribed.
    void acknowledge(std::optional<std::size_t> count = std::nullopt) {
        std::size_t done = 0;
        while (open_ && !pending_.empty() && (!count || done < *count)) {
            Published published = pending_.front();
            pending_.erase(pending_.begin());
            take(published.message);
            ++done;
            listener_->acknowledged(published.messageId, std::nullopt);
        }
    }
    // Refuses the next message with `reason`.
    void refuseNext(const std::string& reason) {
        const Published published = pending_.front();
        pending_.erase(pending_.begin());
        listener_->acknowledged(published.messageId, reason);
    }
    // The connection goes; unacknowledged messages never arrived.
    void lose(const std::string& reason = "connection lost") {
        open_ = false;
        pending_.clear();
        listener_->disconnected(reason);
    }
    // The broker saves its retained messages, as persistence does from time to time.
    void save() { saved_ = retained_; }
    // Killed: the connection goes and whatever was not saved is forgotten.
    void kill() {
        retained_ = saved_;
        lose("connection lost");
    }
    void refuse(const std::string& reason) {
        open_ = false;
        listener_->refused(reason);
    }
    // Another client (or a will) publishes a retained message.
    void publishFromElsewhere(const std::string& topic, const std::string& payload) {
        take(prn::MqttMessage{topic, payload, true});
    }
    void retain(const std::string& topic, const std::string& payload) {
        retained_[topic] = payload;
    }

    // What the test reads.
    const std::vector<prn::MqttMessage>& delivered() const { return delivered_; }
    std::vector<std::string> deliveredOn(const std::string& topic) const {
        std::vector<std::string> payloads;
        for (const prn::MqttMessage& message : delivered_) {
            if (message.topic == topic) {
                payloads.push_back(message.payload);
            }
        }
        return payloads;
    }
    std::size_t unacknowledged() const { return pending_.size(); }
    std::size_t unacknowledgedOn(const std::string& topic) const {
        return static_cast<std::size_t>(
            std::count_if(pending_.begin(), pending_.end(),
                          [&](const Published& each) { return each.message.topic == topic; }));
    }
    std::optional<std::string> retained(const std::string& topic) const {
        const auto kept = retained_.find(topic);
        return kept == retained_.end() ? std::nullopt : std::optional(kept->second);
    }
    bool subscribedTo(const std::string& topic) const {
        return std::find(subscribed_.begin(), subscribed_.end(), topic) != subscribed_.end();
    }
    int connects() const { return connects_; }
    int agreedEnds() const { return agreedEnds_; }
    const prn::MqttEndpoint& endpoint() const { return endpoint_; }

private:
    void take(const prn::MqttMessage& message) {
        delivered_.push_back(message);
        if (message.retained) {
            retained_[message.topic] = message.payload;
        }
        if (std::find(subscribed_.begin(), subscribed_.end(), message.topic) != subscribed_.end()) {
            listener_->received(prn::MqttMessage{message.topic, message.payload, false});
        }
    }

    prn::MqttListener* listener_ = nullptr;
    prn::MqttEndpoint endpoint_;
    bool open_ = false;
    int connects_ = 0;
    int agreedEnds_ = 0;
    int lastId_ = 0;
    std::vector<Published> pending_;
    std::vector<std::pair<int, std::vector<std::string>>> subscriptions_;
    std::vector<std::string> subscribed_;
    std::vector<prn::MqttMessage> delivered_;
    std::map<std::string, std::string> retained_;
    std::map<std::string, std::string> saved_;
};

}  // namespace dmm::testing
