// The log viewer under libFuzzer: any bytes go through the parser and, when they read as a
// log, through the reply shapes, CSV, SVG, summary and terminal chart, and through the
// follower as the blocks of a log being written. Besides the sanitizers' findings it
// stops on a broken promise (below). The input is read three ways: as it is; after a valid opening
// line, so that the fuzzer reaches records, stop marks and closing lines without having to find the
// opening line; and cut into 14-byte replies that the test writer puts into a log, which must read
// back as exactly those replies. The promises: every reading holds 14 bytes, the readable part lies
// inside the input, no output carries a control byte the terminal or a reader could act on
// (the chart's colours are only its own SGR sequences), the chart keeps to its size, and the
// follower reads exactly the bytes written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "dmmprn/follow/log_follower.h"
#include "dmmprn/output/csv_table.h"
#include "dmmprn/output/run_summary.h"
#include "dmmprn/output/svg_chart.h"
#include "dmmprn/output/terminal_chart.h"
#include "dmmprn/reading/log_parser.h"
#include "dmmprn/reading/reply_shape.h"
#include "dmmprn/reading/unit_series.h"
#include "support/fake_followed_file.h"
#include "support/log_bytes.h"  // the tests' log writer

namespace {

void require(bool promise) {
    if (!promise) {
        __builtin_trap();
    }
}

// Only LF (and CR before it, in CSV row ends) may stand below 32 in an output.
bool hasOnlyLineEnds(std::string_view text) {
    for (const char byte : text) {
        const auto code = static_cast<unsigned char>(byte);
        if ((code < 32 && byte != '\n' && byte != '\r') || code == 127) {
            return false;
        }
    }
    return true;
}

// The chart's own colour sequences, ESC [ 3 digit m and ESC [ 39 m, taken out.
std::string withoutColours(std::string_view text) {
    std::string plain;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\x1b') {
            const std::string_view rest = text.substr(index);
            require(rest.size() >= 5 && rest.substr(1, 2) == "[3" && rest[4] == 'm');
            index += 4;
            continue;
        }
        plain += text[index];
    }
    return plain;
}

// At most `style.rows` lines of at most `style.columns` characters.
bool keepsToSize(std::string_view chart, const dmm::prn::ChartStyle& style) {
    std::size_t lines = 0;
    std::size_t columns = 0;
    for (const char byte : chart) {
        if (byte == '\n') {
            ++lines;
            columns = 0;
        } else if ((static_cast<unsigned char>(byte) & 0xC0U) != 0x80U &&
                   ++columns > static_cast<std::size_t>(style.columns)) {
            return false;
        }
    }
    return lines <= static_cast<std::size_t>(style.rows) && (chart.empty() || chart.back() == '\n');
}

void drawCharts(const dmm::prn::ParsedLog& log, const dmm::prn::ShapedRun& run, std::size_t seed) {
    const dmm::prn::ChartStyle styles[] = {
        {80, 24, true, false},
        {static_cast<int>(30 + seed % 120), static_cast<int>(8 + seed % 50), seed % 2 == 0, true},
    };
    for (const dmm::prn::ChartStyle& style : styles) {
        const std::string chart = withoutColours(dmm::prn::terminalChart(log, run, style));
        require(hasOnlyLineEnds(chart) && chart.find('\r') == std::string::npos);
        require(keepsToSize(chart, dmm::prn::ChartStyle{std::max(style.columns, 30),
                                                        std::max(style.rows, 8), true, false}));
        if (!style.unicode) {
            for (const char byte : chart) {
                require(static_cast<unsigned char>(byte) < 128);
            }
        }
    }
}

void readAsLog(std::string_view bytes) {
    auto parsed = dmm::prn::parseLog(bytes);
    const auto* log = std::get_if<dmm::prn::ParsedLog>(&parsed);
    if (log == nullptr) {
        return;
    }
    const std::size_t size = bytes.size();
    require(log->stopOffset <= size);
    for (const dmm::prn::Reading& reading : log->readings) {
        require(reading.reply.size() == dmm::prn::replyLength && reading.offset < size);
    }
    const dmm::prn::ShapedRun run = dmm::prn::shapeRun(*log);
    require(run.shapes.size() == log->readings.size());
    require(hasOnlyLineEnds(dmm::prn::csvTable(*log, run)));
    require(hasOnlyLineEnds(dmm::prn::svgChart(*log, run)));
    require(hasOnlyLineEnds(dmm::prn::summaryText(*log, run)));
    drawCharts(*log, run, size);
}

// The bytes written in blocks of 512, as the logger does, and followed; every block's view
// is drawn.
void followInBlocks(std::string_view bytes) {
    constexpr std::size_t block = 512;
    dmm::testing::FakeFollowedFile file;
    file.create();
    dmm::prn::LogFollower follower(file, std::size_t{16} * 1024 * 1024);
    require(follower.update() == dmm::prn::LogChange::appeared);
    for (std::size_t written = 0; written < bytes.size(); written += block) {
        file.append(bytes.substr(written, block));
        require(follower.update() == dmm::prn::LogChange::grew);
        require(follower.bytes() == file.content);
        auto parsed = dmm::prn::parseLog(follower.bytes());
        if (const auto* log = std::get_if<dmm::prn::ParsedLog>(&parsed)) {
            drawCharts(*log, dmm::prn::shapeRun(*log), written);
        }
    }
}

constexpr std::string_view openingLine =
    "              03-01-2000    09:05:07      \r              ";

// The first byte picks whether the run is finished and how; the rest are the replies.
void roundTrip(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    const auto flags = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    dmm::testing::LogBytes writer;
    writer.opening();
    std::size_t replies = 0;
    for (; (replies + 1) * dmm::prn::replyLength <= bytes.size(); ++replies) {
        writer.record(bytes.substr(replies * dmm::prn::replyLength, dmm::prn::replyLength));
    }
    const bool finished = (flags & 1U) != 0;
    if (finished) {
        const bool limit = (flags & 2U) != 0;
        writer.stopMark().reason(limit ? dmm::prn::maximumReachedText : dmm::prn::userAbortedText);
        writer.closing();
    }
    auto parsed = dmm::prn::parseLog(writer.bytes());
    const auto* log = std::get_if<dmm::prn::ParsedLog>(&parsed);
    require(log != nullptr && log->readings.size() == replies);
    for (std::size_t index = 0; index < replies; ++index) {
        require(log->readings[index].reply ==
                bytes.substr(index * dmm::prn::replyLength, dmm::prn::replyLength));
    }
    require(log->ending == (finished ? dmm::prn::Ending::complete : dmm::prn::Ending::openEnded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static_cast<void>(dmm::prn::readReplyShape(bytes.substr(0, dmm::prn::replyLength)));
    readAsLog(bytes);
    readAsLog(std::string(openingLine) + std::string(bytes));
    followInBlocks(std::string(openingLine) + std::string(bytes));
    roundTrip(bytes);
    return 0;
}
