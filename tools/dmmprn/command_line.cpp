/*
 * Turns the words of the command line into an Options value, a request for help or a UsageError
 * holding the message. parseCommandLine goes through the words once, from left to right, and the
 * first one it cannot take ends the parse. After the last word it settles the default output and
 * gives the whole to checkOutputs, which applies the rules between options, partly through
 * checkServe, checkStreamFile, checkPublishing and checkFollow. Helpers that take a value share
 * the loop's index and move it.
 */
#include "dmmprn/command_line.h"

#include <cstddef>
#include <string_view>

#include "dmmprn/output/text_forms.h"

namespace dmm::prn {
namespace {

// "--csv OUT" or "--csv=OUT"; moves `index` past what it took.
std::variant<std::string, UsageError> optionValue(const std::vector<std::string>& args,
                                                  std::size_t& index, std::string_view name) {
    // Leaves index on the last word used, because the loop's own ++index steps on from there:
    // --csv OUT at 3 and 4 returns with index 4, --csv=OUT at 3 leaves it at 3.
    const std::string& word = args[index];
    // The text after the = may be empty, as in --csv=, and is returned as it is; refusing it is
    // left to the callers.
    if (word.size() > name.size() && word[name.size()] == '=') {
        return word.substr(name.size() + 1);
    }
    if (index + 1 >= args.size()) {
        return UsageError{std::string(name) + " needs a file name (or - for standard output)"};
    }
    // The next word is taken whatever it looks like, which is how a lone - gets through as a name.
    return args[++index];
}

// The name must be followed by = or by the end of the word, so that --mqtt-ca=F is not taken for
// --mqtt. The size is tested first because indexing a string_view checks no bounds.
bool isOption(std::string_view word, std::string_view name) {
    return word == name || (word.size() > name.size() && word.substr(0, name.size()) == name &&
                            word[name.size()] == '=');
}

// Reads a plain decimal number with both limits included; a sign, a blank or an empty text gives
// nullopt.
std::optional<int> dimension(std::string_view digits, int smallest, int largest) {
    // At most four digits keep the value at 9999 or less, so the sum below cannot overflow.
    // Leading zeros count: 0080 is 80, 00080 is refused.
    if (digits.empty() || digits.size() > 4 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int value = 0;
    for (const char digit : digits) {
        value = value * 10 + (digit - '0');
    }
    if (value < smallest || value > largest) {
        return std::nullopt;
    }
    return value;
}

// Splits at the first x. In 80x24x3 the row part is 24x3, and dimension refuses it for its x.
std::variant<ChartSize, UsageError> chartSize(std::string_view text) {
    const std::size_t cross = text.find('x');
    const auto columns =
        dimension(text.substr(0, cross), smallestSize.columns, largestSize.columns);
    // Without an x, npos + 1 would wrap to 0 and substr would return the whole text, so a bare 80
    // would be read as both columns and rows.
    const auto rows = cross == std::string_view::npos
                          ? std::nullopt
                          : dimension(text.substr(cross + 1), smallestSize.rows, largestSize.rows);
    if (!columns || !rows) {
        return UsageError{"--size needs COLSxROWS, from " + std::to_string(smallestSize.columns) +
                          "x" + std::to_string(smallestSize.rows) + " to " +
                          std::to_string(largestSize.columns) + "x" +
                          std::to_string(largestSize.rows)};
    }
    return ChartSize{*columns, *rows};
}

// --json, --mqtt and its companions; nothing when `word` is none of them.
std::optional<std::optional<UsageError>> publishOption(const std::vector<std::string>& args,
                                                       std::size_t& index, Options& options) {
    // The result has three states: an empty outer optional means the word belongs to another
    // branch, an empty inner one means the option was taken, and a filled inner one is the error.
    const std::string& word = args[index];
    for (const std::string_view name : {"--json", "--mqtt", "--mqtt-ca", "--mqtt-password-file"}) {
        if (!isOption(word, name)) {
            continue;
        }
        std::optional<std::string> text;
        auto value = optionValue(args, index, name);
        if (auto* error = std::get_if<UsageError>(&value)) {
            // The message from optionValue asks for a file name, which does not fit a URL.
            return name == "--mqtt" ? UsageError{"--mqtt needs a URL"} : *error;
        }
        if (std::get<std::string>(value).empty()) {
            return UsageError{std::string(name) + " needs a value that is not empty"};
        }
        if (name == "--mqtt") {
            if (options.mqtt) {
                return UsageError{"--mqtt is given twice"};
            }
            auto address = parseMqttAddress(std::get<std::string>(value));
            if (auto* problem = std::get_if<std::string>(&address)) {
                return UsageError{*problem};
            }
            options.mqtt = std::get<MqttAddress>(std::move(address));
            // The outer optional is filled and the inner one empty. A plain std::nullopt would
            // mean "not recognised", and parseCommandLine would go on to report an unknown option.
            return std::optional<UsageError>();
        }
        // Binds to the member that belongs to the name, so one test for a second use and one
        // assignment do for all three path options.
        std::optional<std::string>& path = name == "--json"      ? options.jsonPath
                                           : name == "--mqtt-ca" ? options.mqttCaFile
                                                                 : options.mqttPasswordFile;
        if (path) {
            return UsageError{std::string(name) + " is given twice"};
        }
        path = std::get<std::string>(std::move(value));
        return std::optional<UsageError>();
    }
    return std::nullopt;
}

std::optional<UsageError> checkPublishing(const Options& options) {
    // Has to stay first: once it has passed, a CA or password file implies that options.mqtt is
    // set, and the two tests below dereference it on that ground.
    if ((options.mqttCaFile || options.mqttPasswordFile) && !options.mqtt) {
        return UsageError{"--mqtt-ca and --mqtt-password-file go with --mqtt"};
    }
    if (options.mqttCaFile && !options.mqtt->tls) {
        return UsageError{"--mqtt-ca goes with an mqtts:// URL"};
    }
    if (options.mqttPasswordFile && !options.mqtt->user) {
        return UsageError{"a password needs a user: mqtt://USER@HOST/PREFIX"};
    }
    // Compares file names only; outputs that share - are dealt with by the count in checkOutputs,
    // which comes earlier.
    if (options.jsonPath &&
        (options.jsonPath == options.csvPath || options.jsonPath == options.svgPath) &&
        options.jsonPath != std::string(standardOutput)) {
        return UsageError{"the JSON lines cannot go to the file of another output"};
    }
    return std::nullopt;
}

std::optional<UsageError> checkFollow(const Options& options) {
    if (!options.follow) {
        return std::nullopt;
    }
    if (options.svgPath) {
        return UsageError{
            "--follow shows the plot or the summary and streams the CSV; --svg is written "
            "without it"};
    }
    if (options.input == standardInput) {
        return UsageError{"--follow needs the name of the log file, not standard input"};
    }
    return std::nullopt;
}

std::optional<UsageError> takeServe(const std::vector<std::string>& args, std::size_t& index,
                                    Options& options) {
    if (options.serve) {
        return UsageError{"--serve is given twice"};
    }
    auto value = optionValue(args, index, "--serve");
    const auto* text = std::get_if<std::string>(&value);
    // A missing value and one that parseListenAddress turns down both leave serve empty, so one
    // message covers the two.
    options.serve = text != nullptr ? parseListenAddress(*text) : std::nullopt;
    if (!options.serve) {
        return UsageError{"--serve needs [ADDR:]PORT, a port from 0 to 65535"};
    }
    // Makes the rules for --follow hold here too, such as the refusal of standard input in
    // checkFollow.
    options.follow = true;
    return std::nullopt;
}

std::optional<UsageError> checkServe(const Options& options) {
    // The summary is set here only if --summary was given, as parseCommandLine adds no default
    // under --serve. --size needs no mention: it requires --plot, which is refused here.
    if (options.serve && (options.csvPath || options.svgPath || options.plot || options.summary ||
                          options.jsonPath || options.mqtt)) {
        return UsageError{
            "--serve shows the log on its page; --csv, --svg, --plot, --summary, --json and "
            "--mqtt go without it"};
    }
    return std::nullopt;
}

std::optional<UsageError> checkStreamFile(const Options& options) {
    if (!options.force && !options.append) {
        return std::nullopt;
    }
    if (options.force && options.append) {
        return UsageError{
            "--force replaces the stream's file, --append goes on at its end: "
            "choose one"};
    }
    const auto namesAFile = [](const std::optional<std::string>& path) {
        return path && *path != standardOutput;
    };
    // One named file is enough: --follow --csv - --json out.json --append passes, while --follow
    // --csv - --append does not.
    if (!options.follow || !(namesAFile(options.csvPath) || namesAFile(options.jsonPath))) {
        return UsageError{std::string(options.force ? "--force" : "--append") +
                          " goes with --follow --csv FILE or --json FILE"};
    }
    return std::nullopt;
}

std::optional<UsageError> checkOutputs(const Options& options) {
    if (auto error = checkServe(options)) {
        return error;
    }
    if (options.plotSize && !options.plot) {
        return UsageError{"--size goes with --plot"};
    }
    // The summary and the plot have no file name and count as one each: --plot --csv - makes 2 and
    // is refused, --csv - alone makes 1.
    int toStandardOutput = (options.summary ? 1 : 0) + (options.plot ? 1 : 0);
    for (const auto& path : {options.csvPath, options.svgPath, options.jsonPath}) {
        if (path && path->empty()) {
            return UsageError{"an output file name is empty"};
        }
        if (path && *path == standardOutput) {
            ++toStandardOutput;
        }
    }
    if (toStandardOutput > 1) {
        return UsageError{
            "only one of the summary, the plot, the CSV, the SVG and the JSON lines can go to "
            "standard output"};
    }
    // The first test is needed because two absent paths compare equal. Two outputs to - were
    // already refused by the count.
    if (options.csvPath && options.csvPath == options.svgPath) {
        return UsageError{"the CSV and the SVG cannot go to one file"};
    }
    if (auto error = checkStreamFile(options)) {
        return error;
    }
    if (auto error = checkPublishing(options)) {
        return error;
    }
    return checkFollow(options);
}

}  // namespace

std::variant<Options, ShowHelp, UsageError> parseCommandLine(const std::vector<std::string>& args) {
    Options options;
    bool inputSeen = false;
    bool optionsEnded = false;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        // A lone - is too short to be an option and becomes the input; so does an empty word,
        // which is refused after the loop.
        const bool optionWord = !optionsEnded && word.size() > 1 && word.front() == '-';
        if (!optionWord) {
            if (inputSeen) {
                return UsageError{"only one log file can be read at a time"};
            }
            options.input = word;
            inputSeen = true;
        } else if (word == "--") {
            // From here on a leading - is part of a file name, as in -- -old.prn.
            optionsEnded = true;
        } else if (word == "--help" || word == "-h") {
            // Later words are not looked at and the rules between options not applied, but an
            // error in an earlier word has already been returned.
            return ShowHelp{};
        } else if (word == "--summary") {
            options.summary = true;
        } else if (word == "--plot") {
            options.plot = true;
        } else if (word == "--follow") {
            options.follow = true;
        } else if (isOption(word, "--serve")) {
            if (auto error = takeServe(args, index, options)) {
                return *error;
            }
        } else if (word == "--force") {
            options.force = true;
        } else if (word == "--append") {
            options.append = true;
        } else if (isOption(word, "--log-tz")) {
            if (options.logZone) {
                return UsageError{"--log-tz is given twice"};
            }
            auto value = optionValue(args, index, "--log-tz");
            // The error is tested first because std::get throws when the variant holds the other
            // type.
            if (std::holds_alternative<UsageError>(value) || std::get<std::string>(value).empty()) {
                return UsageError{"--log-tz needs a time zone (Europe/Berlin, UTC0, local)"};
            }
            options.logZone = std::get<std::string>(std::move(value));
        } else if (auto published = publishOption(args, index, options)) {
            if (*published) {
                return **published;
            }
        } else if (isOption(word, "--size")) {
            if (options.plotSize) {
                return UsageError{"--size is given twice"};
            }
            auto value = optionValue(args, index, "--size");
            if (std::holds_alternative<UsageError>(value)) {
                return UsageError{"--size needs COLSxROWS"};
            }
            auto size = chartSize(std::get<std::string>(value));
            if (auto* error = std::get_if<UsageError>(&size)) {
                return *error;
            }
            options.plotSize = std::get<ChartSize>(size);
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
            // May be empty after --csv=; checkOutputs refuses that.
            path = std::get<std::string>(std::move(value));
        } else {
            // Also reached by --plot=1, since options without a value are compared as whole words.
            return UsageError{"unknown option " + visibleText(word)};
        }
    }
    if (!inputSeen || options.input.empty()) {
        return UsageError{"no log file named"};
    }
    // Must come before checkOutputs, which counts the summary. --serve is in the list because
    // checkServe would otherwise refuse it for the default summary; --follow is not, as it names
    // no output, so --follow FILE shows the summary.
    if (!options.csvPath && !options.svgPath && !options.plot && !options.jsonPath &&
        !options.mqtt && !options.serve) {
        options.summary = true;
    }
    // Checked after the loop so that the order of the words does not matter: --size may stand
    // before --plot.
    if (auto error = checkOutputs(options)) {
        return *error;
    }
    return options;
}

// Adjacent literals are joined into one string, so each line needs its own \n. The text repeats
// rules that the code above applies, such as the default summary and what --serve excludes, and
// has to change with them.
std::string usageText() {
    return "Usage: dmmprn [--summary | --plot [--size COLSxROWS]] [--follow]\n"
           "              [--csv OUT] [--svg OUT] [--log-tz ZONE] [--force | --append]\n"
           "              [--json OUT] [--mqtt URL [--mqtt-ca FILE]\n"
           "              [--mqtt-password-file FILE]] FILE\n"
           "       dmmprn --serve [ADDR:]PORT [--log-tz ZONE] FILE\n"
           "Reads FILE, a DMM.PRN reading log, and writes by option:\n"
           "  --csv OUT   the readings as CSV (reading, reply, mode, value, unit,\n"
           "              estimated_time, status, elapsed_s, run, base_value, base_unit)\n"
           "  --svg OUT   a chart of value against reading number, one panel per unit\n"
           "  --summary   start, end, reading count, stop reason and per-unit minimum,\n"
           "              maximum and mean (the default when no other output is asked for)\n"
           "  --plot      a chart of the readings drawn in the terminal, one panel per unit\n"
           "  --size COLSxROWS  the plot's size; otherwise the terminal's, or 80x24\n"
           "  --follow    keep the plot or the summary up to date while FILE grows, and\n"
           "              write each reading's CSV row as it comes, until the run's\n"
           "              closing line is read or Ctrl-C is pressed\n"
           "  --force     let --follow --csv FILE (or --json FILE) replace an existing FILE\n"
           "  --append    let --follow --csv FILE (or --json FILE) go on at the end of FILE,\n"
           "              which must begin with the stream's header\n"
           "  --log-tz ZONE  the logger's time zone (a zone name, or local for this\n"
           "              machine's), for the UTC offset of estimated_time\n"
           "  --json OUT  each reading as a JSON object on a line of its own\n"
           "  --mqtt mqtt://[USER@]HOST[:PORT]/PREFIX  (or mqtts://)  publish each reading\n"
           "              to PREFIX/reading, the run's state to PREFIX/state\n"
           "  --mqtt-ca FILE  the CA certificate that the mqtts:// broker's is signed by\n"
           "  --mqtt-password-file FILE  the broker password (or DMMPRN_MQTT_PASSWORD)\n"
           "  --serve [ADDR:]PORT  follow FILE on a web page at http://ADDR:PORT/ until\n"
           "              Ctrl-C (ADDR 127.0.0.1 unless given; 0.0.0.0 opens it to the\n"
           "              network); it goes without --csv, --svg, --plot, --summary, --json\n"
           "              and --mqtt\n"
           "FILE may be - for standard input, OUT - for standard output.\n"
           "Exit status: 0 when the log was read; 1 when FILE is not a reading log, cannot\n"
           "be read or holds unreadable bytes, an output cannot be written or the broker\n"
           "refuses the viewer; 2 for a wrong command line; 130 when Ctrl-C ends --follow\n"
           "or --serve.\n";
}

}  // namespace dmm::prn
