// The reading log "A:DMM.PRN".
//
// (Helper to complete: how it works and what it owns.)
#pragma once

#include <string>
#include <string_view>

namespace dmm {

class FileSystem;

class ReadingLog {
public:
    // The log is the file DMM.PRN in `driveDirectory`, the directory that stands for drive A.
    ReadingLog(FileSystem& fileSystem, std::string driveDirectory);
    ~ReadingLog();  // closes as by close(), swallowing a failure
    ReadingLog(const ReadingLog&) = delete;
    ReadingLog& operator=(const ReadingLog&) = delete;

    void open();
    void writeOpeningLine(std::string_view dateText, std::string_view startTimeText);
    void appendRecord(float readingCount, std::string_view replyText);
    void writeStopMark();
    void writeReason(std::string_view reason);
    void writeClosingLine(std::string_view dateText, std::string_view timeText);
    void close();
    bool isOpen() const;
};

}  // namespace dmm
