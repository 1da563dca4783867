// The variables of the main sequence. One object for the whole run: a restart from an error
// screen keeps every value.
#pragma once

#include <string>

namespace dmm {

struct ProgramState {
    std::string keyString;    // the port key, the last key poll, the last typed line
    std::string requestText;  // "D", sent as a line with a lone CR
    std::string replyText;    // the last reply, 14 characters as received
    // Readings taken, 0 to 8000. Single precision on purpose: the status screen and the log
    // print it as a number item, whose text follows from the value's type.
    float readingCount = 0.0F;
    float startSecond = 0.0F;   // whole seconds since midnight when the settle wait began
    std::string startTimeText;  // the time text read just before the log's opening line
};

}  // namespace dmm
