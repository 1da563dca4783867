// The log viewer under libFuzzer: any bytes go through the parser and, when they read as a
// log, through the reply shapes, CSV, SVG and summary. Besides the sanitizers' findings it
// The input is read three ways: as it is; after a valid opening line, so that the fuzzer
// reaches records, stop marks and closing lines without having to find the opening line; and
// cut into 14-byte replies that the test writer puts into a log, which must read back as
// exactly those replies. It stops on a broken promise: every reading holds 14 bytes, the readable
// part lies inside the input, and no output carries a control byte the terminal or a reader could
// act on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "dmmprn/csv_table.h"
#include "dmmprn/log_parser.h"
#include "dmmprn/reply_shape.h"
#include "dmmprn/run_summary.h"
#include "dmmprn/svg_chart.h"
#include "dmmprn/unit_series.h"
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
    roundTrip(bytes);
    return 0;
}
