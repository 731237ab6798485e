/*
 * Scans a database's text columns and reports, column by column, how many values a repair would
 * change and through which families. RunScan collects the whole result in one DatabaseScan before
 * anything is printed, then passes it to the text or the JSON printer. The text printer goes over
 * the same columns several times, once for each section, so that the summary table stands together
 * and the details follow. The exit code comes from the scan itself and does not depend on the
 * output format.
 */
#include "Commands.h"
#include "DatabaseScan.h"
#include "JsonText.h"
#include "ProgressPrinter.h"
#include "TextOutput.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>

namespace kelmora::cli {

namespace {

// This limit is handed to the scan and not applied again here: the printers show every example
// they receive.
constexpr std::size_t Examples = 3;

// Each section after the table is left out when it has no content, so a scan without findings
// prints little more than the table.
void printText(const DatabaseScan &scan)
{
    // Names and values print escaped; the cells are escaped before they are
    // measured, so that the columns stay aligned.
    std::vector<std::vector<std::string>> rows{{"TABLE", "COLUMN", "CHARSET", "ROWS", "CHANGED", "MIXED UP THROUGH"}};
    // One column with UTF-8 bytes sets this for good; it decides whether the footnote that
    // explains the star is printed.
    bool marked = false;
    for (const ColumnScan &column : scan.columns) {
        // The stored tally can be absent, so it is tested before it is read. A column with a tally
        // but no UTF-8 bytes gets no star.
        const bool utf8 = column.stored && column.stored->utf8Bytes > 0;
        marked = marked || utf8;
        // The family that explains most of the column's changes: what to
        // give fix --from.
        rows.push_back({Printable(column.table), Printable(column.column),
                        column.charset + (utf8 ? " *" : ""), Grouped(column.rows), Grouped(column.changed),
                        column.families.empty() ? std::string() : column.families.front().layers});
    }
    // One flag for each of the six headings; ROWS and CHANGED are the numbers set to the right.
    // AlignedTable drops cells that have no flag, so a new column needs one here as well.
    std::cout << AlignedTable(rows, {false, false, false, true, true, false});
    if (marked) {
        std::cout << "\n* holds UTF-8 bytes under a single-byte character set: convert the column to utf8mb4 "
                     "(kelmora-cli convert) before you fix it.\n";
        // A second pass gives the figures for the starred columns, with the same condition as the
        // star above.
        for (const ColumnScan &column : scan.columns) {
            if (!column.stored || column.stored->utf8Bytes == 0)
                continue;
            // The test above has shown that the tally is there, so it can be dereferenced.
            const StoredTally &stored = *column.stored;
            std::cout << '\n'
                      << Printable(column.table + '.' + column.column + " (" + column.charset
                                       + "): UTF-8 bytes " + Grouped(stored.utf8Bytes) + ", " + column.charset
                                       + " text " + Grouped(stored.singleByte) + ", ASCII " + Grouped(stored.ascii))
                      << '\n';
            // These rows show the value before and after, since the two differ; the rows of the
            // single-byte list below show just the value after.
            for (const PlannedChange &row : stored.utf8Examples)
                std::cout << Printable("  UTF-8  " + KeyText(column.keyColumns, row.key) + ": " + row.before + "  ->  "
                                           + row.after)
                          << '\n';
            for (const PlannedChange &row : stored.singleByteExamples)
                std::cout << Printable("  " + column.charset + "  " + KeyText(column.keyColumns, row.key) + ": "
                                           + row.after)
                          << '\n';
        }
    }
    // Columns without examples are passed over before the heading, so no name stands alone.
    for (const ColumnScan &column : scan.columns) {
        if (column.examples.empty())
            continue;
        std::cout << '\n' << Printable(column.table + '.' + column.column + ':') << '\n';
        for (const PlannedChange &change : column.examples)
            std::cout << Printable("  " + KeyText(column.keyColumns, change.key) + ": " + change.before + "  ->  "
                                       + change.after)
                      << '\n';
    }
    for (const ColumnScan &column : scan.columns) {
        // The heading is a temporary string passed as a view. That holds because it lives until
        // the call ends and the returned lines contain their own copy of it.
        std::vector<std::string> lines =
            SerializedLines(column.table + '.' + column.column + ": ", column.keyColumns, column.serialized);
        // The lost-byte lines join the serialized ones, so a column that has both gets one block
        // with one blank line before it. They can be moved, as the loop owns the returned vector.
        for (std::string &line : LostBytesLines(column.table + '.' + column.column + ": ", column.keyColumns,
                                                column.lostBytes))
            lines.push_back(std::move(line));
        if (!lines.empty())
            std::cout << '\n';
        for (const std::string &line : lines)
            std::cout << Printable(line) << '\n';
    }
    if (!scan.skipped.empty()) {
        std::cout << "\nSkipped:\n";
        for (const SkippedTable &skipped : scan.skipped) {
            // An empty column means that the whole table was skipped: it prints as "users", a
            // single column as "users.email".
            const std::string name = skipped.column.empty() ? skipped.table : skipped.table + '.' + skipped.column;
            std::cout << Printable("  " + name + ": " + skipped.reason) << '\n';
        }
    }
}

// Prints the scan as one JSON document. Names and values go in as they are, without Printable and
// without the star or the footnote of the text report.
void printJson(const DatabaseScan &scan, const std::string &database, const RepairMethod &method,
               const std::string &tls)
{
    nlohmann::ordered_json columns = nlohmann::ordered_json::array();
    for (const ColumnScan &column : scan.columns) {
        // Families become an object keyed by their layers, in the order the scan lists them.
        // Starting from object() makes a column without any print {} and not null.
        nlohmann::ordered_json families = nlohmann::ordered_json::object();
        for (const LayerCount &family : column.families)
            families[family.layers] = family.values;
        nlohmann::ordered_json entry{{"table", column.table},
                                     {"column", column.column},
                                     {"charset", column.charset},
                                     {"key", KeyIndexObject(column.keyName, column.keyColumns)},
                                     {"rows", column.rows},
                                     {"changed", column.changed},
                                     {"families", std::move(families)},
                                     {"serialized_not_repaired", SerializedObject(column.keyColumns, column.serialized)},
                                     {"lost_bytes", SerializedObject(column.keyColumns, column.lostBytes)},
                                     {"examples", ChangesArray(column.keyColumns, column.examples)}};
        // Columns without a stored tally lack these five keys altogether, which tells them apart
        // from columns whose counts are zero.
        if (column.stored) {
            // Both example lists go through this one function, so they keep the same shape: "now"
            // is the value before, "converted" the value after. It refers to the current column
            // and is used within this turn of the loop.
            const auto stored = [&](const std::vector<PlannedChange> &rows) {
                nlohmann::ordered_json list = nlohmann::ordered_json::array();
                for (const PlannedChange &row : rows)
                    list.push_back({{"key", KeyObject(column.keyColumns, row.key)}, {"now", row.before},
                                    {"converted", row.after}});
                return list;
            };
            entry["ascii"] = column.stored->ascii;
            entry["utf8_bytes"] = column.stored->utf8Bytes;
            entry["single_byte"] = column.stored->singleByte;
            entry["utf8_bytes_examples"] = stored(column.stored->utf8Examples);
            entry["single_byte_examples"] = stored(column.stored->singleByteExamples);
        }
        columns.push_back(std::move(entry));
    }
    nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
    for (const SkippedTable &table : scan.skipped) {
        nlohmann::ordered_json entry{{"table", table.table}};
        // The key is left out, not set to an empty string, when the whole table was skipped.
        if (!table.column.empty())
            entry["column"] = table.column;
        entry["reason"] = table.reason;
        skipped.push_back(std::move(entry));
    }
    const nlohmann::ordered_json report{{"database", database},
                                        {"method", MethodName(method)},
                                        {"columns", std::move(columns)},
                                        {"skipped", std::move(skipped)},
                                        {"connection", ConnectionObject(tls)}};
    std::cout << JsonText(report) << '\n';
}

} // namespace

// Runs the scan, prints it and returns ExitChanges or ExitNothing; an exception from the
// connection or the scan passes through to the caller before any report is printed.
int RunScan(const CommonOptions &common, const ScanOptions &options)
{
    BatchConnection connection(common.connection);
    // Declared outside the block so that the result outlives the progress printer. The printer
    // goes at the closing brace and clears its line before the report begins.
    DatabaseScan scan;
    {
        // The total is an estimate of the tables' rows, so the progress line says "of about".
        ProgressPrinter progress(common.quiet, RowTotal::Estimated);
        scan = ScanDatabaseInParallel(connection, common.connection, options.method, options.tables, Examples,
                                      options.jobs, &progress, common.cancel);
    }
    const std::string tls = connection.tlsVersion();
    if (common.json) {
        printJson(scan, connection.database(), options.method, tls);
    } else {
        printText(scan);
        std::cout << ConnectionText(tls) << '\n';
    }
    // A column counts if a repair would change values or if it holds UTF-8 bytes under a
    // single-byte character set, so 0 changed with 4 such values still gives ExitChanges. Skipped
    // tables, serialized values and lost bytes do not count by themselves.
    const bool changes = std::any_of(scan.columns.begin(), scan.columns.end(), [](const ColumnScan &column) {
        return column.changed > 0 || (column.stored && column.stored->utf8Bytes > 0);
    });
    return changes ? ExitChanges : ExitNothing;
}

} // namespace kelmora::cli
