// The command line of meter-sim, read into SimOptions. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dmm::sim {

struct SimOptions {
    std::string linkPath;                 // where the symlink to the line's device is put
    unsigned bitRate = 1200;              // 0: no pacing; else 10 bit times per character
    unsigned replyDelayMs = 0;            // the meter's own time before it answers
    unsigned extraCharacters = 0;         // sent after each 14-character reply
    std::optional<unsigned> silentAfter;  // answers no request after this many replies
    std::optional<unsigned> exitAfter;    // closes the line and ends after this many replies
    std::string unaskedOnOpen;            // sent unasked each time the logger opens the line
    std::string staleAtStart;             // sent once at start, before anyone opened the line
    std::string repliesFile;              // scripted replies, one a line, cycled
    std::string countFile;                // where the count of requests answered is kept
    std::string lineFile;                 // where the state of the line is kept
    bool help = false;
};

std::string usageText();

// Reads the arguments after the program name. Throws std::invalid_argument with a message
// for the user when they cannot be read.
SimOptions parseSimOptions(const std::vector<std::string_view>& arguments);

}  // namespace dmm::sim
