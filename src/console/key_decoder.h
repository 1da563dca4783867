// The key decoder: turns the bytes a terminal sends into the console's keys.
//
// A key is one character (an ordinary key or a control code) or two for an extended key:
// code 0 and the key's PC scan code. The decoder is fed bytes with the time they arrived
// and never reads anything itself. Escape sequences are matched against a table of the
// common terminal forms; a match is complete, partial (more bytes may follow) or none. A
// partial match that sees no more bytes for `escapePause` is resolved: a lone Esc becomes
// the Esc key, the start of an unknown sequence is dropped. Unknown sequences are swallowed
// whole and never turn into stray keys. UTF-8 characters of the PC character set become
// their 8-bit codes. Decoded keys wait in order in a bounded type-ahead queue.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "wait/waiter.h"

namespace dmm {

namespace key {
inline constexpr char enter = 13;
inline constexpr char backspace = 8;
inline constexpr char escape = 27;
inline constexpr char breakCode = 3;

// Extended keys: code 0 and the scan code.
constexpr std::string_view extended(const char (&twoBytes)[3]) {
    return {twoBytes, 2};
}
inline constexpr std::string_view up = extended("\0H");
inline constexpr std::string_view down = extended("\0P");
inline constexpr std::string_view left = extended("\0K");
inline constexpr std::string_view right = extended("\0M");
inline constexpr std::string_view home = extended("\0G");
inline constexpr std::string_view end = extended("\0O");
inline constexpr std::string_view pageUp = extended("\0I");
inline constexpr std::string_view pageDown = extended("\0Q");
inline constexpr std::string_view insert = extended("\0R");
inline constexpr std::string_view del = extended("\0S");
inline constexpr std::string_view ctrlBreak = extended("\0\0");
}  // namespace key

class KeyDecoder {
public:
    static constexpr Duration escapePause = std::chrono::milliseconds(50);
    // Keys beyond this many waiting are dropped, as a full keyboard buffer drops them.
    static constexpr std::size_t queueLimit = 4096;

    // Decodes `bytes`, arrived at `now`; a sequence left incomplete waits for more.
    void feed(std::string_view bytes, Duration now);
    // Resolves an incomplete sequence whose pause has run out by `now`.
    void resolveIfDue(Duration now);
    // Resolves an incomplete sequence at once (its pause has passed, or no more input comes).
    void resolvePending();

    bool hasPending() const { return !pending_.empty(); }
    // When the incomplete sequence will be resolved.
    Duration pendingDeadline() const { return pendingSince_ + escapePause; }

    bool hasKey() const { return !keys_.empty(); }
    // The oldest waiting key, or "" when none waits.
    std::string takeKey();
    void discardKeys() { keys_.clear(); }
    // Keys dropped because the queue was full, since the last call.
    int takeDropped();

private:
    enum class Match { complete, partial, none };
    // Decodes as much of pending_ as forms whole keys.
    void decode();
    Match decodeEscape();
    Match decodeUtf8();
    void deliver(std::string_view key);
    void consume(std::size_t count) { pending_.erase(0, count); }

    std::string pending_;
    Duration pendingSince_{0};
    std::deque<std::string> keys_;
    bool afterCarriageReturn_ = false;
    int dropped_ = 0;
};

}  // namespace dmm
