// The readings of the followed (or whole) log handed to the MQTT publisher: each run the view
// tells of becomes a run the publisher holds, its records kept as the view gave them, so that
// a reading sent again after a reconnect is the same message as the first time.
#pragma once

#include <span>

#include "dmmprn/follow/reading_sink.h"
#include "dmmprn/publish/mqtt_publisher.h"

namespace dmm::prn {

class MqttSink final : public ReadingSink {
public:
    explicit MqttSink(MqttPublisher& publisher) : publisher_(publisher) {}

    void runBegan(const RunId& run) override;
    void readings(std::span<const ReadingRecord> batch, const RunState& state) override;
    void runEnded(const RunState& state) override;

private:
    class RecordedRun;

    MqttPublisher& publisher_;
    RecordedRun* current_ = nullptr;  // owned by the publisher, which keeps the latest run
};

}  // namespace dmm::prn
