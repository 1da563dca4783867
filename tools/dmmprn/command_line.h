// The command line of dmmprn:
//   dmmprn [--summary] [--csv OUT] [--svg OUT] FILE
// FILE may be "-" for standard input and OUT "-" for standard output; only one output may
// go there. Without --csv or --svg
// the summary is written to standard output; with them, only when --summary asks for it.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dmm::prn {

struct Options {
    std::string input;
    std::optional<std::string> csvPath;
    std::optional<std::string> svgPath;
    bool summary = false;
};

struct ShowHelp {};

struct UsageError {
    std::string message;
};

std::variant<Options, ShowHelp, UsageError> parseCommandLine(const std::vector<std::string>& args);

std::string usageText();

inline constexpr std::string_view standardOutput = "-";

}  // namespace dmm::prn
