// The routes of the web page: the fixed table, the methods, the headers of every response,
// and the page's own files.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "dmmprn/serve/live_run.h"
#include "dmmprn/serve/page_assets.h"
#include "dmmprn/serve/web_routes.h"
#include "support/fake_http_server.h"

namespace dmm::prn {
namespace {

using testing::FakeHttpServer;
using testing::headerOf;

// The log's outputs, counted; while `readable` is false the log cannot be read as one.
class CountingReport final : public LogReport {
public:
    std::optional<std::string> csv() override {
        // Counts the calls, including those that give nothing.
        ++csvs;
        return readable ? std::optional<std::string>("reading,reply\r\n1,x\r\n") : std::nullopt;
    }
    std::optional<std::string> summary() override {
        ++summaries;
        if (!readable) {
            return std::nullopt;
        }
        // The text carries the number of calls, so a summary made again can be told from one that
        // was kept.
        return "Readings:     " + std::to_string(summaries) + "\n";
    }
    int csvs = 0;
    int summaries = 0;
    bool readable = true;
};

// Gives the routes a run with one reading and a report that counts its calls. The members are
// declared in the order they depend on each other: the routes take the run and the report, and the
// server takes the routes.
class WebRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        live_.startRun("2000-03-01T09:00:00", R"({"run":"2000-03-01T09:00:00"})");
        live_.addReading(1, R"({"reading":1})");
    }

    LiveRun live_;
    CountingReport report_;
    WebRoutes routes_{live_, report_};
    FakeHttpServer server_{routes_};
};

struct RouteCase {
    std::string method;
    std::string path;
    int status;
};

TEST_F(WebRoutesTest, AnswersOnlyItsOwnPathsAndOnlyGetAndHead) {
    // The method is checked before the path, so POST to an unknown path is 405 and not 404, and
    // methods are case-sensitive. Paths must match the table exactly: they are neither decoded nor
    // normalised, so /readings.csv/../state is 404 although it would resolve to a known path. The
    // NUL path is built with its length, since a plain literal would end before the NUL and turn
    // into "/".
    const std::vector<RouteCase> cases = {
        {"GET", "/", 200},
        {"HEAD", "/", 200},
        {"GET", "/page.js", 200},
        {"GET", "/page.css", 200},
        {"GET", "/dygraph.js", 200},
        {"GET", "/dygraph.css", 200},
        {"GET", "/events", 200},
        {"GET", "/readings.csv", 200},
        {"GET", "/readings.jsonl", 200},
        {"GET", "/state", 200},
        {"HEAD", "/state", 200},
        {"GET", "/summary", 200},
        {"POST", "/", 405},
        {"POST", "/events", 405},
        {"PUT", "/readings.csv", 405},
        {"DELETE", "/state", 405},
        {"OPTIONS", "/", 405},
        {"TRACE", "/", 405},
        {"get", "/", 405},
        {"POST", "/nothing", 405},
        {"GET", "/../../etc/passwd", 404},
        {"GET", "/%2e%2e/", 404},
        {"GET", "/%2E%2E/%2E%2E/etc/passwd", 404},
        {"GET", "/..%2fetc%2fpasswd", 404},
        {"GET", "/%00", 404},
        {"GET", std::string("/\0", 2), 404},
        {"GET", "/index.html", 404},
        {"GET", "/page.js/", 404},
        {"GET", "//", 404},
        {"GET", "", 404},
        {"GET", "/READINGS.CSV", 404},
        {"GET", "/readings.csv/../state", 404},
        {"GET", "/dygraph.min.js.map", 404},
        {"GET", "/favicon.ico", 404},
    };
    for (const RouteCase& each : cases) {
        SCOPED_TRACE(each.method + " " + each.path);
        const HttpResponse response = server_.request(each.method, each.path);
        EXPECT_EQ(response.status, each.status);
        // The security headers are required on refusals as well as on pages.
        EXPECT_EQ(headerOf(response, "Content-Security-Policy"), WebRoutes::contentSecurityPolicy);
        EXPECT_EQ(headerOf(response, "X-Content-Type-Options"), "nosniff");
        EXPECT_FALSE(headerOf(response, "Content-Type").empty());
        // headerOf gives an empty text for a missing header, so this also checks that Allow is
        // sent with 405 alone.
        EXPECT_EQ(headerOf(response, "Allow"), each.status == 405 ? "GET, HEAD" : "");
    }
}

TEST_F(WebRoutesTest, AllowsOnlyThePagesOwnScripts) {
    const std::string policy(WebRoutes::contentSecurityPolicy);
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    // The semicolon is part of the search: it shows that no further source follows 'self'.
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
    // Rules out both 'unsafe-inline' and 'unsafe-eval'.
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);
    // No source may name an outside address by its scheme.
    EXPECT_EQ(policy.find("http"), std::string::npos);
}

TEST_F(WebRoutesTest, StreamsEventsThatNoCacheKeeps) {
    const HttpResponse events = server_.get("/events");
    EXPECT_EQ(headerOf(events, "Content-Type"), "text/event-stream; charset=utf-8");
    EXPECT_EQ(headerOf(events, "Cache-Control"), "no-store");
    // The body of this response is a stream, which has to exist before it is drained.
    ASSERT_NE(events.stream, nullptr);
    const std::string text = FakeHttpServer::drain(*events.stream);
    EXPECT_NE(text.find("id: 2000-03-01T09:00:00/1\n"), std::string::npos) << text;

    // The second argument is the Last-Event-ID. Reading 1 is the last one in the run, so no
    // reading may come again.
    const HttpResponse resumed = server_.get("/events", "2000-03-01T09:00:00/1");
    ASSERT_NE(resumed.stream, nullptr);
    EXPECT_EQ(FakeHttpServer::drain(*resumed.stream).find("event: reading"), std::string::npos);
    // HEAD is answered with the headers alone, so no stream is opened for it.
    EXPECT_EQ(server_.request("HEAD", "/events").stream, nullptr);
}

TEST_F(WebRoutesTest, GivesTheLogsOutputsAsTheyAreNow) {
    const HttpResponse csv = server_.get("/readings.csv");
    EXPECT_EQ(csv.body, "reading,reply\r\n1,x\r\n");
    EXPECT_EQ(headerOf(csv, "Content-Type"), "text/csv; charset=utf-8");
    // The lines come from the live run and not from the report.
    EXPECT_EQ(server_.get("/readings.jsonl").body, "{\"reading\":1}\n");
    // The JSON given to startRun, with a line break added.
    EXPECT_EQ(server_.get("/state").body, "{\"run\":\"2000-03-01T09:00:00\"}\n");
    EXPECT_EQ(headerOf(server_.get("/state"), "Cache-Control"), "no-store");
    server_.get("/readings.csv");
    // Two requests, two calls: unlike the summary, the CSV is made anew for each download.
    EXPECT_EQ(report_.csvs, 2);
}

TEST_F(WebRoutesTest, MakesTheSummaryAgainOnlyWhenTheRunChanged) {
    EXPECT_EQ(server_.get("/summary").body, "Readings:     1\n");
    // The same number as before shows that the first text was kept.
    EXPECT_EQ(server_.get("/summary").body, "Readings:     1\n");
    EXPECT_EQ(report_.summaries, 1);
    // Any change of the run makes the kept summary out of date; here it is one more reading.
    live_.addReading(2, R"({"reading":2})");
    EXPECT_EQ(server_.get("/summary").body, "Readings:     2\n");
    EXPECT_EQ(report_.summaries, 2);
}

// A log that cannot be read just now is said so, never given as an empty download or an
// empty summary, and the summary is made as soon as the log can be read again.
TEST_F(WebRoutesTest, SaysWhenTheLogCannotBeReadNow) {
    report_.readable = false;
    for (const char* path : {"/readings.csv", "/summary"}) {
        SCOPED_TRACE(path);
        const HttpResponse refused = server_.get(path);
        EXPECT_EQ(refused.status, 503);
        EXPECT_EQ(headerOf(refused, "Content-Type"), "text/plain; charset=utf-8");
        // Without this header a browser shows the message instead of saving it as a file.
        EXPECT_EQ(headerOf(refused, "Content-Disposition"), "");
        EXPECT_NE(refused.body.find("cannot be read"), std::string::npos) << refused.body;
    }
    report_.readable = true;
    const HttpResponse summary = server_.get("/summary");
    EXPECT_EQ(summary.status, 200);
    // The refused request was the first call and this one is the second, so the failure was not
    // kept although the run did not change in between.
    EXPECT_EQ(summary.body, "Readings:     2\n");
    EXPECT_EQ(server_.get("/readings.csv").status, 200);
}

// No script or style in the page itself, and nothing it loads from elsewhere: the policy
// would refuse it, and the page must work without a network.
TEST(PageAssets, HoldNoInlineScriptStyleOrOutsideAddress) {
    const auto page = pageAsset("/");
    ASSERT_TRUE(page.has_value());
    const std::string html(page->bytes);
    EXPECT_NE(html.find("<script src=\"/page.js\""), std::string::npos);
    // Finds a script tag without a src that begins with a slash. An address such as //host would
    // pass this pattern, and the search for "//" below catches it.
    const std::regex script("<script(?![^>]*\\ssrc=\"/)[^>]*>");
    EXPECT_FALSE(std::regex_search(html, script));
    // " on" stands for inline handlers such as onclick, but it also matches ordinary words: page
    // text with a word that begins with "on" after a space fails here too.
    for (const std::string forbidden : {"style=", "<style", " on", "http:", "https:", "//"}) {
        SCOPED_TRACE(forbidden);
        EXPECT_EQ(html.find(forbidden), std::string::npos);
    }
    const std::string scriptText(pageAsset("/page.js")->bytes);
    // Text from the log must reach the page through textContent, which does not parse markup, and
    // never through innerHTML.
    EXPECT_EQ(scriptText.find("innerHTML"), std::string::npos);
    EXPECT_EQ(scriptText.find("eval("), std::string::npos);
    EXPECT_NE(scriptText.find("textContent"), std::string::npos);
    // A rough lower bound, which shows that the chart library itself is built in and not an empty
    // file.
    EXPECT_GT(pageAsset("/dygraph.js")->bytes.size(), 10000U);
}

}  // namespace
}  // namespace dmm::prn
