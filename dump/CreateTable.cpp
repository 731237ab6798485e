/*
 * Turns the text of a CREATE TABLE statement into a DumpTable. The statement is tokenized once,
 * its leading keywords and name are taken, and the parenthesized list is cut at its outer commas
 * into token ranges [from, to) that become columns or indexes. The options behind the list are
 * read last, and only then do text columns without a character set get one. Along the way the byte
 * positions of character set and collation names are gathered for a conversion to rewrite.
 */
#include "CreateTable.h"

#include "SqlTokens.h"

#include <algorithm>
#include <array>

namespace kelmora::dump {

namespace {

using Tokens = std::vector<SqlToken>;

constexpr std::array TextTypes{"char", "varchar", "tinytext", "text", "mediumtext", "longtext", "json",
                               "nchar", "nvarchar"};

bool isTextType(std::string_view type)
{
    return std::find(TextTypes.begin(), TextTypes.end(), type) != TextTypes.end();
}

// The index of the token that closes the parenthesis opened at `open`, or
// tokens.size().
std::size_t closing(const Tokens &tokens, std::size_t open)
{
    // The parenthesis at `open` itself raises the depth to 1, so its match is where the depth
    // falls back to 0: in `( a ( 10 ) )` from token 0 it goes 1, 2, 1, 0 and the answer is 5.
    int depth = 0;
    for (std::size_t i = open; i < tokens.size(); ++i) {
        if (tokens[i].isPunctuation('('))
            ++depth;
        else if (tokens[i].isPunctuation(')') && --depth == 0)
            return i;
    }
    return tokens.size();
}

// Reads digits from left to right, "255" as 2, 25, 255. A token that is absent, not a number, or
// has anything but digits, such as "1.5", gives 0, which stands for no length or no prefix.
std::uint64_t numberAt(const Tokens &tokens, std::size_t i)
{
    if (i >= tokens.size() || tokens[i].kind != SqlToken::Kind::Number)
        return 0;
    std::uint64_t value = 0;
    for (const char c : tokens[i].text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// `KEY name (a(10), b)`: the parts within the parentheses from `open`.
std::vector<DumpIndex::Part> indexParts(const Tokens &tokens, std::size_t open, std::size_t close)
{
    std::vector<DumpIndex::Part> parts;
    for (std::size_t i = open + 1; i < close; ++i) {
        // A part's name stands first or right after a comma. This passes over the number of a
        // prefix and the ASC or DESC behind a name: `(a(10), b DESC)` gives a and b.
        if (!tokens[i].isName() || (i > open + 1 && !tokens[i - 1].isPunctuation(',')))
            continue;
        DumpIndex::Part part{tokens[i].text, 0};
        if (i + 1 < close && tokens[i + 1].isPunctuation('('))
            part.prefix = numberAt(tokens, i + 2);
        parts.push_back(std::move(part));
    }
    return parts;
}

// One index definition, tokens [from, to).
std::optional<DumpIndex> indexDefinition(const Tokens &tokens, std::size_t from, std::size_t to)
{
    DumpIndex index;
    std::size_t i = from;
    if (tokens[i].is("CONSTRAINT")) {
        ++i;
        if (i < to && tokens[i].isName() && !tokens[i].is("PRIMARY") && !tokens[i].is("UNIQUE")
            && !tokens[i].is("FOREIGN") && !tokens[i].is("CHECK"))
            ++i;
    }
    if (i >= to)
        return std::nullopt;
    if (tokens[i].is("PRIMARY"))
        index.kind = DumpIndex::Kind::Primary;
    else if (tokens[i].is("UNIQUE"))
        index.kind = DumpIndex::Kind::Unique;
    else if (tokens[i].is("FULLTEXT"))
        index.kind = DumpIndex::Kind::Fulltext;
    else if (tokens[i].is("SPATIAL"))
        index.kind = DumpIndex::Kind::Spatial;
    else if (tokens[i].is("FOREIGN"))
        index.kind = DumpIndex::Kind::Foreign;
    else if (tokens[i].is("KEY") || tokens[i].is("INDEX"))
        index.kind = DumpIndex::Kind::Plain;
    else
        return std::nullopt; // CHECK, PERIOD FOR, ...: nothing a conversion looks at
    // Goes from the kind's keyword to the first parenthesis. In UNIQUE KEY `u` (`a`) the word KEY
    // is passed over, `u` becomes the name and the list ends the search, so a foreign key gives
    // its own columns and not those after REFERENCES.
    for (; i < to; ++i) {
        if (tokens[i].isPunctuation('(')) {
            const std::size_t close = closing(tokens, i);
            index.parts = indexParts(tokens, i, std::min(close, to));
            return index;
        }
        if (tokens[i].kind == SqlToken::Kind::Identifier)
            index.name = tokens[i].text;
    }
    return std::nullopt;
}

// The set is what stands before the first underscore: "latin1_swedish_ci" gives "latin1", and
// "binary", which has none, is taken whole.
std::string charsetOfCollation(std::string_view collation)
{
    return LowerCase(collation.substr(0, collation.find('_')));
}

// One column definition, tokens [from, to).
std::optional<DumpColumn> columnDefinition(const Tokens &tokens, std::size_t from, std::size_t to, int position,
                                           std::vector<CharsetMention> &mentions)
{
    // A name and a type word are the least a column has; failing here makes ParseCreateTable give
    // up the whole table.
    if (to - from < 2 || !tokens[from].isName() || tokens[from + 1].kind != SqlToken::Kind::Word)
        return std::nullopt;
    DumpColumn column;
    column.name = tokens[from].text;
    column.type = LowerCase(tokens[from + 1].text);
    std::size_t i = from + 2;
    if (column.type == "national" && i < to) // NATIONAL CHAR, NATIONAL VARCHAR
        column.type = LowerCase(tokens[i++].text);
    if (column.type == "character" || column.type == "char") {
        if (i < to && tokens[i].is("VARYING")) {
            column.type = "varchar";
            ++i;
        } else {
            column.type = "char";
        }
    }
    // The first number is the length and the strings are the members: varchar(50) gives 50 and no
    // members, enum('a','b') gives 0 and two.
    if (i < to && tokens[i].isPunctuation('(')) {
        const std::size_t close = std::min(closing(tokens, i), to);
        column.length = numberAt(tokens, i + 1);
        for (std::size_t k = i + 1; k < close; ++k)
            if (tokens[k].kind == SqlToken::Kind::String)
                column.members.push_back(tokens[k].text);
        i = close + 1;
    }
    if (column.type == "enum" || column.type == "set")
        column.kind = DumpColumn::Kind::Choice;
    else if (isTextType(column.type))
        column.kind = DumpColumn::Kind::Text;
    if (column.type == "char" && column.length == 0)
        column.length = 1;
    std::string collation;
    for (; i < to; ++i) {
        const SqlToken &token = tokens[i];
        // CHARACTER SET is two tokens and CHARSET one; either step lands on the set's name, and
        // the loop's own increment then passes it.
        if ((token.is("CHARACTER") && i + 1 < to && tokens[i + 1].is("SET")) || token.is("CHARSET")) {
            i += token.is("CHARSET") ? 1u : 2u;
            if (i < to) {
                column.charset = LowerCase(tokens[i].text);
                mentions.push_back({tokens[i].at, tokens[i].size, false, position});
            }
        } else if (token.is("COLLATE") && i + 1 < to) {
            ++i;
            collation = tokens[i].text;
            mentions.push_back({tokens[i].at, tokens[i].size, true, position});
        } else if (token.is("GENERATED") || (token.is("AS") && i + 1 < to && tokens[i + 1].isPunctuation('('))) {
            column.generated = true;
        } else if (token.is("ASCII")) {
            column.charset = "latin1";
        } else if (token.is("UNICODE")) {
            column.charset = "ucs2";
        } else if (token.isPunctuation('(')) {
            // Jumped over whole, so that a word like COLLATE inside the expression is not read as
            // the column's attribute.
            i = closing(tokens, i); // a DEFAULT (expression), a CHECK (...)
        }
    }
    if (column.charset.empty() && !collation.empty())
        column.charset = charsetOfCollation(collation);
    // CHARACTER SET binary turns a text type into a binary string, which holds bytes and no text
    // to repair.
    if (column.charset == "binary" && column.kind == DumpColumn::Kind::Text)
        column.kind = DumpColumn::Kind::Other;
    // Set here, before ParseCreateTable hands the table's default to columns without a set: JSON
    // is utf8mb4 even in a latin1 table.
    if (column.type == "json" && column.charset.empty())
        column.charset = "utf8mb4";
    return column;
}

} // namespace

int DumpTable::columnNamed(std::string_view column) const
{
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (LowerCase(columns[i].name) == LowerCase(column))
            return static_cast<int>(i);
    return -1;
}

std::optional<DumpTable> ParseCreateTable(std::string_view statement, const LiteralSyntax &syntax)
{
    const std::optional<Tokens> parsed = Tokenize(statement, syntax);
    if (!parsed)
        return std::nullopt;
    const Tokens &tokens = *parsed;
    std::size_t i = 0;
    const auto take = [&](std::string_view keyword) {
        if (i < tokens.size() && tokens[i].is(keyword)) {
            ++i;
            return true;
        }
        return false;
    };
    if (!take("CREATE"))
        return std::nullopt;
    if (take("OR") && !take("REPLACE"))
        return std::nullopt;
    take("TEMPORARY");
    if (!take("TABLE"))
        return std::nullopt;
    if (take("IF") && !(take("NOT") && take("EXISTS")))
        return std::nullopt;
    DumpTable table;
    // db.table: the last name is the table's.
    while (i < tokens.size() && tokens[i].isName()) {
        table.name = tokens[i++].text;
        if (i < tokens.size() && tokens[i].isPunctuation('.'))
            ++i;
        else
            break;
    }
    // `CREATE TABLE a LIKE b` ends here, as it lists no columns.
    if (table.name.empty() || i >= tokens.size() || !tokens[i].isPunctuation('('))
        return std::nullopt;
    const std::size_t close = closing(tokens, i);
    if (close == tokens.size())
        return std::nullopt;
    // The definitions, split at the commas outside parentheses.
    std::size_t from = i + 1;
    int depth = 0;
    // The loop takes in the list's closing parenthesis, which ends the last definition as a comma
    // ends the others and does not count for the depth. In `a int, b decimal(10,2)` the second
    // comma is at depth 1 and splits nothing.
    for (std::size_t k = i + 1; k <= close; ++k) {
        if (tokens[k].isPunctuation('(')) {
            ++depth;
        } else if (tokens[k].isPunctuation(')') && k < close) {
            --depth;
        } else if ((tokens[k].isPunctuation(',') && depth == 0) || k == close) {
            if (from == k)
                return std::nullopt;
            const SqlToken &first = tokens[from];
            // The kind is checked too: an Identifier token spelled `key` is a column's name.
            const bool keyword = first.kind == SqlToken::Kind::Word
                && (first.is("PRIMARY") || first.is("UNIQUE") || first.is("KEY") || first.is("INDEX")
                    || first.is("FULLTEXT") || first.is("SPATIAL") || first.is("CONSTRAINT") || first.is("FOREIGN")
                    || first.is("CHECK") || first.is("PERIOD"));
            if (keyword) {
                // A definition that gives no index, such as CHECK, is dropped, while a column that
                // cannot be read fails the table: rows without a column list are matched by
                // position, and a gap would shift the values behind it.
                if (std::optional<DumpIndex> index = indexDefinition(tokens, from, k))
                    table.indexes.push_back(std::move(*index));
            } else {
                std::optional<DumpColumn> column = columnDefinition(
                    tokens, from, k, static_cast<int>(table.columns.size()), table.mentions);
                if (!column)
                    return std::nullopt;
                table.columns.push_back(std::move(*column));
            }
            from = k + 1;
        }
    }
    // The table's options.
    std::string collation;
    for (std::size_t k = close + 1; k < tokens.size(); ++k) {
        const SqlToken &token = tokens[k];
        // In `ENGINE=InnoDB` the value is the token after the optional equals sign, and k then
        // moves onto it so that it is not taken for the next option's name. Words such as DEFAULT
        // match nothing and are stepped over.
        std::size_t value = k + 1;
        if (value < tokens.size() && tokens[value].isPunctuation('='))
            ++value;
        if (value >= tokens.size())
            break;
        if ((token.is("CHARACTER") && tokens[k + 1].is("SET")) || token.is("CHARSET")) {
            if (token.is("CHARACTER")) {
                value = k + 2;
                if (value < tokens.size() && tokens[value].isPunctuation('='))
                    ++value;
                if (value >= tokens.size())
                    break;
            }
            table.charset = LowerCase(tokens[value].text);
            table.mentions.push_back({tokens[value].at, tokens[value].size, false, -1});
            k = value;
        } else if (token.is("COLLATE")) {
            collation = tokens[value].text;
            table.mentions.push_back({tokens[value].at, tokens[value].size, true, -1});
            k = value;
        } else if (token.is("ENGINE") || token.is("TYPE")) {
            table.engine = LowerCase(tokens[value].text);
            k = value;
        } else if (token.is("ROW_FORMAT")) {
            table.rowFormat = LowerCase(tokens[value].text);
            k = value;
        }
    }
    if (table.charset.empty() && !collation.empty())
        table.charset = charsetOfCollation(collation);
    // Has to wait for the options, which follow the columns. The order is the column's own set,
    // that of its collation, the table's, then utf8mb4.
    for (DumpColumn &column : table.columns)
        if (column.kind != DumpColumn::Kind::Other && column.charset.empty())
            column.charset = table.charset.empty() ? "utf8mb4" : table.charset;
    return table;
}

} // namespace kelmora::dump
