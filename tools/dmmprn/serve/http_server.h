// The web server as the viewer sees it: requests in, responses out.
//
// A request is answered at once, in full, from what the handler knows; a response for server-
// sent events instead stays open with a stream body, which the server asks for more whenever it
// has room to send. A stream that has nothing to give waits, and the server asks every waiting
// stream again after streamsChanged(), so that nothing polls. The server itself (posix/
// microhttpd_server.h) is driven from the viewer's one wait; a fake stands in for it in tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace dmm::prn {

struct HttpRequest {
    std::string method;
    std::string path;         // as sent, no part of it decoded, without the query
    std::string lastEventId;  // the Last-Event-ID header; empty without one
};

// What a stream body gave: bytes copied, or none because it waits for more or has ended.
struct StreamPull {
    std::size_t bytes = 0;
    bool ended = false;
};

class StreamBody {
public:
    virtual ~StreamBody() = default;
    // Copies up to `room.size()` bytes of what is ready into `room`.
    virtual StreamPull pull(std::span<char> room) = 0;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 200;
    HttpHeaders headers;
    std::string body;
    std::unique_ptr<StreamBody> stream;  // when set, the body is sent from it as it comes
};

class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    virtual HttpResponse respond(const HttpRequest& request) = 0;
};

class HttpServer {
public:
    virtual ~HttpServer() = default;
    // Some stream has something new: every stream that waits is asked again.
    virtual void streamsChanged() = 0;
};

// The bounds the server keeps, whatever its clients do.
struct ServerLimits {
    unsigned connections = 100;  // open at once; more wait to be accepted
    std::size_t connectionMemory =
        std::size_t{32} * 1024;            // a request's line and headers must fit in it
    std::chrono::seconds idleTimeout{10};  // a connection that moves no byte is closed
};

}  // namespace dmm::prn
