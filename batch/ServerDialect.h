#pragma once

#include <string>
#include <string_view>

namespace kelmora {

// What MariaDB and MySQL spell differently, chosen from the server's version
// (as the server reports it: "10.11.6-MariaDB-0+deb12u1", "8.0.36"): the
// statements about replication and the names of the privileges they need.
// Pure functions of the version, so that a server of the other kind need not
// be at hand to check them.
class ServerDialect {
public:
    explicit ServerDialect(std::string_view version);

    bool mariaDb() const noexcept { return mariaDb_; }
    // Whether the server is at least `major.minor.patch`.
    bool atLeast(unsigned major, unsigned minor, unsigned patch) const noexcept;

    // The replicas that registered with this server.
    std::string listReplicas() const;
    // One row per replication channel of this server as a replica (MariaDB
    // shows the named connections only to its ALL form).
    std::string replicaStatus() const;

    // The privilege each of the two needs, as this server names it.
    std::string listReplicasPrivilege() const;
    std::string replicaStatusPrivilege() const;

private:
    bool mariaDb_ = false;
    unsigned major_ = 0, minor_ = 0, patch_ = 0;
};

// The privilege a refusal of the server names ("... you need (at least one
// of) the SUPER, SLAVE MONITOR privilege(s) for this operation" names "SUPER
// or SLAVE MONITOR"); `otherwise` when the message names none.
std::string PrivilegeNamedIn(std::string_view message, std::string_view otherwise);

} // namespace kelmora
