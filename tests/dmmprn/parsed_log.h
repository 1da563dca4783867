// The parse of a byte string that a test expects to be a log; a refusal fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "dmmprn/reading/log_parser.h"

namespace dmm::testing {

inline prn::ParsedLog parsed(const std::string& bytes) {
    auto result = prn::parseLog(bytes);
    if (const auto* notALog = std::get_if<prn::NotALog>(&result)) {
        ADD_FAILURE() << "not a log: " << notALog->reason;
        return {};
    }
    return std::get<prn::ParsedLog>(std::move(result));
}

}  // namespace dmm::testing
