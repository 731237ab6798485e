/*
 * Describes a backup job as one JSON line, reads such a line back and decides whether two jobs are
 * the same. A writer fills the header from its arguments, the table's shape and queries to the
 * server, then serialises it. The parser checks the kind, then the version, then the fields. Field
 * names and the words for job and scope must stay the same in the writer and the parser.
 */
#include "BackupHeader.h"

#include "BatchConnection.h"
#include "Exception.h"
#include "TableShape.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>

namespace kelmora {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view HeaderKind = "backup";

// Gives the words ParseBackupHeader accepts; any scope other than Column is written as "database".
std::string scopeName(BackupScope scope)
{
    return scope == BackupScope::Column ? "column" : "database";
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    // The POSIX call takes the time first and the result second, the reverse of the Windows one;
    // both fill the local struct.
    gmtime_r(&now, &utc);
#endif
    // The format gives 20 characters, as in 2026-12-18T04:40:00Z, so with the closing null it fits
    // in 32.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Sorts its own copy, so a header being compared keeps its column order.
std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

bool BackupServer::sameAs(const BackupServer &other) const
{
    // A node with a cluster never equals a server without one. Two nodes db1 and db2 with the same
    // UUID are equal although their host names differ.
    if (!cluster.empty() || !other.cluster.empty())
        return cluster == other.cluster;
    return hostname == other.hostname && port == other.port && serverId == other.serverId;
}

std::string BackupServer::name() const
{
    if (!cluster.empty())
        return "Galera cluster " + cluster + " (node " + hostname + ":" + std::to_string(port) + ")";
    return hostname + ":" + std::to_string(port) + " (server_id " + std::to_string(serverId) + ")";
}

BackupServer ReadBackupServer(BatchConnection &connection)
{
    BackupServer server;
    connection.forEachRow("SELECT @@hostname, @@port, @@server_id", [&](const RowView &row) {
        server.hostname = std::string(row.at(0));
        server.port = static_cast<unsigned>(std::stoul(std::string(row.at(1))));
        server.serverId = std::stoull(std::string(row.at(2)));
    });
    // Only a Galera node has the variable; an empty one is a node not yet in a cluster.
    connection.forEachRow("SHOW GLOBAL STATUS WHERE Variable_name = 'wsrep_cluster_state_uuid'",
                          [&](const RowView &row) {
                              // Column 0 is the variable's name, column 1 its value. With no row,
                              // or a null value, cluster stays empty and sameAs goes by host, port
                              // and server id.
                              if (!row.isNull(1))
                                  server.cluster = std::string(row.at(1));
                          });
    return server;
}

BackupHeader MakeBackupHeader(BatchConnection &connection, BackupKind kind, const std::string &database,
                              const std::string &table, std::vector<std::string> columns, const TableShape &shape)
{
    BackupHeader header;
    header.kind = kind;
    header.database = database;
    header.table = table;
    header.columns = std::move(columns);
    header.keyName = shape.keyName;
    header.keyColumns = shape.keyColumns;
    header.server = ReadBackupServer(connection);
    header.program = "kelmora " KELMORA_VERSION;
    header.time = utcNow();
    return header;
}

std::string_view KindName(BackupKind kind)
{
    return kind == BackupKind::Fix ? "fix" : "conversion";
}

// dump with indent -1 adds no line breaks and escapes those inside strings, so a header is exactly
// one line.
std::string BackupHeaderLine(const BackupHeader &header)
{
    Json server{{"hostname", header.server.hostname}, {"port", header.server.port},
                {"server_id", header.server.serverId}};
    if (!header.server.cluster.empty())
        server["cluster"] = header.server.cluster;
    const Json line{{"kind", std::string(HeaderKind)},
                    {"version", BackupHeaderVersion},
                    {"job", std::string(KindName(header.kind))},
                    {"scope", scopeName(header.scope)},
                    {"database", header.database},
                    {"table", header.table},
                    {"columns", header.columns},
                    {"key", {{"name", header.keyName}, {"columns", header.keyColumns}}},
                    {"server", server},
                    {"program", header.program},
                    {"time", header.time}};
    // Names that are no UTF-8 are replaced, never cut: a header is for
    // matching, and such a name matches nothing a job writes.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool IsHeaderKind(std::string_view kind)
{
    return kind == HeaderKind;
}

BackupHeader ParseBackupHeader(std::string_view line, const std::string &where)
{
    Json json;
    try {
        json = Json::parse(line);
    } catch (const std::exception &) {
        throw EInOutError(where + ": the header cannot be read.");
    }
    // The object check must come first, because value() throws on JSON that is not an object, such
    // as an array.
    if (!json.is_object() || json.value("kind", std::string()) != HeaderKind)
        throw EInOutError(where + ": not a header of a Kelmora backup.");
    // The integer check keeps the conversion to int from cutting a fraction: 1.5 would otherwise
    // pass as 1.
    if (const auto version = json.find("version");
        version == json.end() || !version->is_number_integer() || version->get<int>() != BackupHeaderVersion)
        throw EInOutError(where + ": a header of a version this version of Kelmora does not know.");
    // at() throws on a missing field and get() on a wrong type; these and the exceptions thrown
    // below end in one message, so words such as "job" never reach the caller.
    try {
        BackupHeader header;
        const std::string job = json.at("job").get<std::string>();
        // Checked before the choice below, which would turn any unknown word into Conversion.
        if (job != "fix" && job != "conversion")
            throw std::invalid_argument("job");
        header.kind = job == "fix" ? BackupKind::Fix : BackupKind::Conversion;
        const std::string scope = json.at("scope").get<std::string>();
        if (scope != "column" && scope != "database")
            throw std::invalid_argument("scope");
        header.scope = scope == "column" ? BackupScope::Column : BackupScope::Database;
        header.database = json.at("database").get<std::string>();
        header.table = json.at("table").get<std::string>();
        header.columns = json.at("columns").get<std::vector<std::string>>();
        header.keyName = json.at("key").at("name").get<std::string>();
        header.keyColumns = json.at("key").at("columns").get<std::vector<std::string>>();
        const Json &server = json.at("server");
        header.server.hostname = server.at("hostname").get<std::string>();
        header.server.port = server.at("port").get<unsigned>();
        header.server.serverId = server.at("server_id").get<std::uint64_t>();
        if (const auto cluster = server.find("cluster"); cluster != server.end())
            header.server.cluster = cluster->get<std::string>();
        header.program = json.at("program").get<std::string>();
        header.time = json.at("time").get<std::string>();
        // Without these a header identifies no job; an empty key name is let through.
        if (header.database.empty() || header.table.empty() || header.columns.empty() || header.keyColumns.empty())
            throw std::invalid_argument("empty");
        return header;
    } catch (const std::exception &) {
        throw EInOutError(where + ": the header is not whole.");
    }
}

bool SameBackupJob(const BackupHeader &file, const BackupHeader &next)
{
    if (file.kind != next.kind || file.scope != next.scope || file.database != next.database
        || !file.server.sameAs(next.server))
        return false;
    // The scopes are already known to be equal, so testing one is enough. Sections of a
    // whole-database file may differ in table and columns.
    if (file.scope == BackupScope::Database)
        return true;
    // Columns a, b match b, a, but key columns are compared in order: id, lang does not match
    // lang, id.
    return file.table == next.table && sorted(file.columns) == sorted(next.columns) && file.keyName == next.keyName
        && file.keyColumns == next.keyColumns;
}

} // namespace kelmora
