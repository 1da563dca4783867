/*
 * Gathers bytes into a line until CR, then checks it for a request and builds the reply. The count
 * of answered requests both selects the next reply and decides when the meter falls silent.
 */
#include "meter_model.h"

#include <utility>

#include "reply_text.h"

namespace dmm::sim {
namespace {

constexpr std::size_t longestLine = 64;  // beyond this a line is no request anyway
constexpr char extraCharacter = '#';

}  // namespace

MeterModel::MeterModel(std::vector<std::string> scriptedReplies, unsigned extraCharacters,
                       std::optional<unsigned> silentAfter)
    : script_(std::move(scriptedReplies)),
      extraCharacters_(extraCharacters),
      silentAfter_(silentAfter) {}

std::optional<std::string> MeterModel::receive(char byte) {
    if (byte != '\r') {
        // Excess bytes are dropped, so endless input without a CR cannot grow the line.
        if (line_.size() < longestLine) {
            line_ += byte;
        }
        return std::nullopt;
    }
    const bool isRequest = line_ == "D";
    line_.clear();
    if (!isRequest) {
        return std::nullopt;
    }
    // Counted before the silence check, so unanswered requests still show in requestsReceived().
    ++received_;
    if (silentAfter_ && answered_ >= *silentAfter_) {
        return std::nullopt;
    }
    return nextReply();
}

std::string MeterModel::nextReply() {
    // With three scripted replies, the fifth request has answered_ at 4 and gets index 1.
    std::string reply =
        script_.empty() ? meterReading(answered_) : script_[answered_ % script_.size()];
    reply.append(extraCharacters_, extraCharacter);
    ++answered_;
    return reply;
}

}  // namespace dmm::sim
