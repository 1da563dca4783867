// The parse of a byte string that a test expects to be a log; a refusal fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "dmmprn/log_parser.h"

namespace dmm::prn::testing {

inline ParsedLog parsed(const std::string& bytes) {
    auto result = parseLog(bytes);
    if (const auto* notALog = std::get_if<NotALog>(&result)) {
        ADD_FAILURE() << "not a log: " << notALog->reason;
        return {};
    }
    return std::get<ParsedLog>(std::move(result));
}

}  // namespace dmm::prn::testing
