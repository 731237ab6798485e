#pragma once

#include "Throttle.h"

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}

namespace kelmora::cli {

// The options that keep a writing job gentle on a production server, as
// Percona's online tools spell them.
struct ThrottleOptions {
    std::size_t chunkSize = 0; // 0: sized by chunkTime
    double chunkTime = 0.5;
    std::string maxLoad = "Threads_running=25";
    std::string criticalLoad = "Threads_running=100";
    double pauseTimeout = 600;
    double maxLag = 1;
    bool maxLagGiven = false; // on the command line, not the default
    std::vector<std::string> checkReplicas;
    double replicaTimeout = 60;
    std::optional<double> maxFlowControl; // none: the throttle's default

    // Throws EConvertError for a limit or a replica it cannot read.
    ThrottleSettings settings() const;
};

void AddThrottleOptions(CLI::App &command, ThrottleOptions &options);
// After parsing: notes which of the options the command line gave.
void NoteGivenThrottleOptions(const CLI::App &command, ThrottleOptions &options);

// --jobs N, how many workers run side by side (by default the client's
// cores, at most 4), in the production group.
CLI::Option *AddJobsOption(CLI::App &command, unsigned &jobs, const std::string &description);

} // namespace kelmora::cli
