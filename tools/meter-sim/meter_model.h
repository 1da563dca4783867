// What the simulated meter does with the bytes it receives: each line "D" ended by CR is a
// request, answered with the next reply (a scripted one, cycled, or the meter's own reading)
// plus the extra characters asked for, until it falls silent. Other lines are ignored, as a
// meter ignores commands it does not know. Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dmm::sim {

class MeterModel {
public:
    // No scripted replies: the meter's own readings.
    MeterModel(std::vector<std::string> scriptedReplies, unsigned extraCharacters,
               std::optional<unsigned> silentAfter);

    // One byte from the line; the reply to send when it completed a request that is answered.
    std::optional<std::string> receive(char byte);

    unsigned requestsAnswered() const { return answered_; }
    unsigned requestsReceived() const { return received_; }

private:
    std::string nextReply();

    std::vector<std::string> script_;
    unsigned extraCharacters_;
    std::optional<unsigned> silentAfter_;
    std::string line_;
    unsigned answered_ = 0;
    unsigned received_ = 0;
};

}  // namespace dmm::sim
