#include "Commands.h"
#include "DatabaseScan.h"
#include "JsonText.h"
#include "ProgressPrinter.h"
#include "TextOutput.h"

#include <nlohmann/json.hpp>

#include <iostream>

namespace kelmora::cli {

namespace {

constexpr std::size_t Examples = 3;

void printText(const DatabaseScan &scan)
{
    std::vector<std::vector<std::string>> rows{{"TABLE", "COLUMN", "ROWS", "CHANGED"}};
    for (const ColumnScan &column : scan.columns)
        rows.push_back({column.table, column.column, Grouped(column.rows), Grouped(column.changed)});
    std::cout << AlignedTable(rows, {false, false, true, true});
    for (const ColumnScan &column : scan.columns) {
        if (column.examples.empty())
            continue;
        std::cout << '\n' << column.table << '.' << column.column << ":\n";
        for (const PlannedChange &change : column.examples)
            std::cout << "  " << KeyText(column.keyColumns, change.key) << ": " << change.before << "  ->  "
                      << change.after << '\n';
    }
    if (!scan.skipped.empty()) {
        std::cout << "\nSkipped:\n";
        for (const SkippedTable &table : scan.skipped)
            std::cout << "  " << table.table << ": " << table.reason << '\n';
    }
}

void printJson(const DatabaseScan &scan, const std::string &database, RepairMethod method)
{
    nlohmann::ordered_json columns = nlohmann::ordered_json::array();
    for (const ColumnScan &column : scan.columns) {
        nlohmann::ordered_json examples = nlohmann::ordered_json::array();
        for (const PlannedChange &change : column.examples)
            examples.push_back({{"key", KeyObject(column.keyColumns, change.key)},
                                {"before", change.before},
                                {"after", change.after}});
        columns.push_back({{"table", column.table},
                           {"column", column.column},
                           {"rows", column.rows},
                           {"changed", column.changed},
                           {"examples", std::move(examples)}});
    }
    nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
    for (const SkippedTable &table : scan.skipped)
        skipped.push_back({{"table", table.table}, {"reason", table.reason}});
    const nlohmann::ordered_json report{{"database", database},
                                        {"method", MethodName(method)},
                                        {"columns", std::move(columns)},
                                        {"skipped", std::move(skipped)}};
    std::cout << JsonText(report) << '\n';
}

} // namespace

int RunScan(const CommonOptions &common, const ScanOptions &options)
{
    BatchConnection connection(common.connection);
    DatabaseScan scan;
    {
        ProgressPrinter progress(common.quiet);
        scan = ScanDatabase(connection, options.method, options.tables, Examples, &progress, common.cancel);
    }
    if (common.json)
        printJson(scan, connection.database(), options.method);
    else
        printText(scan);
    const bool changes = std::any_of(scan.columns.begin(), scan.columns.end(),
                                     [](const ColumnScan &column) { return column.changed > 0; });
    return changes ? ExitChanges : ExitNothing;
}

} // namespace kelmora::cli
