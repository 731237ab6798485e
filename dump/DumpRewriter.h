#pragma once

#include "CreateTable.h"
#include "DumpCharset.h"
#include "DumpReport.h"
#include "SqlLiteral.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmora::dump {

class DumpCursor;
class DumpInput;
class DumpOutput;

// One value's repair, as the column jobs make it.
struct ValueRepair {
    std::string text; // the value itself where nothing changes
    bool changed = false;
    std::string how;    // for people: "latin1 ×2 in JSON"
    std::string layers; // the families and layers alone: "cp1251, latin1"
    bool serializedNotRepaired = false;
};
using RepairValue = std::function<ValueRepair(std::string_view text)>;

struct DumpOptions {
    // The repair of a column's values, given the family that explains most
    // of the column's repairs (empty where each value decides alone).
    std::function<RepairValue(std::string_view columnFamily)> repairFor;
    // Only these tables, and these columns as {table, column}; empty: all.
    std::vector<std::string> tables;
    std::vector<std::pair<std::string, std::string>> columns;
    // Tables of a single-byte set whose values hold UTF-8 bytes become utf8mb4.
    bool convert = false;
    std::size_t examples = 10;
    // Values repaired side by side, a few megabytes of the dump at a time.
    unsigned workers = 1;
};

// One pass over a dump: copies it from its input to its output with the
// text inside the string literals of its text columns repaired, and counts
// what it did. Everything but the changed literals goes out byte for byte;
// a statement it cannot read is passed through from the point it fails.
class DumpRewriter {
public:
    explicit DumpRewriter(DumpOptions options);
    ~DumpRewriter();
    DumpRewriter(const DumpRewriter &) = delete;
    DumpRewriter &operator=(const DumpRewriter &) = delete;

    // The column families a first read found (its report), for this read.
    void takeColumnFamilies(const DumpReport &first);
    void run(DumpInput &input, DumpOutput &output);
    const DumpReport &report() const noexcept { return report_; }

    // The family that explains at least four in five of a column's repairs,
    // or nothing.
    static std::string ColumnFamily(const ColumnReport &column);

private:
    struct Column;
    struct Table;

    void statement();
    void executableComment();
    void delimiterCommand();
    void setStatement(std::uint64_t start);
    void createStatement(std::uint64_t start);
    void insertStatement(std::uint64_t start);
    bool tuples(Table *table, const std::vector<Column *> &columns, std::uint64_t start);
    bool literal(Column *column, const LiteralSyntax &syntax);
    struct Outcome;
    struct Pending;
    void repairLiteral(Column &column, std::uint64_t bodyStart, std::size_t bodySize, const LiteralSyntax &syntax,
                       bool escapes);
    Outcome prepare(const Column &column, std::string_view body, const LiteralSyntax &syntax, bool escapes) const;
    void apply(Pending &pending);
    void flush();
    bool expression();
    void restOfStatement(std::uint64_t start);
    bool skipBlanks();
    bool skipQuotedOrComment(bool &cut);
    bool atDelimiter();
    std::string word();
    void interpretSet(std::string_view text);
    void problem(std::uint64_t at, std::string message);
    Table &describe(const DumpTable &shape);
    LiteralSyntax syntax(char quote) const { return {quote, !noBackslashEscapes_}; }

    DumpOptions options_;
    DumpReport report_;
    std::map<std::string, std::string> families_; // "table\ncolumn" → the column's family
    std::map<std::string, std::unique_ptr<Table>> tables_; // by lower-case name
    DumpCursor *cursor_ = nullptr;
    std::string delimiter_ = ";";
    DumpCharset names_{"utf8mb4"};
    bool noBackslashEscapes_ = false, ansiQuotes_ = false;
    std::string sqlMode_;
    std::map<std::string, std::string> userVariables_;
    // Literals waiting to be repaired side by side, in the dump's order.
    std::vector<Pending> pending_;
};

// Repairs the dump at `path` into `output`. A file (not "-") is read twice
// where `tallyFirst`: once to learn each column's family, and again to
// write; from standard input each value decides alone.
DumpReport RepairDump(const std::string &path, DumpOutput &output, const DumpOptions &options, bool tallyFirst);

} // namespace kelmora::dump
