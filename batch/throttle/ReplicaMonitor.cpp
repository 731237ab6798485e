#include "ReplicaMonitor.h"

#include "Exception.h"
#include "ServerDialect.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>

namespace kelmora {

namespace {

// A replica that does not accept the connection at once is as good as not
// answering: the job must not sit in a connect for the library's default.
constexpr unsigned ConnectTimeoutSeconds = 2;
// Nor may it sit in a read of a replica that stopped answering halfway (a
// hung or stopped server keeps its connections open): SHOW SLAVE STATUS
// answers in milliseconds when all is well.
constexpr unsigned ReadTimeoutSeconds = 2;

// The server's refusals for want of a privilege (to run a statement, to log in).
constexpr unsigned PrivilegeRefused = 1227; // ER_SPECIFIC_ACCESS_DENIED_ERROR
constexpr unsigned LoginRefused = 1045;     // ER_ACCESS_DENIED_ERROR

bool refused(const ESQLDatabaseError &e)
{
    return e.errorCode() == PrivilegeRefused || e.errorCode() == LoginRefused;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The value of the first of `names` that the row has (MariaDB, MySQL before
// and after its renaming spell them differently); none when the row has none
// of them or it is NULL.
std::optional<std::string> column(const NamedRow &row, std::initializer_list<std::string_view> names)
{
    for (const std::string_view name : names)
        for (const auto &[key, value] : row)
            if (equalsIgnoringCase(key, name))
                return value;
    return std::nullopt;
}

template <typename Number>
std::optional<Number> number(const std::optional<std::string> &text)
{
    Number value{};
    if (!text || text->empty())
        return std::nullopt;
    const char *end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// One row per replication channel; none on a server that replicates nothing.
std::vector<NamedRow> replicaStatus(BatchConnection &connection)
{
    return connection.namedRows(ServerDialect(connection.serverVersion()).replicaStatus());
}

std::optional<long long> sqlDelay(const std::vector<NamedRow> &status)
{
    std::optional<long long> longest;
    for (const NamedRow &channel : status)
        if (const auto delay = number<long long>(column(channel, {"SQL_Delay"})); delay && *delay > 0)
            longest = std::max(longest.value_or(0), *delay);
    return longest;
}

// Every channel must run for the replica to be replicating; its lag is the
// largest channel's, and not known while any channel's is not.
ReplicaState stateOf(std::string label, const std::vector<NamedRow> &status)
{
    ReplicaState state{std::move(label), true, !status.empty(), std::nullopt};
    std::optional<double> lag = 0.0;
    for (const NamedRow &channel : status) {
        const bool io = column(channel, {"Slave_IO_Running", "Replica_IO_Running"}) == "Yes";
        const bool sql = column(channel, {"Slave_SQL_Running", "Replica_SQL_Running"}) == "Yes";
        state.replicating = state.replicating && io && sql;
        const auto seconds = number<double>(column(channel, {"Seconds_Behind_Master", "Seconds_Behind_Source"}));
        lag = seconds && lag ? std::optional(std::max(*lag, *seconds)) : std::nullopt;
    }
    if (state.replicating)
        state.lagSeconds = lag;
    return state;
}

} // namespace

ReplicaDsn ReplicaDsn::Parse(std::string_view text)
{
    if (text.empty())
        throw EConvertError("A replica DSN is empty: give any of h=HOST,P=PORT,S=SOCKET,u=USER,p=PASSWORD.");
    ReplicaDsn dsn;
    const auto set = [](std::optional<std::string> &part, char key, std::string_view value) {
        if (part)
            throw EConvertError(std::string("The replica DSN gives ") + key + "= twice.");
        part = std::string(value);
    };
    // After a password, a part may be the rest of it: it is never quoted.
    bool afterPassword = false;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        const std::string quoted = afterPassword ? std::string("after p=") : "\"" + std::string(part) + "\"";
        if (part == "p") {
            if (dsn.password || dsn.askPassword)
                throw EConvertError("The replica DSN gives p twice.");
            dsn.askPassword = afterPassword = true;
        } else {
            if (part.find('=') != 1)
                throw EConvertError("The replica DSN part " + quoted
                                    + " is not KEY=VALUE with a key of h, P, S, u or p (for a password holding a comma, "
                                      "give p by itself and type it when asked).");
            const char key = part[0];
            const std::string_view value = part.substr(2);
            if (value.empty() && key != 'p') // an empty password is a password; an empty host is a typo
                throw EConvertError("The replica DSN part " + quoted + " has no value.");
            switch (key) {
            case 'h': set(dsn.host, key, value); break;
            case 'S': set(dsn.socket, key, value); break;
            case 'u': set(dsn.user, key, value); break;
            case 'p':
                if (dsn.askPassword)
                    throw EConvertError("The replica DSN gives p twice.");
                set(dsn.password, key, value);
                afterPassword = true;
                break;
            case 'P': {
                if (dsn.port)
                    throw EConvertError("The replica DSN gives P= twice.");
                const auto port = number<unsigned>(std::string(value));
                if (!port || *port == 0 || *port > 65535)
                    throw EConvertError("The replica DSN part " + quoted
                                        + " is not a port (a number from 1 to 65535).");
                dsn.port = *port;
                break;
            }
            default:
                throw EConvertError("The replica DSN part " + quoted + " has an unknown key (known: h, P, S, u, p).");
            }
        }
        if (comma == std::string_view::npos)
            return dsn;
        text.remove_prefix(comma + 1);
    }
}

ConnectionSettings ReplicaDsn::settingsFrom(const ConnectionSettings &main) const
{
    ConnectionSettings settings = main;
    // The replica may not hold the job's database (a filtered replica): the
    // monitor asks it only about replication.
    settings.database.clear();
    settings.databaseRequired = false;
    // A host named here is reached over its own socket or TCP, never over the
    // main server's socket; a socket named here is a local one.
    if (host) {
        settings.host = *host;
        settings.socket = socket.value_or("");
    } else if (socket) {
        settings.host = "localhost";
        settings.socket = *socket;
    }
    if (port)
        settings.port = *port;
    if (user)
        settings.user = *user;
    if (password)
        settings.password = *password;
    return settings;
}

std::string ReplicaDsn::label(const ConnectionSettings &main) const
{
    const ConnectionSettings settings = settingsFrom(main);
    const bool local = settings.host.empty() || settings.host == "localhost";
    if (local && !settings.socket.empty())
        return settings.socket;
    return (settings.host.empty() ? "localhost" : settings.host) + ":"
        + std::to_string(settings.port != 0 ? settings.port : MYSQL_PORT);
}

struct ReplicaMonitor::Replica {
    std::string label;
    ConnectionSettings settings;
    std::unique_ptr<BatchConnection> connection; // none while not answering

    // Opens the connection; the server's message when it cannot.
    std::optional<std::string> connect()
    {
        try {
            connection = std::make_unique<BatchConnection>(settings);
            return std::nullopt;
        } catch (const Exception &e) {
            connection.reset();
            return e.message();
        }
    }

    // A connection lost since the last read is opened again, once.
    ReplicaState read()
    {
        bool reconnected = false;
        while (true) {
            if (!connection) {
                if (reconnected || connect())
                    return ReplicaState{label, false, false, std::nullopt};
                reconnected = true;
            }
            try {
                return stateOf(label, replicaStatus(*connection));
            } catch (const Exception &) {
                connection.reset();
            }
        }
    }
};

ReplicaMonitor::ReplicaMonitor(BatchConnection &primary, const ConnectionSettings &main,
                               const std::vector<ReplicaDsn> &dsns, bool lagAsked)
    : lagAsked_(lagAsked || !dsns.empty())
{
    if (!dsns.empty()) {
        for (const ReplicaDsn &dsn : dsns)
            watch(dsn.label(main), dsn.settingsFrom(main), Given);
        return;
    }
    const ServerDialect dialect(primary.serverVersion());
    std::vector<NamedRow> hosts;
    try {
        hosts = primary.namedRows(dialect.listReplicas());
    } catch (const ESQLDatabaseError &e) {
        if (e.errorCode() != PrivilegeRefused)
            throw;
        const std::string privilege = PrivilegeNamedIn(e.message(), dialect.listReplicasPrivilege());
        // A user who asked for the lag to be watched is not left believing it is.
        if (lagAsked_)
            throw EDatabaseError("Stopped before writing: replicas cannot be listed without the " + privilege
                                 + " privilege, so replica lag (--max-lag) cannot be watched; name replicas with"
                                   " --check-replica.");
        warnings_.push_back("replicas cannot be listed without the " + privilege
                            + " privilege; replica lag is not watched; name replicas with --check-replica");
        return;
    }
    for (const NamedRow &host : hosts) {
        const std::string server = column(host, {"Server_id"}).value_or("?");
        const std::optional<std::string> name = column(host, {"Host"});
        const auto port = number<unsigned>(column(host, {"Port"}));
        if (!name || name->empty() || !port || *port == 0) {
            warnings_.push_back("The replica with server id " + server
                                + " reports no host and port (report_host, report_port): not watched.");
            continue;
        }
        ReplicaDsn dsn;
        dsn.host = *name;
        dsn.port = *port;
        watch(dsn.label(main), dsn.settingsFrom(main), Found);
    }
}

ReplicaMonitor::~ReplicaMonitor() = default;

void ReplicaMonitor::watch(std::string label, ConnectionSettings settings, Origin origin)
{
    settings.connectTimeoutSeconds = ConnectTimeoutSeconds;
    settings.readTimeoutSeconds = ReadTimeoutSeconds;
    auto replica = std::make_unique<Replica>(Replica{std::move(label), std::move(settings), nullptr});
    std::optional<std::string> failure;
    try {
        replica->connection = std::make_unique<BatchConnection>(replica->settings);
        if (const auto delay = sqlDelay(replicaStatus(*replica->connection))) {
            warnings_.push_back("The replica " + replica->label + " is delayed on purpose (SQL_Delay "
                                + std::to_string(*delay) + " s): its lag is not watched.");
            return;
        }
    } catch (const ESQLDatabaseError &e) {
        // Waiting would not help: the replica answers, but not to this user.
        if (refused(e) && lagAsked_) {
            const std::string reason = e.errorCode() == PrivilegeRefused && replica->connection
                ? " without the "
                    + PrivilegeNamedIn(e.message(),
                                       ServerDialect(replica->connection->serverVersion()).replicaStatusPrivilege())
                    + " privilege."
                : ": " + e.message();
            throw EDatabaseError("Stopped before writing: the lag of the replica " + replica->label
                                 + " cannot be read" + reason);
        }
        replica->connection.reset();
        failure = e.message();
    } catch (const Exception &e) {
        replica->connection.reset();
        failure = e.message();
    }
    if (failure && origin == Found) {
        warnings_.push_back("The replica " + replica->label + " cannot be watched: " + *failure);
        return;
    }
    // One given by the user is watched even while it does not answer: the
    // job waits for it rather than writing past it.
    if (failure)
        warnings_.push_back("The replica " + replica->label + " does not answer: " + *failure);
    replicas_.push_back(std::move(replica));
}

std::size_t ReplicaMonitor::size() const noexcept
{
    return replicas_.size();
}

std::vector<ReplicaState> ReplicaMonitor::read()
{
    std::vector<ReplicaState> states;
    states.reserve(replicas_.size());
    for (const auto &replica : replicas_)
        states.push_back(replica->read());
    return states;
}

} // namespace kelmora
