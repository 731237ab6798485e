/*
 * Reads one column's definition out of SHOW CREATE TABLE and builds the SQL that redefines the
 * column as a binary type or as text in a given character set. `CurrentColumnDefinition` fetches
 * the table's text, `FindColumnDefinition` cuts out the column's line, and `ParseColumnDefinition`
 * takes it apart with `DefinitionText`, which throws on whatever it does not recognise. The parsed
 * clauses are kept as SQL text, so that `AttributesText` can put them back unchanged behind the
 * new type. The functions that build statements only return strings; running them is left to the
 * caller.
 */
#include "ColumnConversion.h"

#include "BatchConnection.h"
#include "Exception.h"
#include "SqlText.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <utility>

namespace kelmora {

// Works byte by byte, so the result is as long as `text` and an offset found in one holds in the
// other; `FindColumnDefinition` relies on this. The cast to unsigned char is needed because
// `tolower` is undefined for negative values, which bytes from 0x80 up may be.
std::string LowerCase(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return result;
}

namespace {

// The type's name without its length: "varchar" of "varchar(20)".
std::string baseType(std::string_view type)
{
    // Without a parenthesis `find` gives npos, and `substr` then takes the whole type.
    return LowerCase(type.substr(0, type.find('(')));
}

bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Reads a definition a part at a time; every read takes the blanks before it.
class DefinitionText {
public:
    // Only a view of `text` is kept, so the text must outlive the reader; `where` opens the
    // message of every error.
    DefinitionText(std::string_view text, std::string where) : rest_(text), where_(std::move(where)) {}

    bool atEnd()
    {
        skipBlanks();
        return rest_.empty();
    }
    // Takes the words (any case) when they come next.
    bool take(std::initializer_list<std::string_view> words)
    {
        // Works on a copy of the rest, so that a failed match takes nothing and the next clause
        // can be tried from the same place. The words must be given in lower case.
        std::string_view rest = rest_;
        for (const std::string_view word : words) {
            while (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
            // The character after the word must not continue a name: "null" does not match the
            // start of "nullable".
            if (LowerCase(rest.substr(0, word.size())) != word
                || (rest.size() > word.size() && isNameChar(rest[word.size()])))
                return false;
            rest.remove_prefix(word.size());
        }
        rest_ = rest;
        return true;
    }
    // `name`, its backticks doubled inside.
    std::string quotedName()
    {
        skipBlanks();
        if (rest_.empty() || rest_.front() != '`')
            fail("no column name");
        std::string name;
        for (std::size_t i = 1; i < rest_.size(); ++i) {
            if (rest_[i] != '`') {
                name += rest_[i];
                continue;
            }
            // Two backticks stand for one inside the name, so `a``b` is read as a, one backtick,
            // b; a single one ends it.
            if (i + 1 < rest_.size() && rest_[i + 1] == '`') {
                name += '`';
                ++i;
                continue;
            }
            rest_.remove_prefix(i + 1);
            return name;
        }
        fail("a column name without its end");
    }
    std::string word()
    {
        skipBlanks();
        std::size_t n = 0;
        while (n < rest_.size() && isNameChar(rest_[n]))
            ++n;
        if (n == 0)
            fail("a name missing");
        // Copied before the prefix is removed, with its case kept; callers that compare it fold
        // the case themselves.
        std::string taken(rest_.substr(0, n));
        rest_.remove_prefix(n);
        return taken;
    }
    // "varchar(20)", "text", "decimal(10,2)"
    std::string type()
    {
        std::string taken = word();
        if (!rest_.empty() && rest_.front() == '(') {
            // The parenthesis must hold at least one character, and only digits and commas:
            // "decimal(10,2)" passes, "varchar()" and "enum('a')" are refused. `close` equal to 1
            // is the empty pair.
            const std::size_t close = rest_.find(')');
            if (close == std::string_view::npos || close == 1
                || rest_.substr(1, close - 1).find_first_not_of("0123456789,") != std::string_view::npos)
                fail("a type's length that is no number");
            taken += rest_.substr(0, close + 1);
            rest_.remove_prefix(close + 1);
        }
        return taken;
    }
    // A quoted string as the server writes it: '' and backslash escapes inside.
    std::string literal()
    {
        skipBlanks();
        if (rest_.empty() || rest_.front() != '\'')
            fail("a quoted text missing");
        for (std::size_t i = 1; i < rest_.size(); ++i) {
            // The character behind a backslash is skipped whatever it is, so that an escaped quote
            // does not end the text.
            if (rest_[i] == '\\') {
                ++i;
                continue;
            }
            if (rest_[i] != '\'')
                continue;
            if (i + 1 < rest_.size() && rest_[i + 1] == '\'') {
                ++i;
                continue;
            }
            // The quotes and escapes stay in the result, ready to go back into a statement as they
            // are. Even an empty text gives two quotes, so an empty string in a definition's field
            // can mean that the clause is absent.
            std::string taken(rest_.substr(0, i + 1));
            rest_.remove_prefix(i + 1);
            return taken;
        }
        fail("a quoted text without its end");
    }
    // What DEFAULT takes: a quoted string, NULL, a number, or a function of
    // the time without arguments but its precision (current_timestamp(6)).
    std::string value()
    {
        skipBlanks();
        if (!rest_.empty() && rest_.front() == '\'')
            return literal();
        std::size_t n = 0;
        // A leading minus is taken only here, at the start; after it come digits and points, as in
        // "-1.50", which is returned as written and not converted.
        if (!rest_.empty() && (rest_.front() == '-' || std::isdigit(static_cast<unsigned char>(rest_.front())) != 0)) {
            n = 1;
            while (n < rest_.size() && (std::isdigit(static_cast<unsigned char>(rest_[n])) != 0 || rest_[n] == '.'))
                ++n;
            std::string number(rest_.substr(0, n));
            rest_.remove_prefix(n);
            return number;
        }
        return timeFunction();
    }
    std::string timeFunction()
    {
        std::string name = word();
        const std::string lower = LowerCase(name);
        // DEFAULT NULL is returned as its word, which keeps it apart from a column without any
        // DEFAULT.
        if (lower == "null")
            return name;
        if (lower != "current_timestamp" && lower != "now" && lower != "localtimestamp")
            fail("DEFAULT or ON UPDATE " + name);
        if (!rest_.empty() && rest_.front() == '(') {
            const std::size_t close = rest_.find(')');
            // Unlike a type's length, the parentheses may be empty here: both
            // "current_timestamp()" and "current_timestamp(6)" pass.
            if (close == std::string_view::npos
                || rest_.substr(1, close - 1).find_first_not_of("0123456789") != std::string_view::npos)
                fail("a function's arguments");
            name += rest_.substr(0, close + 1);
            rest_.remove_prefix(close + 1);
        }
        return name;
    }
    [[noreturn]] void fail(const std::string &what) const
    {
        // Quotes at most 40 bytes of what is left unread, to show where reading stopped without
        // repeating a long definition.
        throw EConvertError(where_ + ": not exactly one column definition (" + what + " at \"" +
                            std::string(rest_.substr(0, 40)) + "\").");
    }

private:
    void skipBlanks()
    {
        while (!rest_.empty() && rest_.front() == ' ')
            rest_.remove_prefix(1);
    }

    std::string_view rest_;
    std::string where_;
};

} // namespace

// Compares what `AttributesText` writes, and leaves out name, type, character set and collation.
// ON UPDATE holds a function's name, so its case is ignored; DEFAULT and COMMENT may hold quoted
// text, where 'A' and 'a' differ.
bool ColumnDefinition::sameAttributes(const ColumnDefinition &other) const
{
    return notNull == other.notNull && defaultValue == other.defaultValue && LowerCase(onUpdate) == LowerCase(other.onUpdate)
        && comment == other.comment && invisible == other.invisible;
}

// Each clause brings its own leading blank, so the result can be appended directly to a type or a
// collation, and is empty for a column without attributes. Character set and collation are not
// among them: `TextDefinition` writes those itself, and a binary column has none.
std::string AttributesText(const ColumnDefinition &column)
{
    std::string text;
    if (column.notNull)
        text += " NOT NULL";
    if (!column.defaultValue.empty())
        text += " DEFAULT " + column.defaultValue;
    if (!column.onUpdate.empty())
        text += " ON UPDATE " + column.onUpdate;
    if (!column.comment.empty())
        text += " COMMENT " + column.comment;
    if (column.invisible)
        text += " INVISIBLE";
    return text;
}

ColumnDefinition ParseColumnDefinition(std::string_view text, const std::string &where)
{
    // The name and type come first and are required; only the clauses after them may come in any
    // order. A comma is no clause, so text holding a second definition is refused.
    DefinitionText in(text, where);
    ColumnDefinition definition;
    definition.name = in.quotedName();
    definition.type = in.type();
    bool nullSaid = false;
    while (!in.atEnd()) {
        // Each clause once, in any order.
        const auto once = [&](bool taken) {
            // Called before the field is set, so that a field already filled means the clause came
            // before.
            if (taken)
                in.fail("a clause given twice");
        };
        if (in.take({"character", "set"})) {
            once(!definition.charset.empty());
            definition.charset = in.word();
        } else if (in.take({"collate"})) {
            once(!definition.collation.empty());
            definition.collation = in.word();
        } else if (in.take({"not", "null"})) {
            // NOT NULL and NULL share one flag, so that giving both is refused as well as giving
            // either twice. The NULL of DEFAULT NULL does not count: `value` has taken it by then.
            once(nullSaid);
            nullSaid = definition.notNull = true;
        } else if (in.take({"null"})) {
            once(nullSaid);
            nullSaid = true;
        } else if (in.take({"default"})) {
            once(!definition.defaultValue.empty());
            definition.defaultValue = in.value();
        } else if (in.take({"on", "update"})) {
            once(!definition.onUpdate.empty());
            definition.onUpdate = in.timeFunction();
        } else if (in.take({"comment"})) {
            once(!definition.comment.empty());
            definition.comment = in.literal();
        } else if (in.take({"invisible"})) {
            once(definition.invisible);
            definition.invisible = true;
        } else {
            // An unknown clause is an error rather than skipped, because a MODIFY built from the
            // result would silently drop it from the column.
            in.fail("a clause Kelmora does not know");
        }
    }
    return definition;
}

// Whether `type` is a name with an optional length and nothing else. The type as read must equal
// the whole input, so "varchar(20)" passes while " varchar(20)", with a leading blank, and "int
// unsigned" do not.
bool IsPlainColumnType(std::string_view type)
{
    try {
        DefinitionText in(type, "type");
        const std::string read = in.type();
        return read == type && in.atEnd();
    } catch (const EConvertError &) {
        // A parse error is the answer "no" here, not a failure to pass on.
        return false;
    }
}

bool IsPlainCharsetName(std::string_view name)
{
    // The empty name needs its own test, since `all_of` is true for an empty range.
    return !name.empty() && std::all_of(name.begin(), name.end(), isNameChar);
}

ColumnDefinition FindColumnDefinition(std::string_view createTable, std::string_view column)
{
    // The line break, the indent of two blanks and the closing blank tie the match to the start of
    // a column's line, so that the same name inside a key or behind another column is not taken.
    // Case is folded on both sides.
    const std::string wanted = "\n  " + LowerCase(QuoteIdentifier(column)) + " ";
    const std::string text = LowerCase(createTable);
    const std::size_t at = text.find(wanted);
    if (at == std::string::npos)
        throw EDatabaseError("The table has no column `" + std::string(column) + "`.");
    const std::size_t start = at + 3; // past the line break and the indent
    std::size_t end = createTable.find('\n', start);
    if (end == std::string_view::npos)
        end = createTable.size();
    // Cut from the original text, not the lowered copy, so that names, defaults and comments keep
    // their case.
    std::string_view line = createTable.substr(start, end - start);
    // The last line of the list has no comma; any other ends with one that is not part of the
    // definition.
    if (line.ends_with(','))
        line.remove_suffix(1);
    return ParseColumnDefinition(line, "The definition of `" + std::string(column) + "`");
}

ColumnDefinition CurrentColumnDefinition(BatchConnection &connection, const std::string &database,
                                         const std::string &table, std::string_view column)
{
    std::string createTable;
    // The second column of the answer holds the CREATE TABLE text; the first is the table's name.
    connection.forEachRow("SHOW CREATE TABLE " + QuoteIdentifier(database) + "." + QuoteIdentifier(table),
                          [&](const RowView &row) { createTable = std::string(row.at(1)); });
    ColumnDefinition definition = FindColumnDefinition(createTable, column);
    // SHOW CREATE TABLE leaves out a set and collation that are the table's
    // own: the catalogue names them always, and checks the type.
    std::string type;
    connection.forEachRow("SELECT COLUMN_TYPE, CHARACTER_SET_NAME, COLLATION_NAME FROM INFORMATION_SCHEMA.COLUMNS"
                          " WHERE TABLE_SCHEMA = " + connection.quote(database) + " AND TABLE_NAME = "
                              + connection.quote(table) + " AND COLUMN_NAME = " + connection.quote(definition.name),
                          [&](const RowView &row) {
                              type = std::string(row.at(0));
                              // NULL, which the catalogue gives for a column that is not text,
                              // becomes the empty string.
                              definition.charset = row.isNull(1) ? std::string() : std::string(row.at(1));
                              definition.collation = row.isNull(2) ? std::string() : std::string(row.at(2));
                          });
    // If the catalogue query returned no row, `type` is still empty and the comparison fails here
    // too, so a definition without catalogue data is not returned.
    if (LowerCase(type) != LowerCase(definition.type))
        throw EDatabaseError("Column `" + definition.name + "` reads as " + definition.type
                             + " in SHOW CREATE TABLE but " + type + " in the catalogue.");
    return definition;
}

void CheckCollation(BatchConnection &connection, std::string_view charset, std::string_view collation)
{
    // Names that are not plain are never sent to the server: `known` stays false and they fail
    // with the same error as an unknown pair. The collation must belong to this very character
    // set, not merely exist.
    bool known = false;
    if (IsPlainCharsetName(charset) && IsPlainCharsetName(collation))
        connection.forEachRow("SELECT 1 FROM INFORMATION_SCHEMA.COLLATIONS WHERE COLLATION_NAME = "
                                  + connection.quote(collation) + " AND CHARACTER_SET_NAME = " + connection.quote(charset),
                              [&](const RowView &) { known = true; });
    if (!known)
        throw EDatabaseError("The server knows no collation " + std::string(collation) + " of the character set "
                             + std::string(charset) + ".");
}

// Only the character types pass; binary types, ENUM, SET and JSON do not.
bool IsConvertibleType(std::string_view type)
{
    const std::string base = baseType(type);
    return base == "char" || base == "varchar" || base == "tinytext" || base == "text" || base == "mediumtext"
        || base == "longtext";
}

// The length in characters of a CHAR or VARCHAR, and 0 for every other type. A CHAR without a
// length is CHAR(1) in SQL.
std::uint64_t CharLengthOf(std::string_view type)
{
    const std::string base = baseType(type);
    const std::size_t open = type.find('(');
    if ((base != "char" && base != "varchar") || open == std::string_view::npos)
        return base == "char" ? 1 : 0;
    // `stoull` stops at the first character that is no digit: "varchar(20)" leaves "20)", which
    // gives 20. It throws if no digit follows the parenthesis.
    return std::stoull(std::string(type.substr(open + 1)));
}

// The most bytes each TEXT type holds: 2^8-1, 2^16-1, 2^24-1 and 2^32-1. CHAR and VARCHAR give 0,
// as their limit is counted in characters.
std::uint64_t ByteLimitOf(std::string_view type)
{
    const std::string base = baseType(type);
    if (base == "tinytext")
        return 255;
    if (base == "text")
        return 65535;
    if (base == "mediumtext")
        return 16777215;
    if (base == "longtext")
        return 4294967295;
    return 0;
}

std::string BinaryTypeFor(std::string_view type)
{
    // The longest VARBINARY a row may hold, its two length bytes left out.
    constexpr std::uint64_t LongestVarbinary = 65533;
    // Room is made for four bytes a character, the most utf8mb4 uses. varchar(20) becomes
    // varbinary(80), and varchar(16383) still fits as varbinary(65532); varchar(16384) needs 65536
    // bytes and becomes a mediumblob.
    const std::uint64_t characters = CharLengthOf(type);
    if (characters > 0 && 4 * characters <= LongestVarbinary)
        return "varbinary(" + std::to_string(4 * characters) + ")";
    // A TEXT type gets four times its byte limit: tinytext 1020 (blob), text 262140 (mediumblob),
    // mediumtext 67108860 (longblob). For longtext the product passes 32 bits, which the 64-bit
    // type holds, and the largest type is taken.
    const std::uint64_t bytes = characters > 0 ? 4 * characters : 4 * ByteLimitOf(type);
    if (bytes <= 65535)
        return "blob";
    if (bytes <= 16777215)
        return "mediumblob";
    return "longblob";
}

// The two latin1 collations named here map to the general one of utf8mb4, and any binary
// collation, such as latin1_bin, stays binary, so that its comparisons remain exact. All others,
// an empty name included, get the server's default.
std::string TargetCollation(std::string_view collation, std::string_view serverDefault)
{
    const std::string name = LowerCase(collation);
    if (name == "latin1_swedish_ci" || name == "latin1_general_ci")
        return "utf8mb4_general_ci";
    if (name.ends_with("_bin"))
        return "utf8mb4_bin";
    return std::string(serverDefault);
}

// A binary type takes no character set, so none is written. The attributes are repeated because
// MODIFY replaces the whole definition: one left out would be lost.
std::string BinaryDefinition(const ColumnDefinition &column, std::string_view binaryType)
{
    return QuoteIdentifier(column.name) + " " + std::string(binaryType) + AttributesText(column);
}

// The new set and collation come from the arguments; those stored in `column` are not used. They
// go in unquoted and are not checked here, so they must be plain names.
std::string TextDefinition(const ColumnDefinition &column, std::string_view charset, std::string_view collation)
{
    return QuoteIdentifier(column.name) + " " + column.type + " CHARACTER SET " + std::string(charset) + " COLLATE "
        + std::string(collation) + AttributesText(column);
}

std::string ModifyStatement(std::string_view database, std::string_view table,
                            const std::vector<std::string> &definitions)
{
    // All columns go into one ALTER TABLE, so that the table is altered once and not column by
    // column. `definitions` must not be empty, or no MODIFY follows the table's name.
    std::string sql = "ALTER TABLE " + QuoteIdentifier(database) + "." + QuoteIdentifier(table);
    for (std::size_t i = 0; i < definitions.size(); ++i)
        sql += (i == 0 ? " MODIFY " : ", MODIFY ") + definitions[i];
    return sql;
}

std::string TableDefaultClause(std::string_view charset, std::string_view collation)
{
    // Begins with a comma because it continues a `ModifyStatement` that already has a MODIFY; it
    // is no statement by itself.
    return ", DEFAULT CHARACTER SET " + std::string(charset) + " COLLATE " + std::string(collation);
}

std::string DatabaseDefaultStatement(std::string_view database, std::string_view charset, std::string_view collation)
{
    // This changes only what tables created later start from; existing tables and columns keep
    // their sets.
    return "ALTER DATABASE " + QuoteIdentifier(database) + " DEFAULT CHARACTER SET " + std::string(charset)
        + " COLLATE " + std::string(collation);
}

// Reads a table in pages along its key: `after` holds the key of the last row seen, as SQL
// literals, and is empty for the first page. No rows are skipped by number, so a late page costs
// no more than an early one. `key` must not be empty, and `after` must not be longer than it.
std::string BytesPageStatement(std::string_view database, std::string_view table, const std::vector<KeyPart> &key,
                               const std::vector<std::string> &columns, const std::vector<std::string> &after,
                               std::size_t limit)
{
    std::string selected, order, condition;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const std::string name = QuoteIdentifier(key[i].name);
        // Adding 0 makes the server return an Ordinal key as its number instead of its text; ORDER
        // BY and the condition use the bare column.
        selected += (i == 0 ? "" : ", ") + name + (key[i].kind == KeyKind::Ordinal ? "+0" : "");
        order += (i == 0 ? "" : ", ") + name;
    }
    for (const std::string &column : columns)
        selected += ", CAST(" + QuoteIdentifier(column) + " AS BINARY)";
    // (k1 > a) OR (k1 = a AND k2 > b) OR ...: the server answers it from the index.
    for (std::size_t i = 0; i < after.size(); ++i) {
        // With the key (a, b) and `after` 5 and 7 this builds (a > 5) OR (a = 5 AND b > 7): the
        // rest of the rows with a = 5 first, then all those beyond.
        condition += i == 0 ? "(" : " OR (";
        for (std::size_t j = 0; j < i; ++j)
            condition += QuoteIdentifier(key[j].name) + " = " + after[j] + " AND ";
        condition += QuoteIdentifier(key[i].name) + " > " + after[i] + ')';
    }
    std::string sql = "SELECT " + selected + " FROM " + QuoteIdentifier(database) + "." + QuoteIdentifier(table);
    if (!condition.empty())
        sql += " WHERE " + condition;
    // The order must be that of the key, since the next page starts behind the last row of this
    // one; any other order would skip or repeat rows.
    return sql + " ORDER BY " + order + " LIMIT " + std::to_string(limit);
}

} // namespace kelmora
