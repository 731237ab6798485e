#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

class BatchConnection;
struct TableShape;

// The first line of each section of a backup file: which job wrote the lines
// after it, on which server. A restore writes only where the header points;
// a writer appends only to a file whose sections are of the same job.
//   {"kind":"backup","version":1,"job":"fix","scope":"column","database":…,
//    "table":…,"columns":[…],"key":{"name":"PRIMARY","columns":["id"]},
//    "server":{"hostname":…,"port":3306,"server_id":1,"cluster":…},
//    "program":"kelmora 1.0.0.0","time":"2026-12-18T04:40:00Z"}
// "cluster" (a Galera cluster's state UUID) is there only on a Galera node.
inline constexpr int BackupHeaderVersion = 1;

enum class BackupKind { Fix, Conversion };
// A column job's own file, or one section of a whole-database run's.
enum class BackupScope { Column, Database };

struct BackupServer {
    std::string hostname;
    unsigned port = 0;
    std::uint64_t serverId = 0;
    std::string cluster; // wsrep_cluster_state_uuid; empty off Galera

    // The nodes of one Galera cluster are one server.
    bool sameAs(const BackupServer &other) const;
    // "db1:3306 (server_id 1)", or "Galera cluster UUID" on a node.
    std::string name() const;
};

// The server `connection` is logged in to.
BackupServer ReadBackupServer(BatchConnection &connection);

struct BackupHeader {
    BackupKind kind = BackupKind::Fix;
    BackupScope scope = BackupScope::Column;
    std::string database, table;
    std::vector<std::string> columns; // a fix's one; a conversion's, in its order
    std::string keyName;
    std::vector<std::string> keyColumns;
    BackupServer server;
    std::string program; // "kelmora 1.0.0.0"
    std::string time;    // UTC, ISO 8601
};

// A header for a job on `columns` of `table`, keyed as `shape` says, on the
// server of `connection`, stamped with this program and the time now; its
// scope is the writer's (BackupWriter::beginSection).
BackupHeader MakeBackupHeader(BatchConnection &connection, BackupKind kind, const std::string &database,
                              const std::string &table, std::vector<std::string> columns, const TableShape &shape);

std::string BackupHeaderLine(const BackupHeader &header);
// Whether a JSON line is meant as a header ("kind":"backup"), read or not.
bool IsHeaderKind(std::string_view kind);
// Throws EInOutError naming `where` when the line is not a whole header of a
// version this program knows.
BackupHeader ParseBackupHeader(std::string_view line, const std::string &where);

// Whether a file whose sections are `file`'s job may take a section of
// `next`'s: the same kind, scope, database and server, and for a column's
// file the same table, columns (in any order), key name and key columns. The
// time and the program do not count.
bool SameBackupJob(const BackupHeader &file, const BackupHeader &next);

// "fix" or "conversion", as headers and messages name the kinds.
std::string_view KindName(BackupKind kind);

} // namespace kelmora
