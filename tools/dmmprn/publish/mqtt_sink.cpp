/*
 * Turns the calls of a log view into runs that the MQTT publisher can read back as JSON texts. A
 * run is handed over when it begins; later batches and the ending reach it through a raw pointer,
 * so runBegan must come before the other two calls. The publisher is told of a change only once
 * the run holds the new data.
 */
#include "dmmprn/publish/mqtt_sink.h"

#include <memory>
#include <vector>

#include "dmmprn/output/json_record.h"

namespace dmm::prn {

class MqttSink::RecordedRun final : public PublishedRun {
public:
    explicit RecordedRun(const RunId& run) { state_.run = run; }

    const std::string& identity() const override { return state_.run.text; }
    std::size_t readings() const override { return records_.size(); }
    bool ended() const override { return state_.ended(); }
    std::string readingText(std::size_t number) const override {
        return jsonRecord(records_.at(number - 1));
    }
    // Gives the state as it stood after `count` readings: with 5 records held, a count of 3 gives
    // a run still going whose last reading is 3, even if the run has ended by now.
    std::string stateText(std::size_t count) const override {
        RunState state = state_;
        if (count < records_.size()) {
            state.ending = RunEnding::going;
            state.endTime.reset();
            state.reason = StopReason::none;
        }
        state.readings = count;
        state.last = count > 0 ? std::optional(records_.at(count - 1)) : std::nullopt;
        return jsonRunState(state);
    }

    void add(std::span<const ReadingRecord> batch, const RunState& state) {
        records_.insert(records_.end(), batch.begin(), batch.end());
        state_ = state;
    }
    void end(const RunState& state) { state_ = state; }

private:
    RunState state_;
    std::vector<ReadingRecord> records_;
};

void MqttSink::runBegan(const RunId& run) {
    auto recorded = std::make_unique<RecordedRun>(run);
    // Taken before the move, which leaves `recorded` null.
    current_ = recorded.get();
    publisher_.addRun(std::move(recorded));
}

void MqttSink::readings(std::span<const ReadingRecord> batch, const RunState& state) {
    current_->add(batch, state);
    publisher_.runGrew();
}

void MqttSink::runEnded(const RunState& state) {
    current_->end(state);
    publisher_.runGrew();
}

}  // namespace dmm::prn
