/*
 * Keeps the one client handle that datasets and the transaction share: opens it when first needed,
 * sends statements over it and gathers their results. Each of the execute methods goes through
 * sendQuery, which calls Open and then records the counts of the statement just sent, so those
 * counts last only until the next statement. ExecuteStatement and ExecuteUnbuffered start the
 * transaction first, while ExecuteDirect leaves it alone. Failures after connecting are reported
 * through throwClientError, which reads the error from the stored handle. Close works in a fixed
 * order: datasets, then the transaction, then the handle.
 */
#include "TMySQL57Connection.h"

#include "Exception.h"
#include "StrToInt.h"
#include "TSQLQuery.h"
#include "TSQLTransaction.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <optional>

namespace kelmora {

namespace {

// The equals sign belongs to the prefix, so an entry such as "Portable=1" is not taken for the
// port.
constexpr std::string_view PortParam = "Port=";
// The client accepts multiple result sets (CLIENT_MULTI_RESULTS).
constexpr unsigned long ClientFlags = 131072;
// The library generation this build is written for.
constexpr std::string_view AdmittedClientVersion = "3";

bool isPortParam(const std::string &line)
{
    // The length is tested first because std::equal walks the whole prefix over the line and would
    // run past the end of a shorter one.
    return line.size() >= PortParam.size()
        && std::equal(PortParam.begin(), PortParam.end(), line.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a))
                                                == std::tolower(static_cast<unsigned char>(b)); });
}

// Drops characters 0 to 32 from both ends.
std::string trimControls(std::string text)
{
    // Where char is signed, a UTF-8 byte such as 0xC3 would count as negative and be dropped
    // without the cast.
    const auto keep = [](char c) { return static_cast<unsigned char>(c) > 32; };
    const auto first = std::find_if(text.begin(), text.end(), keep);
    // base() turns the reverse position into the one just after the last character kept. If
    // nothing is kept, first is the end and last the beginning, so the result is empty.
    const auto last = std::find_if(text.rbegin(), text.rend(), keep).base();
    return first < last ? std::string(first, last) : std::string();
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Equal sizes are a precondition of the three-iterator std::equal. The casts keep bytes above
    // 127 from reaching tolower as negative values, which it does not accept.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The first number of an UPDATE's info text: the rows it found. The server
// words the text in its own language ("Rows matched: 1  Changed: 0 ...",
// "Datensätze gefunden: 1  Geändert: 0 ..."), but the figures keep their order.
std::optional<std::uint64_t> firstNumber(const char *info)
{
    if (info == nullptr)
        return std::nullopt;
    const std::string_view text(info);
    const auto digit = text.find_first_of("0123456789");
    if (digit == std::string_view::npos)
        return std::nullopt;
    std::uint64_t number = 0;
    // Reading stops at the first character that is not a digit, so "Rows matched: 12  Changed: 3"
    // gives 12. A figure too large for 64 bits gives no number, and the caller falls back to the
    // affected rows.
    const auto [end, error] = std::from_chars(text.data() + digit, text.data() + text.size(), number);
    if (error != std::errc())
        return std::nullopt;
    return number;
}

} // namespace

TMySQL57Connection::~TMySQL57Connection()
{
    // Unlike Close, this neither closes the datasets nor commits. A Transaction still assigned
    // must be alive here, because closeHandle calls it.
    closeHandle();
}

std::string TMySQL57Connection::Prefixed(std::string_view text) const
{
    return Name + " : " + std::string(text);
}

void TMySQL57Connection::throwClientError(std::string_view text) const
{
    // Usable only once Open has stored the handle. Open itself builds its errors from its local
    // handle instead.
    MYSQL *h = handle_.get();
    throw ESQLDatabaseError(Prefixed(text), library_->mysql_errno(h), library_->mysql_sqlstate(h));
}

void TMySQL57Connection::SetPort(std::uint32_t port)
{
    // All earlier entries go first, so at most one is left. Port 0 leaves none, which Port() reads
    // back as 0.
    std::erase_if(Params, isPortParam);
    if (port != 0)
        Params.push_back(std::string(PortParam) + std::to_string(port));
}

// The "Port" entry read as a 32-bit number (absent or not a number: 0); a
// negative number counts by its absolute value.
std::uint32_t TMySQL57Connection::Port() const
{
    const auto it = std::find_if(Params.begin(), Params.end(), isPortParam);
    if (it == Params.end())
        return 0;
    const std::string value = it->substr(PortParam.size());
    std::int64_t number = 0;
    try {
        number = StrToInt(value);
    } catch (const EConvertError &) {
        // Stored as unsigned decimal text: read the 32 bits back as signed.
        char *end = nullptr;
        // Reached when StrToInt rejects the text. For example, "4294963990" becomes -3306 as a
        // signed 32-bit number and so port 3306 below. Trailing text or a value over 32 bits gives
        // 0.
        const unsigned long long raw = std::strtoull(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || raw > 0xFFFFFFFFull)
            return 0;
        number = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
    }
    // The number is held in 64 bits, so even -2147483648 can be negated without overflow.
    return static_cast<std::uint32_t>(number < 0 ? -number : number);
}

TMySQL57Connection::Settings TMySQL57Connection::currentSettings() const
{
    // Filled by position, so the order must follow the members of Settings. Two strings swapped
    // here would still compile.
    return {HostName, DatabaseName, UserName, Password, Port()};
}

void TMySQL57Connection::Open()
{
    if (Connected())
        return;

    const ClientLibrary &library = ClientLibrary::load(LibraryName);
    library_ = &library;
    if (!SkipLibraryVersionCheck) {
        const std::string version = library.mysql_get_client_info();
        // The dot is added so that a version such as "30.1" does not pass for generation 3.
        if (!version.starts_with(std::string(AdmittedClientVersion) + "."))
            throw EInOutError("TMySQL57Connection can not work with the installed MySQL client version: Expected ("
                              + std::string(AdmittedClientVersion) + "), got (" + version + ").");
    }
    if (DatabaseName.empty())
        throw EDatabaseError(Prefixed("Database connect string (DatabaseName) not filled in!"));

    // Copied once, so that opened_ later holds exactly what this connection was made with, even if
    // a property changes afterwards.
    const Settings settings = currentSettings();
    // The new handle stays local until every step below has succeeded. A throw on the way releases
    // it and leaves Connected() false.
    HandlePtr handle(library.newHandle(), HandleDeleter{&library});
    if (!handle)
        throw ESQLDatabaseError(Prefixed("Server connect failed."), 0, "HY000");
    // TLS options take effect only if they are set before connecting. The database is not passed
    // to the connect call but selected further down, so that a wrong name gets its own message.
    ApplyTls(library, handle.get(), Tls);
    if (!library.mysql_real_connect(handle.get(), settings.host.c_str(), settings.user.c_str(),
                                    settings.password.c_str(), nullptr, settings.port, nullptr, ClientFlags))
        // Over TLS the library's reason (a certificate that does not
        // verify) is the only clue; in clear the message stays as it was.
        throw ESQLDatabaseError(Prefixed(Tls.requested()
                                             ? std::string("Server connect failed: ") + library.mysql_error(handle.get())
                                             : std::string("Server connect failed.")),
                                library.mysql_errno(handle.get()), library.mysql_sqlstate(handle.get()));

    // The program leaves the character set to the library; tests may ask for one.
    if (!CharSet.empty() && library.mysql_set_character_set(handle.get(), CharSet.c_str()) != 0)
        throw ESQLDatabaseError(Prefixed(std::string("Failed to set character set: ") + library.mysql_error(handle.get())),
                                library.mysql_errno(handle.get()), library.mysql_sqlstate(handle.get()));

    // Read after any change of character set, since it describes the one in use. With utf8mb4 the
    // figure is 4; a reported 0 becomes 1. Datasets use it to work out the kinds of their fields.
    MY_CHARSET_INFO charset{};
    library.mysql_get_character_set_info(handle.get(), &charset);
    maxBytesPerChar_ = charset.mbmaxlen > 0 ? charset.mbmaxlen : 1;

    if (library.mysql_select_db(handle.get(), settings.database.c_str()) != 0)
        throw ESQLDatabaseError(Prefixed(std::string("Failed to select database: ") + library.mysql_error(handle.get())),
                                library.mysql_errno(handle.get()), library.mysql_sqlstate(handle.get()));

    // From here on Connected() is true, and opened_ is what Reopen compares the current settings
    // with.
    handle_ = std::move(handle);
    opened_ = settings;
    charsetName_ = library.mysql_character_set_name(handle_.get());
    codePage_ = codePageOfCharacterSet(charsetName_);
}

void TMySQL57Connection::Reopen()
{
    // The ping costs a round trip, so it is made only when the settings are still the same.
    if (Connected() && (currentSettings() != opened_ || library_->mysql_ping(handle_.get()) != 0))
        Close();
    Open();
}

void TMySQL57Connection::AttachDataset(TSQLQuery *dataset)
{
    // A dataset attaches itself at each open, so one already listed is not added again.
    if (std::find(datasets_.begin(), datasets_.end(), dataset) == datasets_.end())
        datasets_.push_back(dataset);
}

void TMySQL57Connection::DetachDataset(TSQLQuery *dataset) noexcept
{
    std::erase(datasets_, dataset);
}

void TMySQL57Connection::Close()
{
    if (!Connected())
        return;
    // The loop walks a copy because each dataset calls DetachDataset while closing, which erases
    // it from datasets_.
    for (TSQLQuery *dataset : std::vector<TSQLQuery *>(datasets_))
        dataset->Close();
    if (Transaction && Transaction->Active()) {
        // A commit makes sense only while the server answers. Otherwise the transaction is told
        // that its connection is gone.
        if (library_->mysql_ping(handle_.get()) == 0)
            Transaction->Commit();
        else
            Transaction->ConnectionLost();
    }
    closeHandle();
}

void TMySQL57Connection::closeHandle() noexcept
{
    // The handle goes first, so ConnectionLost already finds Connected() false. It is also called
    // after a successful commit and must not throw, since this method is noexcept.
    handle_.reset();
    if (Transaction)
        Transaction->ConnectionLost();
}

unsigned long TMySQL57Connection::ThreadId() const
{
    // library_ is null until the first Open, so it is touched only while connected. 0 stands for a
    // closed connection.
    return Connected() ? library_->mysql_thread_id(handle_.get()) : 0;
}

std::string TMySQL57Connection::HostInfo() const
{
    // A null pointer is turned into an empty text, because std::string cannot be built from null.
    const char *info = Connected() ? library_->mysql_get_host_info(handle_.get()) : nullptr;
    return info != nullptr ? info : "";
}

std::string TMySQL57Connection::ServerVersion() const
{
    const char *version = Connected() ? library_->mysql_get_server_info(handle_.get()) : nullptr;
    return version != nullptr ? version : "";
}

void TMySQL57Connection::sendQuery(std::string_view sql)
{
    // Must come before the handle is read, since it may create it.
    Open();
    MYSQL *h = handle_.get();
    // The library takes lengths as unsigned long (32 bits on Windows); the
    // server takes no statement over 1 GiB anyway.
    if (library_->mysql_real_query(h, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        throwClientError(std::string("Error executing query: ") + library_->mysql_error(h));
    // These figures are read at once, before any move to a further result. If a statement gives
    // several results, they belong to the first.
    rowsAffected_ = library_->mysql_affected_rows(h);
    // An update that sets a row to the values it already has reports "Rows matched: 1  Changed:
    // 0": one row matched, none affected.
    rowsMatched_ = firstNumber(library_->mysql_info(h)).value_or(rowsAffected_);
    lastInsertId_ = library_->mysql_insert_id(h);
}

ResultPtr TMySQL57Connection::ExecuteUnbuffered(std::string_view sql)
{
    if (Transaction == nullptr)
        throw EDatabaseError(Prefixed("Transaction of connection not set"));
    // Started before the statement is sent, so that the statement falls inside the transaction.
    Transaction->StartTransaction();
    sendQuery(sql);
    // Null means either a statement without a result set or a failure; only the error number tells
    // them apart.
    ResultPtr result(library_->mysql_use_result(handle_.get()), ResultDeleter{library_});
    if (library_->mysql_errno(handle_.get()) != 0)
        throwClientError(std::string("Error getting result set: ") + library_->mysql_error(handle_.get()));
    return result;
}

void TMySQL57Connection::CheckFetch() const
{
    // mysql_fetch_row returns null both at the end and on an error. Without this test a connection
    // lost halfway would look like a shorter table.
    if (library_->mysql_errno(handle_.get()) != 0)
        throwClientError(std::string("Error fetching row data: ") + library_->mysql_error(handle_.get()));
}

void TMySQL57Connection::FinishResults()
{
    MYSQL *h = handle_.get();
    // The library answers 0 for a further result, -1 for none and a positive number for an error.
    for (int next = library_->mysql_next_result(h); next != -1; next = library_->mysql_next_result(h)) {
        if (next > 0)
            throwClientError(std::string("Error getting result set: ") + library_->mysql_error(h));
        // Each further result is read and freed at once, because the connection takes no new
        // statement while one is waiting.
        ResultPtr ignored(library_->mysql_store_result(h), ResultDeleter{library_});
    }
}

ResultPtr TMySQL57Connection::ExecuteDirect(std::string_view sql)
{
    sendQuery(sql);
    MYSQL *h = handle_.get();

    // Every result set is read; the last one is kept for the caller.
    ResultPtr last(nullptr, ResultDeleter{library_});
    for (;;) {
        ResultPtr result(library_->mysql_store_result(h), ResultDeleter{library_});
        if (library_->mysql_errno(h) != 0)
            throwClientError(std::string("Error getting result set: ") + library_->mysql_error(h));
        // A later result without rows, such as the closing status of a CALL, does not displace the
        // last real result set. A plain UPDATE leaves the returned pointer empty.
        if (result)
            last = std::move(result);
        const int next = library_->mysql_next_result(h);
        if (next == -1)
            break;
        if (next > 0)
            throwClientError(std::string("Error getting result set: ") + library_->mysql_error(h));
    }
    return last;
}

ResultPtr TMySQL57Connection::ExecuteStatement(std::string_view sql)
{
    if (Transaction == nullptr)
        throw EDatabaseError(Prefixed("Transaction of connection not set"));
    Transaction->StartTransaction();
    return ExecuteDirect(sql);
}

std::string TMySQL57Connection::EscapeString(std::string_view bytes)
{
    // Escaping depends on the connection's character set, so there must be a connection first.
    Open();
    // Room for the worst case, every byte doubled, plus the closing null. "a'b" has 3 bytes, gets
    // 7 and uses 4; the resize below cuts the rest.
    std::string escaped(bytes.size() * 2 + 1, '\0');
    const unsigned long length =
        library_->mysql_real_escape_string(handle_.get(), escaped.data(), bytes.data(),
                                           static_cast<unsigned long>(bytes.size()));
    escaped.resize(length);
    return escaped;
}

void TMySQL57Connection::listNames(const std::string &sql, std::string_view column,
                                   std::vector<std::string> &target)
{
    ResultPtr result = ExecuteStatement(sql);
    std::vector<std::string> names;
    if (result) {
        const unsigned fields = library_->mysql_num_fields(result.get());
        // An index equal to the field count means "not found yet"; it ends the search loop once it
        // changes.
        unsigned index = fields;
        for (unsigned i = 0; i < fields && index == fields; ++i) {
            const MYSQL_FIELD *field = library_->mysql_fetch_field_direct(result.get(), i);
            if (equalsIgnoringCase(std::string_view(field->name, field->name_length), column))
                index = i;
        }
        if (index == fields)
            throw EDatabaseError(Prefixed("Field not found : \"" + std::string(column) + "\""));
        while (MYSQL_ROW row = library_->mysql_fetch_row(result.get())) {
            // The lengths belong to the row just fetched, so they are asked for again each time. A
            // NULL name is listed as an empty text.
            const unsigned long *lengths = library_->mysql_fetch_lengths(result.get());
            const std::string_view value = row[index] ? std::string_view(row[index], lengths[index]) : std::string_view();
            names.push_back(trimControls(toUtf8(value, codePage_)));
        }
    }
    // Replaced only here, after everything that can throw. Without a result set the list becomes
    // empty.
    target = std::move(names);
}

void TMySQL57Connection::GetTableNames(std::vector<std::string> &target)
{
    // SCHEMA() is the database that Open selected. The column is looked up in the result by name,
    // whatever its position or letter case.
    listNames("SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA=SCHEMA() AND TABLE_TYPE IN ('BASE TABLE','VIEW')",
              "table_name", target);
}

void TMySQL57Connection::GetFieldNames(std::string_view tableName, std::vector<std::string> &target)
{
    // Tested here as well because EscapeString would otherwise open the connection before
    // ExecuteStatement refuses.
    if (Transaction == nullptr)
        throw EDatabaseError(Prefixed("Transaction of connection not set"));
    // The name goes in as a literal escaped for this connection, so that it is
    // compared character for character whatever it holds.
    const std::string literal = "'" + EscapeString(tableName) + "'";
    listNames("SELECT * FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA=SCHEMA() AND TABLE_NAME=" + literal,
              "column_name", target);
}

} // namespace kelmora
