/*
 * Finds the broker's password, builds the JSON and broker outputs that the options ask for, and
 * lends them to the view as sinks. The password is fetched beforehand and passed in, so building
 * the outputs reads no password file. addSinks() hands out pointers into the object's own members,
 * so it must outlive the view. finish() comes after the view's last reading.
 */
#include "dmmprn/json_outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "dmmprn/follow/log_follower.h"
#include "dmmprn/output/text_forms.h"
#include "dmmprn/posix/posix_files.h"
#include "posix/retry_on_interrupt.h"

namespace dmm::prn {
namespace {

// A password file holds the password on its first line.
constexpr std::size_t longestPasswordFile = 4096;

std::string readPasswordFile(const std::string& path) {
    const int descriptor =
        retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (descriptor < 0) {
        throw FollowTrouble{systemError(visibleFileName(path), errno)};
    }
    std::array<char, longestPasswordFile> buffer{};
    const ssize_t count =
        retryOnInterrupt([&] { return ::read(descriptor, buffer.data(), buffer.size()); });
    // close() may set errno itself, so the read's error is kept before it.
    const int readError = errno;
    ::close(descriptor);
    if (count < 0) {
        throw FollowTrouble{systemError(visibleFileName(path), readError)};
    }
    std::string text(buffer.data(), static_cast<std::size_t>(count));
    // "abc\r\ndef" gives "abc"; without a line end find_first_of() gives npos and the whole text
    // stays.
    text = text.substr(0, text.find_first_of("\r\n"));
    if (text.empty()) {
        throw FollowTrouble{visibleFileName(path) + ": the password file's first line is empty"};
    }
    return text;
}

}  // namespace

std::optional<std::string> brokerPassword(const Options& options) {
    if (!options.mqtt || !options.mqtt->user) {
        return std::nullopt;
    }
    // The file wins over the variable, and a file that fails raises instead of falling back to it.
    if (options.mqttPasswordFile) {
        return readPasswordFile(*options.mqttPasswordFile);
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread
    if (const char* fromEnvironment = std::getenv(passwordVariable)) {
        return std::string(fromEnvironment);
    }
    return std::nullopt;
}

namespace {

// Needs options.mqtt to be set; both callers of this path check it before building a BrokerOutput.
MqttEndpoint endpointOf(const Options& options, const std::optional<std::string>& password) {
    const MqttAddress& address = *options.mqtt;
    MqttEndpoint endpoint;
    endpoint.host = address.host;
    endpoint.port = address.port;
    endpoint.user = address.user;
    endpoint.password = password;
    endpoint.tls = address.tls;
    endpoint.caFile = options.mqttCaFile;
    return endpoint;
}

void complainLine(const std::string& line) {
    complain(line);
}

}  // namespace

BrokerOutput::BrokerOutput(const Options& options, const std::optional<std::string>& password,
                           Waiter& waiter)
    : waiter_(waiter),
      session_(waiter),
      publisher_({session_, waiter, complainLine}, *options.mqtt, endpointOf(options, password)) {
    // The session has its listener before the publisher starts, so nothing that starting sets off
    // finds it without one.
    session_.listen(publisher_);
    publisher_.start();
}

void BrokerOutput::finish() {
    publisher_.finish();
    // finish() on the publisher returns before the end is reached; the waiter runs until
    // finished() holds, or until something raised in the wait ends it.
    waiter_.waitUntil([&] { return publisher_.finished(); }, std::nullopt);
}

FollowJsonOutputs::FollowJsonOutputs(const Options& options, StreamFile mode,
                                     const std::optional<std::string>& password, Waiter& waiter) {
    // The file is opened before the broker is contacted, so a file that cannot be opened ends the
    // program without a connection made.
    if (options.jsonPath) {
        jsonFile_.emplace(*options.jsonPath, options.input, mode, std::string_view(), waiter);
        // The callback holds this object's address: it must not be copied or moved once built.
        jsonLines_.emplace([this](std::string_view lines) { jsonFile_->write(lines); });
    }
    if (options.mqtt) {
        broker_.emplace(options, password, waiter);
    }
}

void FollowJsonOutputs::addSinks(std::vector<ReadingSink*>& sinks) {
    if (jsonLines_) {
        sinks.push_back(&*jsonLines_);
    }
    if (broker_) {
        sinks.push_back(&broker_->sink());
    }
}

void FollowJsonOutputs::finish() {
    if (broker_) {
        broker_->finish();
    }
}

}  // namespace dmm::prn
