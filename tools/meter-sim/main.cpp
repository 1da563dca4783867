// meter-sim: a multimeter on a pseudo-terminal, for the logger's tests, benchmarks and demo.
#include <algorithm>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "meter_model.h"
#include "posix_simulator.h"
#include "reply_text.h"
#include "sim_options.h"

namespace {

std::vector<std::string> loadScript(const std::string& path) {
    // No replies file gives an empty script, which makes the model answer with its own readings.
    if (path.empty()) {
        return {};
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read the replies file " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return dmm::sim::parseReplyScript(text.str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    try {
        const auto options = dmm::sim::parseSimOptions(arguments);
        if (options.help) {
            std::cout << dmm::sim::usageText();
            return 0;
        }
        // A meter that is to end after N replies answers no request beyond them either.
        auto silentAfter = options.silentAfter;
        if (options.exitAfter) {
            // The lower limit wins: silent after 8 and exit after 5 gives 5, and with no silence
            // limit the exit count is used alone.
            silentAfter = std::min(silentAfter.value_or(*options.exitAfter), *options.exitAfter);
        }
        dmm::sim::MeterModel meter(loadScript(options.repliesFile), options.extraCharacters,
                                   silentAfter);
        return dmm::sim::runSimulator(options, meter);
    } catch (const std::invalid_argument& error) {
        // Caught ahead of std::exception, its base class, which would otherwise take it too. Bad
        // arguments print the usage and end with status 2; other failures, such as an unreadable
        // replies file, end with 1.
        std::cerr << "meter-sim: " << error.what() << "\n" << dmm::sim::usageText();
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "meter-sim: " << error.what() << "\n";
        return 1;
    }
}
