/*
 * Folds the reports of a dump's parts into one. Each added part has its counts summed per table
 * and column, while the line numbers of its examples and problems are moved on by the line breaks
 * of the parts before it. The parts must therefore be added in the dump's order, which also
 * decides which examples are kept. Finishing moves the collected state out, so it comes once,
 * after the last part.
 */
#include "ReportMerge.h"

#include "SqlTokens.h"

#include <algorithm>

namespace kelmora::dump {

void ReportMerge::addExamples(std::vector<DumpValue> &into, const std::vector<DumpValue> &part) const
{
    for (const DumpValue &value : part) {
        if (into.size() >= examples_)
            return;
        into.push_back(value);
        if (into.back().line != 0)
            into.back().line += linesBefore_;
    }
}

void ReportMerge::addColumn(ColumnReport &into, const ColumnReport &part) const
{
    into.values += part.values;
    into.changed += part.changed;
    addExamples(into.examples, part.examples);
    into.serializedNotRepaired += part.serializedNotRepaired;
    addExamples(into.serializedExamples, part.serializedExamples);
    into.notHeld += part.notHeld;
    for (const auto &[family, count] : part.families)
        into.families[family] += count;
    into.utf8Bytes += part.utf8Bytes;
    into.singleByteText += part.singleByteText;
    into.converted += part.converted;
}

void ReportMerge::add(const DumpRewriter::Part &part)
{
    // A table described again (or dropped) counts from its new description
    // on, as one read of the dump counts it.
    for (const std::string &name : part.redescribed)
        tables_.erase(name);
    for (const TableReport &table : part.report.tables) {
        // The lower-case key lets parts that spell a table's name in different case count
        // together.
        const auto [at, fresh] = tables_.try_emplace(LowerCase(table.table));
        TableReport &into = at->second;
        if (fresh) {
            // Counted as any part is, its lines after those before it.
            into = table;
            // The copy brought the table's own fields, but its examples have lines counted within
            // the part. Adding each column to an empty one shifts and caps them.
            into.columns.clear();
            for (const ColumnReport &column : table.columns) {
                ColumnReport counts;
                counts.column = column.column;
                addColumn(counts, column);
                into.columns.push_back(std::move(counts));
            }
            continue;
        }
        // Columns pair by position, not by name.
        for (std::size_t k = 0; k < into.columns.size() && k < table.columns.size(); ++k)
            addColumn(into.columns[k], table.columns[k]);
    }
    for (DumpProblem problem : part.report.problems) {
        if (problem.line != 0)
            problem.line += linesBefore_;
        report_.problems.push_back(std::move(problem));
    }
    report_.statements += part.report.statements;
    report_.unreadCharsets = part.report.unreadCharsets;
    linesBefore_ += part.lineBreaks;
}

DumpReport ReportMerge::finish(std::uint64_t bytes, const DumpReport *families)
{
    DumpReport report = std::move(report_);
    report.bytes = bytes;
    report.columnFamilies = families != nullptr;
    const auto familyOf = [&](const std::string &table, const std::string &column) {
        if (families == nullptr)
            return std::string();
        for (const TableReport &t : families->tables)
            if (t.table == table)
                for (const ColumnReport &c : t.columns)
                    if (LowerCase(c.column) == LowerCase(column))
                        return DumpRewriter::ColumnFamily(c);
        return std::string();
    };
    for (auto &[name, table] : tables_) {
        std::vector<ColumnReport> columns;
        for (ColumnReport &column : table.columns)
            if (column.values > 0) {
                // Looked up before the move below empties the column.
                column.columnFamily = familyOf(table.table, column.column);
                columns.push_back(std::move(column));
            }
        table.columns = std::move(columns);
        report.tables.push_back(std::move(table));
    }
    // The map's order is by lower-case name; this one is by the name as written, so "Zoo" comes
    // before "apple".
    std::sort(report.tables.begin(), report.tables.end(),
              [](const TableReport &a, const TableReport &b) { return a.table < b.table; });
    return report;
}

} // namespace kelmora::dump
