// The failure an action raises, for checks on failing operations.
#pragma once

#include <gtest/gtest.h>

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

// Runs `action`, which must raise; the failure it raised (a test failure when it raised none).
template <typename Action>
Failure failureRaisedBy(Action&& action) {
    if (auto failure = failureOf(action)) {
        return *failure;
    }
    ADD_FAILURE() << "no failure raised";
    return Failure(FailureKind::illegalFunctionCall, "none");
}

}  // namespace dmm::testing
