// A web server for tests: requests are handed to the handler as the real server hands them,
// and the streams of the responses are read in pieces of a size the test chooses, as a client
// that reads slowly would see them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "dmmprn/serve/http_server.h"

namespace dmm::testing {

class FakeHttpServer final : public prn::HttpServer {
public:
    explicit FakeHttpServer(prn::HttpHandler& handler) : handler_(handler) {}

    void streamsChanged() override { ++changes; }

    prn::HttpResponse request(const std::string& method, const std::string& path,
                              const std::string& lastEventId = {}) {
        return handler_.respond({method, path, lastEventId});
    }
    prn::HttpResponse get(const std::string& path, const std::string& lastEventId = {}) {
        return request("GET", path, lastEventId);
    }

    // Everything `stream` has now, pulled `piece` bytes at a time.
    static std::string drain(prn::StreamBody& stream, std::size_t piece = 4096) {
        std::string taken;
        std::vector<char> room(piece);
        for (;;) {
            const prn::StreamPull pulled = stream.pull(room);
            if (pulled.bytes == 0) {
                return taken;
            }
            taken.append(room.data(), pulled.bytes);
        }
    }

    int changes = 0;

private:
    prn::HttpHandler& handler_;
};

// The value of header `name` in `response`; empty without it.
inline std::string headerOf(const prn::HttpResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

}  // namespace dmm::testing
