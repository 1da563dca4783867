/*
 * Turns the command line into a SimOptions in one pass from left to right, each option but help
 * taking the word after it as its value. Numbers go through numberOf() and texts through
 * unescapeText(); both report bad input as std::invalid_argument, as the parser itself does, so a
 * caller has one type to catch. An option given twice keeps its last value.
 */
#include "sim_options.h"

#include <charconv>
#include <stdexcept>

#include "reply_text.h"

namespace dmm::sim {
namespace {

// The whole text must be digits that fit an unsigned: "1200" gives 1200, while "12x" stops before
// the end and is refused, as are "", "-1" and "+5", since std::from_chars takes no sign here.
unsigned numberOf(std::string_view option, std::string_view text) {
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end) {
        throw std::invalid_argument(std::string(option) + " needs a whole number, not '" +
                                    std::string(text) + "'");
    }
    return value;
}

}  // namespace

std::string usageText() {
    return "usage: meter-sim --link PATH [options]\n"
           "  --link PATH        put a symlink to the simulated meter's line at PATH\n"
           "  --baud N           pace both directions at N bit/s, 10 bits a character\n"
           "                     (default 1200; 0: no pacing)\n"
           "  --delay-ms N       the meter's own delay before each reply (default 0)\n"
           "  --extra N          send N extra characters after each 14-character reply\n"
           "  --silent-after N   answer no request after the first N\n"
           "  --exit-after N     close the line and end after N replies\n"
           "  --unasked TEXT     send TEXT unasked each time the line is opened\n"
           "  --stale TEXT       send TEXT once at start, before anyone opened the line\n"
           "  --replies FILE     scripted replies, one a line, cycled; escapes \\r \\n \\t\n"
           "                     \\\\ \\0 \\xHH\n"
           "  --count-file FILE  keep the count of requests answered in FILE\n"
           "  --line-file FILE   keep the state of the line in FILE: how many other processes\n"
           "                     have it open, and \"quiet\" when no request is being taken,\n"
           "                     answered or sent, else \"busy\"\n"
           "TEXT takes the same escapes as the replies file. The count is printed on exit.\n";
}

SimOptions parseSimOptions(const std::vector<std::string_view>& arguments) {
    SimOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view option = arguments[i];
        if (option == "--help" || option == "-h") {
            // Parsing goes on after help, so a bad option later in the line still throws.
            options.help = true;
            continue;
        }
        // Checked before the name is looked at, so a last word may be either a known option
        // without its value or an unknown one; the message covers both.
        if (i + 1 >= arguments.size()) {
            throw std::invalid_argument("unknown option or missing value: " + std::string(option));
        }
        // Taken whatever it looks like: in "--stale -h" the text is "-h" and help is not asked
        // for.
        const std::string_view value = arguments[++i];
        if (option == "--link") {
            options.linkPath = value;
        } else if (option == "--baud") {
            options.bitRate = numberOf(option, value);
        } else if (option == "--delay-ms") {
            options.replyDelayMs = numberOf(option, value);
        } else if (option == "--extra") {
            options.extraCharacters = numberOf(option, value);
        } else if (option == "--silent-after") {
            options.silentAfter = numberOf(option, value);
        } else if (option == "--exit-after") {
            // Zero differs from not given: the simulator tests for presence first, so 0 ends the
            // run on the loop's first pass.
            options.exitAfter = numberOf(option, value);
        } else if (option == "--unasked") {
            options.unaskedOnOpen = unescapeText(value);
        } else if (option == "--stale") {
            options.staleAtStart = unescapeText(value);
        } else if (option == "--replies") {
            options.repliesFile = value;
        } else if (option == "--count-file") {
            options.countFile = value;
        } else if (option == "--line-file") {
            options.lineFile = value;
        } else {
            throw std::invalid_argument("unknown option: " + std::string(option));
        }
    }
    // Help needs no link; otherwise an empty path counts as none given.
    if (!options.help && options.linkPath.empty()) {
        throw std::invalid_argument("--link PATH is needed");
    }
    return options;
}

}  // namespace dmm::sim
