/*
 * Binds the throttle options of a command to a ThrottleOptions struct and turns that struct into
 * the ThrottleSettings a job runs with. AddThrottleOptions has to come before parsing, because
 * CLI11 writes the typed values into the struct it was given. NoteGivenThrottleOptions follows the
 * parse, and settings() comes last, when it parses the load limits and replica texts and asks for
 * missing replica passwords.
 */
#include "ThrottleOptions.h"

#include "PasswordPrompt.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kelmora::cli {

namespace {

// Cuts off what is below a millisecond instead of rounding: 0.5 gives 500, and 1.2345 gives 1234.
std::chrono::milliseconds milliseconds(double seconds)
{
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

} // namespace

ThrottleSettings ThrottleOptions::settings() const
{
    ThrottleSettings settings;
    // The parser takes the load limits as plain text with no check, so a malformed VAR=N is only
    // noticed here, once the command line has been accepted.
    settings.maxLoad = LoadLimit::Parse(maxLoad);
    settings.criticalLoad = LoadLimit::Parse(criticalLoad);
    settings.pauseTimeout = milliseconds(pauseTimeout);
    settings.maxLagSeconds = maxLag;
    // Naming a replica counts as asking for the lag check even when --max-lag is left at its
    // default.
    settings.lagAsked = maxLagGiven || !checkReplicas.empty();
    for (const std::string &text : checkReplicas) {
        ReplicaDsn dsn = ReplicaDsn::Parse(text);
        // The prompt names the host, or the socket if there is no host, so that several replicas
        // can be told apart. As the question is asked inside settings(), a second call would ask
        // again.
        if (dsn.askPassword)
            dsn.password = PromptPassword("Enter password for the replica " + dsn.host.value_or(dsn.socket.value_or(""))
                                          + ": ");
        settings.replicas.push_back(std::move(dsn));
    }
    settings.replicaTimeout = milliseconds(replicaTimeout);
    // An empty optional means the option was not given, which keeps it apart from an explicit 0,
    // the strictest limit.
    settings.maxFlowControlPercent = maxFlowControl;
    return settings;
}

void AddThrottleOptions(CLI::App &command, ThrottleOptions &options)
{
    // AddJobsOption repeats this text literally; the two must stay identical for --jobs to be
    // listed under the same help heading.
    const std::string group = "Production (checked before each chunk)";
    // The range applies to a typed value only, so the struct's 0, meaning sized by time, can come
    // from leaving the option out but not from typing it. The empty description keeps CLI11 from
    // adding the range to the help line.
    command.add_option("--chunk-size", options.chunkSize, "Rows per transaction, fixed (default: sized by --chunk-time)")
        ->group(group)
        ->type_name("N")
        ->check(CLI::Range(1, 100000).description(""));
    command.add_option("--chunk-time", options.chunkTime,
                       "Seconds each chunk's transaction should take; chunks grow and shrink to it (default 0.5)")
        ->group(group)
        ->type_name("SECONDS")
        ->check(CLI::Range(0.01, 60.0).description(""));
    command.add_option("--max-load", options.maxLoad,
                       "Wait while a status variable is above this, the job's own connections not counted"
                       " (default Threads_running=25)")
        ->group(group)
        ->type_name("VAR=N");
    command.add_option("--critical-load", options.criticalLoad,
                       "Stop at once when a status variable is above this (default Threads_running=100)")
        ->group(group)
        ->type_name("VAR=N");
    command.add_option("--pause-timeout", options.pauseTimeout, "Stop after waiting this long (default 600)")
        ->group(group)
        ->type_name("SECONDS")
        ->check(CLI::PositiveNumber.description(""));
    // Zero is accepted here, unlike for the two timeouts, which must be positive.
    command.add_option("--max-lag", options.maxLag, "Wait while a replica is further behind (default 1)")
        ->group(group)
        ->type_name("SECONDS")
        ->check(CLI::NonNegativeNumber.description(""));
    // Taken from the command line before parsing, so that its password is
    // blotted out at once (see TakeReplicaDsns); listed for --help.
    command.add_option("--check-replica", options.checkReplicas,
                       "A replica to watch, as h=host,P=port,S=socket,u=user,p=password (the parts left out come"
                       " from the main connection); repeatable. Default: the replicas the server lists")
        ->group(group)
        ->type_name("DSN");
    command.add_option("--replica-timeout", options.replicaTimeout,
                       "Stop when a watched replica does not answer or replicate for this long (default 60)")
        ->group(group)
        ->type_name("SECONDS")
        ->check(CLI::PositiveNumber.description(""));
    command.add_option("--max-flow-ctl", options.maxFlowControl,
                       "On a Galera node: wait while the cluster spent more than this share of the time since the"
                       " last chunk paused by flow control, 0 for any pause (default 10)")
        ->group(group)
        ->type_name("PERCENT")
        ->check(CLI::Range(0.0, 100.0).description(""));
}

// Comparing the value with the default would not do: --max-lag 1 equals the default and still
// counts as given. The command must have gone through AddThrottleOptions, since get_option throws
// for an option it does not know.
void NoteGivenThrottleOptions(const CLI::App &command, ThrottleOptions &options)
{
    options.maxLagGiven = command.get_option("--max-lag")->count() > 0;
}

// Sets jobs at once, so the default holds when the option is left out. An unknown core count is
// reported as 0 and becomes 1, and 16 cores become 4; a typed value may go up to 64. The returned
// option lets the caller change it further, as scan does with the group.
CLI::Option *AddJobsOption(CLI::App &command, unsigned &jobs, const std::string &description)
{
    // The client's cores, at most four: more rarely pays on one server.
    jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    return command.add_option("--jobs", jobs, description + " (default: the client's cores, at most 4)")
        ->group("Production (checked before each chunk)")
        ->type_name("N")
        ->check(CLI::Range(1u, 64u).description(""));
}

} // namespace kelmora::cli
