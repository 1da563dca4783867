// Every way the world writes a log, as a table: block by block, a byte at a time, zeros
// first, copied over, renamed into place, cut back, replaced by a new run, ending in zeros or
// in garbage. Whatever the way, the rows the follower streams are the CSV of each run's final
// file, each reading once, with the same times where the times can be known (a log read
// whole) and each closed run's last reading at its closing line.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "dmmprn/output/csv_table.h"
#include "fault/failure.h"
#include "follow/follow_world.h"

namespace dmm::prn {
namespace {

using namespace followworld;  // NOLINT(google-build-using-namespace): the tests' world

constexpr std::size_t block = 512;

std::string runOf(int readings, const char* start, const char* end) {
    LogBytes writer;
    writer.opening("03-01-2000", start);
    for (int index = 1; index <= readings; ++index) {
        writer.record(index % 7 == 0
                          ? std::string("OH    O.LMOhm\r")
                          : "DC  1." + std::to_string(1000 + index).substr(1) + "   V\r");
    }
    if (end != nullptr) {
        writer.stopMark().reason(userAbortedText).closing("03-01-2000", end);
    }
    return writer.bytes();
}

const std::string runA = runOf(100, "09:00:00", "09:01:40");
const std::string runB = runOf(30, "09:00:01", "09:00:31");
const std::string openA = runOf(47, "09:00:00", nullptr);

// The rows of a CSV text, the header left out.
std::vector<std::string> rowsOf(const std::string& text) {
    std::vector<std::string> rows;
    for (std::size_t at = text.find("\r\n") + 2; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        rows.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return rows;
}

std::vector<std::string> fieldsOf(const std::string& row) {
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
        const std::size_t comma = row.find(',', from);
        fields.push_back(row.substr(from, comma - from));
        if (comma == std::string::npos) {
            return fields;
        }
        from = comma + 1;
    }
}

// A row without its estimated time and elapsed seconds.
std::string untimed(const std::string& row) {
    std::vector<std::string> fields = fieldsOf(row);
    fields[5].clear();
    fields[7].clear();
    std::string joined;
    for (const std::string& field : fields) {
        joined += field + ",";
    }
    return joined;
}

std::string csvOf(const std::string& bytes) {
    const auto parsed = parseLog(bytes);
    const auto& log = std::get<ParsedLog>(parsed);
    return csvTable(log, shapeRun(log));
}

// The way `bytes` is written, event by event, starting at `from`; returns when it is done.
using Way = std::function<milliseconds(World& world, const std::string& bytes, milliseconds from)>;

milliseconds inBlocks(World& world, const std::string& bytes, milliseconds from) {
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        world.change(from, [chunk = bytes.substr(at, block)](FakeFollowedFile& file) {
            file.append(chunk);
        });
        from += milliseconds(100);
    }
    return from;
}

milliseconds aByteAtATime(World& world, const std::string& bytes, milliseconds from) {
    for (const char byte : bytes) {
        world.change(from, [byte](FakeFollowedFile& file) { file.append(std::string(1, byte)); });
        from += milliseconds(1);
    }
    return from;
}

// The new length is seen before the data: zeros, then the bytes over them.
milliseconds zerosFirst(World& world, const std::string& bytes, milliseconds from) {
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        const std::string chunk = bytes.substr(at, block);
        world.change(from, [size = chunk.size()](FakeFollowedFile& file) {
            file.append(std::string(size, '\0'));
        });
        world.change(from + milliseconds(50), [at, chunk](FakeFollowedFile& file) {
            file.content.replace(at, chunk.size(), chunk);
        });
        from += milliseconds(100);
    }
    return from;
}

// A sync job copies the growing log over its copy: cut to nothing, half of it, all of it.
milliseconds copiedOver(World& world, const std::string& bytes, milliseconds from) {
    for (std::size_t size = block;; size = std::min(size + block, bytes.size())) {
        const std::string copy = bytes.substr(0, size);
        world.change(from, [](FakeFollowedFile& file) { file.cutAndWrite(""); });
        world.change(from + milliseconds(5),
                     [half = copy.substr(0, copy.size() / 2)](FakeFollowedFile& file) {
                         file.cutAndWrite(half);
                     });
        world.change(from + milliseconds(10),
                     [copy](FakeFollowedFile& file) { file.cutAndWrite(copy); });
        from += milliseconds(150);
        if (size == bytes.size()) {
            return from;
        }
    }
}

// Cut to nothing and copied again whole, a reader seeing the empty file in between.
milliseconds cutThenCopied(World& world, const std::string& bytes, milliseconds from) {
    for (std::size_t size = block;; size = std::min(size + block, bytes.size())) {
        world.change(from, [](FakeFollowedFile& file) { file.cutAndWrite(""); });
        world.change(
            from + milliseconds(5),
            [copy = bytes.substr(0, size)](FakeFollowedFile& file) { file.cutAndWrite(copy); });
        from += milliseconds(150);
        if (size == bytes.size()) {
            return from;
        }
    }
}

// A copy made beside it and renamed over it: another file each time.
milliseconds copiedAndRenamed(World& world, const std::string& bytes, milliseconds from) {
    for (std::size_t size = block;; size = std::min(size + block, bytes.size())) {
        world.change(from, [copy = bytes.substr(0, size)](FakeFollowedFile& file) {
            file.replaceByAnotherFile(copy);
        });
        from += milliseconds(150);
        if (size == bytes.size()) {
            return from;
        }
    }
}

// Five blocks, then the file cut back to two of them and written on from there.
milliseconds cutBackAndRewritten(World& world, const std::string& bytes, milliseconds from) {
    from = inBlocks(world, bytes.substr(0, 5 * block), from);
    world.change(from, [head = bytes.substr(0, 2 * block)](FakeFollowedFile& file) {
        file.cutAndWrite(head);
    });
    return inBlocks(world, bytes.substr(2 * block), from + milliseconds(100));
}

struct Writing {
    const char* name;
    Way way;
    std::vector<std::string> runs;  // each run's final bytes, in the order written
    bool seenWhole = false;         // read whole at once: its times can be known
    bool emptiedBetween = false;    // the next run's file seen empty first, then whole
    // The last readings come with the closing line, as the logger writes them at its close.
    bool lastWithClosing = true;
};

TEST(StreamProperty, StreamsTheCsvOfEachRunsFinalFileWhateverTheWayItIsWritten) {
    const std::string zeros(block, '\0');
    const std::vector<Writing> writings = {
        {"there whole before the view starts", nullptr, {runA}, true},
        {"a complete log with zeros after it", nullptr, {runA + zeros}, true},
        {"block by block", inBlocks, {runA}},
        {"a byte at a time", aByteAtATime, {runA}, false, false, false},
        {"zeros first, then the data", zerosFirst, {runA}},
        {"copied over whole", copiedOver, {runA}},
        {"cut to nothing, then copied again", cutThenCopied, {runA}},
        {"copied, then renamed into place", copiedAndRenamed, {runA}},
        {"cut back and written again with the same run", cutBackAndRewritten, {runA}},
        {"replaced by a new run", nullptr, {runA.substr(0, 3 * block), runB}},
        {"replaced by a new run, seen empty in between",
         nullptr,
         {runA.substr(0, 2 * block), runB},
         false,
         true},
        {"ending in zeros", inBlocks, {openA + zeros}},
        {"ending in garbage", inBlocks, {openA + "garbage, not a log"}},
    };
    for (const Writing& each : writings) {
        SCOPED_TRACE(each.name);
        World world;
        world.display.isLive = false;
        world.wallClock.atZero = stampMilliseconds("03-01-2000", "09:00:00");
        milliseconds done(0);
        if (each.way) {
            world.file.create();
            done = each.way(world, each.runs.front(), milliseconds(100));
        } else if (each.runs.size() == 1) {
            world.file.create(each.runs.front());
        } else {
            world.file.create();
            done = inBlocks(world, each.runs[0], milliseconds(100));
            if (each.emptiedBetween) {
                world.change(done, [](FakeFollowedFile& file) { file.cutAndWrite(""); });
                world.change(done + milliseconds(100),
                             [](FakeFollowedFile& file) { file.cutAndWrite(runB); });
                done += milliseconds(200);
            } else {
                world.change(done, [first = runB.substr(0, block)](FakeFollowedFile& file) {
                    file.cutAndWrite(first);
                });
                done = inBlocks(world, runB.substr(block), done + milliseconds(100));
            }
        }
        // A run without its closing line is followed until a signal ends the view.
        world.at(done + milliseconds(3000),
                 [] { throw ProgramEnd(143, ProgramEnd::Cause::fromOutside); });
        try {
            world.runView(true, false);
        } catch (const ProgramEnd&) {
        }

        std::string streamed;
        for (const Frame& rows : world.streamed) {
            streamed += rows.text;
        }
        std::vector<std::string> expected;
        for (const std::string& run : each.runs) {
            const std::vector<std::string> rows = rowsOf(csvOf(run));
            expected.insert(expected.end(), rows.begin(), rows.end());
        }
        ASSERT_EQ(streamed.rfind(csvHeader(), 0), 0U);
        const std::vector<std::string> got = rowsOf(streamed);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t index = 0; index < got.size(); ++index) {
            if (each.seenWhole) {
                EXPECT_EQ(got[index], expected[index]);
            } else {
                EXPECT_EQ(untimed(got[index]), untimed(expected[index]));
            }
        }
        const bool closed =
            parseLog(each.runs.back()) == parseLog(runA) || each.runs.back() == runB;
        if (closed && each.lastWithClosing) {
            EXPECT_EQ(fieldsOf(got.back())[5], fieldsOf(expected.back())[5])
                << "the last reading of a closed run is at its closing line";
        }
    }
}

}  // namespace
}  // namespace dmm::prn
