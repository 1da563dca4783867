// The one helper that retries a system call interrupted by a signal; no other code retries.
#pragma once

#include <cerrno>

namespace dmm {

template <typename Call>
auto retryOnInterrupt(Call call) {
    auto result = call();
    while (result == -1 && errno == EINTR) {
        result = call();
    }
    return result;
}

}  // namespace dmm
