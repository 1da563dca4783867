// The web server on libmicrohttpd, run from the viewer's one wait.
//
// The library runs in its external mode with epoll: no thread of its own, one epoll descriptor
// that the waiter watches, MHD_run() when that is ready, and MHD_get_timeout() as a timer of the
// waiter (for idle connections to close). Every socket is non-blocking, so a slow or stalled
// client holds only its own connection. A stream response whose body has nothing to give
// suspends its connection; streamsChanged() resumes every one of them. The path a handler sees
// is the one sent, undecoded.
#pragma once

#include <optional>
#include <set>

#include "dmmprn/serve/http_server.h"
#include "wait/waiter.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace dmm::prn {

class ListeningSocket;

class MicroHttpdServer final : public HttpServer, public WaitSource, public WaitTimer {
public:
    // Takes the socket's descriptor; raises FollowTrouble when the server cannot start.
    MicroHttpdServer(ListeningSocket& socket, HttpHandler& handler, const Waiter& waiter,
                     const ServerLimits& limits);
    ~MicroHttpdServer() override;
    MicroHttpdServer(const MicroHttpdServer&) = delete;
    MicroHttpdServer& operator=(const MicroHttpdServer&) = delete;

    void streamsChanged() override;

    int waitDescriptor() const override { return epollDescriptor_; }
    void collect() override;
    std::optional<Duration> dueAt() const override;
    void fire() override;

    // What one open stream response needs in the library's callbacks.
    struct OpenStream;

    // For the library's callbacks only.
    HttpResponse answer(const HttpRequest& request) { return handler_.respond(request); }
    void park(OpenStream& stream);
    void forget(OpenStream& stream);

private:
    void run();
    unsigned openConnections() const;

    HttpHandler& handler_;
    const Waiter& waiter_;
    MHD_Daemon* daemon_ = nullptr;
    int epollDescriptor_ = -1;
    std::set<OpenStream*> parked_;  // suspended until a stream has something new
    bool stopping_ = false;
    bool resumed_ = false;  // since the last MHD_run()
    unsigned connectionBound_;
    bool atBound_ = false;
};

}  // namespace dmm::prn
