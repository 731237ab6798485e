#pragma once

#include "TableShape.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// One column's definition as its parts, read from SHOW CREATE TABLE: a
// conversion changes the type, character set and collation, and keeps the
// rest. DEFAULT, ON UPDATE and COMMENT hold their SQL as the server wrote it
// (a quoted string, NULL, a number or a function such as
// current_timestamp()); a statement takes them only from the server's own
// definition of the column as it is now, never from a backup, which
// compares them.
struct ColumnDefinition {
    std::string name;
    std::string type;      // "varchar(20)", "text": as the server writes it
    std::string charset;   // empty where the server left it out (the table's own)
    std::string collation; // empty where the server left it out (the set's default)
    bool notNull = false;
    std::string defaultValue; // empty: no DEFAULT clause
    std::string onUpdate;     // empty: none
    std::string comment;      // the quoted literal; empty: none
    bool invisible = false;

    // Whether everything but the type, character set and collation is the same.
    bool sameAttributes(const ColumnDefinition &other) const;
};

// " NOT NULL DEFAULT 'x' COMMENT 'y'": the parts after the collation, as SQL.
std::string AttributesText(const ColumnDefinition &column);

// A column's definition as SHOW CREATE TABLE writes it, parsed strictly:
// throws EConvertError naming `where` when it is not exactly one column
// definition of the parts above (a clause this parser does not know, a
// second definition after a comma, or anything else left over).
ColumnDefinition ParseColumnDefinition(std::string_view text, const std::string &where);

// Whether `type` is a type as the server writes a text or binary column's:
// a name, and a length in parentheses or none ("varchar(20)", "blob").
bool IsPlainColumnType(std::string_view type);
// Whether `name` can be a character set's or collation's name (letters,
// digits and underscores).
bool IsPlainCharsetName(std::string_view name);

// ASCII letters in lower case: names of types, character sets, collations
// and engines, which the server compares without case.
std::string LowerCase(std::string_view text);

// The definition of `column` in the text of SHOW CREATE TABLE (found by its
// quoted name, case-insensitively); throws EDatabaseError when it is not
// there, and EConvertError when it does not parse (ParseColumnDefinition).
ColumnDefinition FindColumnDefinition(std::string_view createTable, std::string_view column);

class BatchConnection;
// The column's definition on the server now, its character set and
// collation from the catalogue.
ColumnDefinition CurrentColumnDefinition(BatchConnection &connection, const std::string &database,
                                         const std::string &table, std::string_view column);
// Throws EDatabaseError unless the server knows `collation` as one of `charset`.
void CheckCollation(BatchConnection &connection, std::string_view charset, std::string_view collation);

// The types a conversion takes: CHAR, VARCHAR and the TEXT types.
bool IsConvertibleType(std::string_view type);
// The binary type that holds every value of `type` in UTF-8, four bytes a
// character: VARBINARY (never BINARY, which pads with zero bytes) up to the
// longest one a row can hold, else the BLOB class that holds it.
std::string BinaryTypeFor(std::string_view type);
// How many bytes a value of a TEXT type may take (TEXT: 65,535); 0 for CHAR
// and VARCHAR, whose length counts characters.
std::uint64_t ByteLimitOf(std::string_view type);
// The length in characters of CHAR(n) and VARCHAR(n); 0 for the TEXT types.
std::uint64_t CharLengthOf(std::string_view type);

// The collation a column of `collation` ends in under utf8mb4: the two
// common latin1 ones map to utf8mb4_general_ci, a binary one to utf8mb4_bin,
// any other to `serverDefault`, the server's default for utf8mb4.
std::string TargetCollation(std::string_view collation, std::string_view serverDefault);

// The column's definition with another type, the rest as it was:
// "`v` varbinary(80) NOT NULL DEFAULT 'x'".
std::string BinaryDefinition(const ColumnDefinition &column, std::string_view binaryType);
// The column's definition in another character set and collation.
std::string TextDefinition(const ColumnDefinition &column, std::string_view charset, std::string_view collation);
// ALTER TABLE `db`.`t` MODIFY def1, MODIFY def2: one statement, so that the
// table is copied once for all the columns.
std::string ModifyStatement(std::string_view database, std::string_view table,
                            const std::vector<std::string> &definitions);
// The clause that changes a table's default character set, for the columns
// added later, put after the MODIFYs: ", DEFAULT CHARACTER SET utf8mb4
// COLLATE utf8mb4_general_ci".
std::string TableDefaultClause(std::string_view charset, std::string_view collation);
// ALTER DATABASE `db` DEFAULT CHARACTER SET … COLLATE …: the default of the
// tables created later.
std::string DatabaseDefaultStatement(std::string_view database, std::string_view charset, std::string_view collation);

// The next page of key and stored bytes of `columns` (CAST(c AS BINARY)), in
// key order: the rows after `after` (key literals; all rows when empty), at
// most `limit` of them.
std::string BytesPageStatement(std::string_view database, std::string_view table, const std::vector<KeyPart> &key,
                               const std::vector<std::string> &columns, const std::vector<std::string> &after,
                               std::size_t limit);

} // namespace kelmora
