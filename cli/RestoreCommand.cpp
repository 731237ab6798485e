#include "Commands.h"
#include "Exception.h"
#include "JsonText.h"
#include "ProgressPrinter.h"
#include "Restore.h"
#include "TextOutput.h"

#include <algorithm>
#include <iostream>

namespace kelmora::cli {

namespace {

// Failed rows and bad lines the text names; JSON names all that are kept.
constexpr std::size_t Shown = 5;

// The one database the rows went to, else null (none, or several).
nlohmann::ordered_json databaseOf(const std::string &target, const std::vector<TableRef> &tables)
{
    if (!target.empty())
        return target;
    if (tables.empty() || std::any_of(tables.begin(), tables.end(), [&](const TableRef &table) {
            return table.database != tables.front().database;
        }))
        return nullptr;
    return tables.front().database;
}

void printJson(const std::string &file, const std::string &target, const RestoreTally &tally, bool dryRun)
{
    nlohmann::ordered_json tables = nlohmann::ordered_json::array();
    for (const TableRef &table : tally.tables)
        tables.push_back({{"database", table.database}, {"table", table.table}});
    nlohmann::ordered_json failures = nlohmann::ordered_json::array();
    for (const RestoreFailure &failure : tally.failures)
        failures.push_back({{"database", failure.ref.database},
                            {"table", failure.ref.table},
                            {"column", failure.ref.column},
                            {"key", KeyObject(failure.keyColumns, failure.row.key)},
                            {"message", failure.row.message}});
    nlohmann::ordered_json badLines = nlohmann::ordered_json::array();
    for (const BadLine &line : tally.badLines)
        badLines.push_back({{"line", line.number}, {"reason", line.reason}});
    const nlohmann::ordered_json report{{"file", file},
                                        {"database", databaseOf(target, tally.tables)},
                                        {"tables", tables},
                                        {"entries", tally.entries},
                                        {"restored", tally.restored},
                                        {"not_written", tally.notWritten},
                                        {"conflicts", tally.conflicts},
                                        {"failed", tally.failed},
                                        {"failures", failures},
                                        {"bad_lines", badLines},
                                        {"dry_run", dryRun}};
    std::cout << JsonText(report) << '\n';
}

void printText(const std::string &file, const RestoreTally &tally, bool dryRun)
{
    std::cout << file << ": " << Grouped(tally.entries) << " lines in the backup, " << Grouped(tally.restored)
              << " rows " << (dryRun ? "would be restored" : "restored");
    for (std::size_t i = 0; i < tally.tables.size(); ++i)
        std::cout << (i == 0 ? " into " : ", ") << tally.tables[i].database << '.' << tally.tables[i].table;
    if (tally.conflicts > 0)
        std::cout << ", " << Grouped(tally.conflicts) << " left alone because their value is no longer the one the backup wrote";
    std::cout << (dryRun ? ". Dry run: nothing was written; add --execute to write.\n" : ".\n");

    if (tally.notWritten > 0)
        std::cout << "  " << Grouped(tally.notWritten)
                  << " not written: they hold their old value already (the fix never changed them, or a restore put "
                     "them back).\n";
    if (tally.failed > 0) {
        std::cout << "  " << Grouped(tally.failed) << " refused by the server:\n";
        const std::size_t named = std::min(tally.failures.size(), Shown);
        for (std::size_t i = 0; i < named; ++i) {
            const RestoreFailure &failure = tally.failures[i];
            std::cout << "    " << failure.ref.table << '.' << failure.ref.column << ' '
                      << KeyText(failure.keyColumns, failure.row.key) << ": " << failure.row.message << '\n';
        }
        if (tally.failed > named)
            std::cout << "    and " << Grouped(tally.failed - named) << " more (--format json names the first "
                      << WriteResult::FailuresKept << ").\n";
    }
    const std::size_t shown = std::min(tally.badLines.size(), Shown);
    for (std::size_t i = 0; i < shown; ++i)
        std::cout << "  Line " << Grouped(tally.badLines[i].number) << " skipped: " << tally.badLines[i].reason << ".\n";
    if (tally.badLines.size() > shown)
        std::cout << "  and " << Grouped(tally.badLines.size() - shown)
                  << " more lines skipped (--format json names them all).\n";
}

} // namespace

int RunRestore(const CommonOptions &common, const RestoreOptions &options)
{
    BatchConnection connection(common.connection);
    RestoreSettings settings;
    // Only a database named on the command line redirects the rows: one from
    // an option file is a default for logging in, not a choice of target.
    settings.database = common.connection.database;
    settings.execute = options.execute;
    settings.chunkSize = options.chunkSize;
    RestoreTally tally;
    try {
        ProgressPrinter progress(common.quiet);
        RestoreBackup(connection, options.file, settings, &progress, common.cancel, tally);
    } catch (const Exception &) {
        if (options.execute)
            std::cerr << "kelmora-cli: stopped after " << Grouped(tally.entries) << " backup lines: "
                      << Grouped(tally.restored) << " rows restored in " << Grouped(tally.chunksCommitted)
                      << " committed chunks stay, the running chunk was rolled back.\n";
        throw;
    }
    if (common.json)
        printJson(options.file, settings.database, tally, !options.execute);
    else
        printText(options.file, tally, !options.execute);
    return tally.failed > 0 ? ExitRowsFailed : ExitNothing;
}

} // namespace kelmora::cli
