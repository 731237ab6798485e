#pragma once

#include "CreateTable.h"
#include "DumpCharset.h"
#include "DumpReport.h"
#include "SqlLiteral.h"

#include <functional>
#include <map>
#include <set>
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
    // Values repaired side by side, a few megabytes of the dump at a time;
    // a file is read in parts on as many threads.
    unsigned workers = 1;
    // The share of a file each part takes, and how far past it a part reads
    // before it is left to a stream (RepairFileInParts).
    std::uint64_t partBytes = std::uint64_t{2} << 20;
    // The memory a first read of a file keeps for the values its second
    // reads again alone; past it, parts are read again whole.
    std::size_t repairedBytes = std::size_t{64} << 20;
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

    // What the statements before a point of a dump set: the tables described,
    // the delimiter, the client's character set, the SQL mode. Shared by the
    // parts read from that point, never changed.
    struct State;
    using SharedState = std::shared_ptr<const State>;

    // One part of a dump, read on its own.
    struct Part {
        // Where it stopped: at the first statement at or after the point
        // asked for that starts a line, or where its input ended.
        std::uint64_t end = 0;
        bool stopped = false;
        // The state after it, where a statement in it changed the state.
        SharedState state;
        // Whether a value in it was repaired, or anything in it written
        // otherwise than it was read: a part without is its input as it
        // stands, whatever the column families.
        bool rewrote = false;
        // Its statements and problems, and the tables whose rows it met or
        // which it described or dropped, each with all its text columns.
        DumpReport report;
        // The tables (by lower-case name) it described, or dropped: their
        // reports start again here.
        std::vector<std::string> redescribed;
        std::uint64_t lineBreaks = 0;
        // The values whose repair changed them, or found them serialized and
        // mixed up, or whose literal was written otherwise (converted): a
        // read of the same part with the column families known looks at
        // these alone, since a value that no family repairs stays as it is
        // whatever family a tie goes to.
        struct Repaired {
            std::uint32_t place = 0; // among the part's values looked at
            std::uint32_t size = 0;  // of the literal's body
            std::uint64_t at = 0;    // where the body starts
            std::uint64_t line = 0;  // from the part's first line
            std::uint16_t table = 0; // in repairedIn
            std::uint16_t column = 0;
            LiteralSyntax syntax;
            bool escapes = false;
            // What came of it: the families its repair undid, whether it
            // was written repaired, the repairs its column could not hold,
            // whether it was serialized and not repaired; and its new body
            // in `bodies`, where it was written otherwise.
            std::uint16_t families = 0;
            bool written = false, serialized = false, rewritten = false;
            std::uint8_t notHeld = 0;
            std::uint32_t newSize = 0;
        };
        std::vector<Repaired> repaired;
        std::vector<std::string> repairedIn; // tables, by lower-case name
        std::string bodies;
    };
    // Reads the part of a dump that `input` gives from offset `start`, with
    // the state there (none: the start of the dump), up to the first
    // statement at or after `stopAt` that starts a line (0: to the end). The
    // report's lines count from the part's first line. `first`, where given,
    // is an earlier read of the same part: only the values it repaired are
    // repaired.
    Part runPart(DumpInput &input, DumpOutput &output, std::uint64_t start, std::uint64_t stopAt,
                 const SharedState &state, const Part *first = nullptr);
    // An earlier read of a part that changed no state, `bytes` from offset
    // `start`, written again with the column families now known: what
    // runPart would give, without reading the rest again. A value the first
    // read repaired through its column's family alone (or where the column
    // has none) is written as that read wrote it, from `bodies` (its
    // Part::bodies): with a tie going to the family that won every round
    // anyway, its repair is the same. The others are repaired anew.
    Part repairAgain(std::string_view bytes, std::uint64_t start, const Part &first, std::string_view bodies,
                     const SharedState &state, DumpOutput &output);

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
    Outcome prepare(const Column &column, std::string_view body, const LiteralSyntax &syntax, bool escapes,
                    bool repairs) const;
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
    Table &own(std::shared_ptr<Table> &table);
    void adopt(const SharedState &state);
    void countRepair(ColumnReport &report, const Outcome &outcome, std::uint64_t line) const;
    static std::uint16_t familiesOf(std::string_view layers);
    bool atSplitPoint();
    LiteralSyntax syntax(char quote) const { return {quote, !noBackslashEscapes_}; }

    DumpOptions options_;
    DumpReport report_;
    std::map<std::string, std::string> families_; // "table\ncolumn" → the column's family
    // By lower-case name; those of a state this read started from are
    // copied into owned_ before their rows are counted.
    std::map<std::string, std::shared_ptr<Table>> tables_;
    std::set<const Table *> owned_;
    DumpCursor *cursor_ = nullptr;
    std::string delimiter_ = ";";
    DumpCharset names_{"utf8mb4"};
    bool noBackslashEscapes_ = false, ansiQuotes_ = false;
    std::string sqlMode_;
    std::map<std::string, std::string> userVariables_;
    // Literals waiting to be repaired side by side, in the dump's order.
    std::vector<Pending> pending_;
    // A part's bookkeeping: whether the last blank skipped was a line break,
    // where to stop, and what the part did.
    bool afterLineBreak_ = false;
    std::uint64_t stopAt_ = 0;
    bool changedState_ = false, rewrote_ = false;
    std::set<std::string> redescribed_;
    const Part *first_ = nullptr;
    std::size_t firstNext_ = 0; // the next of first_->repaired
    std::uint32_t looked_ = 0;  // values looked at so far
    Table *inserting_ = nullptr;
    std::vector<Part::Repaired> repaired_;
    std::vector<std::string> repairedIn_;
    std::string bodies_;
};

// Repairs the dump at `path` into `output`. A file (not "-") is read twice
// where `tallyFirst`: once to learn each column's family, and again to
// write; from standard input each value decides alone.
DumpReport RepairDump(const std::string &path, DumpOutput &output, const DumpOptions &options, bool tallyFirst);

} // namespace kelmora::dump
