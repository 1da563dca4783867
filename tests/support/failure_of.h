// The failure an action raises, for checks on failing operations.
#pragma once

#include <optional>

#include "fault/failure.h"

namespace dmm::testing {

// Runs `action`; the failure it raised, or nothing.
template <typename Action>
std::optional<Failure> failureOf(Action&& action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

// Runs `action`; the kind of the failure it raised, or nothing.
template <typename Action>
std::optional<FailureKind> failureKindOf(Action&& action) {
    if (const auto failure = failureOf(action)) {
        return failure->kind();
    }
    return std::nullopt;
}

}  // namespace dmm::testing
