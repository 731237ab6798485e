#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

class BatchConnection;

// Server variables and status variables by name, lower case.
using ServerValues = std::map<std::string, std::string, std::less<>>;

// What a Galera node (MariaDB Galera Cluster, Percona XtraDB Cluster) says of
// itself and its cluster, read once when a job starts. On a server that is
// no cluster node `on` is false and the rest is left as it is.
struct GaleraState {
    bool on = false;               // wsrep_on, with a provider loaded
    std::uint64_t clusterSize = 0; // wsrep_cluster_size: the nodes this one sees
    std::string clusterStatus;     // wsrep_cluster_status: "Primary", "non-Primary", "Disconnected"
    std::string localState;        // wsrep_local_state_comment: "Synced", "Donor/Desynced", "Joining", ...
    std::uint64_t maxWriteSetRows = 0;  // wsrep_max_ws_rows; 0: no limit
    std::uint64_t maxWriteSetBytes = 0; // the smaller of wsrep_max_ws_size and repl.max_ws_size; 0: no limit
    std::uint64_t flowControlLimit = 0; // gcs.fc_limit: the receive queue that starts flow control
    // What replicates tables of engines other than InnoDB: MariaDB 10.6 and
    // later name them in wsrep_mode, older servers and Percona's have
    // wsrep_replicate_myisam; empty when the server has neither.
    std::string replicationSetting;
    bool replicatesMyIsam = false, replicatesAria = false;

    // Whether the node may take writes now: in the primary component, and Synced.
    bool synced() const;
    // "Galera, 3 nodes, Synced" (the cluster's status added when it is not
    // Primary); "none" off a cluster.
    std::string summary() const;
    // Why a job must not write to a table of `engine` on this node; none
    // when the cluster replicates it (or the server is no cluster node).
    std::optional<std::string> engineRefusal(std::string_view engine) const;
    // The most rows one transaction may change here, for rows of about
    // `averageRowBytes`, so that its write set stays under the cluster's
    // limits: a write set holds each row's image before and after the
    // change, and the estimate of a row's size may be short by half. 0: no
    // limit (off a cluster, or none set).
    std::size_t chunkRowLimit(std::uint64_t averageRowBytes) const;
    // The most bytes of old and new values one transaction may carry here; 0: no limit.
    std::size_t chunkByteLimit() const;
    // Why a job must not start on this node; none when it is Synced (or no
    // cluster node).
    std::optional<std::string> nodeRefusal() const;
};

// The variables and the status variables GaleraStateFrom needs, and nothing
// else: the same statements answer on servers without Galera (no rows).
std::string GaleraVariablesStatement();
std::string GaleraStatusStatement();

// The value of one option of wsrep_provider_options ("a = 1; b = x"), none
// when the text has no such option.
std::optional<std::string> ProviderOption(std::string_view options, std::string_view name);

// The state from the rows of those two statements, merged.
GaleraState GaleraStateFrom(const ServerValues &values);

// Runs both statements; throws EDatabaseError as the connection does.
GaleraState ReadGaleraState(BatchConnection &connection);

// The rows of SHOW VARIABLES or SHOW STATUS, by lower-case name.
ServerValues ReadServerValues(BatchConnection &connection, std::string_view sql);

} // namespace kelmora
