#include "BatchConnection.h"

#include "Exception.h"
#include "OptionFiles.h"

#include <optional>
#include <utility>
#include <vector>

namespace kelmora {

namespace {

// The client accepts multiple result sets (CLIENT_MULTI_RESULTS).
constexpr unsigned long ClientFlags = 131072;

// The server's refusal of a login, which MariaDB also gives a client that
// did not encrypt when it takes only encrypted connections.
constexpr unsigned LoginRefused = 1045;

const char *orNull(const std::string &value, bool optional)
{
    return optional && value.empty() ? nullptr : value.c_str();
}

#ifndef _WIN32
// The option files as read here (see OptionFiles.h), with the settings' TLS
// options after them: the command line's win, as the mariadb client's do.
// (The files left out are the command line's to report, before it connects.)
std::string optionText(const ConnectionSettings &settings)
{
    const TlsSettings &tls = settings.tls;
    std::string text = ReadOptionFiles(settings.defaultsFile, tls.skipSsl).text;
    text += "\n[client]\n";
    for (const auto &[key, value] : {std::pair{"ssl-ca", &tls.ca}, {"ssl-capath", &tls.capath},
                                     {"ssl-cert", &tls.cert}, {"ssl-key", &tls.key}, {"ssl-cipher", &tls.cipher},
                                     {"ssl-crl", &tls.crl}})
        if (!value->empty() && !tls.skipSsl)
            text += OptionLine(key, *value);
    return text;
}
#endif

// Opens `h` with the settings; false when the server refused.
bool connect(const ClientLibrary &library, MYSQL *h, const ConnectionSettings &settings)
{
    const bool files = settings.readOptionFiles;
#ifndef _WIN32
    std::optional<PrivateOptionFile> options;
    if (files) {
        options.emplace(optionText(settings));
        library.mysql_options(h, MYSQL_READ_DEFAULT_GROUP, "client");
        library.mysql_options(h, MYSQL_READ_DEFAULT_FILE, options->path().c_str());
    }
#else
    if (files) {
        library.mysql_options(h, MYSQL_READ_DEFAULT_GROUP, "client");
        if (!settings.defaultsFile.empty())
            library.mysql_options(h, MYSQL_READ_DEFAULT_FILE, settings.defaultsFile.c_str());
    }
#endif
    if (settings.connectTimeoutSeconds != 0)
        library.mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, &settings.connectTimeoutSeconds);
    if (settings.readTimeoutSeconds != 0)
        library.mysql_options(h, MYSQL_OPT_READ_TIMEOUT, &settings.readTimeoutSeconds);
    ApplyTls(library, h, settings.tls);
    return library.mysql_real_connect(h, orNull(settings.host, files), orNull(settings.user, files),
                                      orNull(settings.password, files), orNull(settings.database, true),
                                      settings.port, orNull(settings.socket, true), ClientFlags)
        != nullptr;
}

// Whether a login refused in clear is taken once encrypted: then the server
// takes only encrypted connections, which its refusal does not say. The
// password travels encrypted only.
bool takenEncrypted(const ClientLibrary &library, const ConnectionSettings &settings)
{
    ConnectionSettings encrypted = settings;
    encrypted.tls.ssl = true;
    encrypted.tls.skipSsl = false;
    const HandlePtr handle(library.newHandle(), HandleDeleter{&library});
    return handle && connect(library, handle.get(), encrypted);
}

} // namespace

BatchConnection::BatchConnection(const ConnectionSettings &settings, const std::string &libraryFile)
    : library_(ClientLibrary::load(libraryFile)), handle_(library_.newHandle(), HandleDeleter{&library_})
{
    MYSQL *h = handle_.get();
    if (h == nullptr)
        throw ESQLDatabaseError("Server connect failed: out of memory.", 0, "HY000");
    if (!connect(library_, h, settings)) {
        if (library_.mysql_errno(h) == LoginRefused && !settings.tls.requested() && takenEncrypted(library_, settings))
            throw ESQLDatabaseError("Server connect failed: the server takes only encrypted connections"
                                    " (require_secure_transport): connect with --ssl, and --ssl-ca to verify it.",
                                    LoginRefused, library_.mysql_sqlstate(h));
        fail("Server connect failed: ");
    }
    // Set after the login, so that no option file can choose a character set
    // that would turn characters of the column into "?".
    if (library_.mysql_set_character_set(h, "utf8mb4") != 0)
        fail("Failed to set character set: ");
    execute("SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), 'STRICT_ALL_TABLES'),"
            " time_zone = '+00:00'");
    forEachRow("SELECT DATABASE(), @@SESSION.max_allowed_packet", [&](const RowView &row) {
        if (!row.isNull(0))
            database_ = std::string(row.at(0));
        maxStatementBytes_ = static_cast<std::size_t>(std::stoull(std::string(row.at(1))));
    });
    if (database_.empty() && settings.databaseRequired)
        throw EDatabaseError("No database chosen.");
}

BatchConnection::~BatchConnection()
{
    rollback();
}

unsigned long BatchConnection::threadId() const
{
    return library_.mysql_thread_id(handle_.get());
}

std::string BatchConnection::serverVersion() const
{
    return library_.mysql_get_server_info(handle_.get());
}

std::string BatchConnection::tlsVersion()
{
    std::string version;
    forEachRow("SHOW SESSION STATUS LIKE 'Ssl_version'", [&](const RowView &row) {
        if (!row.isNull(1))
            version = std::string(row.at(1));
    });
    return version;
}

void BatchConnection::fail(std::string_view what) const
{
    MYSQL *h = handle_.get();
    throw ESQLDatabaseError(std::string(what) + library_.mysql_error(h), library_.mysql_errno(h),
                            library_.mysql_sqlstate(h));
}

void BatchConnection::send(std::string_view sql)
{
    // The library takes lengths as unsigned long (32 bits on Windows); a
    // statement is bounded by max_allowed_packet, at most 1 GiB.
    if (library_.mysql_real_query(handle_.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        fail("Error executing query: ");
}

std::uint64_t BatchConnection::execute(std::string_view sql)
{
    send(sql);
    MYSQL *h = handle_.get();
    const std::uint64_t changed = library_.mysql_affected_rows(h);
    ResultPtr ignored(library_.mysql_store_result(h), ResultDeleter{&library_});
    if (library_.mysql_errno(h) != 0)
        fail("Error getting result set: ");
    return changed;
}

void BatchConnection::forEachRow(std::string_view sql, const std::function<void(const RowView &)> &visit)
{
    forEachRowWhile(sql, [&](const RowView &row) {
        visit(row);
        return true;
    });
}

void BatchConnection::forEachRowWhile(std::string_view sql, const std::function<bool(const RowView &)> &visit)
{
    send(sql);
    MYSQL *h = handle_.get();
    ResultPtr result(library_.mysql_use_result(h), ResultDeleter{&library_});
    if (!result) {
        if (library_.mysql_errno(h) != 0)
            fail("Error getting result set: ");
        return;
    }
    bool wanted = true;
    while (MYSQL_ROW row = library_.mysql_fetch_row(result.get())) {
        // Rows nobody wants are still read off the wire, one at a time, so
        // that the connection is ready for the next statement.
        if (wanted)
            wanted = visit(RowView{row, library_.mysql_fetch_lengths(result.get())});
    }
    if (library_.mysql_errno(h) != 0)
        fail("Error fetching row data: ");
}

std::vector<NamedRow> BatchConnection::namedRows(std::string_view sql)
{
    send(sql);
    MYSQL *h = handle_.get();
    ResultPtr result(library_.mysql_store_result(h), ResultDeleter{&library_});
    if (!result) {
        if (library_.mysql_errno(h) != 0)
            fail("Error getting result set: ");
        return {};
    }
    const unsigned columns = library_.mysql_num_fields(result.get());
    std::vector<std::string> names;
    for (unsigned i = 0; i < columns; ++i) {
        const MYSQL_FIELD *field = library_.mysql_fetch_field_direct(result.get(), i);
        names.emplace_back(field->name, field->name_length);
    }
    std::vector<NamedRow> rows;
    while (MYSQL_ROW row = library_.mysql_fetch_row(result.get())) {
        const RowView view{row, library_.mysql_fetch_lengths(result.get())};
        NamedRow &named = rows.emplace_back();
        for (unsigned i = 0; i < columns; ++i)
            named.emplace(names[i], view.isNull(i) ? std::nullopt : std::optional<std::string>(view.at(i)));
    }
    return rows;
}

std::string BatchConnection::quote(std::string_view bytes)
{
    std::string literal(bytes.size() * 2 + 3, '\0');
    literal[0] = '\'';
    const unsigned long length =
        library_.mysql_real_escape_string(handle_.get(), literal.data() + 1, bytes.data(),
                                          static_cast<unsigned long>(bytes.size()));
    literal.resize(length + 2);
    literal[length + 1] = '\'';
    return literal;
}

void BatchConnection::begin()
{
    execute("START TRANSACTION");
    inTransaction_ = true;
}

void BatchConnection::commit()
{
    execute("COMMIT");
    inTransaction_ = false;
}

void BatchConnection::rollback() noexcept
{
    if (!inTransaction_)
        return;
    inTransaction_ = false;
    static constexpr std::string_view Rollback = "ROLLBACK";
    library_.mysql_real_query(handle_.get(), Rollback.data(), Rollback.size());
}

} // namespace kelmora
