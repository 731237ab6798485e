/*
 * Repairs a dump as the options ask: RunFixDump refuses an output that is the input, turns the
 * options into dump::DumpOptions, lets dump::RepairDump do the work and then renders the
 * DumpReport it returns. That report feeds two views, reportObject for the JSON file and printText
 * for standard error, which have to be kept in step by hand. The exit status follows from the
 * report's problems alone and is settled before either view is made. Malformed column names and a
 * report that cannot be written end the run by exception instead.
 */
#include "Commands.h"
#include "DumpRewriter.h"
#include "DumpStreams.h"
#include "Exception.h"
#include "JsonText.h"
#include "ProgressPrinter.h"
#include "TextOutput.h"

#include <fstream>
#include <iostream>

namespace kelmora::cli {

namespace {

using dump::ColumnReport;
using dump::DumpReport;
using dump::DumpValue;
using dump::TableReport;

// The column jobs' repair, for each value of a dump.
dump::RepairValue valueRepair(const RepairMethod &method)
{
    // The method is captured by value, so the returned function does not depend on the caller's
    // reference. The strings can be moved out because `repair` is local to the call.
    return [method](std::string_view text) {
        MethodRepair repair = Repaired(method, text);
        return dump::ValueRepair{std::move(repair.text), repair.changed, std::move(repair.how), std::move(repair.layers),
                                 repair.serializedNotRepaired};
    };
}

// Splits each text at its first dot: "users.name" has its dot at 5 and gives "users" and "name",
// while "a.b.c" gives "a" and "b.c". A text without a dot, or with nothing on one side of it
// (".name", "users."), throws, and RunFixDump calls this before it opens the output.
std::vector<std::pair<std::string, std::string>> columnPairs(const std::vector<std::string> &columns)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string &column : columns) {
        const std::size_t dot = column.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == column.size())
            throw EConvertError("--columns takes TABLE.COLUMN, not \"" + column + "\".");
        pairs.emplace_back(column.substr(0, dot), column.substr(dot + 1));
    }
    return pairs;
}

// With `changes` set an entry shows both sides and how the repair was made. Without it the value
// was left as it is, so `before` alone is written, under "value".
nlohmann::ordered_json valuesArray(const std::vector<DumpValue> &values, bool changes)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const DumpValue &value : values) {
        if (changes)
            array.push_back({{"line", value.line}, {"before", value.before}, {"after", value.after}, {"how", value.how}});
        else
            array.push_back({{"line", value.line}, {"value", value.before}});
    }
    return array;
}

// Builds the report from the inside out: columns into their table, tables into the whole. Where an
// empty string means that there is none, as for a column's family or a table's character set, the
// report holds null.
nlohmann::ordered_json reportObject(const FixDumpOptions &options, const DumpReport &report, int status)
{
    nlohmann::ordered_json tables = nlohmann::ordered_json::array();
    for (const TableReport &table : report.tables) {
        nlohmann::ordered_json columns = nlohmann::ordered_json::array();
        for (const ColumnReport &column : table.columns) {
            // Made an object at the start, so that a column without families gives {} and not
            // null.
            nlohmann::ordered_json families = nlohmann::ordered_json::object();
            for (const auto &[family, count] : column.families)
                families[family] = count;
            columns.push_back(
                {{"column", column.column},
                 {"values", column.values},
                 {"changed", column.changed},
                 {"column_family",
                  column.columnFamily.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(column.columnFamily)},
                 {"families", families},
                 {"examples", valuesArray(column.examples, true)},
                 {"serialized_not_repaired",
                  {{"count", column.serializedNotRepaired}, {"examples", valuesArray(column.serializedExamples, false)}}},
                 {"not_held", column.notHeld},
                 {"utf8_bytes", column.utf8Bytes},
                 {"single_byte_text", column.singleByteText},
                 {"converted", column.converted}});
        }
        nlohmann::ordered_json entry{{"table", table.table},
                                     {"charset", table.charset.empty() ? nlohmann::ordered_json()
                                                                       : nlohmann::ordered_json(table.charset)},
                                     {"described", !table.undescribed},
                                     {"columns", columns},
                                     {"mixed_up_members", table.mixedUpMembers}};
        // The key is there only when conversion was asked for, so its absence differs from a
        // conversion that was refused, which has its reason under "refused".
        if (options.convert)
            entry["conversion"] = {{"converted", table.converted},
                                   {"refused", table.conversionRefused.empty()
                                                   ? nlohmann::ordered_json()
                                                   : nlohmann::ordered_json(table.conversionRefused)}};
        tables.push_back(std::move(entry));
    }
    nlohmann::ordered_json problems = nlohmann::ordered_json::array();
    for (const dump::DumpProblem &problem : report.problems)
        problems.push_back({{"line", problem.line}, {"offset", problem.offset}, {"message", problem.message}});
    const std::string &family = options.method.family();
    // `status` is passed in rather than worked out again, so the report names the same number that
    // RunFixDump returns.
    return {{"input", options.input},
            {"output", options.reportOnly ? nlohmann::ordered_json() : nlohmann::ordered_json(options.output)},
            {"method", MethodName(options.method)},
            {"from", family.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(family)},
            {"values_decided", report.columnFamilies ? "by column" : "alone"},
            {"bytes", report.bytes},
            {"statements", report.statements},
            {"unread_charsets", report.unreadCharsets},
            {"tables", tables},
            {"problems", problems},
            {"exit_status", status}};
}

void printProblems(std::ostream &out, const DumpReport &report)
{
    for (const dump::DumpProblem &problem : report.problems)
        out << Printable("line " + std::to_string(problem.line) + ", byte " + std::to_string(problem.offset) + ": "
                         + problem.message)
            << '\n';
}

// Goes from the whole dump to its tables, their columns and their examples. The report's problems
// are not printed here: RunFixDump calls printProblems for them, also when this text is left out.
void printText(std::ostream &out, const FixDumpOptions &options, const DumpReport &report)
{
    // Table names, values and messages from the dump all reach the output through this one lambda,
    // so Printable sees each whole line; the line end is added after it.
    const auto line = [&](const std::string &text) { out << Printable(text) << '\n'; };
    // The wording follows report.columnFamilies, what the run did, and not the tally that
    // RunFixDump asked for.
    line(options.input + ": " + Grouped(report.bytes) + " bytes, " + Grouped(report.statements) + " statements; "
         + (report.columnFamilies ? "read twice, each column's family from the first read."
                                  : options.input == "-" ? "read once from standard input: each value decided alone."
                                                         : "read once: each value decided alone."));
    for (const TableReport &table : report.tables) {
        if (table.undescribed)
            line(table.table + ": no CREATE TABLE before its rows; its values are passed through unchanged.");
        for (const std::string &member : table.mixedUpMembers)
            line(table.table + "." + member + " (an ENUM or SET member, left as it is)");
        // A refusal is tested first, so a table that has a reason for one is not also announced as
        // converted.
        if (!table.conversionRefused.empty())
            line(table.table + ": not converted to utf8mb4: " + table.conversionRefused + ".");
        else if (table.converted)
            line(table.table + ": converted to utf8mb4.");
        for (const ColumnReport &column : table.columns) {
            const std::string name = table.table + "." + column.column;
            std::string summary = name + ": " + Grouped(column.values) + " values, " + Grouped(column.changed)
                + " changed";
            // The family is added before the full stop, and only when the column has one;
            // otherwise the line reads like "users.name: 1,200 values, 35 changed."
            if (!column.columnFamily.empty())
                summary += " (column family " + column.columnFamily + ")";
            line(summary + ".");
            // A value's line breaks and tabs shown as escapes keep an example on its line.
            for (const DumpValue &example : column.examples)
                line("  line " + std::to_string(example.line) + " (" + example.how + "): " + EscapeControls(example.before)
                     + " \u2192 " + EscapeControls(example.after));
            if (column.serializedNotRepaired > 0) {
                line("  " + Grouped(column.serializedNotRepaired)
                     + " values look PHP-serialized and mixed up, but do not parse; left as they are:");
                for (const DumpValue &example : column.serializedExamples)
                    line("    line " + std::to_string(example.line) + ": " + EscapeControls(example.before));
            }
            if (column.notHeld > 0)
                line("  " + Grouped(column.notHeld) + " repairs left out: the column's character set, or the dump's, "
                     "cannot hold them.");
            // The hint to use --convert is given only when it was not used. A run with --convert
            // that converted nothing in this column prints neither line.
            if (column.utf8Bytes > 0 && column.converted == 0 && !options.convert)
                line("  holds UTF-8 bytes under a single-byte character set in " + Grouped(column.utf8Bytes)
                     + " values (text of the set in " + Grouped(column.singleByteText)
                     + "): --convert makes the table utf8mb4.");
            else if (column.converted > 0)
                line("  " + Grouped(column.converted) + " values of UTF-8 bytes converted.");
        }
    }
    for (const std::string &charset : report.unreadCharsets)
        line("SET NAMES " + charset + ": a character set not read here; its literals are passed through unchanged.");
}

} // namespace

int RunFixDump(const FixDumpOptions &options)
{
    // "-" stands for a standard stream and is no path to compare, and a report-only run writes no
    // dump. The check stands before DumpOutput::Open, so a refused run has opened no output.
    if (!options.reportOnly && options.output != "-" && options.input != "-" && dump::SameFile(options.input, options.output))
        throw EInOutError("-o names the input itself; write the repaired dump to another file.");
    dump::DumpOptions settings;
    const RepairMethod method = options.method;
    // The argument is ignored: whatever it is called with, the function hands back a repair by the
    // one method chosen in the options.
    settings.repairFor = [method](std::string_view) { return valueRepair(method); };
    settings.tables = options.tables;
    settings.columns = columnPairs(options.columns);
    settings.convert = options.convert;
    settings.examples = options.show;
    settings.workers = options.jobs;

    const std::unique_ptr<dump::DumpOutput> output =
        options.reportOnly ? dump::DumpOutput::Discard() : dump::DumpOutput::Open(options.output);
    // A column's family decides only where the repair may choose it: any
    // method, every family.
    const bool tally = method == RepairMethod::Any;
    const DumpReport report = dump::RepairDump(options.input, *output, settings, tally);
    // Comes before the status and the report, so if finishing the output throws, no report is
    // written that speaks of a completed run.
    output->finish();

    // One problem is enough for ExitRowsFailed, however many values were repaired; changed values
    // alone leave the status at ExitNothing.
    const int status = report.problems.empty() ? ExitNothing : ExitRowsFailed;
    if (!options.report.empty()) {
        std::ofstream file(options.report, std::ios::binary | std::ios::trunc);
        file << JsonText(reportObject(options, report, status)) << '\n';
        // Closing flushes what the stream still buffers, so a full disk may show only here. The
        // test after it also catches a failed open, since the stream keeps its error state through
        // the write.
        file.close();
        if (!file)
            throw EInOutError("Cannot write the report to \"" + options.report + "\".");
    }
    // `quiet` silences the text only when a report file holds the same results; without one the
    // text is printed anyway.
    if (!options.quiet || options.report.empty())
        printText(std::cerr, options, report);
    // What was passed through unchanged is said even when the rest is quiet.
    printProblems(std::cerr, report);
    return status;
}

} // namespace kelmora::cli
