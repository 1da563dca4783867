// A followed file for tests: the test writes, cuts and replaces it; the follower reads it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dmmprn/follow/log_follower.h"

namespace dmm::testing {

class FakeFollowedFile final : public prn::FollowedFile {
public:
    prn::FileStat stat() override {
        ++stats;
        return {exists, 1, inode, static_cast<std::uint64_t>(content.size())};
    }
    std::string read(std::uint64_t offset, std::size_t count) override {
        ++reads;
        if (!readable) {
            throw prn::FollowTrouble{"DMM.PRN: Input/output error"};
        }
        const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, content.size()));
        return content.substr(from, count);
    }

    void create(std::string_view bytes = {}) {
        exists = true;
        content = bytes;
    }
    void append(std::string_view bytes) { content += bytes; }
    // What a new run of the logger does with its first block.
    void cutAndWrite(std::string_view bytes) { content = bytes; }
    void replaceByAnotherFile(std::string_view bytes) {
        ++inode;
        content = bytes;
    }
    void remove() {
        exists = false;
        content.clear();
    }

    bool exists = false;
    bool readable = true;
    std::uint64_t inode = 100;
    std::string content;
    int stats = 0;
    int reads = 0;
};

}  // namespace dmm::testing
