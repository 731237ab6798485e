#pragma once

#include "BatchConnection.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// Where a replica listens, spelled as Percona's tools spell it:
// "h=host,P=port,S=socket,u=user,p=password" (a password cannot hold a
// comma); the parts left out come from the main connection's settings,
// except that a host given here is not reached over the main socket.
struct ReplicaDsn {
    std::optional<std::string> host, socket, user, password;
    std::optional<unsigned> port;
    bool askPassword = false; // "p" alone: the password is asked for, as -p alone asks

    // Throws EConvertError naming the part it cannot read; a message never
    // quotes a password, nor anything after one (a password holding a
    // comma would be cut there).
    static ReplicaDsn Parse(std::string_view text);
    ConnectionSettings settingsFrom(const ConnectionSettings &main) const;
    // "host:port" or the socket, for messages (never the password).
    std::string label(const ConnectionSettings &main) const;
};

// One replica's state as the job sees it before a chunk.
struct ReplicaState {
    std::string label;
    bool answering = false;   // connected and answered
    bool replicating = false; // its IO and SQL threads run
    std::optional<double> lagSeconds; // Seconds_Behind_Master; none while not replicating
};

// Watches the replicas of the job's server: those given (`dsns`), or else
// those the server lists in SHOW SLAVE HOSTS with a host and port (one found
// that way but not reachable is reported through `warnings` and left out).
// A replica with a configured delay (SQL_Delay > 0) is left out, with a
// warning. A server that lets the user list no replicas watches none, with a
// warning, unless `lagAsked` (the user asked for the lag to be watched):
// then, as for any replica whose lag the user may not read (always for one
// given), the constructor throws EDatabaseError naming the privilege. A replica given that does not answer is watched all the same
// (the job waits for it). Connections are opened in the constructor and
// kept; a lost one is opened again by the next read.
class ReplicaMonitor {
public:
    ReplicaMonitor(BatchConnection &primary, const ConnectionSettings &main, const std::vector<ReplicaDsn> &dsns,
                   bool lagAsked = false);
    ReplicaMonitor(const ReplicaMonitor &) = delete;
    ReplicaMonitor &operator=(const ReplicaMonitor &) = delete;
    ~ReplicaMonitor();

    const std::vector<std::string> &warnings() const noexcept { return warnings_; }
    std::size_t size() const noexcept;
    // Reads every watched replica's state now; a replica that stops
    // answering is reconnected to on the next call.
    std::vector<ReplicaState> read();

private:
    struct Replica;
    // Found in SHOW SLAVE HOSTS, or given by the user.
    enum Origin { Found, Given };
    void watch(std::string label, ConnectionSettings settings, Origin origin);

    bool lagAsked_;
    std::vector<std::unique_ptr<Replica>> replicas_;
    std::vector<std::string> warnings_;
};

} // namespace kelmora
