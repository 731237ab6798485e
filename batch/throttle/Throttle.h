#pragma once

#include "BatchConnection.h"
#include "FlowControl.h"
#include "ReplicaMonitor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

class ProgressSink;

// A status variable of the server and the value it must not pass, as
// "Threads_running=25".
struct LoadLimit {
    std::string variable;
    std::uint64_t limit = 0;

    // Throws EConvertError when `text` is not NAME=NUMBER with a plain name.
    static LoadLimit Parse(const std::string &text);
};

// How gently a job writes to a production server.
struct ThrottleSettings {
    LoadLimit maxLoad{"Threads_running", 25};       // wait while above
    LoadLimit criticalLoad{"Threads_running", 100}; // stop at once when above
    std::chrono::milliseconds pauseTimeout = std::chrono::minutes(10);
    double maxLagSeconds = 1.0;
    bool watchReplicas = true;       // the given ones, or those the server lists
    // The user chose the lag limit (not the default): a replica whose lag
    // cannot be read stops the job before it writes (see ReplicaMonitor).
    bool lagAsked = false;
    std::vector<ReplicaDsn> replicas;
    std::chrono::milliseconds replicaTimeout = std::chrono::seconds(60);
    // On a Galera node: the share of time, in percent, the cluster may have
    // spent paused by flow control since the last check (0: no pause at
    // all). None: the default, 10, and no note off a cluster.
    std::optional<double> maxFlowControlPercent;
    std::chrono::milliseconds poll = std::chrono::milliseconds(250);
};

// Asked before each chunk: waits while the server is over its load, a
// replica is behind, not answering or not replicating, or (on a Galera node)
// flow control holds the cluster back or the node is not Synced, and says why through
// the progress sink (the replicas are asked again only once their last lag
// could have grown past the limit); stops the job (EDatabaseError, the
// reason in the message) on a critical load, a pause longer than its
// timeout, or a replica that stays away past its own. The job's own
// connections (`ownConnections`) are not counted in the load.
class Throttle {
public:
    Throttle(BatchConnection &connection, const ConnectionSettings &login, ThrottleSettings settings,
             unsigned ownConnections);
    Throttle(const Throttle &) = delete;
    Throttle &operator=(const Throttle &) = delete;
    ~Throttle();

    // Warnings from finding the replicas (none may be listed, one not
    // reachable, one delayed), and a flow-control limit given for a server
    // that is no Galera node.
    const std::vector<std::string> &warnings() const;
    void wait(ProgressSink *sink, const std::atomic<bool> *cancel);

private:
    std::uint64_t status(const std::string &variable);
    // Why the job must wait now; empty when it need not. `away` is set to a
    // replica that does not answer or replicate.
    std::string reasonToWait(bool &away);

    BatchConnection &connection_;
    ThrottleSettings settings_;
    unsigned own_;
    std::unique_ptr<ReplicaMonitor> replicas_;
    std::optional<FlowControl> flowControl_; // on a Galera node
    std::vector<std::string> warnings_;
    // Before then no replica can be over the limit: see reasonToWait.
    std::chrono::steady_clock::time_point replicasAskedAgain_;
};

} // namespace kelmora
