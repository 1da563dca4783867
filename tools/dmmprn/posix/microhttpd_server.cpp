#include "dmmprn/posix/microhttpd_server.h"

#include <microhttpd.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>

#include "dmmprn/follow/log_follower.h"
#include "dmmprn/posix/posix_listen_socket.h"

namespace dmm::prn {

struct MicroHttpdServer::OpenStream {
    MicroHttpdServer* server = nullptr;
    MHD_Connection* connection = nullptr;
    std::unique_ptr<StreamBody> body;
};

namespace {

// The largest piece of a stream handed to the library at a time.
constexpr std::size_t streamBlock = std::size_t{16} * 1024;

// The path stays as it was sent: what a route is compared with is what the client wrote, so
// no decoding (%2e, %00) can turn one path into another.
std::size_t keepEscapes(void* /*unused*/, MHD_Connection* /*unused*/, char* text) {
    return std::strlen(text);
}

// A small send buffer per connection, so that a client that takes nothing soon leaves its
// connection with nothing it can send, and the idle timeout closes it; the kernel would
// otherwise take megabytes for it and keep it looking busy.
constexpr int sendBuffer = 64 * 1024;

void onConnection(void* /*unused*/, MHD_Connection* connection, void** /*unused*/,
                  MHD_ConnectionNotificationCode change) {
    if (change != MHD_CONNECTION_NOTIFY_STARTED) {
        return;
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) {
        setsockopt(info->connect_fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    }
}

ssize_t pullStream(void* context, std::uint64_t /*position*/, char* buffer, std::size_t room) {
    auto& stream = *static_cast<MicroHttpdServer::OpenStream*>(context);
    const StreamPull pulled = stream.body->pull({buffer, room});
    if (pulled.bytes > 0) {
        return static_cast<ssize_t>(pulled.bytes);
    }
    if (pulled.ended) {
        return MHD_CONTENT_READER_END_OF_STREAM;
    }
    // Nothing yet: the connection rests until streamsChanged().
    stream.server->park(stream);
    return 0;
}

void endStream(void* context) {
    auto* stream = static_cast<MicroHttpdServer::OpenStream*>(context);
    stream->server->forget(*stream);
    delete stream;  // NOLINT(cppcoreguidelines-owning-memory): owned by the library's response
}

MHD_Response* libraryResponse(MicroHttpdServer& server, MHD_Connection* connection,
                              HttpResponse& answer) {
    if (!answer.stream) {
        return MHD_create_response_from_buffer(answer.body.size(), answer.body.data(),
                                               MHD_RESPMEM_MUST_COPY);
    }
    auto stream = std::make_unique<MicroHttpdServer::OpenStream>();
    stream->server = &server;
    stream->connection = connection;
    stream->body = std::move(answer.stream);
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, streamBlock,
                                                               pullStream, stream.get(), endStream);
    if (response != nullptr) {
        static_cast<void>(stream.release());
    }
    return response;
}

std::string headerOf(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value != nullptr ? value : "";
}

MHD_Result answerRequest(MicroHttpdServer& server, MHD_Connection* connection, const char* url,
                         const char* method) {
    HttpResponse answer = server.answer({method, url, headerOf(connection, "Last-Event-ID")});
    MHD_Response* response = libraryResponse(server, connection, answer);
    if (response == nullptr) {
        return MHD_NO;
    }
    for (const auto& [name, value] : answer.headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
}

// A GET or HEAD is answered once the whole request is in, so that the connection can serve
// the next one; any other method at once, and the connection is closed after the answer
// without its body being read.
MHD_Result onRequest(void* context, MHD_Connection* connection, const char* url, const char* method,
                     const char* /*version*/, const char* /*upload*/, std::size_t* uploadSize,
                     void** requestState) {
    static int awaited = 0;
    static int answered = 0;
    auto& server = *static_cast<MicroHttpdServer*>(context);
    const bool readOnly = std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
    if (*requestState == nullptr && readOnly) {
        *requestState = &awaited;
        return MHD_YES;
    }
    if (*requestState == &answered || *uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    *requestState = &answered;
    return answerRequest(server, connection, url, method);
}

}  // namespace

MicroHttpdServer::MicroHttpdServer(ListeningSocket& socket, HttpHandler& handler,
                                   const Waiter& waiter, const ServerLimits& limits)
    : handler_(handler), waiter_(waiter), connectionBound_(limits.connections) {
    const int listening = socket.descriptor();
    daemon_ = MHD_start_daemon(MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
                               onRequest, this, MHD_OPTION_LISTEN_SOCKET, listening,         //
                               MHD_OPTION_CONNECTION_LIMIT, limits.connections,              //
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connectionMemory,  //
                               MHD_OPTION_CONNECTION_TIMEOUT,
                               static_cast<unsigned>(limits.idleTimeout.count()),
                               MHD_OPTION_UNESCAPE_CALLBACK, keepEscapes, nullptr,   //
                               MHD_OPTION_NOTIFY_CONNECTION, onConnection, nullptr,  //
                               MHD_OPTION_END);
    if (daemon_ == nullptr) {
        throw FollowTrouble{"the web server cannot start"};
    }
    // The library closes the listening socket when it stops.
    static_cast<void>(socket.release());
    const MHD_DaemonInfo* epoll = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    if (epoll == nullptr) {
        MHD_stop_daemon(daemon_);
        throw FollowTrouble{"the web server cannot start: its library was built without epoll"};
    }
    epollDescriptor_ = epoll->epoll_fd;
}

MicroHttpdServer::~MicroHttpdServer() {
    // The library must not be stopped with a connection suspended.
    stopping_ = true;
    streamsChanged();
    MHD_run(daemon_);
    MHD_stop_daemon(daemon_);
}

void MicroHttpdServer::streamsChanged() {
    for (OpenStream* stream : parked_) {
        MHD_resume_connection(stream->connection);
    }
    resumed_ = resumed_ || !parked_.empty();
    parked_.clear();
}

void MicroHttpdServer::collect() {
    run();
}

// A resumed connection is taken up by the next MHD_run(), which its wake-up alone does not
// bring about.
std::optional<Duration> MicroHttpdServer::dueAt() const {
    if (resumed_) {
        return Duration::zero();
    }
    MHD_UNSIGNED_LONG_LONG milliseconds = 0;
    if (MHD_get_timeout(daemon_, &milliseconds) != MHD_YES) {
        return std::nullopt;
    }
    // Due now: since ever, so that no clock read after the waiter's own puts it ahead.
    if (milliseconds == 0) {
        return Duration::zero();
    }
    return waiter_.now() + std::chrono::milliseconds(milliseconds);
}

void MicroHttpdServer::fire() {
    run();
}

// At its bound the library stops watching the listening socket, and watches it again only in
// a run after a connection has closed: that run must come, or those waiting would wait for ever.
void MicroHttpdServer::run() {
    resumed_ = false;
    MHD_run(daemon_);
    const unsigned open = openConnections();
    if (atBound_ && open < connectionBound_) {
        MHD_run(daemon_);
    }
    atBound_ = openConnections() >= connectionBound_;
}

unsigned MicroHttpdServer::openConnections() const {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
    return info != nullptr ? info->num_connections : 0;
}

void MicroHttpdServer::park(OpenStream& stream) {
    if (stopping_) {
        return;
    }
    MHD_suspend_connection(stream.connection);
    parked_.insert(&stream);
}

void MicroHttpdServer::forget(OpenStream& stream) {
    parked_.erase(&stream);
}

}  // namespace dmm::prn
