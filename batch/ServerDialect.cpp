#include "ServerDialect.h"

#include <charconv>
#include <tuple>

namespace kelmora {

namespace {

// A number at the start of `text`, which is left after it and a dot.
unsigned leadingNumber(std::string_view &text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc())
        return 0;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.starts_with('.'))
        text.remove_prefix(1);
    return value;
}

} // namespace

ServerDialect::ServerDialect(std::string_view version) : mariaDb_(version.find("MariaDB") != std::string_view::npos)
{
    // Older MariaDB clients see "5.5.5-" in front of the true version, which
    // old MySQL clients would otherwise take for a version they do not know.
    if (mariaDb_ && version.starts_with("5.5.5-"))
        version.remove_prefix(6);
    major_ = leadingNumber(version);
    minor_ = leadingNumber(version);
    patch_ = leadingNumber(version);
}

bool ServerDialect::atLeast(unsigned major, unsigned minor, unsigned patch) const noexcept
{
    return std::tie(major_, minor_, patch_) >= std::tie(major, minor, patch);
}

std::string ServerDialect::listReplicas() const
{
    return !mariaDb_ && atLeast(8, 0, 22) ? "SHOW REPLICAS" : "SHOW SLAVE HOSTS";
}

std::string ServerDialect::replicaStatus() const
{
    if (mariaDb_)
        return "SHOW ALL SLAVES STATUS";
    return atLeast(8, 0, 22) ? "SHOW REPLICA STATUS" : "SHOW SLAVE STATUS";
}

std::string ServerDialect::listReplicasPrivilege() const
{
    return mariaDb_ && atLeast(10, 5, 2) ? "REPLICATION MASTER ADMIN" : "REPLICATION SLAVE";
}

std::string ServerDialect::replicaStatusPrivilege() const
{
    if (!mariaDb_ || !atLeast(10, 5, 2))
        return "REPLICATION CLIENT";
    return atLeast(10, 5, 9) ? "SLAVE MONITOR" : "REPLICATION SLAVE ADMIN";
}

std::string PrivilegeNamedIn(std::string_view message, std::string_view otherwise)
{
    constexpr std::string_view Before = "the ", After = " privilege(s)";
    const std::size_t end = message.find(After);
    if (end == std::string_view::npos)
        return std::string(otherwise);
    const std::size_t start = message.rfind(Before, end);
    if (start == std::string_view::npos || start + Before.size() >= end)
        return std::string(otherwise);
    // The server's list of alternatives, any one of which will do.
    std::string named(message.substr(start + Before.size(), end - start - Before.size()));
    for (std::size_t comma; (comma = named.find(", ")) != std::string::npos;)
        named.replace(comma, 2, " or ");
    return named;
}

} // namespace kelmora
