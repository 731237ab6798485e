/*
 * Tells whether a Galera node should be given a rest before more writes. A status query becomes a
 * reading, which is judged against an earlier one, and an empty reason means there is no need to
 * wait. FlowControl keeps the recent readings between calls, because the paused time is a running
 * counter that only means something as a difference over a span of time.
 */
#include "FlowControl.h"

#include "BatchConnection.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kelmora {

namespace {

// A value that is absent, not a number or too large gives 0, which by itself never causes a wait.
std::uint64_t number(const ServerValues &values, std::string_view name)
{
    const auto found = values.find(name);
    std::uint64_t value = 0;
    if (found != values.end())
        std::from_chars(found->second.data(), found->second.data() + found->second.size(), value);
    return value;
}

// An absent value gives an empty string, which FlowControlReason does take as a reason to wait.
std::string text(const ServerValues &values, std::string_view name)
{
    const auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
}

// "2 s", "0.5 s": tenths, as the other pauses show their seconds.
std::string seconds(double value)
{
    // Rounding to tenths before splitting carries into the whole seconds: 1.96 becomes 20 tenths,
    // shown as "2 s".
    const long tenths = std::lround(value * 10);
    return std::to_string(tenths / 10) + (tenths % 10 == 0 ? "" : "." + std::to_string(tenths % 10)) + " s";
}

std::string percent(double share)
{
    const long whole = std::lround(share * 100);
    return whole == 0 ? "under 1%" : std::to_string(whole) + "%";
}

} // namespace

std::string FlowControlStatement()
{
    return "SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_flow_control_paused_ns', 'wsrep_local_recv_queue',"
           " 'wsrep_local_state_comment', 'wsrep_cluster_status')";
}

FlowControlReading FlowControlReadingFrom(const ServerValues &values, std::chrono::steady_clock::time_point at)
{
    return {at, number(values, "wsrep_flow_control_paused_ns"), number(values, "wsrep_local_recv_queue"),
            text(values, "wsrep_local_state_comment"), text(values, "wsrep_cluster_status")};
}

std::string FlowControlReason(const FlowControlReading &last, const FlowControlReading &now, double maxPercent,
                              std::uint64_t queueLimit)
{
    if (now.clusterStatus != "Primary")
        return "node not in the primary component ("
            + (now.clusterStatus.empty() ? std::string("status unknown") : now.clusterStatus) + ")";
    if (now.localState != "Synced")
        return "node " + (now.localState.empty() ? std::string("in an unknown state") : now.localState)
            + ", not Synced";
    const auto window = std::chrono::duration_cast<std::chrono::nanoseconds>(now.at - last.at).count();
    // The counter never runs back, but a restarted provider starts it again.
    if (window > 0 && now.pausedNs > last.pausedNs) {
        const auto paused = static_cast<double>(now.pausedNs - last.pausedNs);
        // With a limit of 10 percent, 0.3 s paused in a window of 2 s is over it (30 > 20) and
        // reads "paused 15% of the last 2 s". The share is capped at 1 because the counter and the
        // window come from different clocks.
        if (paused * 100 > maxPercent * static_cast<double>(window))
            return "flow control: paused " + percent(std::min(paused / static_cast<double>(window), 1.0))
                + " of the last " + seconds(static_cast<double>(window) / 1e9);
    }
    // A limit of 0 turns the queue check off.
    if (queueLimit > 0 && now.receiveQueue > queueLimit)
        return "flow control: receive queue " + std::to_string(now.receiveQueue) + " > gcs.fc_limit "
            + std::to_string(queueLimit);
    return {};
}

// Taking a reading at once gives the first reasonToWait() something to compare with.
FlowControl::FlowControl(BatchConnection &connection, const GaleraState &state, double maxPercent)
    : connection_(connection), maxPercent_(maxPercent), queueLimit_(state.flowControlLimit), readings_{read()}
{
}

FlowControlReading FlowControl::read()
{
    const ServerValues values = ReadServerValues(connection_, FlowControlStatement());
    return FlowControlReadingFrom(values, std::chrono::steady_clock::now());
}

std::string FlowControl::reasonToWait()
{
    FlowControlReading now = read();
    // The newest reading at least MinWindow old is compared with; the ones
    // before it are needed no more.
    while (readings_.size() > 1 && now.at - readings_[1].at >= MinWindow)
        readings_.pop_front();
    // Until a reading is MinWindow old, the oldest one is used and the window is shorter.
    std::string reason = FlowControlReason(readings_.front(), now, maxPercent_, queueLimit_);
    // Added only after the judgement, so that a reading is not compared with itself.
    readings_.push_back(std::move(now));
    return reason;
}

} // namespace kelmora
