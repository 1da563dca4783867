// Builds the bytes of a DMM.PRN log in tests, by the logger's print rules: 14-position zones
// and an 8-bit print position (CR sets it to 0, bytes of code 32 or more add 1, other control
// bytes add nothing).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dmm::testing {

inline constexpr std::string_view sampleDate = "03-01-2000";
inline constexpr std::string_view sampleStart = "09:05:07";
inline constexpr std::string_view sampleEnd = "09:05:10";
inline const std::string typicalReply = "DC  1.234   V\r";

class LogBytes {
public:
    LogBytes& opening(std::string_view date = sampleDate, std::string_view time = sampleStart) {
        comma();
        print(date);
        comma();
        print(time);
        comma();
        print("\r");
        comma();
        partEnds.push_back(bytes_.size());
        return *this;
    }
    LogBytes& record(std::string_view reply) {
        ++count_;
        print(" " + std::to_string(count_) + " ");
        comma();
        print(reply);
        replyEnds.push_back(bytes_.size());
        comma();
        partEnds.push_back(bytes_.size());
        return *this;
    }
    LogBytes& records(int count, std::string_view reply = typicalReply) {
        for (int index = 0; index < count; ++index) {
            record(reply);
        }
        return *this;
    }
    LogBytes& stopMark() {
        print("\r");
        comma();
        partEnds.push_back(bytes_.size());
        return *this;
    }
    LogBytes& reason(std::string_view text) {
        print(text);
        comma();
        partEnds.push_back(bytes_.size());
        return *this;
    }
    LogBytes& closing(std::string_view date = sampleDate, std::string_view time = sampleEnd) {
        print("\r");
        comma();
        print(date);
        comma();
        print(time);
        stampEnd = bytes_.size();
        print("\r\n");
        return *this;
    }
    // Opening line, `count` typical records, stop mark, reason, closing line.
    LogBytes& completeRun(int count, std::string_view reasonText = "USER ABORTED OPERATION") {
        return opening().records(count).stopMark().reason(reasonText).closing();
    }

    const std::string& bytes() const { return bytes_; }

    std::vector<std::size_t> replyEnds;  // offset just after each reply
    std::vector<std::size_t> partEnds;   // offset just after each whole part but the last
    std::size_t stampEnd = 0;            // offset just after the closing line's time
    int position() const { return position_; }

private:
    void print(std::string_view text) {
        for (const char byte : text) {
            bytes_ += byte;
            if (byte == '\r') {
                position_ = 0;
            } else if (static_cast<unsigned char>(byte) >= 32) {
                position_ = (position_ + 1) % 256;
            }
        }
    }
    void comma() { print(std::string(static_cast<std::size_t>(14 - position_ % 14), ' ')); }

    std::string bytes_;
    int position_ = 0;
    int count_ = 0;
};

}  // namespace dmm::testing
