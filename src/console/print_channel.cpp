// The item writer for the console and the log.
//
// The console channel never keeps a position of its own: the console acts on every
// character (line ends, tabs, wraps), so the channel hands it whole texts and asks for the
// cursor column before each decision. The log channel counts its bytes itself.
#include <algorithm>
#include <cstddef>
#include <string>

#include "console/print_channel.h"

namespace dmm {
namespace {

constexpr int zoneWidth = 14;
constexpr char carriageReturn = '\r';

}  // namespace

PrintChannel::PrintChannel(ConsoleTarget& console) : console_(&console) {}

PrintChannel::PrintChannel(ByteSink& log) : log_(&log) {}

void PrintChannel::printText(std::string_view text, Separator separator) {
    if (console_ != nullptr) {
        const int position = printPosition();
        const auto room = static_cast<std::size_t>(std::max(console_->width() - position, 0));
        if (position != 0 && text.size() > room) {
            writeLineEnd();
        }
    }
    writeCharacters(text);
    writeSeparator(separator);
}

void PrintChannel::printInteger(std::int16_t value, Separator separator) {
    printText(integerText(value) + " ", separator);
}

void PrintChannel::printSingle(float value, Separator separator) {
    printText(singleText(value) + " ", separator);
}

void PrintChannel::printEmptyLines(int count) {
    for (int i = 0; i < count; ++i) {
        printText("", Separator::lineEnd);
    }
}

int PrintChannel::printPosition() const {
    if (console_ != nullptr) {
        return console_->column() - 1;
    }
    return logPosition_;
}

void PrintChannel::resetPosition() {
    logPosition_ = 0;
}

void PrintChannel::writeCharacters(std::string_view characters) {
    if (console_ != nullptr) {
        console_->write(characters);
        return;
    }
    log_->putBytes(characters);
    for (const char character : characters) {
        const auto code = static_cast<unsigned char>(character);
        if (character == carriageReturn) {
            logPosition_ = 0;
        } else if (code >= 32U) {
            ++logPosition_;  // wraps from 255 to 0
        }
    }
}

void PrintChannel::writeLineEnd() {
    if (console_ != nullptr) {
        writeCharacters("\r");
    } else {
        writeCharacters("\r\n");
    }
}

void PrintChannel::writeSeparator(Separator separator) {
    switch (separator) {
        case Separator::semicolon:
            return;
        case Separator::lineEnd:
            writeLineEnd();
            return;
        case Separator::comma:
            break;
    }
    const int position = printPosition();
    const int spaces = zoneWidth - position % zoneWidth;
    if (console_ != nullptr && console_->width() - position < spaces + zoneWidth) {
        if (position != 0) {
            writeLineEnd();
        }
        return;
    }
    writeCharacters(std::string(static_cast<std::size_t>(spaces), ' '));
}

}  // namespace dmm
