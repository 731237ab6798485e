/*
 * Checks, before a job writes, that the connected user holds the privileges the job needs. The
 * constructor reads the account and its grants once, and requireUpdate and requireAlter answer
 * from that copy. requireUpdate also asks the server when the copy does not suffice; both report a
 * missing privilege through refuse, which throws.
 */
#include "AccessFacts.h"

#include "BatchConnection.h"
#include "ColumnRef.h"
#include "SqlText.h"

namespace kelmora {

namespace {

// The server's refusals of a statement for want of a table's or a column's privilege.
constexpr unsigned TableRefused = 1142;  // ER_TABLEACCESS_DENIED_ERROR
constexpr unsigned ColumnRefused = 1143; // ER_COLUMNACCESS_DENIED_ERROR

std::string tableName(const ColumnRef &ref)
{
    return QuoteIdentifier(ref.database) + "." + QuoteIdentifier(ref.table);
}

} // namespace

AccessFacts::AccessFacts(BatchConnection &connection)
    : connection_(connection), dialect_(connection.serverVersion())
{
    connection.forEachRow("SELECT CURRENT_USER()", [&](const RowView &row) {
        const std::string_view user = row.at(0);
        const std::size_t at = user.rfind('@');
        // The last @ separates user from host, since a user name may contain one itself: a@b@%
        // becomes 'a@b'@'%'. Without any @ the text is kept unquoted.
        user_ = at == std::string_view::npos ? std::string(user)
                                             : "'" + std::string(user.substr(0, at)) + "'@'"
                                                 + std::string(user.substr(at + 1)) + "'";
    });
    std::vector<std::string> lines;
    connection.forEachRow("SHOW GRANTS", [&](const RowView &row) { lines.emplace_back(row.at(0)); });
    grants_ = ParseGrants(lines);
}

void AccessFacts::refuse(std::string_view privilege, const ColumnRef &where, std::string_view job) const
{
    throw EMissingPrivilege("Stopped before writing: " + std::string(job) + " needs the " + std::string(privilege)
                            + " privilege on " + tableName(where) + ", which the user " + user_
                            + " does not have. Nothing was written.");
}

void AccessFacts::requireUpdate(const ColumnRef &column, std::string_view job)
{
    // SELECT is looked up for the whole table, so a user without it there goes on to the probe,
    // and the server decides.
    const bool granted = Grants(grants_, "UPDATE", column.database, column.table, column.column)
        && (Grants(grants_, "SELECT", column.database, column.table));
    if (granted)
        return;
    // PREPARE checks the privileges of an UPDATE, which it does not run (nor
    // would this one change a row if it ran).
    const std::string probe = "UPDATE " + tableName(column) + " SET " + QuoteIdentifier(column.column) + " = "
        + QuoteIdentifier(column.column) + " WHERE FALSE";
    try {
        // PREPARE takes the statement as a string literal, so the finished probe is quoted once
        // more as a value.
        connection_.execute("PREPARE kelmora_probe FROM " + connection_.quote(probe));
    } catch (const ESQLDatabaseError &e) {
        // Other errors, such as a lost connection, say nothing about privileges and pass through
        // unchanged.
        if (e.errorCode() != TableRefused && e.errorCode() != ColumnRefused)
            throw;
        const bool update = e.message().find("UPDATE command denied") != std::string::npos;
        refuse(update ? "UPDATE" : "SELECT", column, job);
    }
    // Reached only when PREPARE succeeded; it frees the statement, which would otherwise stay in
    // the session.
    connection_.execute("DEALLOCATE PREPARE kelmora_probe");
}

void AccessFacts::requireAlter(const ColumnRef &table, std::string_view job) const
{
    if (!Grants(grants_, "ALTER", table.database, table.table))
        refuse("ALTER", table, job);
}

} // namespace kelmora
