/*
 * Keeps a run as finished event text in a list whose order is also the resume position: the
 * opening at 0, then the readings, then the end. Each change updates the fields and counters first
 * and calls changed() last, so a callback that reads the run sees the change whole. Streams
 * compare the counters with their own to learn what is new.
 */
#include "dmmprn/serve/live_run.h"

#include <charconv>

namespace dmm::prn {
namespace {

constexpr std::string_view endId = "end";

// A data or id line never holds a line end: the stream would read it as two.
std::string oneLine(std::string_view text) {
    std::string line(text);
    for (char& each : line) {
        if (each == '\n' || each == '\r' || each == '\0') {
            each = ' ';
        }
    }
    return line;
}

}  // namespace

std::string eventText(std::string_view name, std::string_view id, std::string_view data) {
    std::string text = "event: " + std::string(name) + "\n";
    if (!id.empty()) {
        text += "id: " + oneLine(id) + "\n";
    }
    return text + "data: " + oneLine(data) + "\n\n";
}

// Before the first run: the fields of a run's state, with no run.
LiveRun::LiveRun()
    : state_(R"({"run":null,"readings":0,"last":null,"ended":false,"ending":null,)"
             R"("end_time":null,"stop_reason":null})") {}

void LiveRun::startRun(std::string_view run, std::string_view stateJson) {
    ++generation_;
    // Cleaned before it is stored, so that resumeIndex() compares an id with the same text that
    // eventText() sent.
    run_ = oneLine(run);
    events_.assign(1, eventText("run", run_ + "/0", stateJson));
    readingLines_.clear();
    readings_ = 0;
    ended_ = false;
    state_ = stateJson;
    ++version_;
    changed();
}

void LiveRun::addReading(std::uint32_t number, std::string_view readingJson) {
    // The number must count up from 1 without gaps, because resumeIndex() takes it for the event's
    // index.
    events_.push_back(eventText("reading", run_ + "/" + std::to_string(number), readingJson));
    readingLines_ += oneLine(readingJson) + "\n";
    ++readings_;
    ++version_;
    changed();
}

void LiveRun::setState(std::string_view stateJson) {
    state_ = stateJson;
    ++version_;
    changed();
}

void LiveRun::endRun(std::string_view stateJson) {
    events_.push_back(eventText("end", run_ + "/" + std::string(endId), stateJson));
    // Set before setState(), whose changed() is the one notice for the event, the flag and the
    // state.
    ended_ = true;
    setState(stateJson);
}

void LiveRun::heartbeat() {
    ++heartbeats_;
    changed();
}

std::size_t LiveRun::resumeIndex(std::string_view lastEventId) const {
    // The size test comes first: it keeps the index of the slash in bounds and leaves at least one
    // byte after it.
    if (generation_ == 0 || lastEventId.size() <= run_.size() + 1 ||
        lastEventId.substr(0, run_.size()) != run_ || lastEventId[run_.size()] != '/') {
        return 0;
    }
    const std::string_view after = lastEventId.substr(run_.size() + 1);
    if (after == endId) {
        return ended_ ? events_.size() : 0;
    }
    std::size_t number = 0;
    const auto [end, error] = std::from_chars(after.data(), after.data() + after.size(), number);
    if (error != std::errc() || end != after.data() + after.size() || number > readings_) {
        return 0;
    }
    // With five readings, "RUN/3" gives 4, the event of reading 4; "RUN/5" gives 6, where the end
    // event stands or will stand.
    return number + 1;
}

void LiveRun::changed() {
    if (onChange_) {
        onChange_();
    }
}

}  // namespace dmm::prn
