#pragma once

#include "GaleraState.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace kelmora {

class BatchConnection;

// One reading of a Galera node's flow-control counters.
struct FlowControlReading {
    std::chrono::steady_clock::time_point at;
    std::uint64_t pausedNs = 0;     // wsrep_flow_control_paused_ns: time paused by flow control so far
    std::uint64_t receiveQueue = 0; // wsrep_local_recv_queue: write sets waiting to be applied here
    std::string localState;         // wsrep_local_state_comment
    std::string clusterStatus;      // wsrep_cluster_status
};

// The status variables of a reading; no rows off a cluster.
std::string FlowControlStatement();
FlowControlReading FlowControlReadingFrom(const ServerValues &values, std::chrono::steady_clock::time_point at);

// Why a job must wait, from two readings of one node, `last` and `now`:
// the node has left Synced (or the primary component); the share of the
// time between them the cluster spent paused by flow control is above
// `maxPercent` (0: any pause at all), as "flow control: paused 34% of the
// last 2 s"; or the node's receive queue is above `queueLimit` (gcs.fc_limit,
// 0: not known, not compared). Empty when it may go on.
std::string FlowControlReason(const FlowControlReading &last, const FlowControlReading &now, double maxPercent,
                              std::uint64_t queueLimit);

// Watches flow control on the job's node: each check compares a new reading
// with an earlier one (the first is taken when the watch starts), so that the
// share paused is that of the time since the last check, or of the last
// `MinWindow` when checks come faster: a chunk of some milliseconds says
// nothing of a share of time, and a quarter of a second (the throttle's poll
// while it waits) lets a job go on soon after the cluster does.
class FlowControl {
public:
    static constexpr std::chrono::milliseconds MinWindow{250};

    FlowControl(BatchConnection &connection, const GaleraState &state, double maxPercent);

    // FlowControlReason for the time since the last check, or the last MinWindow.
    std::string reasonToWait();

private:
    FlowControlReading read();

    BatchConnection &connection_;
    double maxPercent_;
    std::uint64_t queueLimit_;
    // The readings of the last MinWindow, and the one before them.
    std::deque<FlowControlReading> readings_;
};

} // namespace kelmora
