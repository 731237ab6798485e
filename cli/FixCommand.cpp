/*
 * Fixes a single column, or shows what a fix would change. RunFix connects and has the column
 * described, and the resulting shape supplies the key columns, row estimate and cluster state to
 * the later steps. A dry run pages through the column and keeps a few sample changes; a real run
 * first passes the write check, then writes in chunks under a throttle. Both fill one tally, from
 * which the text or JSON report and the exit status are taken. If writing stops early, the partial
 * tally is reported on standard error and the exception goes on to the caller.
 */
#include "AccessFacts.h"
#include "BackupFileName.h"
#include "ColumnScanner.h"
#include "Commands.h"
#include "Exception.h"
#include "JsonText.h"
#include "ProgressPrinter.h"
#include "TableShape.h"
#include "TextOutput.h"

#include <algorithm>
#include <iostream>

namespace kelmora::cli {

namespace {

// Used by the dry run's scanner only; a real run takes its chunk size from the throttle options.
// The dry run looks at the cancel flag once per page, so a larger page also means a longer wait
// after a cancel.
constexpr std::size_t PageSize = 10000;
// Caps the refused rows listed as text, both in the final report and in the message for a stopped
// run. The JSON report passes on the recorded failures without this limit.
constexpr std::size_t FailuresShown = 5;

// kelmora-DATABASE-TABLE-COLUMN-YYYYMMDD-HHMMSS.jsonl in the working folder.
std::string defaultBackupName(const ColumnRef &ref)
{
    return DefaultBackupName({ref.database, ref.table, ref.column}, "-" + BackupTimeStamp() + ".jsonl");
}

// Counts what a run would change, keeping the first `show` changes.
FixTally dryRun(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape,
                const CommonOptions &common, const FixOptions &options, std::vector<PlannedChange> &shown)
{
    ColumnScanner scanner(connection, ref, shape, options.method, PageSize);
    ProgressPrinter progress(common.quiet, RowTotal::Estimated);
    FixTally tally;
    std::vector<PlannedChange> page;
    for (;;) {
        // Checked before each page is fetched. The flag is optional, hence the null test. The
        // exception leaves dryRun without a tally, so a cancelled dry run prints no report.
        if (common.cancel != nullptr && common.cancel->load())
            throw EAbort("Operation aborted");
        if (!scanner.next(page))
            break;
        // Every change is counted, but only the first ones are kept, which bounds the memory used.
        // With show at 3 and pages of 2 and 4 changes, changed becomes 6 and shown holds 3.
        tally.changed += page.size();
        for (PlannedChange &change : page)
            if (shown.size() < options.show)
                shown.push_back(std::move(change));
        // Some entries have been moved from by now, so the page is emptied before the scanner gets
        // it again.
        page.clear();
        // The estimate can be too low. With an estimate of 900 and 1,000 rows read, the total
        // becomes 1,000, so progress cannot pass 100 percent.
        progress.progress(scanner.rowsRead(), std::max(shape.estimatedRows, scanner.rowsRead()));
    }
    // The scanner keeps these figures across pages, so they are read once after the last page. The
    // write outcome in the tally is left untouched, which is why a dry run reports nothing
    // written.
    tally.rows = scanner.rowsRead();
    tally.serialized = scanner.serializedNotRepaired();
    tally.lostBytes = scanner.lostBytes();
    // The changes shown are decided as the run would write them.
    if (options.method.detectsFamily()) {
        // The family can be chosen only after the whole column has been read, since it depends on
        // the layer counts of all pages. An empty result means no family stands out, and the
        // samples stay as they were first decided.
        tally.columnFamily = ColumnFamily(scanner.layerCounts());
        if (!tally.columnFamily.empty())
            scanner.prefer(tally.columnFamily, shown);
    }
    return tally;
}

// Used for text output only, before the summary; in JSON the same changes go under examples.
// Highlighting marks are for a terminal, and elsewhere control characters are escaped instead.
void showChanges(const std::vector<std::string> &keyColumns, const std::vector<PlannedChange> &changes)
{
    const bool terminal = StdoutIsTerminal();
    for (const PlannedChange &change : changes) {
        const MarkedChange shown = terminal ? MarkChange(change.before, change.after)
                                            : MarkedChange{EscapeControls(change.before), EscapeControls(change.after)};
        std::cout << Printable(KeyText(keyColumns, change.key) + " (" + change.how + ")") << "\n  - "
                  << shown.before << "\n  + " << shown.after << '\n';
    }
}

// Takes the stream as a parameter because the final report lists refused rows on standard output
// and a stopped run lists them on standard error.
void printFailures(std::ostream &out, const std::vector<std::string> &keyColumns,
                   const WriteResult &outcome)
{
    for (const std::string &line : FailedRowLines(keyColumns, outcome.failures, outcome.failed, FailuresShown))
        out << Printable(line) << '\n';
}

// Says how far a job that stopped got, and names the rows the server refused
// before it stopped, on standard error.
void reportStop(const TableShape &shape, const FixTally &tally)
{
    const WriteResult &outcome = tally.outcome;
    std::cerr << "kelmora-cli: stopped after reading " << Counted(tally.rows, "row", "rows")
              << ": what committed chunks wrote stays (" << Counted(outcome.written, "row", "rows") << " in "
              << Counted(tally.chunksCommitted, "chunk", "chunks")
              << "), the running chunk was rolled back. Run the same command again to carry on.\n";
    // These rows are counted apart from written, because a connection lost during a commit leaves
    // the result open. The two forms include the verb, giving "1 more row was" or "3 more rows
    // were".
    if (outcome.uncertain > 0)
        std::cerr << "kelmora-cli: whether " << Counted(outcome.uncertain, "more row was", "more rows were")
                  << " written is not known: the connection was lost while they were committed.\n";
    // Leaves before the heading is printed, so it never stands above an empty list.
    if (outcome.failed == 0)
        return;
    std::cerr << "kelmora-cli: " << Counted(outcome.failed, "row", "rows") << " refused by the server before it stopped:\n";
    printFailures(std::cerr, shape.keyColumns, outcome);
}

// The chunks' transactions: how many, and how long the slowest took (the
// 95th percentile and the longest), in seconds.
nlohmann::ordered_json chunksObject(const FixTally &tally)
{
    // Sorts a copy, as the tally is const and its chunk times stay in their recorded order.
    std::vector<double> seconds = tally.chunkSeconds;
    std::sort(seconds.begin(), seconds.end());
    // Picks the entry at the given share of the last index, rounded down. With 20 chunks, 0.95
    // gives 18.05 and so index 18, while 1.0 gives index 19, the slowest. An empty list gives 0.0,
    // and testing for it first keeps size() - 1 from wrapping around.
    const auto at = [&](double share) {
        return seconds.empty() ? 0.0 : seconds[static_cast<std::size_t>(share * static_cast<double>(seconds.size() - 1))];
    };
    return {{"committed", tally.chunksCommitted}, {"p95_seconds", at(0.95)}, {"max_seconds", at(1.0)}};
}

void printJson(const ColumnRef &ref, const TableShape &shape, const FixOptions &options, const FixTally &tally,
               const std::vector<PlannedChange> &shown, const std::string &backup, const std::string &tls)
{
    const WriteResult &outcome = tally.outcome;
    const std::string &family = options.method.family();
    // Values that do not apply, such as a family that was not given or a backup that was not made,
    // are written as null. The other keys are there in both modes, so a dry run has the write
    // counts too.
    nlohmann::ordered_json report{{"table", ref.table},
                                        {"column", ref.column},
                                        {"method", MethodName(options.method)},
                                        {"from", family.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(family)},
                                        {"column_family", tally.columnFamily.empty() ? nlohmann::ordered_json()
                                                                                      : nlohmann::ordered_json(tally.columnFamily)},
                                        {"key", KeyIndexObject(shape.keyName, shape.keyColumns)},
                                        {"cluster", ClusterObject(shape.cluster)},
                                        {"rows", tally.rows},
                                        {"changed", tally.changed},
                                        {"written", outcome.written},
                                        {"conflicts", outcome.conflicts},
                                        {"retried", outcome.retried},
                                        {"failed", outcome.failed},
                                        {"failures", FailuresArray(shape.keyColumns, outcome.failures)},
                                        {"backup", backup.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(backup)},
                                        {"chunks", chunksObject(tally)},
                                        {"serialized_not_repaired", SerializedObject(shape.keyColumns, tally.serialized)},
                                        {"lost_bytes", SerializedObject(shape.keyColumns, tally.lostBytes)},
                                        {"dry_run", !options.execute}};
    // A dry run shows its first changes, as the text does.
    if (!options.execute)
        report["examples"] = ChangesArray(shape.keyColumns, shown);
    // Added after the optional examples so that it is the last key in either mode, since
    // ordered_json keeps the order of insertion.
    report["connection"] = ConnectionObject(tls);
    std::cout << JsonText(report) << '\n';
}

void printText(const ColumnRef &ref, const TableShape &shape, const FixOptions &options, const FixTally &tally,
               const std::string &backup)
{
    const WriteResult &outcome = tally.outcome;
    std::string summary = ref.table + "." + ref.column + ": " + Counted(tally.rows, "row", "rows") + ", ";
    if (!options.execute) {
        summary += Grouped(tally.changed) + " would change. Dry run: nothing was written; add --execute to write.";
    } else {
        // Written is named even when it is zero, while conflicts and failures appear only if there
        // are any. For 12 changes with 1 conflict and 1 failure it reads "12 to change, 10
        // written, 1 left alone because they changed on the server meanwhile, 1 failed."
        summary += Grouped(tally.changed) + " to change, " + Grouped(outcome.written) + " written";
        if (outcome.conflicts > 0)
            summary += ", " + Grouped(outcome.conflicts) + " left alone because they changed on the server meanwhile";
        if (outcome.failed > 0)
            summary += ", " + Grouped(outcome.failed) + " failed";
        summary += ".";
    }
    std::cout << Printable(summary) << '\n'
              << Printable("Key: " + KeyIndexText(shape.keyName, shape.keyColumns)) << '\n';
    if (shape.cluster.on)
        std::cout << Printable("Cluster: " + shape.cluster.summary()) << '\n';
    // The cause named depends on the server: a cluster can also reject a transaction at
    // certification, when it commits.
    if (outcome.retried > 0)
        std::cout << "Retried: " << Grouped(outcome.retried)
                  << (shape.cluster.on ? " times after a certification failure or a deadlock"
                                       : " times after a deadlock or a lock wait timeout")
                  << " (every row compared with its old value again).\n";
    for (const std::string &line : ColumnFamilyLines(ref.table + "." + ref.column + ": ", tally.columnFamily))
        std::cout << Printable(line) << '\n';
    if (outcome.failed > 0) {
        std::cout << "Failed rows, with the server's reason:\n";
        printFailures(std::cout, shape.keyColumns, outcome);
    }
    for (const std::string &line : SerializedLines(ref.table + "." + ref.column + ": ", shape.keyColumns, tally.serialized))
        std::cout << Printable(line) << '\n';
    for (const std::string &line : LostBytesLines(ref.table + "." + ref.column + ": ", shape.keyColumns, tally.lostBytes))
        std::cout << Printable(line) << '\n';
    // Named only if this run wrote at least one row.
    if (!backup.empty() && outcome.written > 0)
        std::cout << Printable("Backup: " + backup) << '\n';
}

} // namespace

int RunFix(const CommonOptions &common, const FixOptions &options)
{
    BatchConnection connection(common.connection);
    ColumnRef ref{connection.database(), options.table, options.column};
    // Done before the two modes part, because both need the key columns and the reports print
    // them.
    const TableShape shape = DescribeColumn(connection, ref);
    FixTally tally;
    std::string backup;
    std::vector<PlannedChange> shown;

    if (!options.execute) {
        tally = dryRun(connection, ref, shape, common, options, shown);
        if (!common.json)
            showChanges(shape.keyColumns, shown);
    } else {
        // Applies to real runs only, so a column that may not be written can still be previewed.
        // It stands outside the try block and ahead of the throttle and the backup name, so a
        // refusal ends the run without the message about committed chunks.
        RefuseUnsafeWrite(shape, ref);
        WriteOptions write;
        write.chunkSize = options.throttle.chunkSize;
        write.chunkTime = options.throttle.chunkTime;
        const ThrottleSettings gentle = options.throttle.settings();
        // Retries share their time limit with the throttle's pauses.
        write.retryTimeout = gentle.pauseTimeout;
        Throttle throttle(connection, common.connection, gentle, options.jobs);
        PrintWarnings(throttle.warnings());
        write.throttle = &throttle;
        // Sets the path for the writer and the name for the report together, so they cannot
        // differ. With noBackup the name stays empty, and the report shows no backup.
        if (!options.noBackup)
            backup = write.backupPath = options.backup.empty() ? defaultBackupName(ref) : options.backup;
        try {
            ProgressPrinter progress(common.quiet, RowTotal::Estimated);
            // One job, or zero, uses the connection already open. More jobs also need the
            // connection settings and the throttle settings. Both calls fill tally in place, so it
            // holds the progress so far if they throw.
            if (options.jobs > 1)
                FixColumnInParallel(connection, common.connection, ref, options.method, write, &gentle, options.jobs,
                                    &progress, common.cancel, tally);
            else
                FixColumn(connection, ref, options.method, write, &progress, common.cancel, tally);
        } catch (const EMissingPrivilege &) {
            throw; // refused before the first write: nothing to carry on from
        } catch (const Exception &) {
            reportStop(shape, tally);
            throw;
        }
    }

    const std::string tls = connection.tlsVersion();
    if (common.json) {
        printJson(ref, shape, options, tally, shown, backup, tls);
    } else {
        printText(ref, shape, options, tally, backup);
        std::cout << ConnectionText(tls) << '\n';
    }
    // Refused rows change the status even though the run reached its end. Conflicts do not, and a
    // dry run has no failed rows, so it ends with ExitNothing.
    return tally.outcome.failed > 0 ? ExitRowsFailed : ExitNothing;
}

} // namespace kelmora::cli
