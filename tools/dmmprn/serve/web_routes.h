// The routes of --serve: a fixed table, and nothing else.
//
//   /                         the page, its script and style (/page.js, /page.css) and the
//   /dygraph.js /dygraph.css  charting library's, all built into the program
//   /events                   the live run as server-sent events (serve/event_stream.h)
//   /readings.csv             what --csv writes of the log as it is now
//   /readings.jsonl           the run's readings, one JSON object a line
//   /state                    the run's latest state as JSON
//   /summary                  what --summary writes of the log as it is now
//                             (both 503 while the log cannot be read as one)
//
// Only GET and HEAD are answered (anything else: 405); a path that is not one of these, as it
// was sent, is 404. Every response forbids the browser to run anything but the page's own
// script, to guess a type, or to keep what changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dmmprn/serve/http_server.h"
#include "dmmprn/serve/live_run.h"

namespace dmm::prn {

// The outputs of the log file as it now stands; nothing when the file cannot be read as a
// reading log just now (gone between two runs, replaced by something else).
class LogReport {
public:
    virtual ~LogReport() = default;
    virtual std::optional<std::string> csv() = 0;
    virtual std::optional<std::string> summary() = 0;
};

class WebRoutes final : public HttpHandler {
public:
    WebRoutes(const LiveRun& run, LogReport& report) : run_(run), report_(report) {}

    HttpResponse respond(const HttpRequest& request) override;

    static constexpr std::string_view contentSecurityPolicy =
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
        "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

private:
    HttpResponse answerGet(const HttpRequest& request);
    std::optional<std::string> summary();

    const LiveRun& run_;
    LogReport& report_;
    std::optional<std::uint64_t> summaryVersion_;
    std::string summary_;
};

}  // namespace dmm::prn
