/*
 * Reads a dump statement by statement and rewrites the text literals of its INSERT rows that hold
 * mixed-up text, passing the rest through. CREATE TABLE gives the columns, SET and executable
 * comments give the character set and quoting rules, and both steer how later rows are read. A
 * literal goes from literal() to repairLiteral(), is worked out in prepare(), on worker threads
 * where there are several, and reaches the stream and the report through apply() in the dump's
 * order. What later statements depend on is passed from part to part as a State, and repairAgain()
 * redoes a part from the first read's record without parsing its SQL.
 */
#include "DumpRewriter.h"

#include "ClientCharset.h"
#include "DumpCursor.h"
#include "DumpStreams.h"
#include "LiteralRun.h"
#include "PartedRewrite.h"
#include "SqlTokens.h"
#include "TableConversion.h"
#include "Utf8.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace kelmora::dump {

// A column's shape with its running counts. `repair` is set in describe() for wanted columns and
// for ENUM and SET, whose members are tried; for other columns it stays empty and must not be
// called.
struct DumpRewriter::Column {
    DumpColumn shape;
    ColumnReport report;
    bool wanted = false;  // a text column chosen for repair
    bool convert = false; // its single-byte set becomes utf8mb4
    DumpCharset charset{"utf8mb4"};
    RepairValue repair;
};

// `columns` runs parallel to `shape.columns`, so an index from columnNamed() fits both. A table
// met without its CREATE TABLE has neither.
struct DumpRewriter::Table {
    DumpTable shape;
    TableReport report;
    std::vector<Column> columns;
};

// What one part leaves for the next. The tables are shared by pointer, so copying a State is
// cheap, and own() makes a private copy before a table's counts are touched.
struct DumpRewriter::State {
    std::map<std::string, std::shared_ptr<Table>> tables;
    std::string delimiter;
    DumpCharset names{"utf8mb4"};
    bool noBackslashEscapes = false, ansiQuotes = false;
    std::string sqlMode;
    std::map<std::string, std::string> userVariables;
    std::vector<std::string> unreadCharsets;
};

namespace {

// Takes the cursor's int, so that -1 at the end of the input is neither a blank nor a word byte.
bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Bytes from 0x80 up belong to words, which keeps a name in UTF-8 in one piece.
bool isWordByte(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'
        || c >= 0x80;
}

bool hasHighByte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// What a literal's scan found on the way to its closing quote.
struct LiteralScan {
    bool ended = false;
    bool high = false;       // a byte of 0x80 or above
    bool escapes = false;    // an escape or a doubled quote
    bool backslashes = false; // a backslash in the value
};

// From just past a literal's opening quote to just past its closing one,
// over the runs with nothing to look at (most of any text) many bytes at a
// time.
LiteralScan scanLiteral(DumpCursor &cursor, const LiteralSyntax &syntax)
{
    LiteralScan scan;
    const char quote = syntax.quote;
    // Without backslash escapes, a backslash is a character like another.
    const char escape = syntax.backslashEscapes ? '\\' : quote;
    for (;;) {
        const char *p = cursor.data();
        const std::size_t n = cursor.available();
        std::size_t i = 0;
        for (;;) {
            const LiteralRun run = VectorLiteralRun(p + i, n - i, quote, escape);
            scan.high = scan.high || run.high;
            i += run.length;
            // A quote or escape is judged by the byte after it, so one at the very end of the
            // window waits for more() to bring that byte.
            if (i + 1 >= n)
                break;
            // The escaped byte is looked at here because the step of two carries it past the next
            // run. An escaped quote is thus content and does not end the literal.
            if (p[i] == escape && escape != quote) {
                scan.escapes = true;
                scan.high = scan.high || static_cast<unsigned char>(p[i + 1]) >= 0x80;
                scan.backslashes = scan.backslashes || p[i + 1] == '\\';
                // In 'it''s', counted from behind the opening quote, the run stops at 2, the
                // doubled quote moves i to 4, and the quote at 5 has another byte after it, so the
                // cursor advances by 6.
                i += 2;
            } else if (p[i + 1] == quote) {
                scan.escapes = true;
                i += 2;
            } else {
                cursor.advance(i + 1);
                scan.ended = true;
                return scan;
            }
        }
        // more() may move the buffer, so `p` and `n` are taken anew on the next round, which
        // starts at the undecided byte.
        cursor.advance(i);
        if (!cursor.more() && cursor.available() <= 1) {
            // The input ends within the literal, or with its closing quote.
            scan.ended = cursor.available() == 1 && cursor.at() == quote;
            cursor.advance(cursor.available());
            return scan;
        }
    }
}

// The newline keeps the two names apart, so that "ab" with "c" differs from "a" with "bc". The
// column is folded to lower case, the table's name is kept as written.
std::string key(std::string_view table, std::string_view column)
{
    return std::string(table) + '\n' + LowerCase(column);
}

std::string shortened(std::string_view text)
{
    constexpr std::size_t Most = 200;
    if (text.size() <= Most)
        return std::string(text);
    // Steps back while the first byte to be dropped continues a character. With a two-byte
    // character at bytes 199 and 200, the cut moves from 200 to 199 and the character goes whole.
    std::size_t end = Most;
    while (end > 0 && utf8::isContinuation(static_cast<unsigned char>(text[end])))
        --end;
    return std::string(text.substr(0, end)) + "\u2026";
}

} // namespace

DumpRewriter::DumpRewriter(DumpOptions options) : options_(std::move(options)) {}

DumpRewriter::~DumpRewriter() = default;

std::string DumpRewriter::ColumnFamily(const ColumnReport &column)
{
    // A family has to appear in at least four fifths of the changed values, tested in whole
    // numbers: of 10 changed, 8 pass (40 >= 40) and 7 do not (35 < 40). Where several pass, the
    // first in the map's order is returned.
    for (const auto &[family, count] : column.families)
        if (column.changed > 0 && count * 5 >= column.changed * 4)
            return family;
    return {};
}

// Has to come before the tables are described, since describe() picks a column's repair by the
// family found here.
void DumpRewriter::takeColumnFamilies(const DumpReport &first)
{
    for (const TableReport &table : first.tables)
        for (const ColumnReport &column : table.columns)
            if (std::string family = ColumnFamily(column); !family.empty())
                families_[key(table.table, column.column)] = std::move(family);
    report_.columnFamilies = true;
}

// A null state leaves the settings as they are, which is how the first part starts. The unread
// character sets come along so that interpretSet() does not list one a second time.
void DumpRewriter::adopt(const SharedState &state)
{
    if (state) {
        tables_ = state->tables;
        delimiter_ = state->delimiter;
        names_ = state->names;
        noBackslashEscapes_ = state->noBackslashEscapes;
        ansiQuotes_ = state->ansiQuotes;
        sqlMode_ = state->sqlMode;
        userVariables_ = state->userVariables;
        report_.unreadCharsets = state->unreadCharsets;
    }
}

// Handles one part from `start` to the first statement that begins a line at or after `stopAt`, or
// to the end of the input where `stopAt` is 0. With `first` given, the values that an earlier read
// of the same part recorded are the ones repaired.
DumpRewriter::Part DumpRewriter::runPart(DumpInput &input, DumpOutput &output, std::uint64_t start,
                                         std::uint64_t stopAt, const SharedState &state, const Part *first)
{
    first_ = first;
    adopt(state);
    DumpCursor cursor(input, output, start);
    // Points at a local and is set back to null before returning, so the other methods work only
    // while a part runs.
    cursor_ = &cursor;
    stopAt_ = stopAt;
    // A part starts where a statement starts a line.
    afterLineBreak_ = true;
    // A byte order mark, as some editors and panels save a dump with.
    if (start == 0 && cursor.at() == 0xEF && cursor.at(1) == 0xBB && cursor.at(2) == 0xBF)
        cursor.advance(3);
    Part part;
    for (;;) {
        if (!skipBlanks())
            break;
        // What a statement sets or replaces comes after the values before it.
        flush();
        if (atSplitPoint()) {
            part.stopped = true;
            break;
        }
        if (cursor.at() == '/' && cursor.at(1) == '*'
            && (cursor.at(2) == '!' || (cursor.at(2) == 'M' && cursor.at(3) == '!'))) {
            executableComment();
        } else if (atDelimiter()) {
            // An empty statement, such as the delimiter behind an executable comment.
            cursor.advance(delimiter_.size());
        } else {
            statement();
        }
    }
    // The values still waiting need the cursor's bytes, so they are settled before the rest is
    // written.
    flush();
    part.end = cursor.offset();
    if (part.stopped)
        cursor.finishHere();
    else
        cursor.finish();
    part.lineBreaks = cursor.lineBreaks();
    cursor_ = nullptr;
    part.rewrote = rewrote_ || changedState_;
    // Made only where a statement changed something; otherwise the part's state stays null.
    if (changedState_)
        part.state = std::make_shared<const State>(State{tables_, delimiter_, names_, noBackslashEscapes_,
                                                         ansiQuotes_, sqlMode_, userVariables_,
                                                         report_.unreadCharsets});
    part.redescribed.assign(redescribed_.begin(), redescribed_.end());
    part.repaired = std::move(repaired_);
    part.repairedIn = std::move(repairedIn_);
    part.bodies = std::move(bodies_);
    // Tables that came with the state and were not touched here have nothing to count, and are
    // left out.
    for (auto &[name, table] : tables_) {
        if (owned_.count(table.get()) == 0)
            continue;
        TableReport tableReport = table->report;
        // Text columns are listed whether chosen for repair or not. repairAgain() finds a column's
        // counts by its position among them, so this filter and its count there have to agree.
        for (const Column &column : table->columns)
            if (column.shape.kind == DumpColumn::Kind::Text)
                tableReport.columns.push_back(column.report);
        part.report.tables.push_back(std::move(tableReport));
    }
    part.report.problems = std::move(report_.problems);
    part.report.statements = report_.statements;
    part.report.unreadCharsets = std::move(report_.unreadCharsets);
    return part;
}

// The line break matters as much as the offset: a statement that follows another on the same line
// is not taken as the start of a part.
bool DumpRewriter::atSplitPoint()
{
    return stopAt_ != 0 && cursor_->offset() >= stopAt_ && afterLineBreak_;
}

DumpRewriter::Table &DumpRewriter::own(std::shared_ptr<Table> &table)
{
    // Tables described in this part, or already copied, are used as they are.
    if (owned_.count(table.get()) != 0)
        return *table;
    // Counted afresh: what the state's copy counted belongs to the parts before.
    auto copy = std::make_shared<Table>(*table);
    // The members were reported by the part that read the CREATE TABLE; keeping them would list
    // them again.
    copy->report.mixedUpMembers.clear();
    for (Column &column : copy->columns) {
        column.report = ColumnReport();
        column.report.column = column.shape.name;
    }
    owned_.insert(copy.get());
    // `table` refers to the entry in tables_, so later lookups find the copy with this part's
    // counts.
    table = std::move(copy);
    return *table;
}

void DumpRewriter::run(DumpInput &input, DumpOutput &output)
{
    // The whole stream is one part: no earlier state, and a stop of 0.
    Part part = runPart(input, output, 0, 0, nullptr);
    // runPart() moved these out of report_, so they are moved back; the statement count was copied
    // and is still there.
    report_.problems = std::move(part.report.problems);
    report_.unreadCharsets = std::move(part.report.unreadCharsets);
    report_.bytes = part.end;
    for (auto &[name, table] : tables_) {
        // Here, unlike in a part's report, text columns that met no values are left out.
        for (Column &column : table->columns)
            if (column.shape.kind == DumpColumn::Kind::Text && column.report.values > 0) {
                column.report.columnFamily = families_.count(key(table->shape.name, column.shape.name)) != 0
                    ? families_.at(key(table->shape.name, column.shape.name))
                    : std::string();
                table->report.columns.push_back(column.report);
            }
        report_.tables.push_back(std::move(table->report));
    }
    std::sort(report_.tables.begin(), report_.tables.end(),
              [](const TableReport &a, const TableReport &b) { return a.table < b.table; });
}

void DumpRewriter::problem(std::uint64_t at, std::string message)
{
    // The line can be told only while the byte is in the cursor's buffer, which is why callers
    // hold the start of what they report. Otherwise it is 0.
    report_.problems.push_back({cursor_->lineOf(at), at, std::move(message)});
}

bool DumpRewriter::skipBlanks()
{
    DumpCursor &c = *cursor_;
    bool skipped = false;
    for (;;) {
        const int b = c.at();
        if (isBlank(b)) {
            // Ends up true where the last blank before a statement is a line break, which
            // atSplitPoint() asks for.
            afterLineBreak_ = b == '\n';
            skipped = true;
            // Two dashes open a comment only before a blank or at the end of the input; `--1` is
            // arithmetic. The line break is left for the next round, which notes it as a blank.
            c.advance();
        } else if (b == '#' || (b == '-' && c.at(1) == '-' && (isBlank(c.at(2)) || c.at(2) < 0))) {
            while (c.at() >= 0 && c.at() != '\n')
                c.advance();
        } else if (b == '/' && c.at(1) == '*' && c.at(2) != '!' && !(c.at(2) == 'M' && c.at(3) == '!')) {
            const std::uint64_t start = c.offset();
            // Held so that problem() can still find the line where an unclosed comment began,
            // however long it is.
            c.hold(start);
            c.advance(2);
            while (c.at() >= 0 && !(c.at() == '*' && c.at(1) == '/'))
                c.advance();
            if (c.at() < 0) {
                problem(start, "The dump ends inside a comment.");
                c.release();
                return false;
            }
            c.advance(2);
            c.release();
            afterLineBreak_ = false;
            skipped = true;
        } else {
            // Nothing lay between this statement and what came before it, so no part can begin
            // here.
            if (!skipped)
                afterLineBreak_ = false;
            return b >= 0;
        }
    }
}

// Looks without moving on, byte by byte, since a delimiter may be longer than one byte, as with
// `;;`.
bool DumpRewriter::atDelimiter()
{
    for (std::size_t k = 0; k < delimiter_.size(); ++k)
        if (cursor_->at(k) != static_cast<unsigned char>(delimiter_[k]))
            return false;
    return true;
}

// Moves past one string, quoted name or comment, so that a delimiter or parenthesis inside it is
// not taken for the statement's. Returns false, with nothing consumed, where none starts here;
// `cut` tells that the input ended inside it. Executable comments are skipped too, as they are
// part of the statement around them.
bool DumpRewriter::skipQuotedOrComment(bool &cut)
{
    DumpCursor &c = *cursor_;
    const int b = c.at();
    cut = false;
    if (b == '\'' || b == '"') {
        c.advance();
        // Under ANSI_QUOTES double quotes enclose a name, and in a name a backslash is an ordinary
        // character.
        const bool identifier = b == '"' && ansiQuotes_;
        cut = !scanLiteral(c, LiteralSyntax{static_cast<char>(b), !identifier && !noBackslashEscapes_}).ended;
        return true;
    }
    if (b == '`') {
        c.advance();
        cut = !scanLiteral(c, LiteralSyntax{'`', false}).ended;
        return true;
    }
    if (b == '#' || (b == '-' && c.at(1) == '-' && (isBlank(c.at(2)) || c.at(2) < 0))) {
        while (c.at() >= 0 && c.at() != '\n')
            c.advance();
        return true;
    }
    if (b == '/' && c.at(1) == '*') {
        c.advance(2);
        while (c.at() >= 0 && !(c.at() == '*' && c.at(1) == '/'))
            c.advance();
        cut = c.at() < 0;
        if (!cut)
            c.advance(2);
        return true;
    }
    return false;
}

std::string DumpRewriter::word()
{
    std::string text;
    while (isWordByte(cursor_->at())) {
        text += static_cast<char>(cursor_->at());
        cursor_->advance();
    }
    return text;
}

void DumpRewriter::statement()
{
    DumpCursor &c = *cursor_;
    const std::uint64_t start = c.offset();
    ++report_.statements;
    std::string first;
    // The word is looked at and not consumed, so that each handler starts at the statement's first
    // byte. Sixteen bytes are enough for the longest keyword compared, DELIMITER with nine.
    for (std::size_t k = 0; isWordByte(c.at(k)) && k < 16; ++k)
        first += static_cast<char>(c.at(k));
    first = UpperCase(first);
    if (first == "DELIMITER")
        delimiterCommand();
    else if (first == "INSERT" || first == "REPLACE")
        insertStatement(start);
    else if (first == "CREATE")
        createStatement(start);
    else if (first == "SET")
        setStatement(start);
    else
        restOfStatement(start);
}

// Ends just past the delimiter. A cut is recorded as a problem and not returned, so
// createStatement() compares the number of problems before and after.
void DumpRewriter::restOfStatement(std::uint64_t start)
{
    DumpCursor &c = *cursor_;
    for (;;) {
        bool cut = false;
        if (c.at() >= 0 && skipQuotedOrComment(cut) && !cut)
            continue;
        if (c.at() < 0 || cut) {
            // Placed at the end and not at `start`, whose bytes may have left the buffer by now.
            problem(c.offset(), "The dump ends inside the statement that starts at byte " + std::to_string(start) + ".");
            return;
        }
        if (atDelimiter()) {
            c.advance(delimiter_.size());
            return;
        }
        c.advance();
    }
}

// DELIMITER is a command of the client: it ends with its line and has no delimiter of its own. For
// `DELIMITER ;;` the bytes up to the first blank, `;;`, become the new one.
void DumpRewriter::delimiterCommand()
{
    DumpCursor &c = *cursor_;
    const std::uint64_t start = c.offset();
    c.advance(std::strlen("DELIMITER"));
    while (c.at() == ' ' || c.at() == '\t')
        c.advance();
    std::string delimiter;
    while (c.at() >= 0 && c.at() != '\n' && c.at() != '\r' && !isBlank(c.at())) {
        delimiter += static_cast<char>(c.at());
        c.advance();
    }
    if (delimiter.empty()) {
        c.hold(start);
        problem(start, "DELIMITER names no delimiter.");
        c.release();
        return;
    }
    delimiter_ = delimiter;
    changedState_ = true;
}

void DumpRewriter::executableComment()
{
    DumpCursor &c = *cursor_;
    const std::uint64_t start = c.offset();
    c.hold(start);
    c.advance(c.at(2) == 'M' ? 4 : 3);
    while (c.at() >= '0' && c.at() <= '9')
        c.advance();
    const std::uint64_t inner = c.offset();
    for (;;) {
        // Its strings are skipped whole; a comment's end is the comment's.
        bool cut = false;
        const int b = c.at();
        if ((b == '\'' || b == '"' || b == '`') && skipQuotedOrComment(cut) && !cut)
            continue;
        if (b < 0 || cut) {
            problem(start, "The dump ends inside an executable comment.");
            c.release();
            return;
        }
        if (b == '*' && c.at(1) == '/')
            break;
        c.advance();
    }
    // Copied, because the hold is let go before the text is read.
    const std::string text(c.since(inner));
    c.advance(2);
    c.release();
    interpretSet(text);
}

void DumpRewriter::setStatement(std::uint64_t start)
{
    DumpCursor &c = *cursor_;
    c.hold(start);
    restOfStatement(start);
    // A view into the buffer, so the hold lasts until interpretSet() is done. A statement cut
    // short has no delimiter to take off.
    std::string_view text = c.since(start);
    if (text.ends_with(delimiter_))
        text.remove_suffix(delimiter_.size());
    interpretSet(text);
    c.release();
}

// Follows the assignments that change how later literals are read: the client character set, the
// SQL mode, and the user variables that save and restore them. Text that does not start with SET
// is ignored, so executable comments of other kinds can be passed in.
void DumpRewriter::interpretSet(std::string_view text)
{
    const std::optional<std::vector<SqlToken>> parsed = Tokenize(text, syntax('\''));
    if (!parsed || parsed->empty() || !parsed->front().is("SET"))
        return;
    const std::vector<SqlToken> &t = *parsed;
    changedState_ = true;
    const auto setNames = [&](std::string_view name) {
        // An unknown set is listed once for the report. Its literals then stay as they are,
        // because toUtf8() gives nothing for them.
        names_ = DumpCharset(name);
        if (names_.kind() == DumpCharset::Kind::Unknown
            && std::find(report_.unreadCharsets.begin(), report_.unreadCharsets.end(), names_.name())
                == report_.unreadCharsets.end())
            report_.unreadCharsets.push_back(names_.name());
    };
    const auto setMode = [&](std::string_view mode) {
        sqlMode_ = UpperCase(mode);
        // A new mode replaces the old one whole, so both flags start from false.
        noBackslashEscapes_ = ansiQuotes_ = false;
        std::size_t from = 0;
        // Walks the comma-separated names: in "ANSI_QUOTES,NO_BACKSLASH_ESCAPES" the first comma
        // is at 11 and the next name starts at 12. Whole names are compared, and an empty mode
        // takes one round and sets nothing.
        while (from <= sqlMode_.size()) {
            const std::size_t comma = std::min(sqlMode_.find(',', from), sqlMode_.size());
            const std::string_view one = std::string_view(sqlMode_).substr(from, comma - from);
            noBackslashEscapes_ = noBackslashEscapes_ || one == "NO_BACKSLASH_ESCAPES";
            ansiQuotes_ = ansiQuotes_ || one == "ANSI_QUOTES" || one == "ANSI";
            from = comma + 1;
        }
    };
    // The value of a system variable this reads, by its name without "@@".
    const auto systemValue = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "sql_mode")
            return sqlMode_;
        if (name == "character_set_client")
            return names_.name();
        return std::nullopt;
    };
    std::size_t i = 1;
    while (i < t.size()) {
        std::size_t end = i;
        // An assignment ends at a comma outside parentheses, so the arguments of a function call
        // stay together.
        for (int depth = 0; end < t.size() && !(depth == 0 && t[end].isPunctuation(',')); ++end)
            depth += t[end].isPunctuation('(') ? 1 : t[end].isPunctuation(')') ? -1 : 0;
        const std::size_t from = i;
        i = end + 1;
        if (t[from].is("NAMES") || t[from].is("CHARSET")) {
            if (from + 1 < end)
                setNames(t[from + 1].text);
            continue;
        }
        if (t[from].is("CHARACTER") && from + 2 < end && t[from + 1].is("SET")) {
            setNames(t[from + 2].text);
            continue;
        }
        // NAME = VALUE, NAME one of @user, @@[session.]system, [SESSION] system.
        std::size_t k = from;
        // GLOBAL and PERSIST set values for other sessions and do not change how this one reads.
        if (t[k].is("GLOBAL") || t[k].is("PERSIST"))
            continue;
        if (t[k].is("SESSION") || t[k].is("LOCAL"))
            ++k;
        std::string name;
        // The name may come as several tokens and is joined again; a colon ends it as well, for
        // the := form.
        for (; k < end && !t[k].isPunctuation('=') && !t[k].isPunctuation(':'); ++k)
            name += t[k].text;
        while (k < end && !t[k].isPunctuation('='))
            ++k;
        // k stands on the equals sign, so exactly one token has to follow. A value such as
        // CONCAT(@@sql_mode, ',X') is not worked out, and the setting keeps what it had.
        if (k + 2 != end) // one token of value: a string, a name, a variable
            continue;
        name = LowerCase(name);
        for (const std::string_view prefix : {"@@session.", "@@local.", "@@"})
            if (name.starts_with(prefix)) {
                name.erase(0, prefix.size());
                break;
            }
        if (name.starts_with("@@global."))
            continue;
        const SqlToken &v = t[k + 1];
        std::optional<std::string> value = v.text;
        // Variables are looked up when their token is a word; a string that starts with @ is plain
        // text. One that is not known skips the assignment.
        if (v.kind == SqlToken::Kind::Word && v.text.starts_with("@@"))
            value = systemValue(LowerCase(v.text.substr(2)));
        else if (v.kind == SqlToken::Kind::Word && v.text.starts_with("@"))
            value = userVariables_.count(LowerCase(v.text)) != 0 ? std::optional(userVariables_[LowerCase(v.text)])
                                                                : std::nullopt;
        if (!value)
            continue;
        if (name.starts_with("@"))
            userVariables_[name] = *value;
        else if (name == "sql_mode")
            setMode(*value);
        else if (name == "character_set_client")
            setNames(*value);
    }
}

// Holds the whole statement in memory, since a converted table is written in its place at the end.
void DumpRewriter::createStatement(std::uint64_t start)
{
    DumpCursor &c = *cursor_;
    c.hold(start);
    const std::size_t problems = report_.problems.size();
    restOfStatement(start);
    // The statement was cut: there is no delimiter to take off and nothing more to read.
    if (report_.problems.size() != problems) {
        c.release();
        return;
    }
    std::string_view text = c.since(start);
    text.remove_suffix(delimiter_.size());
    const std::optional<std::vector<SqlToken>> tokens = Tokenize(text, syntax('\''));
    std::size_t k = 1;
    const auto next = [&](std::string_view word) {
        if (tokens && k < tokens->size() && (*tokens)[k].is(word)) {
            ++k;
            return true;
        }
        return false;
    };
    if (next("OR"))
        next("REPLACE");
    next("TEMPORARY");
    // Views, triggers, routines and other things created have no rows to follow, and have already
    // been passed through.
    if (!next("TABLE")) {
        c.release();
        return;
    }
    const std::optional<DumpTable> shape = ParseCreateTable(text, syntax('\''));
    if (!shape) {
        problem(start, "Cannot read this CREATE TABLE: the rows of its table are passed through unchanged.");
        if (next("IF"))
            k += 2; // NOT EXISTS
        if (k < tokens->size()) {
            // An earlier description under this name no longer fits the rows that follow, so it is
            // forgotten. `tokens` is set here, or TABLE would not have been found.
            tables_.erase(LowerCase((*tokens)[k].text));
            redescribed_.insert(LowerCase((*tokens)[k].text));
            changedState_ = true;
        }
        c.release();
        return;
    }
    Table &table = describe(*shape);
    if (table.report.converted) {
        // The replaced range stops before the delimiter, which is written as it came.
        c.replace(start, start + text.size(), ConvertedCreateTable(table.shape, ConvertedColumns(table.shape), text));
        rewrote_ = true;
    }
    c.release();
}

// Builds the table's state from its shape: which columns to repair and how, which members of ENUM
// and SET look mixed up, and whether it is converted. The new table takes the place of an earlier
// one of the same name.
DumpRewriter::Table &DumpRewriter::describe(const DumpTable &shape)
{
    auto table = std::make_shared<Table>();
    table->shape = shape;
    table->report.table = shape.name;
    table->report.charset = shape.charset;
    // An empty list of tables or columns in the options chooses everything. Table names have to
    // match in case, column names do not.
    const bool tableChosen = options_.tables.empty()
        || std::find(options_.tables.begin(), options_.tables.end(), shape.name) != options_.tables.end();
    const auto columnChosen = [&](const std::string &column) {
        if (options_.columns.empty())
            return true;
        return std::any_of(options_.columns.begin(), options_.columns.end(), [&](const auto &chosen) {
            return chosen.first == shape.name && LowerCase(chosen.second) == LowerCase(column);
        });
    };
    for (const DumpColumn &column : shape.columns) {
        Column state;
        state.shape = column;
        state.report.column = column.name;
        state.charset = DumpCharset(column.charset.empty() ? "utf8mb4" : column.charset);
        // The server computes a generated column's values, so they are not repaired.
        state.wanted = column.kind == DumpColumn::Kind::Text && !column.generated && tableChosen
            && columnChosen(column.name);
        const auto family = families_.find(key(shape.name, column.name));
        if (state.wanted || column.kind == DumpColumn::Kind::Choice)
            state.repair = options_.repairFor(family == families_.end() ? std::string_view() : family->second);
        if (column.kind == DumpColumn::Kind::Choice)
            for (const std::string &member : column.members) {
                // Members are in the dump's SET NAMES character set and are turned into UTF-8
                // before they are tried. What is found goes to the report; the CREATE TABLE is not
                // changed for it.
                const std::optional<std::string> text = names_.toUtf8(member);
                if (!text)
                    continue;
                const ValueRepair repair = state.repair(*text);
                if (repair.changed)
                    table->report.mixedUpMembers.push_back(column.name + ": " + *text + " \u2192 " + repair.text);
            }
        table->columns.push_back(std::move(state));
    }
    // A conversion takes every column of a single-byte set, and is refused
    // whole where the table in utf8mb4 would break a limit of its engine.
    if (options_.convert && tableChosen) {
        std::vector<bool> converted = ConvertedColumns(shape);
        if (std::find(converted.begin(), converted.end(), true) != converted.end()) {
            table->report.conversionRefused = ConversionRefusal(shape, converted);
            // An empty refusal means that the conversion goes ahead. A refused table keeps
            // `convert` false in its columns, so its rows stay in step with its unchanged CREATE
            // TABLE.
            table->report.converted = table->report.conversionRefused.empty();
            for (std::size_t i = 0; i < table->columns.size(); ++i)
                table->columns[i].convert = table->report.converted && converted[i];
        }
    }
    // Taken before the pointer is moved into the map; the object itself stays where it is.
    Table &described = *table;
    owned_.insert(table.get());
    redescribed_.insert(LowerCase(shape.name));
    changedState_ = true;
    tables_[LowerCase(shape.name)] = std::move(table);
    return described;
}

// Reads the head of an INSERT or REPLACE up to VALUES, finds its table and the column for each
// position in a row, and leaves the rows to tuples(). A form without rows, or a table not
// described before, is passed through.
void DumpRewriter::insertStatement(std::uint64_t start)
{
    DumpCursor &c = *cursor_;
    c.hold(start);
    // The head, up to VALUES at the outer level.
    int depth = 0;
    bool values = false;
    for (;;) {
        bool cut = false;
        if (c.at() >= 0 && skipQuotedOrComment(cut) && !cut)
            continue;
        if (c.at() < 0 || cut) {
            problem(start, "The dump ends inside this statement.");
            c.release();
            return;
        }
        const int b = c.at();
        if (isWordByte(b)) {
            // The word is read whole, so `myvalues` is not taken for VALUES, and a quoted name has
            // been skipped before this. Inside parentheses the word does not count.
            const std::string w = UpperCase(word());
            if (depth == 0 && (w == "VALUES" || w == "VALUE")) {
                values = true;
                break;
            }
            // INSERT ... SELECT, SET and the like have no rows of literals; the rest goes out as
            // it is.
            if (depth == 0 && (w == "SELECT" || w == "SET" || w == "WITH" || w == "TABLE"))
                break;
            continue;
        }
        if (atDelimiter())
            break;
        if (b == '(')
            ++depth;
        else if (b == ')')
            --depth;
        c.advance();
    }
    // The held head ends just past VALUES, so its tokens contain no row however long the statement
    // is.
    const std::optional<std::vector<SqlToken>> head = values ? Tokenize(c.since(start), syntax('\''))
                                                             : std::nullopt;
    c.release();
    if (!head) {
        restOfStatement(start);
        return;
    }
    // INSERT [modifiers] [INTO] name [PARTITION (...)] [(columns)] VALUES
    const std::vector<SqlToken> &t = *head;
    std::size_t k = 1;
    while (k < t.size() && (t[k].is("LOW_PRIORITY") || t[k].is("DELAYED") || t[k].is("HIGH_PRIORITY")
                            || t[k].is("IGNORE") || t[k].is("INTO")))
        ++k;
    std::string name;
    while (k < t.size() && t[k].isName() && !t[k].is("VALUES") && !t[k].is("VALUE") && !t[k].is("PARTITION")) {
        // For db.table the last name is kept, as in ParseCreateTable().
        name = t[k++].text;
        if (k < t.size() && t[k].isPunctuation('.'))
            ++k;
        else
            break;
    }
    if (k < t.size() && t[k].is("PARTITION")) {
        while (k < t.size() && !t[k].isPunctuation(')'))
            ++k;
        ++k;
    }
    const auto found = tables_.find(LowerCase(name));
    if (name.empty() || found == tables_.end()) {
        if (!name.empty()) {
            // Entered without columns, so that the report can name a table whose rows came before
            // its CREATE TABLE.
            auto table = std::make_shared<Table>();
            table->shape.name = name;
            table->report.table = name;
            table->report.undescribed = true;
            owned_.insert(table.get());
            redescribed_.insert(LowerCase(name));
            changedState_ = true;
            tables_[LowerCase(name)] = std::move(table);
        }
        restOfStatement(start);
        return;
    }
    // Has to come before pointers to columns are taken, since own() may put a copy in the table's
    // place. apply() later uses inserting_ to name the table and to number the column.
    Table &table = own(found->second);
    inserting_ = &table;
    std::vector<Column *> columns;
    if (k < t.size() && t[k].isPunctuation('(')) {
        // Follows the statement's own order: for `(b, a)` the first value of a row belongs to b.
        for (++k; k < t.size() && !t[k].isPunctuation(')'); ++k) {
            if (!t[k].isName())
                continue;
            const int at = table.shape.columnNamed(t[k].text);
            // Without a match the values cannot be assigned to columns, so the statement is left
            // alone.
            if (at < 0) {
                problem(start, "This INSERT names a column that the CREATE TABLE of " + table.shape.name
                                   + " does not have: " + t[k].text + "; the statement is passed through unchanged.");
                restOfStatement(start);
                return;
            }
            columns.push_back(&table.columns[static_cast<std::size_t>(at)]);
        }
    } else {
        // Without a list, values follow the table's order. Columns not to be repaired are kept in,
        // or later positions would shift.
        for (Column &column : table.columns)
            columns.push_back(&column);
    }
    tuples(&table, columns, start);
}

// Reads the rows from just behind VALUES. The literals before an unreadable place keep their
// repairs, and the rest of the statement goes out as it came. False means that the input ended or
// a row could not be read.
bool DumpRewriter::tuples(Table *table, const std::vector<Column *> &columns, std::uint64_t start)
{
    DumpCursor &c = *cursor_;
    const auto cut = [&] {
        problem(c.offset(), "The dump ends inside the INSERT into " + table->shape.name + " that starts at byte "
                                + std::to_string(start) + ".");
        return false;
    };
    const auto unreadable = [&](std::string_view what) {
        problem(c.offset(), "Cannot read " + std::string(what) + " of this INSERT into " + table->shape.name
                                + ": the rest of the statement is passed through unchanged.");
        restOfStatement(start);
        return false;
    };
    bool counted = false;
    for (;;) {
        if (!skipBlanks())
            return cut();
        if (c.at() != '(')
            return unreadable("a row");
        c.advance();
        std::size_t index = 0;
        for (;;) {
            if (!skipBlanks())
                return cut();
            const int b = c.at();
            // Values beyond the known columns get no column: they are scanned to find their end
            // and not repaired.
            Column *column = index < columns.size() ? columns[index] : nullptr;
            // Only a value that starts with the quote is a candidate. One with an introducer, such
            // as _binary'...' or X'...', starts with a letter or underscore and goes through
            // expression() unchanged.
            if (b == '\'' || (b == '"' && !ansiQuotes_)) {
                if (!literal(column, syntax(static_cast<char>(b))))
                    return false;
            } else if (!(b == ')' && index == 0) && !expression()) {
                return cut();
            }
            if (!skipBlanks())
                return cut();
            if (c.at() == ',') {
                c.advance();
                ++index;
                continue;
            }
            if (c.at() == ')') {
                c.advance();
                break;
            }
            return unreadable("a value");
        }
        // Noted once for a statement, or a long INSERT would repeat it for its rows. The values
        // are still matched by position.
        if (!counted && index + 1 != columns.size()) {
            problem(c.offset(), "A row of this INSERT into " + table->shape.name + " has " + std::to_string(index + 1)
                                    + " values where its columns are " + std::to_string(columns.size()) + ".");
            counted = true;
        }
        if (!skipBlanks())
            return cut();
        if (c.at() == ',') {
            c.advance();
            continue;
        }
        if (atDelimiter()) {
            c.advance(delimiter_.size());
            return true;
        }
        // The word has been consumed by now; the strings in an ON DUPLICATE KEY UPDATE clause are
        // not repaired.
        if (UpperCase(word()) != "ON") // ON DUPLICATE KEY UPDATE ...
            return unreadable("what follows a row");
        restOfStatement(start);
        return true;
    }
}

// Passes over a value that is not a plain string, such as a number, NULL or a function call, and
// stops before the comma or parenthesis that ends it. In `f(1, 2), 3` the first comma is at depth
// 1 and is passed; the second ends the value.
bool DumpRewriter::expression()
{
    DumpCursor &c = *cursor_;
    int depth = 0;
    for (;;) {
        const int b = c.at();
        if (b < 0)
            return false;
        if (depth == 0 && (b == ',' || b == ')'))
            return true;
        bool cut = false;
        if (b == '\'' || b == '"' || b == '`' || b == '#' || (b == '/' && c.at(1) == '*')
            || (b == '-' && c.at(1) == '-')) {
            // Two dashes without a blank after them are no comment; this then returns false and
            // the dash is stepped over like any other byte.
            if (skipQuotedOrComment(cut)) {
                if (cut)
                    return false;
                continue;
            }
        }
        if (b == '(')
            ++depth;
        else if (b == ')')
            --depth;
        else if (depth == 0 && atDelimiter())
            return true;
        c.advance();
    }
}

bool DumpRewriter::literal(Column *column, const LiteralSyntax &literalSyntax)
{
    DumpCursor &c = *cursor_;
    const std::uint64_t open = c.offset();
    // The body has to stay in memory until it is repaired, however many reads the closing quote
    // takes.
    c.hold(open);
    c.advance();
    const LiteralScan scan = scanLiteral(c, literalSyntax);
    if (!scan.ended) {
        problem(open, "A string literal that does not end: the dump is cut short.");
        c.release();
        return false;
    }
    if (column != nullptr && column->wanted) {
        // Counts the column's literals met, those of plain ASCII that need no look included.
        ++column->report.values;
        std::string_view body = c.since(open + 1);
        body.remove_suffix(1);
        // ASCII can be mixed up only as a JSON document's \u escapes.
        const bool backslashes = literalSyntax.backslashEscapes ? scan.backslashes
                                                                : body.find('\\') != std::string_view::npos;
        if (scan.high || backslashes)
            repairLiteral(*column, open + 1, body.size(), literalSyntax, scan.escapes);
    }
    // Lets go of this literal alone; values waiting in pending_ are kept by the cursor's batch
    // hold.
    c.release();
    return true;
}

// What the repair of one literal comes to, worked out apart from the
// stream (on a worker, for values repaired side by side) and then applied to
// it and to the report in the dump's order.
struct DumpRewriter::Outcome {
    bool utf8Bytes = false, singleByteText = false, converted = false;
    bool serializedNotRepaired = false;
    unsigned notHeld = 0;
    bool repaired = false;
    std::string before; // the value's text, for the report's examples
    ValueRepair repair;
    std::optional<std::string> body; // the literal's new body, where it changes
};

// A value waiting for its repair. Its place in the dump is kept and not a view, because the cursor
// may move its buffer before the batch is worked off.
struct DumpRewriter::Pending {
    std::uint32_t place = 0; // among the values looked at
    bool repairs = true;
    Column *column = nullptr;
    std::uint64_t bodyStart = 0;
    std::size_t bodySize = 0;
    LiteralSyntax syntax;
    bool escapes = false;
    Outcome outcome;
};

void DumpRewriter::repairLiteral(Column &column, std::uint64_t bodyStart, std::size_t bodySize,
                                 const LiteralSyntax &literalSyntax, bool escapes)
{
    // Numbers the values looked at, so that a second read of the same part can recognize them.
    const std::uint32_t place = looked_++;
    bool repairs = first_ == nullptr;
    // The first read's record is in rising order of `place`, so one index moving forward is
    // enough: with 3 and 7 recorded, values 0 to 2 are not repaired and 3 moves the index to 7. A
    // value not repaired still goes through prepare(), which may convert it.
    if (first_ != nullptr && firstNext_ < first_->repaired.size() && first_->repaired[firstNext_].place == place) {
        repairs = true;
        ++firstNext_;
    }
    Pending pending{place, repairs, &column, bodyStart, bodySize, literalSyntax, escapes, {}};
    // Without extra workers the value is finished at once, while literal() still holds it.
    if (options_.workers <= 1) {
        pending.outcome = prepare(column, cursor_->held(bodyStart, bodySize), literalSyntax, escapes, repairs);
        apply(pending);
        return;
    }
    // The first value's start keeps the later ones in memory too, since they lie behind it.
    if (pending_.empty())
        cursor_->holdBatch(bodyStart);
    pending_.push_back(std::move(pending));
    constexpr std::uint64_t BatchBytes = std::uint64_t{4} << 20;
    // Measured from the first waiting value, with the bytes between values counted in, as they are
    // what the hold keeps in memory.
    if (cursor_->offset() - pending_.front().bodyStart >= BatchBytes)
        flush();
}

// Runs between statements as well as when a batch is full. The column pointers in pending_ and
// inserting_ therefore still belong to the statement the values came from.
void DumpRewriter::flush()
{
    if (pending_.empty())
        return;
    // The repair is pure: the workers share nothing but the index of the
    // next literal; the stream and the report are the caller's alone.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < pending_.size();) {
            Pending &p = pending_[i];
            p.outcome = prepare(*p.column, cursor_->held(p.bodyStart, p.bodySize), p.syntax, p.escapes, p.repairs);
        }
    };
    {
        // The block's end joins the threads, so the outcomes are complete before they are applied.
        // Nothing reads from the input meanwhile, so the views into the buffer stay good.
        std::vector<std::jthread> workers;
        // The calling thread works too: with 8 workers and 3 values, 2 threads are started.
        // pending_ is not empty here, so the subtraction cannot wrap.
        const std::size_t extra = std::min<std::size_t>(options_.workers, pending_.size()) - 1;
        for (std::size_t k = 0; k < extra; ++k)
            workers.emplace_back(work);
        work();
    }
    // In the dump's order, as the cursor's replacements have to move forward.
    for (Pending &p : pending_)
        apply(p);
    pending_.clear();
    cursor_->releaseBatch();
}

// Takes a literal's body through its stages: unescaped value, UTF-8 text, converted text, repaired
// text, then back to the dump's character set and escapes. It changes neither the stream nor the
// report, so threads may run it side by side. An early return without a body leaves the literal as
// it is.
DumpRewriter::Outcome DumpRewriter::prepare(const Column &column, std::string_view body,
                                            const LiteralSyntax &literalSyntax, bool escapes, bool repairs) const
{
    Outcome outcome;
    // Most literals have no escape: their body is their value.
    std::optional<DecodedLiteral> decoded;
    std::string_view value = body;
    if (escapes) {
        decoded = DecodeLiteral(body, literalSyntax);
        if (!decoded)
            return outcome;
        value = decoded->value;
        // ASCII with nothing that may be a JSON escape cannot be mixed up.
        if (!hasHighByte(value) && value.find('\\') == std::string_view::npos)
            return outcome;
    }
    // Owns the converted bytes that `text` looks at; it is declared here to outlive the block
    // below.
    std::string read;
    std::string_view text = value;
    if (!names_.isUtf8()) {
        std::optional<std::string> inUtf8 = names_.toUtf8(value);
        if (!inUtf8)
            return outcome;
        read = std::move(*inUtf8);
        text = read;
    }
    // A single-byte column's bytes, as the server holds them: UTF-8 there is
    // what a conversion keeps.
    std::string converted;
    // For a latin1 column the text "Ã©" is stored as the bytes C3 A9, which are UTF-8 for "é":
    // such a value counts in utf8Bytes, and a conversion writes it as "é". The text "é" is the
    // single byte E9, not UTF-8, and counts in singleByteText.
    if (column.charset.kind() == DumpCharset::Kind::SingleByte && hasHighByte(text)) {
        std::optional<std::string> bytes = column.charset.fromUtf8(text);
        if (bytes && utf8::isValid(*bytes) && hasHighByte(*bytes)) {
            outcome.utf8Bytes = true;
            if (column.convert) {
                converted = std::move(*bytes);
                outcome.converted = true;
            }
        } else if (bytes) {
            outcome.singleByteText = true;
        }
    }
    const std::string_view before = text;
    if (!converted.empty())
        text = converted;
    // Tried on the converted text, so a value mixed up once more than the conversion undoes can
    // still be repaired.
    if (repairs)
        outcome.repair = column.repair(text);
    outcome.serializedNotRepaired = outcome.repair.serializedNotRepaired;
    if (outcome.serializedNotRepaired)
        outcome.before = text;
    if (!outcome.repair.changed && converted.empty())
        return outcome;
    static const DumpCharset utf8mb4("utf8mb4");
    // A converted column is judged by the set it will have, not by the one it had.
    const DumpCharset &target = column.convert ? utf8mb4 : column.charset;
    // A repair's text is well-formed UTF-8, which utf8mb4 holds whole.
    bool repaired = outcome.repair.changed;
    if (repaired && target.kind() != DumpCharset::Kind::Utf8mb4 && !target.holds(outcome.repair.text)) {
        ++outcome.notHeld;
        repaired = false;
    }
    // A repair that the column cannot hold falls back to the text before it, which may still be a
    // conversion worth writing.
    const std::string_view result = repaired ? std::string_view(outcome.repair.text) : text;
    std::optional<std::string> bytes =
        names_.kind() == DumpCharset::Kind::Utf8mb4 ? std::optional<std::string>(result) : names_.fromUtf8(result);
    // The dump's own character set may lack a character of the repair even if the column has it.
    // The text without the repair is then tried in its place.
    if (!bytes && repaired) {
        ++outcome.notHeld;
        repaired = false;
        bytes = names_.fromUtf8(text);
    }
    // An unchanged value keeps its original body byte for byte, with its own way of escaping.
    if (!bytes || *bytes == value)
        return outcome;
    outcome.repaired = repaired;
    if (repaired)
        outcome.before = before;
    // The style found while decoding is used again; a literal that had no escapes gets the
    // default.
    outcome.body = EncodeLiteral(*bytes, literalSyntax, decoded ? decoded->style : LiteralStyle{});
    return outcome;
}

// Brings one outcome to the report, to the record for a second read and to the stream. Called by
// one thread and in the dump's order, which keeps repaired_ sorted by place and offset.
void DumpRewriter::apply(Pending &pending)
{
    ColumnReport &report = pending.column->report;
    const Outcome &outcome = pending.outcome;
    report.utf8Bytes += outcome.utf8Bytes;
    report.singleByteText += outcome.singleByteText;
    report.converted += outcome.converted;
    if (outcome.repair.changed || outcome.serializedNotRepaired || outcome.body) {
        // Found for recorded values alone, as it may have to count line breaks.
        const std::uint64_t line = cursor_->lineOf(pending.bodyStart);
        countRepair(report, outcome, line);
        // Where, for a second read of the part.
        const std::string name = LowerCase(inserting_->shape.name);
        // The record stores a small index into repairedIn_ and not the table's name, which most
        // values would share with their neighbours.
        auto in = std::find(repairedIn_.begin(), repairedIn_.end(), name);
        if (in == repairedIn_.end())
            in = repairedIn_.insert(in, name);
        Part::Repaired value{pending.place, static_cast<std::uint32_t>(pending.bodySize), pending.bodyStart, line,
                             static_cast<std::uint16_t>(in - repairedIn_.begin()),
                             static_cast<std::uint16_t>(pending.column - inserting_->columns.data()), pending.syntax,
                             pending.escapes};
        value.families = familiesOf(outcome.repair.layers);
        value.written = outcome.repaired;
        value.serialized = outcome.serializedNotRepaired;
        value.notHeld = static_cast<std::uint8_t>(outcome.notHeld);
        if (outcome.body) {
            value.rewritten = true;
            value.newSize = static_cast<std::uint32_t>(outcome.body->size());
            // The new bodies are joined without separators; newSize tells repairAgain() where each
            // ends.
            bodies_ += *outcome.body;
        }
        repaired_.push_back(value);
    }
    rewrote_ = rewrote_ || outcome.repair.changed || outcome.serializedNotRepaired || outcome.body;
    // The range is the body between the quotes, so the quotes themselves go out as they came.
    if (outcome.body)
        cursor_->replace(pending.bodyStart, pending.bodyStart + pending.bodySize, *outcome.body);
}

// The families named in a repair's account of its layers ("cp1251, latin1 ×2").
std::uint16_t DumpRewriter::familiesOf(std::string_view layers)
{
    std::uint16_t families = 0;
    for (std::size_t from = 0; from < layers.size();) {
        // In "cp1251, latin1 ×2" the first comma is at 6 and the next name starts at 8; cutting at
        // the space leaves "latin1". Each known name sets the bit of its index, so order and
        // repetition are lost.
        const std::size_t comma = std::min(layers.find(", ", from), layers.size());
        const std::string_view family = layers.substr(from, comma - from);
        if (const int index = ClientCharset::indexOf(family.substr(0, family.find(' '))); index >= 0)
            families = static_cast<std::uint16_t>(families | 1u << index);
        from = comma + 2;
    }
    return families;
}

// What a value's repair counts for its column: what a column family may change.
void DumpRewriter::countRepair(ColumnReport &report, const Outcome &outcome, std::uint64_t line) const
{
    report.notHeld += outcome.notHeld;
    if (outcome.serializedNotRepaired) {
        ++report.serializedNotRepaired;
        // Counting goes on after the examples are full.
        if (report.serializedExamples.size() < options_.examples)
            report.serializedExamples.push_back({line, shortened(outcome.before), {}, {}});
    }
    if (outcome.repaired) {
        ++report.changed;
        const std::string &layers = outcome.repair.layers;
        for (std::size_t from = 0; from < layers.size();) {
            const std::size_t comma = std::min(layers.find(", ", from), layers.size());
            const std::string family = layers.substr(from, comma - from);
            // A repair of several layers adds to the count of each, so the families' counts can
            // add up to more than `changed`.
            ++report.families[family.substr(0, family.find(' '))];
            from = comma + 2;
        }
        if (report.examples.size() < options_.examples)
            report.examples.push_back(
                {line, shortened(outcome.before), shortened(outcome.repair.text), outcome.repair.how});
    }
}

// Redoes a part once the column families are known. `bytes` is the part's input from `start`, and
// `bodies` the new bodies of the first read, one after another. It walks the recorded values,
// copies the bytes between them, and writes for each the first result or a fresh one.
DumpRewriter::Part DumpRewriter::repairAgain(std::string_view bytes, std::uint64_t start, const Part &first,
                                             std::string_view bodies, const SharedState &state, DumpOutput &output)
{
    adopt(state);
    Part part;
    part.end = first.end;
    part.stopped = first.stopped;
    part.rewrote = first.rewrote;
    part.lineBreaks = first.lineBreaks;
    part.report.statements = first.report.statements;
    part.report.problems = first.report.problems;
    part.report.unreadCharsets = first.report.unreadCharsets;
    part.report.tables = first.report.tables;
    // The first read's counts stand, but those of the values looked at again.
    for (TableReport &table : part.report.tables)
        for (ColumnReport &column : table.columns) {
            // These counts are built up again value by value below. The others, such as `values`
            // and `utf8Bytes`, do not depend on the family and stay.
            column.changed = column.serializedNotRepaired = column.notHeld = 0;
            column.examples.clear();
            column.serializedExamples.clear();
            column.families.clear();
        }
    std::uint64_t at = start;
    std::size_t body = 0; // in `bodies`
    for (const Part::Repaired &value : first.repaired) {
        // The unchanged stretch since the last value. Offsets are of the whole dump, so `start` is
        // taken off to index the part's bytes.
        output.write(bytes.substr(static_cast<std::size_t>(at - start), static_cast<std::size_t>(value.at - at)));
        at = value.at + value.size;
        const std::string &name = first.repairedIn[value.table];
        const Table &table = *tables_.at(name);
        const Column &column = table.columns[value.column];
        const std::string_view was = bytes.substr(static_cast<std::size_t>(value.at - start), value.size);
        const std::string_view then = value.rewritten ? bodies.substr(body, value.newSize) : was;
        // Moves on even where the first result is not used, or later values would read the wrong
        // body.
        body += value.rewritten ? value.newSize : 0;
        // The column among the table's text columns, as its report lists them.
        std::size_t text = 0;
        // With columns id (a number), name (text), state (ENUM) and note (text), note has index 3
        // in the table and 1 in the report.
        for (std::size_t k = 0; k < value.column; ++k)
            text += table.columns[k].shape.kind == DumpColumn::Kind::Text;
        const auto report = std::find_if(part.report.tables.begin(), part.report.tables.end(),
                                         [&](const TableReport &t) { return LowerCase(t.table) == name; });
        if (report == part.report.tables.end())
            throw std::logic_error("A repaired value's table is missing from its part's report.");
        ColumnReport &counts = report->columns.at(text);
        const auto family = families_.find(key(table.shape.name, column.shape.name));
        const int preferred = family == families_.end() ? -1 : ClientCharset::indexOf(family->second);
        // The first result stands where no family is preferred for the column, where the value's
        // record names none, or where it names the preferred one alone. Values that looked
        // serialized and were not repaired are tried again.
        const bool same = !value.serialized
            && (preferred < 0 || value.families == 0 || value.families == 1u << preferred);
        // Examples are taken again, from the values themselves.
        if (same && !(value.written && counts.examples.size() < options_.examples)) {
            counts.notHeld += value.notHeld;
            if (value.written) {
                ++counts.changed;
                for (const ClientCharset &charset : ClientCharset::all())
                    if ((value.families & 1u << charset.index()) != 0)
                        ++counts.families[std::string(charset.name())];
            }
            output.write(then);
            continue;
        }
        const Outcome outcome = prepare(column, was, value.syntax, value.escapes, true);
        countRepair(counts, outcome, value.line);
        output.write(outcome.body ? std::string_view(*outcome.body) : was);
    }
    // What follows the last recorded value, or the whole part where there is none.
    output.write(bytes.substr(static_cast<std::size_t>(at - start)));
    return part;
}

// An uncompressed regular file is repaired in parts of the file; a .gz file or standard input goes
// through a stream. The stream is given as a function that opens it, so that a tally can read it
// once before the repair.
DumpReport RepairDump(const std::string &path, DumpOutput &output, const DumpOptions &options, bool tallyFirst)
{
    // Taken so that is_regular_file() returns false for a path it cannot examine and does not
    // throw; opening it as a stream comes next.
    std::error_code error;
    if (path != "-" && !path.ends_with(".gz") && std::filesystem::is_regular_file(path, error))
        return RepairFileInParts(path, output, options, tallyFirst);
    // Standard input can be read only once.
    return RepairStreamInParts([&] { return DumpInput::Open(path); }, output, options, tallyFirst && path != "-");
}

} // namespace kelmora::dump

