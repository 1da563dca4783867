// --json: every reading as its JSON object on a line of its own (JSON Lines), as the broker
// gets it, for jq, log shippers and scripts.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "dmmprn/follow/reading_sink.h"

namespace dmm::prn {

class JsonLinesSink final : public ReadingSink {
public:
    using Write = std::function<void(std::string_view lines)>;
    explicit JsonLinesSink(Write write) : write_(std::move(write)) {}

    void runBegan(const RunId& /*run*/) override {}
    void readings(std::span<const ReadingRecord> batch, const RunState& state) override;
    void runEnded(const RunState& /*state*/) override {}

private:
    Write write_;
};

// The lines of `batch`, each ending in a line feed.
std::string jsonLines(std::span<const ReadingRecord> batch);

}  // namespace dmm::prn
