/*
 * Turns libmosquitto's C callbacks into calls on an MqttListener, in two steps. connect() sets up
 * a fresh library handle; serve() and keepAlive() then run the library, whose callbacks only add
 * to events_ or keep the last error text. Once the library call has returned, afterCall() adds an
 * ending if the call failed and no callback reported one, and deliverEvents() tells the listener.
 * An ending is either lost, where trying again may help, or refused, where it is not expected to.
 */
#include "dmmprn/posix/posix_mqtt_session.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

namespace dmm::prn {
namespace {

// The library sends its ping from mosquitto_loop_misc(), so upkeepInterval has to stay well below
// this.
constexpr int keepAliveSeconds = 30;
constexpr Duration upkeepInterval = std::chrono::seconds(1);
// As many packets as a call may handle; the library stops earlier when the socket has no more.
constexpr int packetsPerCall = 1000;
// Where the system keeps the certificates it trusts, for mqtts:// without --mqtt-ca.
constexpr const char* systemCertificates = "/etc/ssl/certs";

// The library is set up once for the program and put away at its end.
class Library {
public:
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

void useLibrary() {
    // Built by the first session and destroyed at program exit. Later sessions find it ready, so
    // the library is never set up twice.
    static const Library library;
}

using Event = PosixMqttSession::Event;

bool endsTheConnection(const Event& event) {
    return event.kind == Event::Kind::lost || event.kind == Event::Kind::refused;
}

// The context is the `this` that connect() gave to mosquitto_new(). The session can be neither
// copied nor moved, so the pointer holds as long as the handle does.
PosixMqttSession& sessionOf(void* context) {
    return *static_cast<PosixMqttSession*>(context);
}

// The library's texts end in a full stop, which messages go on after.
std::string withoutFullStop(std::string text) {
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// What the library's return code says, for the user.
std::string libraryReason(int result, int savedErrno) {
    if (result == MOSQ_ERR_ERRNO) {
        return std::strerror(savedErrno);  // NOLINT(concurrency-mt-unsafe): one thread
    }
    return withoutFullStop(mosquitto_strerror(result));
}

// A broker's reason code of MQTT 5 that asks the client to come back later, rather than
// saying that it never will be let in.
bool passingRefusal(int reasonCode) {
    return reasonCode == MQTT_RC_SERVER_UNAVAILABLE || reasonCode == MQTT_RC_SERVER_BUSY ||
           reasonCode == MQTT_RC_CONNECTION_RATE_EXCEEDED || reasonCode == MQTT_RC_QUOTA_EXCEEDED ||
           reasonCode == MQTT_RC_SERVER_SHUTTING_DOWN;
}

bool refusalOfAuthority(int reasonCode) {
    return reasonCode == MQTT_RC_BAD_USERNAME_OR_PASSWORD || reasonCode == MQTT_RC_NOT_AUTHORIZED ||
           reasonCode == MQTT_RC_BAD_AUTHENTICATION_METHOD || reasonCode == MQTT_RC_BANNED;
}

// Reason codes of MQTT 5 are 0x80 and above; the library's own codes are small numbers.
constexpr int firstReasonCode = 0x80;

// Codes outside passingRefusal() count as final here, even unfamiliar ones. onDisconnect() leans
// the other way: a client that was let in once is refused only for TLS or a code in
// refusalOfAuthority(), and anything else is a loss.
void onConnect(mosquitto* /*handle*/, void* context, int reasonCode, int /*flags*/,
               const mosquitto_property* /*properties*/) {
    PosixMqttSession& session = sessionOf(context);
    if (reasonCode == 0) {
        session.note(Event{Event::Kind::connected});
    } else if (passingRefusal(reasonCode)) {
        session.note(Event{Event::Kind::lost, mosquitto_reason_string(reasonCode)});
    } else {
        session.note(Event{Event::Kind::refused, mosquitto_reason_string(reasonCode)});
    }
}

std::string tlsReason(const std::string& libraryError) {
    // This is OpenSSL's wording, which reaches the session through onLog(). It is the one TLS
    // failure told apart from the rest.
    if (libraryError.find("certificate verify failed") != std::string::npos) {
        return "its certificate is not trusted (" + libraryError + ")";
    }
    return "the TLS handshake failed" +
           (libraryError.empty() ? std::string() : " (" + libraryError + ")");
}

void onDisconnect(mosquitto* /*handle*/, void* context, int result,
                  const mosquitto_property* /*properties*/) {
    PosixMqttSession& session = sessionOf(context);
    // Taken before the calls below, which may overwrite errno; libraryReason() needs it for
    // MOSQ_ERR_ERRNO.
    const int savedErrno = errno;
    if (result == MOSQ_ERR_TLS) {
        // Tested first, because MOSQ_ERR_TLS is one of the library's small codes and would
        // otherwise fall through to the last branch and be reported as lost.
        session.note(Event{Event::Kind::refused, tlsReason(session.lastLibraryError())});
    } else if (result >= firstReasonCode && refusalOfAuthority(result)) {
        session.note(Event{Event::Kind::refused, mosquitto_reason_string(result)});

    } else if (result >= firstReasonCode) {
        session.note(Event{Event::Kind::lost, mosquitto_reason_string(result)});
    } else {
        session.note(Event{Event::Kind::lost, libraryReason(result, savedErrno)});
    }
}

void onPublish(mosquitto* /*handle*/, void* context, int messageId, int reasonCode,
               const mosquitto_property* /*properties*/) {
    // Not only 0 means success: 0x10 (no matching subscribers) is below 0x80, so the message
    // counts as taken, while 0x87 (not authorized) does not.
    const bool taken = reasonCode < firstReasonCode;
    sessionOf(context).note(Event{Event::Kind::acknowledged,
                                  taken ? std::string() : mosquitto_reason_string(reasonCode),
                                  messageId, taken});
}

void onSubscribe(mosquitto* /*handle*/, void* context, int messageId, int count, const int* granted,
                 const mosquitto_property* /*properties*/) {
    // One answer covers all topics of the request. Granted {1, 0} gives true, since a lower
    // quality of service is still a grant; {1, 0x87} gives false although the first topic was
    // accepted.
    bool all = true;
    for (int index = 0; index < count; ++index) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): the library's array
        all = all && granted[index] < firstReasonCode;
    }
    sessionOf(context).note(Event{Event::Kind::subscribed, {}, messageId, all});
}

// Everything is copied, since the library frees the message after the callback. The payload is
// taken by its length because it may hold zero bytes.
void onMessage(mosquitto* /*handle*/, void* context, const mosquitto_message* message,
               const mosquitto_property* /*properties*/) {
    MqttMessage received;
    received.topic = message->topic != nullptr ? message->topic : "";
    if (message->payload != nullptr && message->payloadlen > 0) {
        received.payload.assign(static_cast<const char*>(message->payload),
                                static_cast<std::size_t>(message->payloadlen));
    }
    received.retained = message->retain;
    sessionOf(context).note(Event{Event::Kind::received, {}, 0, true, std::move(received)});
}

// Keeps only the latest error. A TLS failure's return code says little, so tlsReason() takes the
// detail from here.
void onLog(mosquitto* /*handle*/, void* context, int level, const char* text) {
    if (level == MOSQ_LOG_ERR && text != nullptr) {
        sessionOf(context).noteLibraryError(text);
    }
}

// The library takes topic names as an array of C strings it only reads.
std::vector<char*> topicNames(const std::vector<std::string>& topics) {
    // The pointers lead into the caller's strings, so `topics` must outlive the library call and
    // stay unchanged until then.
    std::vector<char*> names;
    names.reserve(topics.size());
    for (const std::string& topic : topics) {
        names.push_back(const_cast<char*>(topic.c_str()));
    }
    return names;
}

}  // namespace

PosixMqttSession::PosixMqttSession(Waiter& waiter) : waiter_(waiter) {
    useLibrary();
}

PosixMqttSession::~PosixMqttSession() {
    drop();
}

bool PosixMqttSession::open() const {
    // True as soon as the library has a socket, which is before the broker has accepted the
    // client; only the connected event says that.
    return handle_ != nullptr && mosquitto_socket(handle_) >= 0;
}

int PosixMqttSession::socket() const {
    return handle_ != nullptr ? mosquitto_socket(handle_) : -1;
}

bool PosixMqttSession::wantsToWrite() const {
    return handle_ != nullptr && mosquitto_want_write(handle_);
}

// May be called repeatedly, as the handle is cleared. It must not run inside a library callback,
// because it frees the handle the library is still working with; callbacks therefore only note
// events.
void PosixMqttSession::drop() {
    if (handle_ != nullptr) {
        mosquitto_destroy(handle_);
        handle_ = nullptr;
    }
}

// The listener is not told here, so connect() and publish() never call back into their caller. The
// event waits in events_, which makes Upkeep::dueAt() answer zero, and the timer delivers it.
void PosixMqttSession::fail(const std::string& reason, bool refusal) {
    drop();
    note(Event{refusal ? Event::Kind::refused : Event::Kind::lost, reason});
}

void PosixMqttSession::connect(const MqttEndpoint& endpoint) {
    drop();
    // What an earlier connection noted but did not deliver must not be taken for news of this one.
    events_.clear();
    lastLibraryError_.clear();
    // Without a client id the library makes one up, which it permits only with a clean session
    // (the `true`).
    handle_ = mosquitto_new(nullptr, true, this);
    if (handle_ == nullptr) {
        fail("the MQTT client could not be set up", true);
        return;
    }
    mosquitto_int_option(handle_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(handle_, MOSQ_OPT_TCP_NODELAY, 1);
    // Options, callbacks, login, will and TLS all go in before the connection starts, since they
    // shape the handshake or report on it.
    mosquitto_connect_v5_callback_set(handle_, onConnect);
    mosquitto_disconnect_v5_callback_set(handle_, onDisconnect);
    mosquitto_publish_v5_callback_set(handle_, onPublish);
    mosquitto_subscribe_v5_callback_set(handle_, onSubscribe);
    mosquitto_message_v5_callback_set(handle_, onMessage);
    mosquitto_log_callback_set(handle_, onLog);
    if (endpoint.user) {
        mosquitto_username_pw_set(handle_, endpoint.user->c_str(),
                                  endpoint.password ? endpoint.password->c_str() : nullptr);
    }
    const MqttMessage& will = endpoint.will;
    if (!will.topic.empty()) {
        mosquitto_will_set(handle_, will.topic.c_str(), static_cast<int>(will.payload.size()),
                           will.payload.data(), 1, will.retained);
    }
    if (endpoint.tls) {
        // Exactly one source of trust is given: the user's CA file or, without one, the system's
        // folder.
        const int tls = mosquitto_tls_set(
            handle_, endpoint.caFile ? endpoint.caFile->c_str() : nullptr,
            endpoint.caFile ? nullptr : systemCertificates, nullptr, nullptr, nullptr);
        if (tls != MOSQ_ERR_SUCCESS) {
            fail(endpoint.caFile ? "the CA file cannot be read" : "TLS cannot be set up", true);
            return;
        }
    }
    const int result =
        mosquitto_connect_async(handle_, endpoint.host.c_str(), endpoint.port, keepAliveSeconds);
    // Saved at once, as building the reason may change errno.
    const int savedErrno = errno;
    if (result == MOSQ_ERR_TLS) {
        fail(tlsReason(lastLibraryError_), true);
    } else if (result == MOSQ_ERR_EAI) {
        fail("the broker's host name is not known", false);
    } else if (result != MOSQ_ERR_SUCCESS) {
        fail(libraryReason(result, savedErrno), false);
    }
    lastUpkeep_ = waiter_.now();
}

std::optional<int> PosixMqttSession::publish(const MqttMessage& message) {
    if (!open()) {
        return std::nullopt;
    }
    int messageId = 0;
    // Quality of service 1 makes the broker acknowledge the message; the id returned here comes
    // back in the acknowledged event.
    const int result = mosquitto_publish_v5(handle_, &messageId, message.topic.c_str(),
                                            static_cast<int>(message.payload.size()),
                                            message.payload.data(), 1, message.retained, nullptr);
    // May destroy the handle, so only `result` is looked at afterwards. Any failure gives the
    // caller no id, and an ending is waiting in events_.
    afterCall(result);
    return result == MOSQ_ERR_SUCCESS ? std::optional(messageId) : std::nullopt;
}

std::optional<int> PosixMqttSession::subscribe(const std::vector<std::string>& topics) {
    if (!open()) {
        return std::nullopt;
    }
    std::vector<char*> names = topicNames(topics);
    int messageId = 0;
    const int result = mosquitto_subscribe_multiple(
        handle_, &messageId, static_cast<int>(names.size()), names.data(), 1, 0, nullptr);
    afterCall(result);
    return result == MOSQ_ERR_SUCCESS ? std::optional(messageId) : std::nullopt;
}

void PosixMqttSession::unsubscribe(const std::vector<std::string>& topics) {
    if (!open()) {
        return;
    }
    std::vector<char*> names = topicNames(topics);
    // No id is kept, because no callback for the broker's answer is set.
    afterCall(mosquitto_unsubscribe_multiple(handle_, nullptr, static_cast<int>(names.size()),
                                             names.data(), nullptr));
}

void PosixMqttSession::disconnect() {
    if (open()) {
        // Reason 0 is a normal disconnection, on which the broker discards the will. drop() alone
        // closes the socket without saying so.
        mosquitto_disconnect_v5(handle_, 0, nullptr);
    }
    drop();
    // Comes last, so that an ending noted during the disconnection is not told to a listener that
    // asked for it.
    events_.clear();
}

// A library call that failed without a callback of its own still ends the connection.
void PosixMqttSession::afterCall(int result) {
    const int savedErrno = errno;
    if (result == MOSQ_ERR_SUCCESS || result == MOSQ_ERR_NO_CONN) {
        // With events waiting, nothing is added and they are left to be delivered.
        if (result == MOSQ_ERR_NO_CONN && events_.empty()) {
            fail("the connection is gone", false);
        }
        return;
    }
    // A callback's own ending carries the better reason, so no second one is added.
    const bool told = std::any_of(events_.begin(), events_.end(), endsTheConnection);
    if (!told) {
        fail(result == MOSQ_ERR_TLS ? tlsReason(lastLibraryError_)
                                    : libraryReason(result, savedErrno),
             result == MOSQ_ERR_TLS);
    }
}

void PosixMqttSession::serve(WaitEvent event) {
    // The connection may have been dropped since the waiter saw the socket ready.
    if (handle_ == nullptr) {
        return;
    }
    const int result = event == WaitEvent::readable ? mosquitto_loop_read(handle_, packetsPerCall)
                                                    : mosquitto_loop_write(handle_, packetsPerCall);
    afterCall(result);
    deliverEvents();
}

void PosixMqttSession::keepAlive() {
    // Set before the work, so the next round is due a full interval from now even if the
    // connection ends here.
    lastUpkeep_ = waiter_.now();
    if (open()) {
        afterCall(mosquitto_loop_misc(handle_));
    }
    deliverEvents();
}

// The listener may connect anew or raise from here; what a new connection reports waits for
// the next round.
void PosixMqttSession::deliverEvents() {
    // The list is emptied first: the listener may call connect() or publish(), which change
    // events_ while this loop runs.
    std::vector<Event> events = std::exchange(events_, {});
    // The dead handle goes before anyone is told, so a listener that connects anew does not have
    // its new handle dropped here.
    if (std::any_of(events.begin(), events.end(), endsTheConnection)) {
        drop();
    }
    if (listener_ == nullptr) {
        return;
    }
    for (const Event& event : events) {
        tell(event);
    }
}

void PosixMqttSession::tell(const Event& event) {
    switch (event.kind) {
        case Event::Kind::connected:
            listener_->connected();
            break;
        case Event::Kind::refused:
            listener_->refused(event.reason);
            break;
        case Event::Kind::lost:
            listener_->disconnected(event.reason);
            break;
        case Event::Kind::acknowledged:
            // No reason means that the message was taken.
            listener_->acknowledged(event.messageId,
                                    event.granted ? std::nullopt : std::optional(event.reason));
            break;
        case Event::Kind::subscribed:
            listener_->subscribed(event.messageId, event.granted);
            break;
        case Event::Kind::received:
            listener_->received(event.message);
            break;
    }
}

int PosixMqttSession::Side::waitDescriptor() const {
    // A connected socket nearly always has room, so offering it with nothing to send would wake
    // the waiter again and again.
    if (event_ == WaitEvent::writable && !session_.wantsToWrite()) {
        return -1;
    }
    return session_.socket();
}

void PosixMqttSession::Side::collect() {
    session_.serve(event_);
}

std::optional<Duration> PosixMqttSession::Upkeep::dueAt() const {
    // Zero lies in the past, so the timer fires at once. This is how events noted outside serve()
    // and keepAlive() get delivered, even with no connection open.
    if (!session_.events_.empty()) {
        return Duration::zero();
    }
    if (!session_.open() || !session_.lastUpkeep_) {
        return std::nullopt;
    }
    return *session_.lastUpkeep_ + upkeepInterval;
}

void PosixMqttSession::Upkeep::fire() {
    session_.keepAlive();
}

}  // namespace dmm::prn
