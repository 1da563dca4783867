// The MQTT session on libmosquitto, driven from the waiter: no thread of the library's runs.
//
// The library's socket is watched for reading at all times and for room while the library
// has bytes to send (mosquitto_want_write), and read or written then; its keep-alive work
// (mosquitto_loop_misc) is a waiter timer, once a second while a connection is open. What the
// library's callbacks report is kept and handed to the listener only once the library call
// has returned, so that the listener may raise (a refusal ends the program) without an
// exception crossing the library's C frames. MQTT 5 is spoken, so that the broker's reason
// for refusing a message or a subscription (not authorised, and the like) is heard.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dmmprn/publish/mqtt_session.h"
#include "wait/waiter.h"

struct mosquitto;

namespace dmm::prn {

class PosixMqttSession final : public MqttSession {
public:
    explicit PosixMqttSession(Waiter& waiter);
    ~PosixMqttSession() override;
    PosixMqttSession(const PosixMqttSession&) = delete;
    PosixMqttSession& operator=(const PosixMqttSession&) = delete;

    void listen(MqttListener& listener) override { listener_ = &listener; }
    void connect(const MqttEndpoint& endpoint) override;
    std::optional<int> publish(const MqttMessage& message) override;
    std::optional<int> subscribe(const std::vector<std::string>& topics) override;
    void unsubscribe(const std::vector<std::string>& topics) override;
    void disconnect() override;
    bool open() const override;

    // What one of the library's callbacks reported, kept until the library call returns.
    struct Event {
        enum class Kind { connected, refused, lost, acknowledged, subscribed, received };
        explicit Event(Kind what, std::string why = {}, int id = 0, bool yes = true,
                       MqttMessage arrived = {})
            : kind(what),
              reason(std::move(why)),
              messageId(id),
              granted(yes),
              message(std::move(arrived)) {}
        Kind kind;
        std::string reason;  // refused, lost; for acknowledged, the broker's refusal if any
        int messageId = 0;
        bool granted = true;  // subscribed; for acknowledged, whether it was taken
        MqttMessage message;  // received
    };

    void note(Event event) { events_.push_back(std::move(event)); }
    void noteLibraryError(const char* text) { lastLibraryError_ = text; }
    const std::string& lastLibraryError() const { return lastLibraryError_; }

private:
    class Side final : public WaitSource {
    public:
        Side(PosixMqttSession& session, WaitEvent event) : session_(session), event_(event) {}
        int waitDescriptor() const override;
        WaitEvent waitEvent() const override { return event_; }
        void collect() override;

    private:
        PosixMqttSession& session_;
        WaitEvent event_;
    };
    class Upkeep final : public WaitTimer {
    public:
        explicit Upkeep(PosixMqttSession& session) : session_(session) {}
        std::optional<Duration> dueAt() const override;
        void fire() override;

    private:
        PosixMqttSession& session_;
    };

    int socket() const;
    bool wantsToWrite() const;
    void serve(WaitEvent event);
    void keepAlive();
    void afterCall(int result);
    void deliverEvents();
    void tell(const Event& event);
    void drop();
    void fail(const std::string& reason, bool refusal);

    Waiter& waiter_;
    MqttListener* listener_ = nullptr;
    mosquitto* handle_ = nullptr;
    std::vector<Event> events_;
    std::string lastLibraryError_;
    std::optional<Duration> lastUpkeep_;
    Side reading_{*this, WaitEvent::readable};
    Side writing_{*this, WaitEvent::writable};
    Upkeep upkeep_{*this};
    WaitHold watchReading_ = waiter_.watchWhileHeld(reading_);
    WaitHold watchWriting_ = waiter_.watchWhileHeld(writing_);
    WaitHold timeUpkeep_ = waiter_.runWhileHeld(upkeep_);
};

}  // namespace dmm::prn
