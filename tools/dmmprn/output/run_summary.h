// The summary of a run: start and end, reading count, stop reason, how the file ends, and per
// unit the number of values with their minimum, maximum and mean.
//
// Every text in it comes from the log's checked date and time texts, the fixed reason texts,
// recognised unit names and numbers, so it is safe to print on a terminal as it is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dmmprn/reading/log_parser.h"
#include "dmmprn/reading/unit_series.h"

namespace dmm::prn {

struct UnitStatistics {
    std::string unit;  // display unit
    std::size_t values = 0;
    double minimum = 0.0;
    double maximum = 0.0;
    double mean = 0.0;
    std::size_t overloads = 0;
    std::size_t blanks = 0;
};

UnitStatistics unitStatistics(const UnitSeries& series);

// The mean at the meter's resolution: one digit more than the finest reading of the series,
// whose values are multiplied by `scale` for the text.
std::string meanText(const UnitSeries& series, double mean, double scale = 1.0);

// What the end of the file tells about the run, in a sentence or two; empty for a complete
// log.
std::string endingNote(const ParsedLog& log);

std::string summaryText(const ParsedLog& log, const ShapedRun& run);

}  // namespace dmm::prn
