#include "dmmprn/posix/posix_wall_clock.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

namespace dmm::prn {
namespace {

// A zone file of the system's database, where TZDIR or the usual folder holds it; a name with
// a digit in it is a POSIX rule ("EST5EDT", "UTC0").
bool isKnownZone(const std::string& name) {
    if (name.empty() || name.find("..") != std::string::npos) {
        return false;
    }
    if (name.find_first_of("0123456789") != std::string::npos && name.front() != '/') {
        return true;
    }
    const char* folder = std::getenv("TZDIR");  // NOLINT(concurrency-mt-unsafe): one thread
    const std::string path =
        name.front() == '/'
            ? name
            : std::string(folder != nullptr ? folder : "/usr/share/zoneinfo") + "/" + name;
    struct stat file {};
    return ::stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode);
}

}  // namespace

std::int64_t PosixWallClock::utcMilliseconds() const {
    timespec now{};
    static_cast<void>(clock_gettime(CLOCK_REALTIME, &now));
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

std::optional<PosixLogZone> PosixLogZone::named(const std::string& name) {
    if (name != "local") {
        if (!isKnownZone(name)) {
            return std::nullopt;
        }
        // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread, before any conversion
        static_cast<void>(::setenv("TZ", name.c_str(), 1));
    }
    ::tzset();
    return PosixLogZone();
}

// The local moment broken down on the plain calendar (as if it were UTC), and mktime asked
// what UTC moment it is in the zone; at a change back from summer time, where one local hour
// comes twice, mktime picks one of the two.
std::optional<int> PosixLogZone::offsetMinutes(std::int64_t localSeconds) const {
    const auto local = static_cast<std::time_t>(localSeconds);
    std::tm fields{};
    if (::gmtime_r(&local, &fields) == nullptr) {
        return std::nullopt;
    }
    fields.tm_isdst = -1;
    const std::time_t utc = std::mktime(&fields);
    if (utc == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<int>((localSeconds - static_cast<std::int64_t>(utc)) / 60);
}

}  // namespace dmm::prn
