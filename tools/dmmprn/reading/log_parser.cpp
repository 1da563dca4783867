// The replay of the log writer's print rules over the bytes of a log.
#include "dmmprn/reading/log_parser.h"

#include <string>

namespace dmm::prn {
namespace {

constexpr int zoneWidth = 14;
constexpr unsigned char carriageReturn = 13;
constexpr unsigned char firstPrinting = 32;
constexpr std::uint32_t lastReadingNumber = 8000;

// Patterns of the clock's texts: 'd' stands for a decimal digit, anything else for itself.
constexpr std::string_view datePattern = "dd-dd-dddd";
constexpr std::string_view timePattern = "dd:dd:dd";

// With ranOut everything up to the end fits, so a longer file may still match; with differs a byte
// is there that cannot stand in that place. After the opening line the first becomes cut short,
// the second unreadable.
enum class Match { whole, ranOut, differs };

// Walks the bytes as the log channel wrote them, keeping its 8-bit print position.
class Replay {
public:
    // The bytes are viewed, not copied, and must outlive the replay. A start in the middle needs
    // the print position as well: it depends on the reply bytes already passed and does not follow
    // from the offset.
    explicit Replay(std::string_view bytes, ResumePoint from = {})
        : bytes_(bytes), offset_(from.offset), position_(from.position) {}

    ResumePoint here(std::uint32_t nextNumber) const { return {offset_, position_, nextNumber}; }

    std::size_t offset() const { return offset_; }
    bool atEnd() const { return offset_ == bytes_.size(); }
    char peek() const { return bytes_[offset_]; }

    // Takes `expected` byte for byte; stops at the first byte that differs.
    Match take(std::string_view expected) {
        for (const char byte : expected) {
            if (atEnd()) {
                return Match::ranOut;
            }
            if (peek() != byte) {
                return Match::differs;
            }
            advance();
        }
        return Match::whole;
    }

    // The spaces a comma writes: from the print position to the start of the next zone.
    Match takeZoneSpaces() {
        // From 1 to 14, never 0: position 24 gives 14 - 10 = 4 spaces, while position 28, already
        // on a zone start, gives a whole zone of 14. The wrap at 256 shifts the zones, as 256 is
        // no multiple of 14: 14 spaces from position 252 end at position 10.
        const auto count = static_cast<std::size_t>(zoneWidth - position_ % zoneWidth);
        return take(std::string(count, ' '));
    }

    // Takes a text of the pattern's shape into `text`.
    Match takeShaped(std::string_view pattern, std::string& text) {
        text.clear();
        for (const char wanted : pattern) {
            if (atEnd()) {
                return Match::ranOut;
            }
            const char byte = peek();
            const bool fits = wanted == 'd' ? (byte >= '0' && byte <= '9') : byte == wanted;
            if (!fits) {
                return Match::differs;
            }
            text.push_back(byte);
            advance();
        }
        return Match::whole;
    }

    // Takes up to `count` bytes, whatever they are.
    std::string takeAny(std::size_t count) {
        std::string taken;
        while (taken.size() < count && !atEnd()) {
            taken.push_back(peek());
            advance();
        }
        return taken;
    }

private:
    // The one place that moves the offset, so the print position follows each byte taken, reply
    // bytes included: a CR inside a reply sets it to 0 and changes how many spaces must come
    // after.
    void advance() {
        const auto code = static_cast<unsigned char>(bytes_[offset_]);
        if (code == carriageReturn) {
            position_ = 0;
        } else if (code >= firstPrinting) {
            ++position_;  // wraps from 255 to 0, as the logger's does
        }
        ++offset_;
    }

    std::string_view bytes_;
    std::size_t offset_ = 0;
    unsigned char position_ = 0;
};

// Several steps in a row; the first that is not whole decides.
template <typename... Steps>
Match inOrder(Steps... steps) {
    Match result = Match::whole;
    // The fold over && stops at the first step that is not whole, so later steps take nothing and
    // the offset stays at the byte where matching stopped.
    static_cast<void>((((result = steps()) == Match::whole) && ...));
    return result;
}

std::string countItem(std::uint32_t number) {
    return " " + std::to_string(number) + " ";
}

// Date text, zone, time text: the stamp of the opening and the closing line.
Match takeStamp(Replay& replay, Stamp& stamp) {
    return inOrder([&] { return replay.takeShaped(datePattern, stamp.date); },
                   [&] { return replay.takeZoneSpaces(); },
                   [&] { return replay.takeShaped(timePattern, stamp.time); });
}

// From position 0 this takes 14 spaces, 10 bytes of date, 4 spaces, 8 bytes of time, 6 spaces, the
// CR and 14 spaces: 57 bytes, with the print position at 14 for record 1.
Match takeOpeningLine(Replay& replay, Stamp& start) {
    return inOrder([&] { return replay.takeZoneSpaces(); },
                   [&] { return takeStamp(replay, start); },
                   [&] { return replay.takeZoneSpaces(); }, [&] { return replay.take("\r"); },
                   [&] { return replay.takeZoneSpaces(); });
}

// Reads what follows the opening line in fixed order: records, stop mark, reason, closing line. It
// writes into the caller's log and resume point as it goes, so whatever was read before it stops
// is kept. It sets only what it meets and therefore expects the log's later fields at their
// defaults.
class TailParser {
public:
    TailParser(Replay& replay, ParsedLog& log, ResumePoint& resume)
        : replay_(replay), log_(log), resume_(resume) {}

    void parse() {
        if (!parseRecords() || !parseStopMark() || !parseReason()) {
            return;
        }
        parseClosingLine();
    }

private:
    // Each step returns false when the log ends there.
    bool settle(Match match, std::size_t partStart) {
        if (match == Match::whole) {
            return true;
        }
        log_.stoppedIn = section_;
        if (match == Match::ranOut) {
            finish(Ending::cutShort);
        } else {
            log_.ending = Ending::unreadable;
            // A part that does not fit is refused from its first byte, not from the byte that
            // differed.
            log_.stopOffset = partStart;
        }
        return false;
    }

    void finish(Ending ending) {
        log_.ending = ending;
        log_.stoppedIn = section_;
        log_.stopOffset = replay_.offset();
    }

    // Besides noting the open end, a false result promises that a byte is there for the next
    // peek().
    bool endsBetweenParts() {
        if (replay_.atEnd()) {
            finish(Ending::openEnded);
            return true;
        }
        return false;
    }

    bool parseRecords() {
        for (std::uint32_t number = resume_.nextNumber;; ++number) {
            if (endsBetweenParts()) {
                return false;
            }
            // A count begins with a space, so a CR here can only start the stop mark. It is tested
            // before the limit because the mark may follow reading 8000.
            if (static_cast<unsigned char>(replay_.peek()) == carriageReturn) {
                return true;
            }
            if (number > lastReadingNumber) {  // the logger stops at its 8000th reading
                return settle(Match::differs, replay_.offset());
            }
            if (!parseRecord(number)) {
                return false;
            }
        }
    }

    bool parseRecord(std::uint32_t number) {
        const std::size_t recordStart = replay_.offset();
        const Match count = inOrder([&] { return replay_.take(countItem(number)); },
                                    [&] { return replay_.takeZoneSpaces(); });
        if (count != Match::whole) {
            if (count == Match::ranOut) {
                log_.cutRecord = CutRecord{number, {}, recordStart};
            }
            return settle(count, recordStart);
        }
        std::string reply = replay_.takeAny(replyLength);
        if (reply.size() < replyLength) {
            log_.cutRecord = CutRecord{number, std::move(reply), recordStart};
            finish(Ending::cutShort);
            return false;
        }
        // Stored before its spaces are checked: a whole reply counts as a reading even when the
        // file ends within the spaces after it.
        log_.readings.push_back(Reading{number, std::move(reply), recordStart});
        const Match spaces = replay_.takeZoneSpaces();
        if (spaces == Match::differs) {
            log_.readings.pop_back();  // a record that does not fit is no reading
        }
        if (spaces == Match::whole) {
            // Moves on only past whole spaces. If they are cut, the resume point stays before this
            // record, and a longer file reads it again instead of listing it twice.
            resume_ = replay_.here(number + 1);
        }
        return settle(spaces, recordStart);
    }

    bool parseStopMark() {
        section_ = LogSection::stopMark;
        const std::size_t markStart = replay_.offset();
        if (!settle(inOrder([&] { return replay_.take("\r"); },
                            [&] { return replay_.takeZoneSpaces(); }),
                    markStart)) {
            return false;
        }
        log_.stopMark = true;
        return !endsBetweenParts();
    }

    bool parseReason() {
        section_ = LogSection::reason;
        const std::size_t reasonStart = replay_.offset();
        // The first byte picks the text to compare with: 'U' the abort text, any other byte the
        // maximum text, which then differs if the byte is not its 'M'.
        const bool userAborted = replay_.peek() == userAbortedText.front();
        const std::string_view text = userAborted ? userAbortedText : maximumReachedText;
        if (!settle(replay_.take(text), reasonStart)) {
            return false;
        }
        log_.reason = userAborted ? StopReason::userAborted : StopReason::maximumReached;
        return settle(replay_.takeZoneSpaces(), reasonStart) && !endsBetweenParts();
    }

    void parseClosingLine() {
        section_ = LogSection::closingLine;
        const std::size_t lineStart = replay_.offset();
        // Filled apart from the log, so that a stamp cut in the middle does not reach `log_.end`.
        Stamp end;
        if (!settle(inOrder([&] { return replay_.take("\r"); },
                            [&] { return replay_.takeZoneSpaces(); },
                            [&] { return takeStamp(replay_, end); }),
                    lineStart)) {
            return;
        }
        log_.end = std::move(end);
        const std::size_t lineEndStart = replay_.offset();
        // `log_.end` stays set when this line end is cut or differs: the closing moment is known
        // although the log is not complete.
        if (!settle(replay_.take("\r\n"), lineEndStart)) {
            return;
        }
        if (!replay_.atEnd()) {
            log_.ending = Ending::unreadable;
            log_.stoppedIn = LogSection::trailer;
            log_.stopOffset = replay_.offset();
            return;
        }
        finish(Ending::complete);
    }

    Replay& replay_;
    ParsedLog& log_;
    ResumePoint& resume_;
    LogSection section_ = LogSection::record;
};

std::variant<ParsedLog, NotALog> parseLayout(std::string_view bytes, ResumePoint& resume) {
    Replay replay(bytes);
    ParsedLog log;
    switch (takeOpeningLine(replay, log.start)) {
        case Match::whole:
            break;
        case Match::ranOut:
            return NotALog{"it ends inside what would be the opening line of a reading log"};
        case Match::differs:
            return NotALog{"it does not begin with the opening line of a reading log (byte " +
                           std::to_string(replay.offset()) + " does not fit)"};
    }
    resume = replay.here(1);
    TailParser(replay, log, resume).parse();
    return log;
}

std::size_t zeroBytesAtEnd(std::string_view bytes) {
    const std::size_t last = bytes.find_last_not_of('\0');
    return last == std::string_view::npos ? bytes.size() : bytes.size() - last - 1;
}

bool readsWhole(const std::variant<ParsedLog, NotALog>& parsed) {
    const auto* log = std::get_if<ParsedLog>(&parsed);
    return log != nullptr && log->ending != Ending::unreadable;
}

}  // namespace

std::variant<ParsedLog, NotALog> parseLog(std::string_view bytes) {
    ResumePoint resume;
    return parseLog(bytes, resume);
}

std::variant<ParsedLog, NotALog> parseLog(std::string_view bytes, ResumePoint& resume) {
    resume = {};
    if (bytes.empty()) {
        return NotALog{"the file is empty"};
    }
    const std::size_t zeros = zeroBytesAtEnd(bytes);
    if (zeros == bytes.size()) {
        return NotALog{"it holds only zero bytes (" + std::to_string(zeros) +
                       "), as a power cut leaves a file whose blocks were never written"};
    }
    // The zeros are first read as content, since a reply may hold them. If the file ends with 5
    // reply bytes and 4 zeros, the record is cut short with 9 bytes and this result stands. With
    // 100 zeros the reply takes 9, the next one is not the space expected, and the second pass
    // without the zeros leaves a cut record of 5 bytes.
    auto whole = parseLayout(bytes, resume);
    if (zeros == 0 || readsWhole(whole)) {
        return whole;  // zero bytes that the layout explains belong to a reply
    }
    auto prefix = parseLayout(bytes.substr(0, bytes.size() - zeros), resume);
    if (auto* log = std::get_if<ParsedLog>(&prefix)) {
        log->zeroTail = zeros;
    }
    // A log with zeros after its end is read whole each time; the resume point still says
    // which of its records are whole.
    return prefix;
}

const std::variant<ParsedLog, NotALog>& GrowingLog::update(std::string_view bytes) {
    auto* log = std::get_if<ParsedLog>(&parsed_);
    // Reading on needs a log with a resume point that lies inside the bytes. An unreadable log or
    // one with a zero tail is read from the start again. Only the length is compared here; that
    // the earlier bytes are unchanged is up to the caller.
    if (log == nullptr || resume_.offset == 0 || bytes.size() < resume_.offset ||
        log->ending == Ending::unreadable || log->zeroTail > 0) {
        parsed_ = parseLog(bytes, resume_);
        return parsed_;
    }
    // Everything up to the last whole record stays; what follows it is read again.
    std::vector<Reading> settled = std::move(log->readings);
    // Numbers start at 1, so nextNumber - 1 counts the whole records. If reading 3 was cut in its
    // spaces, nextNumber is 3 and 2 readings stay.
    settled.resize(resume_.nextNumber - 1);
    // A fresh log puts the ending, stop mark, reason, closing stamp and cut record back to their
    // defaults, so nothing from the last update lingers.
    ParsedLog reset;
    reset.start = std::move(log->start);
    reset.readings = std::move(settled);
    *log = std::move(reset);
    const std::size_t zeros = zeroBytesAtEnd(bytes);
    Replay replay(bytes, resume_);
    TailParser(replay, *log, resume_).parse();
    // TailParser has no rule for zeros after the end; parseLog has, and it sets the resume point
    // anew.
    if (zeros > 0 && log->ending == Ending::unreadable) {
        parsed_ = parseLog(bytes, resume_);
    }
    return parsed_;
}

std::size_t GrowingLog::settledReadings() const {
    const auto* log = std::get_if<ParsedLog>(&parsed_);
    if (log == nullptr) {
        return 0;
    }
    // A last reading whose spaces are cut is in `readings` but is not counted here.
    return log->ending == Ending::complete ? log->readings.size() : resume_.nextNumber - 1;
}

}  // namespace dmm::prn
