#pragma once

#include "ClientLibrary.h"
#include "TlsSettings.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// Where and as whom a column job logs in. With `readOptionFiles`, the
// [client] group of the usual option files (or only `defaultsFile`) is read
// as the client library reads it, and an empty setting here leaves the
// option files' value (or the library's default) in place.
struct ConnectionSettings {
    std::string host, user, password, database, socket;
    unsigned port = 0;
    bool readOptionFiles = false;
    std::string defaultsFile;
    // Whether the connection needs a current database (a restore names its
    // tables' databases itself).
    bool databaseRequired = true;
    // Seconds to wait for the server to accept the connection; 0 leaves the
    // client library's default (a watcher of other servers wants a short one).
    unsigned connectTimeoutSeconds = 0;
    // Seconds to wait for each answer of the server; 0 waits as long as it
    // takes (a watcher must not hang on a server that stopped answering).
    unsigned readTimeoutSeconds = 0;
    // Every connection of a job (its workers', its replicas') encrypts as
    // the main one does.
    TlsSettings tls;
};

// The bytes of one row of a result and their lengths; a null pointer is NULL.
struct RowView {
    MYSQL_ROW values;
    const unsigned long *lengths;
    std::string_view at(unsigned i) const { return {values[i], lengths[i]}; }
    bool isNull(unsigned i) const { return values[i] == nullptr; }
};

// One row of a result by column name, as the server spells it; none is NULL.
using NamedRow = std::map<std::string, std::optional<std::string>, std::less<>>;

// A connection of its own for column jobs, opened in the constructor on the
// calling thread and closed in the destructor on the same thread. Text
// travels as UTF-8 (utf8mb4): a column of another character set arrives
// converted, as the window shows it, and every character survives the trip.
// The session adds STRICT_ALL_TABLES to the server's sql_mode, so that a
// value a column cannot hold is refused rather than stored as "?", and works
// in UTC (time_zone '+00:00'), so that TIMESTAMP keys never repeat across a
// clock change. Statements run in autocommit mode unless `begin` started a
// transaction.
class BatchConnection {
public:
    explicit BatchConnection(const ConnectionSettings &settings,
                             const std::string &libraryFile = ClientLibrary::DefaultFileName);
    BatchConnection(const BatchConnection &) = delete;
    BatchConnection &operator=(const BatchConnection &) = delete;
    ~BatchConnection();

    // The database the connection works in (the settings' or the option
    // files'); empty when none was chosen and none is required.
    const std::string &database() const noexcept { return database_; }
    unsigned long threadId() const;
    // The server's version as it reports it ("10.11.6-MariaDB-0+deb12u1").
    std::string serverVersion() const;
    // The TLS version the connection is encrypted with ("TLSv1.3"), as the
    // server reports it (Ssl_version); empty when it travels in clear.
    std::string tlsVersion();

    // Runs a statement that returns no rows; the count of rows it changed.
    std::uint64_t execute(std::string_view sql);
    // Runs a query and hands each row to `visit` as it arrives.
    void forEachRow(std::string_view sql, const std::function<void(const RowView &)> &visit);
    // The same, until `visit` returns false: the rest of the result is read
    // and dropped, so memory stays bounded whatever the rows hold.
    void forEachRowWhile(std::string_view sql, const std::function<bool(const RowView &)> &visit);
    // The rows of a short result whose columns are found by name: the
    // SHOW statements, whose columns differ between servers and versions.
    std::vector<NamedRow> namedRows(std::string_view sql);
    // The longest statement the server accepts (its max_allowed_packet, read
    // when the connection opened).
    std::size_t maxStatementBytes() const noexcept { return maxStatementBytes_; }

    // A quoted string literal holding `bytes`, escaped for this connection.
    std::string quote(std::string_view bytes);

    void begin();
    void commit();
    // Ends an open transaction without its changes; never throws (a lost
    // connection has ended it already).
    void rollback() noexcept;
    bool inTransaction() const noexcept { return inTransaction_; }

private:
    [[noreturn]] void fail(std::string_view what) const;
    void send(std::string_view sql);

    const ClientLibrary &library_;
    HandlePtr handle_;
    std::string database_;
    std::size_t maxStatementBytes_ = 0;
    bool inTransaction_ = false;
};

} // namespace kelmora
