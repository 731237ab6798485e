// fix --all: every column of the database that the scan would change, one
// after another, into one backup.
#include "BackupFileName.h"
#include "Commands.h"
#include "DatabaseFix.h"
#include "Exception.h"
#include "JsonText.h"
#include "ProgressPrinter.h"
#include "TextOutput.h"

#include <iostream>

namespace kelmora::cli {

namespace {

// Caps the failed rows listed as text for a single column, so a run over many columns can print
// several such lists. The JSON report does not use it: columnJson passes on the failures the
// column recorded.
constexpr std::size_t FailuresShown = 5;

// kelmora-DATABASE-all-YYYYMMDD-HHMMSS.jsonl in the working folder.
std::string defaultBackupName(const std::string &database)
{
    return DefaultBackupName({database, "all"}, "-" + BackupTimeStamp() + ".jsonl");
}

// "latin1 12, cp1251 ×2 1": the families a column's changes undo.
std::string familiesText(const std::vector<LayerCount> &families)
{
    // The comma goes in before every entry but the first, because text is still empty then. No
    // families gives an empty string, and printColumnText leaves out the brackets in that case.
    std::string text;
    for (const LayerCount &family : families)
        text += (text.empty() ? "" : ", ") + family.layers + " " + Grouped(family.values);
    return text;
}

// Sums over the columns, shared by the text report, the JSON report, the exit status and the
// message for a stopped run, so that they agree. failed counts rows, while columnsFailed counts
// columns that ended with an error.
struct Totals {
    std::uint64_t rows = 0, changed = 0, alreadyDone = 0, written = 0, conflicts = 0, failed = 0, columnsFailed = 0;
};

Totals totalsOf(const DatabaseFix &fix)
{
    Totals totals;
    // A column that stopped with an error still adds what it wrote before that. Rows are summed
    // per column, not per table: two columns of one table with 100 rows give 200. If those columns
    // wrote 3 and 5 rows and the second then stopped, written is 8 and columnsFailed is 1.
    for (const ColumnFix &column : fix.columns) {
        totals.rows += column.scan.rows;
        totals.changed += column.scan.changed;
        totals.alreadyDone += column.alreadyDone;
        totals.written += column.tally.outcome.written;
        totals.conflicts += column.tally.outcome.conflicts;
        totals.failed += column.tally.outcome.failed;
        totals.columnsFailed += column.error ? 1U : 0U;
    }
    return totals;
}

// Builds one summary line and puts the details under it. A run that wrote could read "notes.body:
// 40 rows, 12 to change (latin1 12), 10 written, 2 failed." Parts with a zero count are left out,
// except rows, changed and written.
void printColumnText(const ColumnFix &column, bool execute, bool terminal)
{
    const ColumnScan &scan = column.scan;
    const WriteResult &outcome = column.tally.outcome;
    std::string line = scan.table + "." + scan.column + ": " + Counted(scan.rows, "row", "rows") + ", " + Grouped(scan.changed)
                       + (execute ? " to change" : " would change");
    if (!scan.families.empty())
        line += " (" + familiesText(scan.families) + ")";
    if (column.alreadyDone > 0)
        line += ", " + Grouped(column.alreadyDone) + " already done by an earlier run";
    // A column that stopped gets no written count here, because the FAILED line below carries it.
    // Otherwise the same number would appear twice.
    if (execute && !column.error) {
        line += ", " + Grouped(outcome.written) + " written";
        if (outcome.conflicts > 0)
            line += ", " + Grouped(outcome.conflicts) + " left alone because they changed on the server meanwhile";
        if (outcome.failed > 0)
            line += ", " + Grouped(outcome.failed) + " failed";
    }
    std::cout << Printable(line + ".") << '\n';
    if (column.error)
        std::cout << Printable("  FAILED after " + Counted(outcome.written, "row", "rows")
                                   + " written: " + FailureText(column.error))
                  << '\n';
    // Gets the full count of failed rows as well as the recorded failures, since the list is cut
    // at FailuresShown.
    for (const std::string &failure : FailedRowLines(scan.keyColumns, outcome.failures, outcome.failed, FailuresShown))
        std::cout << Printable(failure) << '\n';
    if (!execute)
        for (const PlannedChange &change : scan.examples) {
            // Marks that highlight the difference go only to a terminal. Output sent to a file or
            // a pipe gets the plain values with control characters escaped. Either way the values
            // are then printed without a further Printable.
            const MarkedChange shown = terminal ? MarkChange(change.before, change.after)
                                                : MarkedChange{EscapeControls(change.before),
                                                               EscapeControls(change.after)};
            std::cout << Printable("  " + KeyText(scan.keyColumns, change.key) + " (" + change.how + ")")
                      << "\n    - " << shown.before << "\n    + " << shown.after << '\n';
        }
    // When writing, the serialized values not repaired come from the write's own tally; a dry run
    // has only the scan's. Lost bytes come from the scan in both modes. columnJson makes the same
    // choice, so keep the two in step.
    const SerializedNotRepaired &serialized = execute ? column.tally.serialized : scan.serialized;
    for (const std::string &serializedLine : SerializedLines("  ", scan.keyColumns, serialized))
        std::cout << Printable(serializedLine) << '\n';
    for (const std::string &lostLine : LostBytesLines("  ", scan.keyColumns, scan.lostBytes))
        std::cout << Printable(lostLine) << '\n';
}

// Prints the columns first, then what has to be converted, what was skipped, the total and the
// backup, so the total stands near the end even after a long list.
void printText(const DatabaseFix &fix, const FixOptions &options, const std::string &backup)
{
    const bool terminal = StdoutIsTerminal();
    for (const ColumnFix &column : fix.columns)
        printColumnText(column, options.execute, terminal);
    // Each column in toConvert must have stored set, because utf8Bytes is read through it here and
    // in printJson. These columns are not in fix.columns, so the totals below do not include them
    // unless the plan lists them there too.
    if (!fix.toConvert.empty()) {
        std::cout << "Convert first (UTF-8 bytes under a single-byte character set: kelmora-cli convert --all, then "
                     "fix --all again):\n";
        for (const ColumnScan &column : fix.toConvert)
            std::cout << Printable("  " + column.table + "." + column.column + " (" + column.charset + "): UTF-8 bytes in "
                                       + Counted(column.stored->utf8Bytes, "row", "rows") + " of "
                                       + Grouped(column.rows))
                      << '\n';
    }
    if (!fix.skipped.empty()) {
        std::cout << "Skipped:\n";
        for (const SkippedTable &skipped : fix.skipped) {
            // An empty column name means the entry is for the table as a whole: "orders" instead
            // of "orders.note".
            const std::string name = skipped.column.empty() ? skipped.table : skipped.table + "." + skipped.column;
            std::cout << Printable("  " + name + ": " + skipped.reason) << '\n';
        }
    }
    const Totals totals = totalsOf(fix);
    // With 3 columns and 12 changes, of which 10 were written and 2 met a conflict, this ends as
    // "Total: 3 columns, 12 rows to change, 10 written, 2 left alone." The full stop is added last
    // because each of the parts before it may be missing.
    std::string summary = "Total: " + Counted(fix.columns.size(), "column", "columns") + ", "
                          + Counted(totals.changed, "row", "rows") + " ";
    if (!options.execute) {
        summary += "would change. Dry run: nothing was written; add --execute to write.";
    } else {
        summary += "to change, " + Grouped(totals.written) + " written";
        if (totals.conflicts > 0)
            summary += ", " + Grouped(totals.conflicts) + " left alone";
        if (totals.failed > 0)
            summary += ", " + Grouped(totals.failed) + " failed";
        if (totals.columnsFailed > 0)
            summary += "; " + Counted(totals.columnsFailed, "column", "columns") + " stopped (see FAILED above)";
        summary += ".";
    }
    std::cout << Printable(summary) << '\n';
    // Rows done by an earlier run count too, so a repeated run that finds nothing left to write
    // still names the backup.
    if (!backup.empty() && (totals.written > 0 || totals.alreadyDone > 0))
        std::cout << Printable("Backup: " + backup) << '\n';
}

// The keys are the same in both modes, apart from examples, which only a dry run has. A missing
// column family or error is written as null, not as an empty string, so a reader can test for it
// directly.
nlohmann::ordered_json columnJson(const ColumnFix &column, bool execute)
{
    const ColumnScan &scan = column.scan;
    const WriteResult &outcome = column.tally.outcome;
    nlohmann::ordered_json families = nlohmann::ordered_json::object();
    // Turns the list into an object keyed by the layers text, such as "latin1": 12. The key has to
    // be unique within a column, since a second entry with the same text would replace the first.
    for (const LayerCount &family : scan.families)
        families[family.layers] = family.values;
    nlohmann::ordered_json report{{"table", scan.table},
                                  {"column", scan.column},
                                  {"charset", scan.charset},
                                  {"key", KeyIndexObject(scan.keyName, scan.keyColumns)},
                                  {"rows", scan.rows},
                                  {"changed", scan.changed},
                                  {"families", std::move(families)},
                                  {"column_family", scan.columnFamily.empty() ? nlohmann::ordered_json()
                                                                              : nlohmann::ordered_json(scan.columnFamily)},
                                  {"already_done", column.alreadyDone},
                                  {"written", outcome.written},
                                  {"conflicts", outcome.conflicts},
                                  {"failed", outcome.failed},
                                  {"failures", FailuresArray(scan.keyColumns, outcome.failures)},
                                  {"error", column.error ? nlohmann::ordered_json(FailureText(column.error))
                                                         : nlohmann::ordered_json()},
                                  {"serialized_not_repaired",
                                   SerializedObject(scan.keyColumns, execute ? column.tally.serialized : scan.serialized)},
                                  {"lost_bytes", SerializedObject(scan.keyColumns, scan.lostBytes)}};
    if (!execute)
        report["examples"] = ChangesArray(scan.keyColumns, scan.examples);
    return report;
}

void printJson(const DatabaseFix &fix, const FixOptions &options, const std::string &backup, const std::string &tls)
{
    nlohmann::ordered_json columns = nlohmann::ordered_json::array();
    for (const ColumnFix &column : fix.columns)
        columns.push_back(columnJson(column, options.execute));
    nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
    for (const SkippedTable &table : fix.skipped) {
        nlohmann::ordered_json entry{{"table", table.table}};
        // The column key is left out, not set to null, when the whole table was skipped. Reason is
        // added afterwards so that it stays last in the ordered object.
        if (!table.column.empty())
            entry["column"] = table.column;
        entry["reason"] = table.reason;
        skipped.push_back(std::move(entry));
    }
    nlohmann::ordered_json toConvert = nlohmann::ordered_json::array();
    // The nested braces make one object per column, because each inner pair starts with a string.
    for (const ColumnScan &column : fix.toConvert)
        toConvert.push_back({{"table", column.table},
                             {"column", column.column},
                             {"charset", column.charset},
                             {"rows", column.rows},
                             {"utf8_bytes", column.stored->utf8Bytes}});
    const Totals totals = totalsOf(fix);
    const std::string &family = options.method.family();
    const nlohmann::ordered_json report{
        {"database", fix.database},
        {"method", MethodName(options.method)},
        {"from", family.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(family)},
        {"columns", std::move(columns)},
        {"convert_first", std::move(toConvert)},
        {"skipped", std::move(skipped)},
        {"totals",
         {{"columns", fix.columns.size()},
          {"rows", totals.rows},
          {"changed", totals.changed},
          {"already_done", totals.alreadyDone},
          {"written", totals.written},
          {"conflicts", totals.conflicts},
          {"failed", totals.failed},
          {"columns_failed", totals.columnsFailed}}},
        {"backup", backup.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(backup)},
        {"dry_run", !options.execute},
        {"connection", ConnectionObject(tls)}};
    std::cout << JsonText(report) << '\n';
}

// The worst of the columns' exit statuses: a column that stopped, then rows
// the server refused, then none.
int exitStatus(const DatabaseFix &fix)
{
    // A stopped column outweighs refused rows: one column with an error and another with 3 failed
    // rows give ExitFailure. Conflicts do not change the status, as those rows were left alone on
    // purpose.
    const Totals totals = totalsOf(fix);
    if (totals.columnsFailed > 0)
        return ExitFailure;
    return totals.failed > 0 ? ExitRowsFailed : ExitNothing;
}

} // namespace

int RunFixAll(const CommonOptions &common, const FixOptions &options)
{
    BatchConnection connection(common.connection);
    std::string backup;
    // The name is settled once, before planning, because the default contains the current time and
    // the plan, the write and the messages must all mean the same file. It stays empty in a dry
    // run and with noBackup, which the reports show as no backup.
    if (options.execute && !options.noBackup)
        backup = options.backup.empty() ? defaultBackupName(connection.database()) : options.backup;
    DatabaseFix fix;
    {
        // The inner block ends this printer before the throttle's warnings or the report are
        // printed. A dry run passes options.backup to the plan, so a backup named by the user is
        // taken into account there while the local backup stays empty.
        ProgressPrinter progress(common.quiet, RowTotal::Estimated);
        fix = PlanDatabaseFix(connection, common.connection, options.method, options.choice,
                              options.execute ? backup : options.backup, options.show, options.jobs, &progress,
                              common.cancel);
    }
    if (options.execute) {
        WriteOptions write;
        write.chunkSize = options.throttle.chunkSize;
        write.chunkTime = options.throttle.chunkTime;
        write.backupPath = backup;
        // Both gentle and throttle are handed on by pointer, so they are declared outside the try
        // block and must live until ExecuteDatabaseFix has returned.
        const ThrottleSettings gentle = options.throttle.settings();
        Throttle throttle(connection, common.connection, gentle, options.jobs);
        PrintWarnings(throttle.warnings());
        write.throttle = &throttle;
        try {
            ProgressPrinter progress(common.quiet, RowTotal::Estimated);
            ExecuteDatabaseFix(connection, common.connection, options.method, write, &gentle, options.jobs, &progress,
                               common.cancel, fix);
        } catch (const Exception &) {
            // ExecuteDatabaseFix records its progress in fix as it goes, so the totals are usable
            // after an exception. The hint names the backup because a plain rerun would make a new
            // default name from the current time and not carry on with this file.
            const Totals totals = totalsOf(fix);
            std::cerr << "kelmora-cli: stopped after " << Counted(totals.written, "row", "rows")
                      << " written; committed chunks stay, the running chunk was rolled back. Run the same "
                         "command again"
                      << (backup.empty() ? "" : " with --backup " + Printable(backup))
                      << " to carry on.\n";
            // Passes the same exception on to the caller. No report is printed on standard output
            // for a stopped run.
            throw;
        }
    }
    const std::string tls = connection.tlsVersion();
    if (common.json) {
        printJson(fix, options, backup, tls);
    } else {
        printText(fix, options, backup);
        std::cout << ConnectionText(tls) << '\n';
    }
    // A dry run ends with ExitNothing whatever it found, even when rows would change.
    return options.execute ? exitStatus(fix) : ExitNothing;
}

} // namespace kelmora::cli
