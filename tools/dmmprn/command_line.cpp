#include "dmmprn/command_line.h"

#include <cstddef>
#include <string_view>

namespace dmm::prn {
namespace {

// "--csv OUT" or "--csv=OUT"; moves `index` past what it took.
std::variant<std::string, UsageError> optionValue(const std::vector<std::string>& args,
                                                  std::size_t& index, std::string_view name) {
    const std::string& word = args[index];
    if (word.size() > name.size() && word[name.size()] == '=') {
        return word.substr(name.size() + 1);
    }
    if (index + 1 >= args.size()) {
        return UsageError{std::string(name) + " needs a file name (or - for standard output)"};
    }
    return args[++index];
}

bool isOption(std::string_view word, std::string_view name) {
    return word == name || (word.size() > name.size() && word.substr(0, name.size()) == name &&
                            word[name.size()] == '=');
}

std::optional<UsageError> checkOutputs(const Options& options) {
    int toStandardOutput = options.summary ? 1 : 0;
    for (const auto& path : {options.csvPath, options.svgPath}) {
        if (path && path->empty()) {
            return UsageError{"an output file name is empty"};
        }
        if (path && *path == standardOutput) {
            ++toStandardOutput;
        }
    }
    if (toStandardOutput > 1) {
        return UsageError{"only one of the summary, the CSV and the SVG can go to standard output"};
    }
    if (options.csvPath && options.csvPath == options.svgPath) {
        return UsageError{"the CSV and the SVG cannot go to one file"};
    }
    return std::nullopt;
}

}  // namespace

std::variant<Options, ShowHelp, UsageError> parseCommandLine(const std::vector<std::string>& args) {
    Options options;
    bool inputSeen = false;
    bool optionsEnded = false;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        const bool optionWord = !optionsEnded && word.size() > 1 && word.front() == '-';
        if (!optionWord) {
            if (inputSeen) {
                return UsageError{"only one log file can be read at a time"};
            }
            options.input = word;
            inputSeen = true;
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word == "--help" || word == "-h") {
            return ShowHelp{};
        } else if (word == "--summary") {
            options.summary = true;
        } else if (isOption(word, "--csv") || isOption(word, "--svg")) {
            const bool csv = isOption(word, "--csv");
            std::optional<std::string>& path = csv ? options.csvPath : options.svgPath;
            if (path) {
                return UsageError{std::string(csv ? "--csv" : "--svg") + " is given twice"};
            }
            auto value = optionValue(args, index, csv ? "--csv" : "--svg");
            if (auto* error = std::get_if<UsageError>(&value)) {
                return *error;
            }
            path = std::get<std::string>(std::move(value));
        } else {
            return UsageError{"unknown option " + word};
        }
    }
    if (!inputSeen || options.input.empty()) {
        return UsageError{"no log file named"};
    }
    if (!options.csvPath && !options.svgPath) {
        options.summary = true;
    }
    if (auto error = checkOutputs(options)) {
        return *error;
    }
    return options;
}

std::string usageText() {
    return "Usage: dmmprn [--summary] [--csv OUT] [--svg OUT] FILE\n"
           "Reads FILE, a DMM.PRN reading log, and writes by option:\n"
           "  --csv OUT   the readings as CSV (reading, reply, mode, value, unit,\n"
           "              estimated_time)\n"
           "  --svg OUT   a chart of value against reading number, one panel per unit\n"
           "  --summary   start, end, reading count, stop reason and per-unit minimum,\n"
           "              maximum and mean (the default when no other output is asked for)\n"
           "FILE may be - for standard input, OUT - for standard output.\n"
           "Exit status: 0 when the log was read; 1 when FILE is not a reading log, cannot\n"
           "be read or holds unreadable bytes, or an output cannot be written; 2 for a\n"
           "wrong command line.\n";
}

}  // namespace dmm::prn
