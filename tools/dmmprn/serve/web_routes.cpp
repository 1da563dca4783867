/*
 * Answers a request in two steps: respond() lets only GET and HEAD through, then answerGet()
 * compares the whole path, built-in assets first, then the routes that draw on the live run or the
 * log report. Each response is put together by answer(), so a new route gets the security headers
 * without naming them. A log report with nothing to give becomes a 503, not an empty body. The
 * summary text is kept between requests, tied to the run's version.
 */
#include "dmmprn/serve/web_routes.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "dmmprn/serve/event_stream.h"
#include "dmmprn/serve/page_assets.h"

namespace dmm::prn {
namespace {

// The path "/" has neither suffix and so gets the HTML type. An asset of another kind needs its
// own case here, since nosniff keeps the browser from working out the type itself.
std::string_view contentTypeOf(std::string_view path) {
    if (path.ends_with(".js")) {
        return "text/javascript; charset=utf-8";
    }
    if (path.ends_with(".css")) {
        return "text/css; charset=utf-8";
    }
    return "text/html; charset=utf-8";
}

HttpResponse answer(int status, std::string_view contentType, std::string body,
                    std::string_view caching = "no-store") {
    HttpResponse response;
    response.status = status;
    response.headers = {
        {"Content-Type", std::string(contentType)},
        {"Content-Security-Policy", std::string(WebRoutes::contentSecurityPolicy)},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", std::string(caching)},
    };
    response.body = std::move(body);
    return response;
}

HttpResponse plainAnswer(int status, std::string_view text) {
    return answer(status, "text/plain; charset=utf-8", std::string(text) + "\n");
}

HttpResponse unreadableLog() {
    return plainAnswer(503, "The log cannot be read as a reading log just now; try again.");
}

}  // namespace

HttpResponse WebRoutes::respond(const HttpRequest& request) {
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse refused = plainAnswer(405, "Only GET and HEAD are answered here.");
        refused.headers.emplace_back("Allow", "GET, HEAD");
        return refused;
    }
    return answerGet(request);
}

HttpResponse WebRoutes::answerGet(const HttpRequest& request) {
    const std::string& path = request.path;
    if (const auto asset = pageAsset(path)) {
        // With no-cache the browser may keep an asset but must ask again before using it; the
        // other routes take the stricter default, no-store.
        return answer(200, contentTypeOf(path), std::string(asset->bytes), "no-cache");
    }
    if (path == "/events") {
        HttpResponse events = answer(200, "text/event-stream; charset=utf-8", {});
        // HEAD gets the same headers but no stream, as it wants no events.
        if (request.method == "GET") {
            events.stream = std::make_unique<EventStream>(run_, request.lastEventId);
        }
        return events;
    }
    if (path == "/readings.csv") {
        std::optional<std::string> csv = report_.csv();
        if (!csv) {
            return unreadableLog();
        }
        HttpResponse table = answer(200, "text/csv; charset=utf-8", std::move(*csv));
        table.headers.emplace_back("Content-Disposition", "attachment; filename=\"readings.csv\"");
        return table;
    }
    if (path == "/readings.jsonl") {
        return answer(200, "application/jsonl; charset=utf-8", run_.readingLines());
    }
    if (path == "/state") {
        return answer(200, "application/json; charset=utf-8", run_.state() + "\n");
    }
    if (path == "/summary") {
        std::optional<std::string> text = summary();
        return text ? answer(200, "text/plain; charset=utf-8", std::move(*text)) : unreadableLog();
    }
    return plainAnswer(404, "Nothing is served at this address.");
}

// Made again only when the run has changed since; a log that could not be read is tried
// again at the next request.
std::optional<std::string> WebRoutes::summary() {
    // An empty optional equals no version, not even 0, so the first request always makes the text.
    // Later, with 7 noted and the run still at 7, the kept text is returned and the log is not
    // read.
    if (summaryVersion_ != run_.version()) {
        std::optional<std::string> made = report_.summary();
        if (!made) {
            return std::nullopt;
        }
        summary_ = std::move(*made);
        summaryVersion_ = run_.version();
    }
    return summary_;
}

}  // namespace dmm::prn
