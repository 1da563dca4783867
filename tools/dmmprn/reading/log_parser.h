// Reads the bytes of a DMM.PRN log back into its parts.
//
// The logger writes every byte through its log print channel: 14-position zones and an 8-bit
// print position that a CR sets to 0, that bytes of code 32 or more advance (modulo 256) and
// that other control bytes leave alone. A reply may hold any bytes, CR and LF included, so the
// file cannot be split on line ends. The parser replays the writer instead: it keeps the same
// print position, and from it knows exactly how many spaces follow each count and each reply.
// Every part is then fully determined by the bytes before it, and the parser never guesses.
//
// Whatever a crash or an error screen leaves is a prefix of a complete log; the parser takes
// as much of the layout as the file holds and says where and how the file ends. A power cut
// may also leave the file's last blocks as zero bytes (its new length made durable before its
// data): a run of zero bytes at the end that the layout does not explain is left out, and the
// log is read as the prefix before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dmm::prn {

inline constexpr std::size_t replyLength = 14;

// A date text (mm-dd-yyyy) and a time text (hh:mm:ss) exactly as the log holds them.
struct Stamp {
    std::string date;
    std::string time;

    bool operator==(const Stamp&) const = default;
};

struct Reading {
    std::uint32_t number = 0;  // the count the logger wrote: 1, 2, 3, ...
    std::string reply;         // the meter's 14 bytes, as received
    std::size_t offset = 0;    // file offset of the record's first byte

    bool operator==(const Reading&) const = default;
};

// A last record that the end of the file cut off before its reply was complete.
struct CutRecord {
    std::uint32_t number = 0;
    std::string replyPart;  // the 0 to 13 reply bytes the file still holds
    std::size_t offset = 0;

    bool operator==(const CutRecord&) const = default;
};

enum class StopReason { none, userAborted, maximumReached };

enum class Ending {
    complete,    // the closing line is whole and nothing follows it
    openEnded,   // the file ends between two parts (no stop mark, reason or closing line yet)
    cutShort,    // the file ends inside a part
    unreadable,  // from `stopOffset` on the bytes do not fit the layout
};

// The section of the log in which the file ends (cut short) or stops fitting (unreadable).
enum class LogSection { record, stopMark, reason, closingLine, trailer };

struct ParsedLog {
    Stamp start;
    std::vector<Reading> readings;  // whole replies only
    std::optional<CutRecord> cutRecord;
    bool stopMark = false;
    StopReason reason = StopReason::none;
    std::optional<Stamp> end;  // from the closing line
    Ending ending = Ending::openEnded;
    std::size_t stopOffset = 0;  // where the readable layout ends: the file size unless unreadable
    LogSection stoppedIn = LogSection::record;  // meaningful when cut short or unreadable
    std::size_t zeroTail = 0;  // zero bytes at the end of the file, after `stopOffset`

    bool operator==(const ParsedLog&) const = default;
};

struct NotALog {
    std::string reason;  // a sentence for the user, without the file name

    bool operator==(const NotALog&) const = default;
};

std::variant<ParsedLog, NotALog> parseLog(std::string_view bytes);

// Where reading can go on when more bytes come: after the last record whose spaces are whole.
struct ResumePoint {
    std::size_t offset = 0;  // 0: nowhere, read from the start
    unsigned char position = 0;
    std::uint32_t nextNumber = 1;
};

// As parseLog, and says in `resume` where a longer file can be read on from.
std::variant<ParsedLog, NotALog> parseLog(std::string_view bytes, ResumePoint& resume);

// A log that grows at its end, as the logger writes it: each update reads only the bytes
// after the last whole record, so a block costs in proportion to its own size. Its result is
// the one parseLog gives for the same bytes.
class GrowingLog {
public:
    // `bytes` holds the bytes of the last update and more after them.
    const std::variant<ParsedLog, NotALog>& update(std::string_view bytes);
    const std::variant<ParsedLog, NotALog>& parsed() const { return parsed_; }
    // The readings whose records are whole, spaces and all: none of them can change.
    std::size_t settledReadings() const;
    // The bytes of those records and all before them.
    std::size_t settledBytes() const { return resume_.offset; }

private:
    std::variant<ParsedLog, NotALog> parsed_ = NotALog{"nothing read yet"};
    ResumePoint resume_;
};

// The reason texts, as the logger writes them.
inline constexpr std::string_view userAbortedText = "USER ABORTED OPERATION";
inline constexpr std::string_view maximumReachedText = "MAXIMUM LOOP VALUE REACHED";

}  // namespace dmm::prn
