#pragma once

#include "ClientLibrary.h"
#include "CodePage.h"
#include "TlsSettings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

class TSQLQuery;
class TSQLTransaction;

// The one connection to the server. Settings are plain values: assigning one
// never contacts the server. Every operation that needs the server opens the
// connection first if it is not open (with the settings it holds then).
class TMySQL57Connection {
public:
    TMySQL57Connection() = default;
    TMySQL57Connection(const TMySQL57Connection &) = delete;
    TMySQL57Connection &operator=(const TMySQL57Connection &) = delete;
    ~TMySQL57Connection();

    // The component's name, which prefixes its error messages.
    std::string Name = "MySQL57Connection";
    std::string HostName;
    std::string DatabaseName;
    std::string UserName;
    std::string Password;
    std::string CharSet; // empty: the library's default; the program never sets it
    TlsSettings Tls;     // none asked for: no option is set before connecting
    std::vector<std::string> Params; // "name=value" lines; only "Port" is used
    bool LoginPrompt = false;
    bool KeepConnection = false;
    bool SkipLibraryVersionCheck = false;
    TSQLTransaction *Transaction = nullptr;
    // The client library file; the program keeps the default.
    std::string LibraryName = ClientLibrary::DefaultFileName;

    bool Connected() const noexcept { return handle_ != nullptr; }

    // Opens the connection if it is not open.
    void Open();
    // Opens the connection with the settings it holds now: an open connection
    // is kept only while its settings are these and it still answers a ping;
    // otherwise it is ended (see Close) and a new one opened.
    void Reopen();
    // Ends the connection as the end of the program does: an active
    // transaction is committed, then the client handle closed. If the commit
    // fails on a connection that still answers, the connection stays open
    // and the error propagates.
    void Close();

    // The "Port" entry of Params (0 when there is none).
    void SetPort(std::uint32_t port);
    std::uint32_t Port() const;

    // Runs one complete statement inside the transaction (started first if
    // it is not active) and returns its last result set, if any.
    ResultPtr ExecuteStatement(std::string_view sql);
    // Sends one statement as it is, outside the transaction bookkeeping.
    ResultPtr ExecuteDirect(std::string_view sql);
    // Runs one SELECT inside the transaction and returns its rows unbuffered:
    // the caller fetches every row (CheckFetch after the last), then calls
    // FinishResults before the next statement.
    ResultPtr ExecuteUnbuffered(std::string_view sql);
    void CheckFetch() const;
    void FinishResults();
    std::uint64_t RowsAffected() const noexcept { return rowsAffected_; }
    // After an UPDATE, the rows it found, changed or not: the first figure
    // of the library's info text. The affected rows where a statement has
    // no info text.
    std::uint64_t RowsMatched() const noexcept { return rowsMatched_; }
    std::uint64_t LastInsertId() const noexcept { return lastInsertId_; }

    // The bytes of a text or binary value escaped for a quoted literal.
    std::string EscapeString(std::string_view bytes);

    // Set by opening.
    int CodePage() const noexcept { return codePage_; }
    // The connection's character set as the server names it ("utf8mb4").
    const std::string &CharacterSetName() const noexcept { return charsetName_; }
    unsigned MaxBytesPerChar() const noexcept { return maxBytesPerChar_; }
    unsigned long ThreadId() const;
    // How the connection reached the server ("Localhost via UNIX socket",
    // "127.0.0.1 via TCP/IP"), and the server's version; empty when closed.
    std::string HostInfo() const;
    std::string ServerVersion() const;
    const ClientLibrary &Library() const { return *library_; }

    // The base tables and views of the current database, and the columns of
    // one table, in the server's order. `target` changes only on success.
    void GetTableNames(std::vector<std::string> &target);
    void GetFieldNames(std::string_view tableName, std::vector<std::string> &target);

    // Datasets on this connection, closed when it ends.
    void AttachDataset(TSQLQuery *dataset);
    void DetachDataset(TSQLQuery *dataset) noexcept;

    // "Name : text", the form of this component's database errors.
    std::string Prefixed(std::string_view text) const;

private:
    struct Settings {
        std::string host, database, user, password;
        std::uint32_t port = 0;
        bool operator==(const Settings &) const = default;
    };
    Settings currentSettings() const;
    [[noreturn]] void throwClientError(std::string_view text) const;
    void listNames(const std::string &sql, std::string_view column, std::vector<std::string> &target);
    void closeHandle() noexcept;

    void sendQuery(std::string_view sql);

    const ClientLibrary *library_ = nullptr;
    std::vector<TSQLQuery *> datasets_;
    HandlePtr handle_;
    Settings opened_;
    int codePage_ = CodePageDefault;
    std::string charsetName_;
    unsigned maxBytesPerChar_ = 1;
    std::uint64_t rowsAffected_ = 0;
    std::uint64_t rowsMatched_ = 0;
    std::uint64_t lastInsertId_ = 0;
};

} // namespace kelmora
