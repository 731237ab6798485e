/*
 * Restores rows from a backup file and reports what came of it. RunRestore opens the connection,
 * fills the settings from the options and hands the work to a serial or a parallel restore; both
 * record their results in one RestoreTally that it owns. The printers read that tally and turn it
 * into text or JSON on standard output. Because the tally is passed by reference, it still holds
 * the progress made when an exception ends the job, and reportStop can describe it on standard
 * error. The exit code is taken from the same tally, after the report is out.
 */
#include "AccessFacts.h"
#include "Commands.h"
#include "Exception.h"
#include "JsonText.h"
#include "ProgressPrinter.h"
#include "Restore.h"
#include "TextOutput.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::cli {

namespace {

// Failed rows and bad lines the text names; JSON names all that are kept.
constexpr std::size_t Shown = 5;

// The one database the rows went to, else null (none, or several).
nlohmann::ordered_json databaseOf(const std::string &target, const std::vector<TableRef> &tables)
{
    // A given target settles the answer without a look at the tables, since the rows were
    // redirected there.
    if (!target.empty())
        return target;
    // The empty test has to come first: front() on an empty vector is undefined. Two tables in
    // "shop" give "shop"; one in "shop" and one in "blog" give null.
    if (tables.empty() || std::any_of(tables.begin(), tables.end(), [&](const TableRef &table) {
            return table.database != tables.front().database;
        }))
        return nullptr;
    return tables.front().database;
}

// Unlike printText, this prints one document for a refused run too, with the same keys and
// refused_lines added. Strings go in without Printable, as JsonText does the output.
void printJson(const std::string &file, const std::string &target, const RestoreTally &tally, bool dryRun,
               const std::string &tls)
{
    // The lists start as explicit arrays because a default json value is null: a run without
    // failures then prints [] and not null.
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
    nlohmann::ordered_json refusals = nlohmann::ordered_json::array();
    for (const BadLine &line : tally.refusals)
        refusals.push_back({{"line", line.number}, {"reason", line.reason}});
    // Pairs with a string first make the library build an object, and ordered_json keeps the keys
    // in the order written here.
    nlohmann::ordered_json report{{"file", file},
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
    // The keys from here to "statements" appear when they have something to say, so a reader of
    // the JSON must test for their presence.
    if (!tally.refusals.empty())
        report["refused_lines"] = refusals;
    // The server's name goes out together with made_on, because it matters as the other half of
    // that comparison.
    if (!tally.madeOn.empty()) {
        report["made_on"] = tally.madeOn;
        report["server"] = tally.server;
    }
    if (!tally.movedFrom.empty())
        report["moved_from"] = tally.movedFrom;
    if (!tally.statements.empty())
        report["statements"] = tally.statements;
    report["connection"] = ConnectionObject(tls);
    std::cout << JsonText(report) << '\n';
}

// The first failed rows, a line each ("  t.c id=7: MESSAGE"), and how many more.
std::vector<std::string> failureLines(const RestoreTally &tally)
{
    std::vector<std::string> lines;
    // Two limits apply: the failures that were kept and the number the text may show.
    for (std::size_t i = 0; i < tally.failures.size() && i < Shown; ++i) {
        const RestoreFailure &failure = tally.failures[i];
        lines.push_back("  " + failure.ref.table + "." + failure.ref.column + " "
                        + KeyText(failure.keyColumns, failure.row.key) + ": " + failure.row.message);
    }
    // The count of failed rows is separate from the list of kept ones and can be larger. With 12
    // failed and 5 lines shown this adds "7 more"; the test also keeps the unsigned subtraction
    // from wrapping.
    if (tally.failed > lines.size())
        lines.push_back("  … and " + Grouped(tally.failed - lines.size()) + " more");
    return lines;
}

// Counted picks the verb along with the noun, so the sentence reads "1 line does not belong" or "3
// lines do not belong".
void printRefusals(const std::string &file, const RestoreTally &tally)
{
    std::cout << Printable(file) << ": refused, nothing of it was written: "
              << Counted(tally.refusals.size(), "line does", "lines do")
              << " not belong where the backup's headers point.\n";
    for (std::size_t i = 0; i < tally.refusals.size() && i < Shown; ++i)
        std::cout << "  Line " << Grouped(tally.refusals[i].number) << " refused: "
                  << Printable(tally.refusals[i].reason) << ".\n";
    // With 8 refused lines, five are named above and this one counts the other 3.
    if (tally.refusals.size() > Shown)
        std::cout << "  … and " << Grouped(tally.refusals.size() - Shown)
                  << " more lines refused (--format json names them all).\n";
}

// The order matters: where the backup was made comes first and is shown for a refused file as
// well, then the summary, then the details behind its counts.
void printText(const std::string &file, const std::string &target, const RestoreTally &tally, bool dryRun)
{
    for (const std::string &server : tally.madeOn)
        std::cout << Printable("Made on " + server + "; this server is " + tally.server + ".") << '\n';
    // A refused file wrote nothing, so the summary and the lists below would have no result to
    // describe.
    if (!tally.refusals.empty()) {
        printRefusals(file, tally);
        return;
    }
    for (const std::string &database : tally.movedFrom)
        std::cout << Printable("The rows of " + database + " go into " + target + " (--database).")
                  << '\n';
    // The summary is put together from raw names and escaped once, when it is printed; escaping a
    // part earlier would not be needed. A run can read "b.bak: 2 lines in the backup, 1 row
    // restored into shop.users, 1 failed."
    std::string summary = file + ": " + Counted(tally.entries, "line", "lines") + " in the backup, "
                          + Counted(tally.restored, "row", "rows") + " " + (dryRun ? "would be restored" : "restored");
    // The first table follows " into " and later ones a comma; with no tables the sentence simply
    // goes on without a place.
    for (std::size_t i = 0; i < tally.tables.size(); ++i)
        summary += (i == 0 ? " into " : ", ") + tally.tables[i].database + "." + tally.tables[i].table;
    if (tally.conflicts > 0)
        summary += ", " + Grouped(tally.conflicts) + " left alone because their value is no longer the one the backup wrote";
    if (tally.failed > 0)
        summary += ", " + Grouped(tally.failed) + " failed";
    summary += dryRun ? ". Dry run: nothing was written; add --execute to write." : ".";
    std::cout << Printable(summary) << '\n';

    if (!tally.statements.empty()) {
        std::cout << (dryRun ? "Statements it would run, the rows' old bytes put back between them:\n"
                             : "Statements run, the rows' old bytes put back between them:\n");
        for (const std::string &statement : tally.statements)
            std::cout << Printable("  " + statement + ";") << '\n';
    }
    if (tally.notWritten > 0)
        std::cout << "  " << Grouped(tally.notWritten)
                  << " not written: they hold their old value already (the fix never changed them, or a restore put "
                     "them back).\n";
    // failureLines returns exact text, so each line is escaped here, as in reportStop.
    if (tally.failed > 0) {
        std::cout << "Failed rows, with the server's reason:\n";
        for (const std::string &line : failureLines(tally))
            std::cout << Printable(line) << '\n';
    }
    for (std::size_t i = 0; i < tally.badLines.size() && i < Shown; ++i)
        std::cout << "  Line " << Grouped(tally.badLines[i].number) << " cannot be read, skipped: "
                  << tally.badLines[i].reason << ".\n";
    if (tally.badLines.size() > Shown)
        std::cout << "  … and " << Grouped(tally.badLines.size() - Shown)
                  << " more lines skipped (--format json names them all).\n";
}

// Says how far a restore that stopped got, and names the rows the server
// refused before it stopped, on standard error.
void reportStop(const RestoreTally &tally)
{
    std::cerr << "kelmora-cli: stopped after " << Counted(tally.entries, "backup line", "backup lines")
              << ": what committed chunks restored stays (" << Counted(tally.restored, "row", "rows") << " in "
              << Counted(tally.chunksCommitted, "chunk", "chunks") << "), the running chunk was rolled back.\n";
    // Without refused rows the line above is the whole account, and no empty heading follows it.
    if (tally.failed == 0)
        return;
    std::cerr << "kelmora-cli: " << Counted(tally.failed, "row", "rows") << " refused by the server before it stopped:\n";
    for (const std::string &line : failureLines(tally))
        std::cerr << Printable(line) << '\n';
}

} // namespace

// Returns the exit code for a restore that ran to its end; a failure of the job leaves as an
// exception, after reportStop where rows may have been written.
int RunRestore(const CommonOptions &common, const RestoreOptions &options)
{
    // The change goes into a copy, as common is const and its own settings are still read below.
    ConnectionSettings login = common.connection;
    login.databaseRequired = false;
    BatchConnection connection(login);
    RestoreSettings settings;
    // Only a database named on the command line redirects the rows: one from
    // an option file is a default for logging in, not a choice of target.
    settings.database = common.connection.database;
    settings.execute = options.execute;
    settings.otherServer = options.otherServer;
    settings.chunkSize = options.throttle.chunkSize;
    settings.chunkTime = options.throttle.chunkTime;
    // Both optionals are declared outside the block because pointers to their contents are handed
    // to the restore and must stay valid until it returns. In a dry run they stay empty, and the
    // parallel restore gets a null pointer.
    std::optional<Throttle> throttle;
    std::optional<ThrottleSettings> gentle;
    if (options.execute) {
        gentle = options.throttle.settings();
        // Retries get the same time limit as pauses, so one option governs both.
        settings.retryTimeout = gentle->pauseTimeout;
        // Asked by a restore on this connection alone; workers have their own.
        throttle.emplace(connection, login, *gentle, 1);
        PrintWarnings(throttle->warnings());
        settings.throttle = &*throttle;
    }
    // Declared before the try block, so that the handler can still read what was recorded before
    // the exception.
    RestoreTally tally;
    try {
        // The printer lives inside the try block: unwinding destroys it before a handler runs,
        // which clears the progress line before reportStop writes to the same stream.
        ProgressPrinter progress(common.quiet, RowTotal::Exact);
        if (options.jobs > 1)
            RestoreBackupInParallel(connection, login, options.file, settings, gentle ? &*gentle : nullptr,
                                    options.jobs, &progress, common.cancel, tally);
        else
            RestoreBackup(connection, options.file, settings, &progress, common.cancel, tally);
    } catch (const EMissingPrivilege &) {
        throw; // refused before the first write: nothing to carry on from
    } catch (const Exception &) {
        // A dry run has no committed chunks to tell about, so it just passes the exception on.
        if (options.execute)
            reportStop(tally);
        // A bare throw keeps the exception's dynamic type, which FailureKind depends on to tell a
        // database error from a file error.
        throw;
    }
    const std::string tls = connection.tlsVersion();
    if (common.json) {
        printJson(options.file, settings.database, tally, !options.execute, tls);
    } else {
        printText(options.file, settings.database, tally, !options.execute);
        std::cout << ConnectionText(tls) << '\n';
    }
    // Refusal is tested first and outranks the row results: a refused file gives ExitFailure even
    // if it has unreadable lines too.
    if (!tally.refusals.empty())
        return ExitFailure;
    // One failed row or one unreadable line is enough for ExitRowsFailed. Conflicts and rows not
    // written are reported but do not change the code.
    return tally.failed > 0 || !tally.badLines.empty() ? ExitRowsFailed : ExitNothing;
}

} // namespace kelmora::cli
