/*
 * Holds a batch job back while its server or replicas are under strain, and ends it by exception
 * when waiting is no longer allowed. The constructor proves that both load variables can be read,
 * then sets up the replica monitor if asked to and, on a Galera node, the flow-control watch.
 * After that wait() polls reasonToWait(), which gives the first reason it meets, in the order
 * load, flow control, replicas. The timeouts are counted afresh in each wait(), while the time
 * before which replicas are left alone is kept from one call to the next.
 */
#include "Throttle.h"

#include "Exception.h"
#include "ProgressSink.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <thread>

namespace kelmora {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds to one decimal and drops a zero one: 1.26 becomes 1.3, printed as "1.300000" and cut to
// "1.3 s", while 2.0 gives "2 s".
std::string seconds(double value)
{
    const double rounded = std::round(value * 10) / 10;
    std::string text = std::to_string(rounded);
    text.erase(text.find('.') + 2);
    if (text.ends_with(".0"))
        text.erase(text.size() - 2);
    return text + " s";
}

// Fractions of a second are cut off, and only whole minutes are given as minutes: 600000 ms is "10
// minutes", 90000 ms is "90 s".
std::string duration(std::chrono::milliseconds span)
{
    const auto total = std::chrono::duration_cast<std::chrono::seconds>(span).count();
    if (total % 60 == 0 && total >= 60)
        return std::to_string(total / 60) + (total == 60 ? " minute" : " minutes");
    return std::to_string(total) + " s";
}

void pausedAs(ProgressSink *sink, const std::string &reason)
{
    if (sink != nullptr)
        sink->paused(reason);
}

} // namespace

LoadLimit LoadLimit::Parse(const std::string &text)
{
    // Without a "=" the whole text becomes the name and the number stays empty, so the digits
    // check below refuses it.
    const std::size_t equals = text.find('=');
    LoadLimit load;
    load.variable = text.substr(0, equals);
    const std::string number = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    const bool plainName = !load.variable.empty() && std::all_of(load.variable.begin(), load.variable.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    // Eighteen digits always fit in 64 bits, so std::stoull below can neither overflow nor meet a
    // sign or a blank.
    const bool digits = !number.empty() && number.size() <= 18
        && std::all_of(number.begin(), number.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (!plainName || !digits)
        throw EConvertError("\"" + text + "\" is not a status variable and a limit, as Threads_running=25.");
    load.limit = std::stoull(number);
    return load;
}

Throttle::Throttle(BatchConnection &connection, const ConnectionSettings &login, ThrottleSettings settings,
                   unsigned ownConnections)
    : connection_(connection), settings_(std::move(settings)), own_(ownConnections)
{
    // A name the server does not know stops the job before it starts.
    status(settings_.criticalLoad.variable);
    status(settings_.maxLoad.variable);
    if (settings_.watchReplicas) {
        replicas_ = std::make_unique<ReplicaMonitor>(connection_, login, settings_.replicas, settings_.lagAsked);
        warnings_ = replicas_->warnings();
    }
    constexpr double DefaultMaxFlowControlPercent = 10;
    const GaleraState cluster = ReadGaleraState(connection_);
    if (cluster.on)
        flowControl_.emplace(connection_, cluster, settings_.maxFlowControlPercent.value_or(DefaultMaxFlowControlPercent));
    else if (settings_.maxFlowControlPercent)
        warnings_.push_back("The server is no Galera node: --max-flow-ctl is ignored.");
}

Throttle::~Throttle() = default;

const std::vector<std::string> &Throttle::warnings() const
{
    return warnings_;
}

std::uint64_t Throttle::status(const std::string &variable)
{
    std::uint64_t value = 0;
    bool found = false;
    // Compared as a name, not as a pattern: under LIKE, "_" and "%" match
    // other variables, and the last one found would count.
    std::string text;
    connection_.forEachRow("SHOW GLOBAL STATUS WHERE Variable_name = " + connection_.quote(variable),
                           [&](const RowView &row) {
                               // Column 1 is the value; a NULL there counts as an unknown
                               // variable, as does a result without rows.
                               found = !row.isNull(1);
                               if (found)
                                   text = std::string(row.at(1));
                           });
    if (!found)
        throw EDatabaseError("The server has no status variable " + variable + ".");
    try {
        // Read as a floating-point number because some status values have decimals; they are
        // rounded, so "2.6" counts as 3.
        value = static_cast<std::uint64_t>(std::llround(std::stod(text)));
    } catch (const std::exception &) {
        throw EDatabaseError("The status variable " + variable + " holds \"" + text + "\", which is no number.");
    }
    // The job's own connections are running too; they are not the load.
    return variable == "Threads_running" ? value - std::min<std::uint64_t>(value, own_) : value;
}

std::string Throttle::reasonToWait(bool &away)
{
    away = false;
    // Checked before anything that could merely pause the job, so that a critical load is never
    // hidden behind a reason to wait.
    const std::uint64_t critical = status(settings_.criticalLoad.variable);
    if (critical > settings_.criticalLoad.limit)
        throw EDatabaseError("Stopped: " + settings_.criticalLoad.variable + " " + std::to_string(critical) + " > "
                             + std::to_string(settings_.criticalLoad.limit) + " (--critical-load).");
    // When both limits name the same variable it is read once, so both are judged on the same
    // value and a query is saved.
    const std::uint64_t load = settings_.maxLoad.variable == settings_.criticalLoad.variable
        ? critical
        : status(settings_.maxLoad.variable);
    if (load > settings_.maxLoad.limit)
        return settings_.maxLoad.variable + " " + std::to_string(load) + " > " + std::to_string(settings_.maxLoad.limit);
    if (flowControl_)
        if (std::string reason = flowControl_->reasonToWait(); !reason.empty())
            return reason;
    if (!replicas_ || Clock::now() < replicasAskedAgain_)
        return {};
    // Starts at 0 and turns empty for good once one replica's lag is unknown, since the time until
    // the next reading cannot then be worked out.
    std::optional<double> largest = 0.0;
    for (const ReplicaState &replica : replicas_->read()) {
        if (!replica.answering || !replica.replicating) {
            away = true;
            return "replica " + replica.label + (replica.answering ? " is not replicating" : " does not answer");
        }
        // Returning here leaves replicasAskedAgain_ in the past, so the replicas are read again on
        // the next check that gets this far.
        if (replica.lagSeconds && *replica.lagSeconds > settings_.maxLagSeconds)
            return "replica " + replica.label + " " + seconds(*replica.lagSeconds) + " behind > "
                + seconds(settings_.maxLagSeconds);
        // With a limit of 5 s and lags of 1 and 2 s this ends at 2, and the replicas are left
        // alone for 3 s.
        largest = replica.lagSeconds && largest ? std::optional(std::max(*largest, *replica.lagSeconds)) : std::nullopt;
    }
    // A replica falls behind by at most the time that passes: one read
    // `lag` seconds behind cannot be over the limit before `limit - lag`
    // seconds have gone by (its reading, in whole seconds, never runs
    // ahead of its true lag). Until then the replicas are not asked again.
    if (largest)
        replicasAskedAgain_ = Clock::now()
            + std::chrono::duration_cast<Clock::duration>(
                  std::chrono::duration<double>(settings_.maxLagSeconds - *largest));
    return {};
}

void Throttle::wait(ProgressSink *sink, const std::atomic<bool> *cancel)
{
    const Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> awaySince;
    bool paused = false;
    for (;;) {
        // Looked at once per round, so a cancel that comes during the sleep takes effect when the
        // poll interval is over.
        if (cancel != nullptr && cancel->load())
            throw EAbort("Operation aborted");
        bool away = false;
        const std::string reason = reasonToWait(away);
        if (reason.empty()) {
            // An empty reason tells the sink that the pause has ended; it is sent only if a pause
            // was reported.
            if (paused)
                pausedAs(sink, {});
            return;
        }
        const Clock::time_point now = Clock::now();
        // Times an unbroken run of checks that end on an absent replica; the run is shared, so one
        // replica failing right after another does not restart it.
        if (!away)
            awaySince.reset();
        else if (!awaySince)
            awaySince = now;
        // Tested before the pause timeout, so when both have run out the message names the replica
        // timeout.
        if (awaySince && now - *awaySince > settings_.replicaTimeout)
            throw EDatabaseError("Stopped: " + reason + " for more than " + duration(settings_.replicaTimeout)
                                 + " (--replica-timeout). Committed chunks stay.");
        if (now - start > settings_.pauseTimeout)
            throw EDatabaseError("Stopped: paused for more than " + duration(settings_.pauseTimeout) + ", " + reason
                                 + " (--pause-timeout). Committed chunks stay.");
        pausedAs(sink, reason);
        paused = true;
        std::this_thread::sleep_for(settings_.poll);
    }
}

} // namespace kelmora
