/*
 * Converts text columns of a single-byte set to utf8mb4, for one table or for the chosen tables of
 * a database, and reports the result as text or JSON on standard output. Both commands open a
 * connection, fill a ConvertRequest and plan; only with `execute` do they go on to write. The plan
 * says what would happen and the tally what did happen, and the printing helpers only read them.
 * The command for one table returns early when its checks refuse, while the one for a database
 * keeps a result per table and derives its exit code from them at the end.
 */
#include "BackupFileName.h"
#include "ColumnConversion.h"
#include "Commands.h"
#include "ConvertJob.h"
#include "DatabaseConvert.h"
#include "Exception.h"
#include "JsonText.h"
#include "ProgressPrinter.h"
#include "TextOutput.h"

#include <iostream>

namespace kelmora::cli {

namespace {

// kelmora-DATABASE-TABLE-convert.jsonl in the working folder: the same name
// for the same table, so that a rerun finds a stopped conversion.
std::string defaultBackupName(const std::string &database, const std::string &table)
{
    return DefaultBackupName({database, table}, "-convert.jsonl");
}

// %g drops trailing zeros: 0.5 gives "0.5 s" and 2.0 gives "2 s".
std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// Binary units with one decimal: 1,572,864 bytes give "1.5 MiB".
std::string sized(std::uint64_t bytes)
{
    constexpr double MiB = 1024.0 * 1024.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / MiB);
    return text;
}

// Gives an array even without rows, so a reader of the report finds a list in every case.
nlohmann::ordered_json examplesJson(const std::vector<std::string> &keyColumns, const std::vector<PlannedChange> &rows)
{
    nlohmann::ordered_json examples = nlohmann::ordered_json::array();
    for (const PlannedChange &row : rows)
        examples.push_back({{"key", KeyObject(keyColumns, row.key)}, {"now", row.before}, {"converted", row.after}});
    return examples;
}

// One table's part of the report, shared by the commands for one table and for a database. In a
// dry run the tally is the one nobody has written to, so the same fields appear whether or not
// anything ran.
nlohmann::ordered_json tableJson(const ConversionPlan &plan, const ConvertOptions &options, const ConversionTally &tally,
                                 const std::string &backup)
{
    nlohmann::ordered_json columns = nlohmann::ordered_json::array();
    for (const ColumnConversionPlan &column : plan.columns) {
        // `original` is the column as it was before any conversion, also where a stopped run has
        // left the column in its binary type.
        const ColumnDefinition &original = column.column.original;
        columns.push_back({{"column", original.name},
                           {"type", original.type},
                           {"charset", original.charset},
                           {"collation", original.collation},
                           {"to_collation", column.column.collation},
                           {"binary_type", column.column.binaryType},
                           {"resumed", column.resumed},
                           {"ascii", column.ascii},
                           {"utf8_bytes", column.utf8Bytes},
                           {"single_byte", column.singleByte},
                           {"nulls", column.nulls},
                           {"rewrite", column.changes.size()},
                           {"utf8_bytes_examples", examplesJson(plan.keyColumns, column.utf8Examples)},
                           {"single_byte_examples", examplesJson(plan.keyColumns, column.singleByteExamples)}});
    }
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const ConversionCheck &check : plan.checks)
        checks.push_back({{"refusal", check.refusal}, {"message", check.message}, {"statement", check.statement}});
    // The statements are listed in the order they run: the lock wait, the ALTER to binary, the
    // ALTER to text. `backup` is null in a dry run, which writes no backup.
    return {{"table", plan.table},
            {"key", KeyIndexObject(plan.keyName, plan.keyColumns)},
            {"rows", plan.rows},
            {"table_bytes", plan.tableBytes},
            {"engine", plan.engine},
            {"cluster", ClusterObject(plan.cluster)},
            {"columns", columns},
            {"checks", checks},
            {"lock_wait_timeout", options.lockWaitTimeout},
            {"statements", {plan.lockWaitStatement, plan.toBinary, plan.toText}},
            {"written", tally.outcome.written},
            {"conflicts", tally.outcome.conflicts},
            {"failed", tally.outcome.failed},
            {"failures", FailuresArray(plan.keyColumns, tally.outcome.failures)},
            {"converted", tally.converted},
            {"backup", options.execute ? nlohmann::ordered_json(backup) : nlohmann::ordered_json()},
            {"dry_run", !options.execute}};
}

// Adds the connection here rather than in tableJson, because the report on a whole database names
// it once and not per table.
void printJson(const ConversionPlan &plan, const ConvertOptions &options, const ConversionTally &tally,
               const std::string &backup, const std::string &tls)
{
    nlohmann::ordered_json report = tableJson(plan, options, tally, backup);
    report["connection"] = ConnectionObject(tls);
    std::cout << JsonText(report) << '\n';
}

void printPlan(const ConversionPlan &plan, const ConvertOptions &options, const std::string &backup)
{
    // Names, values and messages from the database end up in these lines, so each one goes through
    // Printable before it reaches the terminal.
    const auto out = [&](const std::string &line) { std::cout << Printable(line) << '\n'; };
    out(plan.table + ": " + Counted(plan.rows, "row", "rows") + ", " + sized(plan.tableBytes) + " of data and indexes ("
        + plan.engine + "). Key: " + KeyIndexText(plan.keyName, plan.keyColumns));
    for (const ColumnConversionPlan &column : plan.columns) {
        const ColumnDefinition &original = column.column.original;
        out("");
        // A collation without a utf8mb4 counterpart takes the server's default, said so.
        const bool byDefault = TargetCollation(original.collation, "").empty();
        // The counterpart is looked up with an empty fallback, so an empty answer means that the
        // original collation has none and the planned one is the server's default. The last part
        // appears only for a column that a stopped run left binary.
        out(plan.table + "." + original.name + " " + original.type + " " + original.charset + " (" + original.collation
            + ") -> utf8mb4 (" + column.column.collation + (byDefault ? ", the server's default for utf8mb4" : "")
            + ")"
            + (column.resumed ? ": found in its binary type (" + column.column.binaryType
                                    + ") from a conversion that stopped; this run finishes it"
                              : ""));
        // These counts tell the reader what the conversion does to the column: only the values
        // counted as text of the old set are rewritten, while UTF-8 bytes are kept and merely get
        // the right label.
        out("  UTF-8 bytes " + Grouped(column.utf8Bytes) + " (kept as they are), " + original.charset + " text "
            + Grouped(column.singleByte) + " (rewritten as UTF-8), ASCII " + Grouped(column.ascii) + ", NULL "
            + Grouped(column.nulls) + ".");
        if (!column.utf8Examples.empty())
            out("  UTF-8 bytes, as they read now and once converted:");
        // The stored bytes don't change for these rows, but their reading does, so both readings
        // are shown.
        for (const PlannedChange &row : column.utf8Examples)
            out("    " + KeyText(plan.keyColumns, row.key) + ": " + row.before + "  ->  " + row.after);
        if (!column.singleByteExamples.empty())
            out("  " + original.charset + " text, the same before and after:");
        // One reading is enough here: the bytes are rewritten so that the text stays the same.
        for (const PlannedChange &row : column.singleByteExamples)
            out("    " + KeyText(plan.keyColumns, row.key) + ": " + row.after);
    }
    out("");
    out("Checks:");
    for (const ConversionCheck &check : plan.checks) {
        out(std::string(check.refusal ? "  REFUSED: " : "  Warning: ") + check.message);
        // A statement of several lines keeps its indent on each.
        for (std::size_t start = 0; start < check.statement.size();) {
            // find gives npos on the last line, which min turns into the end of the statement. For
            // "a;\nb" the first piece is 0 to 2, the second 3 to 4, and `start` then becomes 5 and
            // ends the loop. An empty statement prints no line.
            const std::size_t end = std::min(check.statement.find('\n', start), check.statement.size());
            out("    " + check.statement.substr(start, end - start));
            start = end + 1;
        }
    }
    if (plan.checks.empty())
        out("  none");
    out("");
    out("Statements" + std::string(options.execute ? " run" : "") + ":");
    out("  " + plan.lockWaitStatement + ";");
    // A resumed conversion doesn't repeat the first ALTER, so a note stands in its place.
    if (plan.resumed())
        out("  (the first ALTER ran before: the columns are binary)");
    else
        out("  " + plan.toBinary + ";");
    // Adds up the planned changes column by column, so a row that changes in two columns adds two.
    std::uint64_t rewrite = 0;
    for (const ColumnConversionPlan &column : plan.columns)
        rewrite += column.changes.size();
    // A chunk size above zero fixes the rows per chunk; zero leaves the size to the time goal. A
    // size of 500 prints "of 500 rows", while 0 with a time of 0.5 prints "of about 0.5 s".
    out("  -- " + Grouped(rewrite) + " rows rewritten as UTF-8 in chunks "
        + (options.throttle.chunkSize > 0 ? "of " + Grouped(options.throttle.chunkSize) + " rows"
                                          : "of about " + secondsText(options.throttle.chunkTime))
        + ", each guarded by its old bytes and backed up in " + backup + " before it commits");
    out("  " + plan.toText + ";");
    out("Each ALTER copies the table (" + sized(plan.tableBytes) + ") and blocks writes to it while it runs; a replica "
        "applies it as one long statement. Each waits at most " + std::to_string(options.lockWaitTimeout)
        + " s for the table's metadata lock.");
}

// Reports what an executed conversion did. It is also used for a table that stopped with an error,
// so it takes its wording from the tally and doesn't assume success.
void printDone(const ConversionPlan &plan, const ConversionTally &tally, const std::string &backup)
{
    const WriteResult &outcome = tally.outcome;
    std::string summary = plan.table + ": " + Counted(outcome.written, "row", "rows") + " rewritten as UTF-8";
    // Conflicts and failures are named only when there are some, which keeps the usual summary to
    // one short sentence.
    if (outcome.conflicts > 0)
        summary += ", " + Grouped(outcome.conflicts) + " left alone (changed since they were read, or gone)";
    if (outcome.failed > 0)
        summary += ", " + Grouped(outcome.failed) + " failed";
    // `converted` tells whether the second ALTER was done. Without it the columns keep the binary
    // type that the first ALTER gave them, and a rerun can finish the work.
    summary += tally.converted ? "; the columns are utf8mb4." : "; the columns stay in their binary type.";
    std::cout << Printable(summary) << '\n';
    if (outcome.failed > 0) {
        std::cout << "Failed rows, with the server's reason (correct them and run the same command again):\n";
        // At most five failed rows are listed, though the summary above gives their full number.
        for (const std::string &line : FailedRowLines(plan.keyColumns, outcome.failures, outcome.failed, 5))
            std::cout << Printable(line) << '\n';
    }
    std::cout << Printable("Backup: " + backup) << '\n';
}

// Tells the user which state the table is in after an error, from the flags that the job set on
// its way.
void reportStop(const ConversionTally &tally)
{
    // The flags are tested in the order of the steps. With `binary` unset nothing has changed, and
    // the advice on rerunning is left out. With `binary` set and `rewritten` unset the job stopped
    // among the rows, and what committed chunks wrote stays. With both set only the second ALTER
    // is left.
    std::cerr << "kelmora-cli: stopped "
              << (!tally.binary      ? "before the first ALTER: the columns are as they were."
                  : !tally.rewritten ? "while rewriting rows: the columns stay in their binary type; "
                                     : "at the second ALTER: the columns stay in their binary type; ")
              << (tally.binary ? "what committed chunks rewrote stays (" + Counted(tally.outcome.written, "row", "rows")
                                     + " in " + Counted(tally.chunksCommitted, "chunk", "chunks") + "). Run the same command (with the same --backup) to "
                                       "finish the conversion, or restore the backup."
                               : std::string())
              << '\n';
}


// The line that names a column left alone, for the text and the JSON.
std::string unclearText(const std::string &table, const UnclearColumn &column)
{
    return table + "." + column.column + " (" + column.charset + "): UTF-8 bytes " + Grouped(column.utf8Bytes) + ", "
           + column.charset + " text " + Grouped(column.singleByte) + ", ASCII " + Grouped(column.ascii)
           + "; " + Counted(column.unmapped, "value holds", "values hold") + " a byte " + column.charset
           + " has no character for, so what the column holds is unclear and it is left alone. Look at its rows "
             "(kelmora-cli convert -t " + table + " -c " + column.column + " names them) and convert it on its own.";
}

// The plan is looked at only for a table that has one. A table whose columns were all left alone
// as unclear has neither an error nor a plan, so it doesn't count as a failure.
bool stoppedOrRefused(const TableConversion &table)
{
    return table.error || (table.planned && table.plan.refused());
}

// Prints the tables one by one and counts them for the last lines. With --execute, three tables of
// which one was converted, one refused and one stopped end in "1 converted, 1 refused, 1 failed".
void printAllText(const DatabaseConversion &conversion, const ConvertOptions &options, const std::string &backup)
{
    const auto out = [&](const std::string &line) { std::cout << Printable(line) << '\n'; };
    std::uint64_t converted = 0, refused = 0, stopped = 0;
    for (const TableConversion &table : conversion.tables) {
        for (const UnclearColumn &column : table.unclear)
            out(unclearText(table.table, column));
        // A table has no plan either because planning it failed or because there was nothing clear
        // to convert. Only the first is counted as stopped; the unclear columns have been named
        // just above.
        if (!table.planned) {
            if (table.error) {
                out(table.table + ": FAILED: " + FailureText(table.error));
                ++stopped;
            }
            out("");
            continue;
        }
        // A refused plan is printed even with --execute, since its checks hold the reasons. For a
        // table that was converted the result alone is enough.
        if (!options.execute || table.plan.refused())
            printPlan(table.plan, options, backup);
        if (table.plan.refused()) {
            out(table.table + ": REFUSED by its checks (see above); left alone.");
            ++refused;
        } else if (options.execute) {
            // Printed before the error, because a table that stopped may already have rows
            // rewritten, and the user needs that count and the backup's name to go on.
            printDone(table.plan, table.tally, backup);
            if (table.error) {
                out(table.table + ": FAILED: " + FailureText(table.error));
                ++stopped;
            }
        }
        // Stays zero in a dry run, where the summary leaves the number out.
        converted += table.tally.converted ? 1 : 0;
        out("");
    }
    std::string summary =
        "Total: " + Counted(conversion.tables.size(), "table", "tables") + " with columns of a single-byte set";
    if (options.execute)
        summary += ", " + Grouped(converted) + " converted";
    if (refused > 0)
        summary += ", " + Grouped(refused) + " refused";
    if (stopped > 0)
        summary += ", " + Grouped(stopped) + " failed";
    out(summary + ".");
    // The statement for the database's default is there only if the plan holds one. The wording
    // tells a statement of this run from one that a dry run merely announces.
    if (!conversion.databaseDefault.empty())
        out((options.execute ? "Run: " : "Then: ") + conversion.databaseDefault + ";");
    if (!options.execute)
        out("Dry run: nothing was written; add --execute to convert.");
}

// Gives a single JSON document for all tables, so that a script can parse standard output as a
// whole.
void printAllJson(const DatabaseConversion &conversion, const ConvertOptions &options, const std::string &backup,
                  const std::string &tls)
{
    nlohmann::ordered_json tables = nlohmann::ordered_json::array();
    for (const TableConversion &table : conversion.tables) {
        // A table without a plan has just its name here; the fields set below are added to both
        // kinds, so a reader can count on `unclear`, `refused` and `error` in each entry.
        nlohmann::ordered_json entry = table.planned ? tableJson(table.plan, options, table.tally, backup)
                                                     : nlohmann::ordered_json{{"table", table.table}};
        nlohmann::ordered_json unclear = nlohmann::ordered_json::array();
        for (const UnclearColumn &column : table.unclear)
            unclear.push_back({{"column", column.column}, {"charset", column.charset}, {"ascii", column.ascii},
                               {"utf8_bytes", column.utf8Bytes}, {"single_byte", column.singleByte},
                               {"unmapped", column.unmapped}});
        entry["unclear"] = std::move(unclear);
        entry["refused"] = table.planned && table.plan.refused();
        // Null means no error. The text is the same as in the report for people.
        entry["error"] = table.error ? nlohmann::ordered_json(FailureText(table.error)) : nlohmann::ordered_json();
        tables.push_back(std::move(entry));
    }
    const nlohmann::ordered_json report{
        {"database", conversion.database},
        {"tables", std::move(tables)},
        {"database_default",
         conversion.databaseDefault.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(conversion.databaseDefault)},
        {"backup", options.execute ? nlohmann::ordered_json(backup) : nlohmann::ordered_json()},
        {"dry_run", !options.execute},
        {"connection", ConnectionObject(tls)}};
    std::cout << JsonText(report) << '\n';
}

} // namespace

// Plans the conversion of one table, prints or runs it, and returns the exit code. An error while
// it runs is explained here by its effect on the table and then passed on to the caller.
int RunConvert(const CommonOptions &common, const ConvertOptions &options)
{
    // The connection has to come first: the default backup's name needs the database that it is
    // connected to.
    BatchConnection connection(common.connection);
    ConvertRequest request;
    request.table = options.table;
    request.columns = options.columns;
    request.charset = options.to;
    request.lockWaitTimeout = options.lockWaitTimeout;
    request.chunkSize = options.throttle.chunkSize;
    request.chunkTime = options.throttle.chunkTime;
    request.examples = options.show;
    request.allowClusterStall = options.allowClusterStall;
    // The path is set in a dry run too, since the printed plan names the file that a real run
    // would use.
    request.backupPath = options.backup.empty() ? defaultBackupName(connection.database(), options.table) : options.backup;

    ConversionPlan plan;
    {
        // The inner block ends the progress display before anything else is printed, which is why
        // the plan is declared outside it. The row total is only an estimate here, while execution
        // knows the exact number from the plan.
        ProgressPrinter progress(common.quiet, RowTotal::Estimated);
        plan = PlanConversion(connection, request, &progress, common.cancel);
    }
    // Stays as constructed when the plan is refused or the run is dry; the reports still read it.
    ConversionTally tally;
    // With --execute and no refusal the plan isn't printed, as printDone reports the result. JSON
    // output never gets this text, which would break the document.
    if (!common.json && (!options.execute || plan.refused()))
        printPlan(plan, options, request.backupPath);
    if (plan.refused()) {
        // A refusal still gives a complete report on standard output, checks included; the short
        // message goes to standard error, where it can't mix with the JSON.
        if (common.json)
            printJson(plan, options, tally, request.backupPath, connection.tlsVersion());
        std::cerr << "kelmora-cli: the conversion is refused (see the checks); nothing was written.\n";
        return ExitFailure;
    }
    if (options.execute) {
        // Kept in a variable because its address is handed to the execution below, for which it
        // has to outlive the call.
        const ThrottleSettings gentle = options.throttle.settings();
        // Asked before the ALTERs, which run alone; the workers have their own.
        Throttle throttle(connection, common.connection, gentle, 1);
        PrintWarnings(throttle.warnings());
        // The request now points to a local object, so it can be used for executing only inside
        // this block. Later code reads just its backup path.
        request.throttle = &throttle;
        try {
            ProgressPrinter progress(common.quiet, RowTotal::Exact);
            // The tally is filled in as the work goes on, not returned at the end, so the handler
            // below still knows how far the job came when this throws.
            ExecuteConversionInParallel(connection, common.connection, plan, request, &gentle, options.jobs, &progress,
                                        common.cancel, tally);
        } catch (const Exception &) {
            reportStop(tally);
            // Passed on so that the caller still gets the error itself; the lines printed above
            // only describe the state of the table.
            throw;
        }
    }
    const std::string tls = connection.tlsVersion();
    // A refused plan has returned by now, so these are the three outcomes left. In a dry run as
    // text the plan is already on the screen and needs only the closing hint.
    if (common.json)
        printJson(plan, options, tally, request.backupPath, tls);
    else if (options.execute)
        printDone(plan, tally, request.backupPath);
    else
        std::cout << "Dry run: nothing was written; add --execute to convert.\n";
    // The JSON report has the connection in a field of its own.
    if (!common.json)
        std::cout << ConnectionText(tls) << '\n';
    // Only rows that the server refused change the exit code: 3 failed rows give ExitRowsFailed,
    // while 3 conflicts and no failure give ExitNothing.
    return tally.outcome.failed > 0 ? ExitRowsFailed : ExitNothing;
}


// Does for the chosen tables what RunConvert does for one. The request names no table and no
// columns, as the planning finds them from `options.choice`.
int RunConvertAll(const CommonOptions &common, const ConvertOptions &options)
{
    BatchConnection connection(common.connection);
    ConvertRequest request;
    request.charset = options.to;
    request.allowClusterStall = options.allowClusterStall;
    request.lockWaitTimeout = options.lockWaitTimeout;
    request.chunkSize = options.throttle.chunkSize;
    request.chunkTime = options.throttle.chunkTime;
    request.examples = options.show;
    // The same name for the same database, so that a rerun finds a stopped conversion.
    request.backupPath = options.backup.empty()
                             ? DefaultBackupName({connection.database(), "all"}, "-convert.jsonl")
                             : options.backup;

    // Holds the plan, the tally and the error of each table. Planning creates the entries and
    // execution updates them in place, so the reports below read both from one object.
    DatabaseConversion conversion;
    {
        ProgressPrinter progress(common.quiet, RowTotal::Estimated);
        conversion = PlanDatabaseConversion(connection, options.choice, request, options.databaseDefault, &progress,
                                            common.cancel);
    }
    // There is no early return on a refusal, unlike for a single table: one refused table doesn't
    // keep the others from being converted.
    if (options.execute) {
        const ThrottleSettings gentle = options.throttle.settings();
        Throttle throttle(connection, common.connection, gentle, 1);
        PrintWarnings(throttle.warnings());
        request.throttle = &throttle;
        try {
            ProgressPrinter progress(common.quiet, RowTotal::Exact);
            // An error that belongs to one table is kept in that table's entry and reported with
            // it. Only one that ends the whole job arrives at the handler below.
            ExecuteDatabaseConversion(connection, common.connection, request, &gentle, options.jobs, &progress,
                                      common.cancel, conversion);
        } catch (const Exception &) {
            std::cerr << "kelmora-cli: stopped; the tables converted stay converted. Run the same command (with the "
                         "same --backup) to finish the conversion, or restore the backup.\n";
            throw;
        }
    }
    const std::string tls = connection.tlsVersion();
    if (common.json) {
        printAllJson(conversion, options, request.backupPath, tls);
    } else {
        // Prints plans, results and the dry run's hint in one go, so this command needs no
        // separate cases for them here.
        printAllText(conversion, options, request.backupPath);
        std::cout << ConnectionText(tls) << '\n';
    }
    // The worst of the tables': refused or stopped, then rows refused, then none.
    bool failedRows = false;
    // Failed rows are only remembered while the loop goes on, since a later table may be worse:
    // with failed rows in the first table and a refusal in the second, the result is ExitFailure.
    // A refusal counts in a dry run too, so a script can test the checks without writing.
    for (const TableConversion &table : conversion.tables) {
        if (stoppedOrRefused(table))
            return ExitFailure;
        failedRows = failedRows || table.tally.outcome.failed > 0;
    }
    return failedRows ? ExitRowsFailed : ExitNothing;
}

} // namespace kelmora::cli
