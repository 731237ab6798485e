/*
 * Runs the conversion of single tables over a whole database. Planning picks the columns of each
 * chosen table that can be converted, plans the table, and plans it again without the columns
 * whose bytes their set cannot explain; execution then takes the planned tables one after the
 * other and changes the database's default last. Both steps share the DatabaseConversion: the
 * first fills in the plans, the second adds each table's tally and error. A failure is kept with
 * its table and the run goes on, while a cancel ends it.
 */
#include "DatabaseConvert.h"

#include "BackupFile.h"
#include "BatchConnection.h"
#include "ColumnConversion.h"
#include "ConversionCatalog.h"
#include "Exception.h"
#include "PartProgress.h"
#include "StoredBytes.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <variant>

namespace kelmora {

namespace {

void checkCancel(const std::atomic<bool> *cancel)
{
    if (cancel != nullptr && cancel->load())
        throw EAbort("Operation aborted");
}

// The columns that a conversion which stopped left in their binary type,
// table by table, as the backup's records name them.
std::map<std::string, std::vector<std::string>> stoppedColumns(const std::string &path, const std::string &database)
{
    std::map<std::string, std::vector<std::string>> stopped;
    if (path.empty() || !std::filesystem::exists(path))
        return stopped;
    // Refused lines are not looked at here. PlanConversion reads the same file for each table when
    // no shared writer is given, and throws on them.
    BackupReader reader(path);
    for (const std::uint64_t line : reader.conversionLines())
        if (const ConversionRecord record = reader.conversionRecord(line);
            const auto *start = std::get_if<ConversionStart>(&record))
            if (start->database == database) {
                // A later record of the same table replaces the columns of an earlier one instead
                // of adding to them, so the last conversion counts, as it does in the planning of
                // a single table.
                std::vector<std::string> &columns = stopped[start->table];
                columns.clear();
                for (const ConvertedColumn &column : start->columns)
                    columns.push_back(column.original.name);
            }
    return stopped;
}

// The columns a conversion takes, in the table's order: those of a
// single-byte set, and those a stopped conversion of the table left binary.
std::vector<std::string> convertibleColumns(BatchConnection &connection, const ConversionCatalog &catalog,
                                            const std::vector<std::string> &stopped)
{
    std::vector<std::string> columns;
    for (const ConversionCatalog::Column &column : catalog.columns) {
        // A missing character set alone is not enough, or an ordinary BLOB would be taken for
        // text. The record alone is not enough either: after a finished conversion it still names
        // the column, which has a set again by then.
        const bool binary = column.charset.empty()
                            && std::find(stopped.begin(), stopped.end(), column.name) != stopped.end();
        if (binary
            || (IsConvertibleType(column.columnType) && !column.charset.empty()
                && StoredBytes::IsSingleByteCharset(connection, column.charset)))
            columns.push_back(column.name);
    }
    return columns;
}

// A resumed column is not set aside even with unmapped bytes, because a stopped conversion has to
// be finished with all of its columns together; dropping one would make the second planning throw.
bool isUnclear(const ColumnConversionPlan &column)
{
    return !column.resumed && column.unmapped > 0;
}

} // namespace

DatabaseConversion PlanDatabaseConversion(BatchConnection &connection, const TableChoice &choice,
                                          const ConvertRequest &request, bool databaseDefault, ProgressSink *sink,
                                          const std::atomic<bool> *cancel)
{
    DatabaseConversion conversion;
    conversion.database = connection.database();
    // Filled from the catalogue of whichever table was read last; it is the server's value, so the
    // table makes no difference.
    std::string serverDefault;
    const std::vector<std::string> tables = ChooseTables(connection, choice);
    const auto stopped = stoppedColumns(request.backupPath, conversion.database);
    for (const std::string &table : tables) {
        checkCancel(cancel);
        TableConversion entry;
        entry.table = table;
        try {
            const ConversionCatalog catalog = ReadConversionCatalog(connection, conversion.database, table);
            serverDefault = catalog.defaultUtf8mb4Collation;
            // Each table works on a copy, so that its name and columns do not leak into the next.
            // The table's default is changed too, whatever the request says.
            ConvertRequest own = request;
            own.table = table;
            own.tableDefault = true;
            const auto recorded = stopped.find(table);
            own.columns = convertibleColumns(connection, catalog,
                                             recorded == stopped.end() ? std::vector<std::string>{} : recorded->second);
            // A table with nothing to convert is skipped before the entry is stored, so it does
            // not appear in the result at all.
            if (own.columns.empty())
                continue;
            entry.plan = PlanConversion(connection, own, sink, cancel);
            // The unclear columns out, the rest planned again without them.
            std::vector<std::string> clear;
            // Sorts the columns by the outcome of the scan. The counts of the unclear ones are
            // saved now, because the second planning replaces the plan that holds them.
            for (const ColumnConversionPlan &column : entry.plan.columns) {
                if (isUnclear(column))
                    entry.unclear.push_back({column.column.original.name, column.column.original.charset,
                                             column.ascii, column.utf8Bytes, column.singleByte, column.unmapped});
                else
                    clear.push_back(column.column.original.name);
            }
            // Planning again reads the table's rows a second time, and is done only if it can
            // change something. With all columns unclear the first plan is kept to be shown, but
            // the table is not marked as planned and will not run.
            if (!entry.unclear.empty() && !clear.empty()) {
                own.columns = clear;
                entry.plan = PlanConversion(connection, own, sink, cancel);
            }
            entry.planned = !clear.empty();
        } catch (const EAbort &) {
            // Caught ahead of the general handler, so that a cancel ends the whole run instead of
            // being noted as this table's error.
            throw;
        } catch (const Exception &) {
            // Kept as an exception pointer, which preserves the type for the caller. The entry is
            // still stored below, so the failed table shows up in the result.
            entry.error = std::current_exception();
        }
        conversion.tables.push_back(std::move(entry));
    }
    if (databaseDefault) {
        // Still empty when no catalogue could be read, for instance when no table was chosen; the
        // server is then asked directly.
        if (serverDefault.empty())
            connection.forEachRow("SELECT DEFAULT_COLLATION_NAME FROM INFORMATION_SCHEMA.CHARACTER_SETS WHERE "
                                  "CHARACTER_SET_NAME = 'utf8mb4'",
                                  [&](const RowView &row) { serverDefault = std::string(row.at(0)); });
        std::string current;
        connection.forEachRow("SELECT DEFAULT_COLLATION_NAME FROM INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME = "
                                  + connection.quote(conversion.database),
                              [&](const RowView &row) { current = std::string(row.at(0)); });
        // Only built here. Execution runs it, and takes an empty string to mean that the default
        // stays.
        conversion.databaseDefault =
            DatabaseDefaultStatement(conversion.database, request.charset, TargetCollation(current, serverDefault));
    }
    return conversion;
}

void ExecuteDatabaseConversion(BatchConnection &connection, const ConnectionSettings &login,
                               const ConvertRequest &request, const ThrottleSettings *throttle, unsigned jobs,
                               ProgressSink *sink, const std::atomic<bool> *cancel, DatabaseConversion &conversion)
{
    std::uint64_t total = 0, before = 0;
    // Counts rows once per column: a row changed in two columns is two rewrites, in line with how
    // the conversion of a table reports its progress.
    const auto rewrites = [](const TableConversion &table) {
        std::uint64_t rows = 0;
        for (const ColumnConversionPlan &column : table.plan.columns)
            rows += column.changes.size();
        return rows;
    };
    for (const TableConversion &table : conversion.tables)
        total += table.planned ? rewrites(table) : 0;
    // One file for the run, a section per table, each with its own header.
    std::optional<BackupWriter> backup;
    for (TableConversion &table : conversion.tables) {
        // Refused plans are passed over here, as running one would throw.
        if (!table.planned || table.plan.refused())
            continue;
        checkCancel(cancel);
        ConvertRequest own = request;
        own.table = table.table;
        // The writer is opened for the first table that runs and reused for the rest, so a run in
        // which no table qualifies creates none. A writer given by the caller is used as it is.
        if (own.backupWriter == nullptr && !own.backupPath.empty())
            own.backupWriter = backup ? &*backup : &backup.emplace(own.backupPath, BackupScope::Database);
        PartProgress part(sink, before, total);
        try {
            ExecuteConversionInParallel(connection, login, table.plan, own, throttle, jobs, &part, cancel, table.tally);
        } catch (const EAbort &) {
            throw;
        } catch (const Exception &) {
            // The tally keeps what was done up to the error, and the next table gets its turn.
            table.error = std::current_exception();
        }
        // Moves on after a failure too, so that the progress of the next table starts behind the
        // full share of this one.
        before += rewrites(table);
    }
    // Comes last and also runs when some tables failed or were refused. It changes no existing
    // table, just the default for those created later.
    if (!conversion.databaseDefault.empty()) {
        checkCancel(cancel);
        connection.execute(conversion.databaseDefault);
    }
}

} // namespace kelmora
