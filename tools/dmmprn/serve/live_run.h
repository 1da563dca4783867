// The run that --serve shows, as the follower hands it on: every event of the run kept in the
// order the stream sends it, so that a page that comes late, or comes back after a lost
// connection, gets all it missed and nothing twice.
//
// A run's events are its opening (event "run", id RUN/0), one per reading ("reading", id
// RUN/N, N its number) and, once the closing line is read, its end ("end", id RUN/end), where
// RUN is the run's identity; each carries a JSON object as its data. The latest state of the
// run (a JSON object) is sent beside them, as event "state", whenever it changed. A new run
// replaces the events of the last one. Whoever waits for news is told at every change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dmm::prn {

class LiveRun {
public:
    LiveRun();

    // Called after every change (a new run, a reading, a new state, a heartbeat).
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    void startRun(std::string_view run, std::string_view stateJson);
    void addReading(std::uint32_t number, std::string_view readingJson);
    void setState(std::string_view stateJson);
    void endRun(std::string_view stateJson);
    // A comment line for every stream, so that a quiet connection shows it is alive.
    void heartbeat();

    // Counts every new run; 0 before the first.
    std::uint64_t generation() const { return generation_; }
    const std::string& run() const { return run_; }
    const std::vector<std::string>& events() const { return events_; }
    // The readings' JSON objects, one a line.
    const std::string& readingLines() const { return readingLines_; }
    std::size_t readings() const { return readings_; }
    bool ended() const { return ended_; }
    const std::string& state() const { return state_; }
    // Counts every change of the state, and of the readings.
    std::uint64_t version() const { return version_; }
    std::uint64_t heartbeats() const { return heartbeats_; }

    // The index in events() of the first event after `lastEventId` of this run; 0 for an id
    // of another run or none.
    std::size_t resumeIndex(std::string_view lastEventId) const;

private:
    void changed();

    std::function<void()> onChange_;
    std::uint64_t generation_ = 0;
    std::string run_;
    std::vector<std::string> events_;
    std::string readingLines_;
    std::size_t readings_ = 0;
    bool ended_ = false;
    std::string state_;
    std::uint64_t version_ = 1;  // the waiting state is a state too
    std::uint64_t heartbeats_ = 0;
};

// One server-sent event: its name, id (none when empty) and one line of data.
std::string eventText(std::string_view name, std::string_view id, std::string_view data);

}  // namespace dmm::prn
