// The command line of dmmprn:
//   dmmprn [--summary | --plot [--size COLSxROWS]] [--follow] [--csv OUT] [--svg OUT]
//          [--log-tz ZONE] [--force | --append] [--json OUT]
//          [--mqtt URL [--mqtt-ca FILE] [--mqtt-password-file FILE]] FILE
// FILE may be "-" for standard input and OUT "-" for standard output; only one output may
// go there. Without --csv, --svg or --plot the summary is written to standard output; with
// them, only when --summary asks for it. --follow keeps the plot or the summary up to date
// while FILE grows and streams the CSV rows as they come, so it needs a named file and takes
// no --svg. The stream of --follow --csv FILE (or --json FILE) replaces an existing FILE only
// with --force, and goes on at its end with --append. --log-tz names the logger's time zone,
// for the offset of the CSV's times. --serve [ADDR:]PORT follows FILE on a web page until a
// signal ends it, and takes none of the outputs above.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dmmprn/output/chart_style.h"
#include "dmmprn/publish/mqtt_address.h"
#include "dmmprn/serve/listen_address.h"

namespace dmm::prn {

struct Options {
    std::string input;
    std::optional<std::string> csvPath;
    std::optional<std::string> svgPath;
    bool summary = false;
    bool plot = false;
    bool follow = false;
    std::optional<ChartSize> plotSize;   // from --size; otherwise the terminal's
    std::optional<std::string> logZone;  // from --log-tz: a zone name, or "local"
    bool force = false;                  // --force: the stream may replace its file
    bool append = false;                 // --append: the stream goes on at its file's end
    // --serve [ADDR:]PORT: the log followed on a web page; it implies --follow.
    std::optional<ListenAddress> serve;
    // --json OUT, and --mqtt URL with its --mqtt-ca FILE and --mqtt-password-file FILE.
    std::optional<std::string> jsonPath;
    std::optional<MqttAddress> mqtt;
    std::optional<std::string> mqttCaFile;
    std::optional<std::string> mqttPasswordFile;
};

// The sizes --size accepts.
inline constexpr ChartSize smallestSize{smallestChartColumns, smallestChartRows};
inline constexpr ChartSize largestSize{1000, 1000};

struct ShowHelp {};

struct UsageError {
    std::string message;
};

std::variant<Options, ShowHelp, UsageError> parseCommandLine(const std::vector<std::string>& args);

std::string usageText();

inline constexpr std::string_view standardOutput = "-";
inline constexpr std::string_view standardInput = "-";

}  // namespace dmm::prn
