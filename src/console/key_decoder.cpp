/*
 * Collects raw input bytes in a pending buffer and turns them into keys in a bounded queue. Each
 * feed appends its bytes and decodes from the front: the first byte selects the escape, UTF-8 or
 * single-byte path, which either removes at least one byte, so that the loop advances, or reports
 * a partial match and stops it. Partial bytes stay pending until a later feed settles them or the
 * caller has them resolved. Nothing here runs on its own, so the caller has to come back with the
 * time once the pause is over.
 */
#include "console/key_decoder.h"

#include <array>
#include <utility>

#include "console/glyphs.h"

namespace dmm {
namespace {

struct KeySequence {
    std::string_view bytes;
    std::string_view key;
};

// The helper fixes the length at two; a view built from a plain char pointer would stop at the
// leading zero and be empty.
constexpr std::string_view f1 = key::extended("\0;");
constexpr std::string_view f2 = key::extended("\0<");
constexpr std::string_view f3 = key::extended("\0=");
constexpr std::string_view f4 = key::extended("\0>");
constexpr std::string_view f5 = key::extended("\0?");
constexpr std::string_view f6 = key::extended("\0@");
constexpr std::string_view f7 = key::extended("\0A");
constexpr std::string_view f8 = key::extended("\0B");
constexpr std::string_view f9 = key::extended("\0C");
constexpr std::string_view f10 = key::extended("\0D");
constexpr std::string_view f11 = key::extended("\0\x85");
constexpr std::string_view f12 = key::extended("\0\x86");
constexpr std::string_view ctrlAt = key::extended("\0\x03");

// The forms of xterm and its kin (CSI and SS3), tmux and screen (~ forms), rxvt and the
// Linux console; the keypad's Enter in application mode is Enter. No entry is the start of another.
constexpr std::array<KeySequence, 42> sequences{{
    {"\x1b[A", key::up},      {"\x1bOA", key::up},
    {"\x1b[B", key::down},    {"\x1bOB", key::down},
    {"\x1b[C", key::right},   {"\x1bOC", key::right},
    {"\x1b[D", key::left},    {"\x1bOD", key::left},
    {"\x1b[H", key::home},    {"\x1bOH", key::home},
    {"\x1b[1~", key::home},   {"\x1b[7~", key::home},
    {"\x1b[F", key::end},     {"\x1bOF", key::end},
    {"\x1b[4~", key::end},    {"\x1b[8~", key::end},
    {"\x1b[2~", key::insert}, {"\x1b[3~", key::del},
    {"\x1b[5~", key::pageUp}, {"\x1b[6~", key::pageDown},
    {"\x1bOP", f1},           {"\x1b[11~", f1},
    {"\x1b[[A", f1},          {"\x1bOQ", f2},
    {"\x1b[12~", f2},         {"\x1b[[B", f2},
    {"\x1bOR", f3},           {"\x1b[13~", f3},
    {"\x1b[[C", f3},          {"\x1bOS", f4},
    {"\x1b[14~", f4},         {"\x1b[[D", f4},
    {"\x1b[15~", f5},         {"\x1b[[E", f5},
    {"\x1b[17~", f6},         {"\x1b[18~", f7},
    {"\x1b[19~", f8},         {"\x1b[20~", f9},
    {"\x1b[21~", f10},        {"\x1b[23~", f11},
    {"\x1b[24~", f12},        {"\x1bOM", std::string_view("\r")},
}};

constexpr char escapeByte = '\x1b';
constexpr char deleteByte = '\x7f';
constexpr char lineFeed = '\n';

// This range and the next two cover 0x20-0x7E without overlap, so a control byte, 0x7F or a byte
// from 0x80 breaks a control sequence.
bool isCsiParameter(unsigned char byte) {
    return byte >= 0x30 && byte <= 0x3F;
}
bool isCsiIntermediate(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x2F;
}
bool isCsiFinal(unsigned char byte) {
    return byte >= 0x40 && byte <= 0x7E;
}
bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Returns 0 for a byte that cannot start a multi-byte character: one below 0xC2, which includes
// the continuation bytes, or one above 0xF4.
std::size_t utf8Length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

char32_t utf8CodePoint(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t value = lead & (0x7F >> bytes.size());
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        value = (value << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
    }
    return value;
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes, Duration now) {
    pending_ += bytes;
    decode();
    // New bytes restart the pause for whatever is still pending; an empty feed must not postpone
    // the deadline.
    if (!bytes.empty()) {
        pendingSince_ = now;
    }
}

void KeyDecoder::resolveIfDue(Duration now) {
    if (hasPending() && now >= pendingDeadline()) {
        resolvePending();
    }
}

void KeyDecoder::resolvePending() {
    // An unfinished UTF-8 character can also be one byte long, so the size alone does not prove a
    // lone Esc.
    if (pending_.size() == 1 && pending_[0] == escapeByte) {
        deliver(std::string_view(&key::escape, 1));
    }
    // Anything longer is the start of a sequence or character that never completed.
    pending_.clear();
}

std::string KeyDecoder::takeKey() {
    if (keys_.empty()) {
        return {};
    }
    std::string next = std::move(keys_.front());
    keys_.pop_front();
    return next;
}

int KeyDecoder::takeDropped() {
    return std::exchange(dropped_, 0);
}

void KeyDecoder::decode() {
    while (!pending_.empty()) {
        const char byte = pending_[0];
        // The flag outlives the call, so a carriage return ending one feed and a line feed opening
        // the next still give one Enter.
        const bool carriageReturnBefore = std::exchange(afterCarriageReturn_, byte == key::enter);
        Match match = Match::complete;
        if (byte == escapeByte) {
            match = decodeEscape();
        } else if (static_cast<unsigned char>(byte) >= 0x80) {
            match = decodeUtf8();
        } else {
            if (byte == deleteByte || byte == key::backspace) {
                deliver(std::string_view(&key::backspace, 1));
            } else if (byte == lineFeed) {
                // A line feed ends a line of piped input; after a carriage return it is the
                // second half of one line end.
                if (!carriageReturnBefore) {
                    deliver(std::string_view(&key::enter, 1));
                }
            } else if (byte == '\0') {
                deliver(ctrlAt);
            } else {
                deliver(std::string_view(&byte, 1));
            }
            consume(1);
        }
        if (match == Match::partial) {
            return;
        }
    }
}

KeyDecoder::Match KeyDecoder::decodeEscape() {
    bool longerKnown = false;
    for (const KeySequence& sequence : sequences) {
        if (pending_.starts_with(sequence.bytes)) {
            deliver(sequence.key);
            consume(sequence.bytes.size());
            return Match::complete;
        }
        // Notes that more bytes could complete an entry: ESC [ 1 matches nothing yet but starts
        // ESC [ 1 ~.
        longerKnown = longerKnown || sequence.bytes.starts_with(pending_);
    }
    if (longerKnown || pending_.size() == 1) {
        return Match::partial;
    }
    const auto second = static_cast<unsigned char>(pending_[1]);
    if (second == '[') {
        // A control sequence: parameters, intermediates, one final byte; the Linux console's
        // function keys add one more '[' and a letter.
        std::size_t at = 2;
        if (pending_.size() > at && pending_[at] == '[') {
            if (pending_.size() < 4) {
                return Match::partial;
            }
            consume(4);
            return Match::complete;
        }
        // ESC [ 1 ; 5 C is not in the table: the scan passes 1;5, finds the final C, and all six
        // bytes go without a key.
        while (at < pending_.size() && isCsiParameter(static_cast<unsigned char>(pending_[at]))) {
            ++at;
        }
        while (at < pending_.size() &&
               isCsiIntermediate(static_cast<unsigned char>(pending_[at]))) {
            ++at;
        }
        if (at == pending_.size()) {
            return Match::partial;
        }
        // A malformed sequence ends before the byte that broke it.
        consume(isCsiFinal(static_cast<unsigned char>(pending_[at])) ? at + 1 : at);
        return Match::complete;
    }
    if (second == 'O') {
        if (pending_.size() < 3) {
            return Match::partial;
        }
        consume(3);
        return Match::complete;
    }
    if (second >= 0x20 && second <= 0x7E) {
        // Alt and a key: not a key of the console.
        consume(2);
        return Match::complete;
    }
    // Before a control byte, 0x7F or a byte from 0x80, Esc is a key of its own. Only it is
    // consumed, so ESC ESC [ A gives Esc and then Up.
    deliver(std::string_view(&key::escape, 1));
    consume(1);
    return Match::complete;
}

KeyDecoder::Match KeyDecoder::decodeUtf8() {
    const auto lead = static_cast<unsigned char>(pending_[0]);
    const std::size_t length = utf8Length(lead);
    std::size_t at = 1;
    while (length != 0 && at < length && at < pending_.size() &&
           isContinuation(static_cast<unsigned char>(pending_[at]))) {
        ++at;
    }
    if (length != 0 && at == length) {
        // A character without a code in 128-255 yields no key, but its bytes are still consumed.
        if (const auto code = highCodeForCodePoint(utf8CodePoint(pending_.substr(0, length)))) {
            const char character = static_cast<char>(*code);
            deliver(std::string_view(&character, 1));
        }
        consume(length);
        return Match::complete;
    }
    // Every byte so far fits, so wait for the rest. With E9 and then 'a' the scan stops at 1 of 2
    // bytes instead: E9 is delivered alone and 'a' is left for the next pass.
    if (length != 0 && at == pending_.size()) {
        return Match::partial;
    }
    // Not UTF-8: an 8-bit character of its own.
    deliver(pending_.substr(0, 1));
    consume(1);
    return Match::complete;
}

void KeyDecoder::deliver(std::string_view key) {
    // A full queue keeps the older keys and counts the new one as dropped.
    if (keys_.size() >= queueLimit) {
        ++dropped_;
        return;
    }
    // Stores a copy, because callers pass views of locals and temporaries that do not outlive the
    // call for long.
    keys_.emplace_back(key);
}

}  // namespace dmm
