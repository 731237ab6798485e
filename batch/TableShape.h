#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

class BatchConnection;
struct ColumnRef;

// How a key value is written into a statement so that the server compares
// it exactly: numbers as numbers (a quoted BIGINT would be compared as a
// double), bytes as a hex literal (they need not be valid in the connection's
// character set), everything else as a string the server converts.
enum class KeyKind { Number, Bytes, Text };

KeyKind KeyKindOf(std::string_view dataType);
std::string KeyLiteral(BatchConnection &connection, KeyKind kind, std::string_view value);

// What a column job needs to know of the table that holds its column.
struct TableShape {
    std::vector<std::string> keyColumns; // the primary key, in its order
    std::vector<KeyKind> keyKinds;
    std::vector<std::string> keepColumns; // columns that update themselves on every change
    std::string charset;                  // the column's character set
    std::uint64_t estimatedRows = 0;      // the server's estimate, for progress only
};

// Reads the table's shape from the catalogue, without a statement to the table
// itself. Throws EDatabaseError when the table or column does not exist, the
// table has no primary key, or the column is no text column or part of the key.
// The column's name is taken as the server spells it.
TableShape DescribeColumn(BatchConnection &connection, ColumnRef &ref);

// Whether a column in this character set can hold every character of the
// UTF-8 `text` (latin1 cannot hold "м", utf8mb3 no character beyond U+FFFF).
// A repair the column cannot hold is not planned: the server would refuse it,
// or store "?" for it.
bool CanHold(std::string_view charset, std::string_view text);

// Whether a column of this data type holds text (CHAR, VARCHAR, the TEXT
// types, JSON).
bool IsTextType(std::string_view dataType);

} // namespace kelmora
