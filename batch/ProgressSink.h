#pragma once

#include <cstdint>
#include <string>

namespace kelmora {

// What a job tells its front end as it goes.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // `done` of `total` rows; `total` may be an estimate, never below `done`.
    virtual void progress(std::uint64_t done, std::uint64_t total) = 0;
    // The job waits for the server, for `reason` ("Threads_running 31 > 25");
    // an empty reason: it goes on.
    virtual void paused(const std::string & /*reason*/) {}
};

} // namespace kelmora
