#pragma once

#include "GaleraState.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

class BatchConnection;
struct ColumnRef;

// How a key value is read and written into a statement so that the server
// compares it exactly, in the order it sorts the key:
// - Number: as a number (a quoted BIGINT would be compared as a double);
// - Ordinal: ENUM, SET and BIT, read and written as their number (`k+0`),
//   the order the index keeps (as text, an ENUM compares by its name);
// - Temporal: as text cast to the column's type, fractions kept;
// - Bytes: as a hex literal (they need not be valid in any character set);
// - Text: as a string in the column's character set and collation.
enum class KeyKind { Number, Ordinal, Temporal, Bytes, Text };

// One column of the key that tells a table's rows apart.
struct KeyPart {
    std::string name;
    KeyKind kind = KeyKind::Text;
    std::string castType;           // Temporal: the type to cast to ("DATETIME(6)", "DATE", "TIME(3)")
    std::string charset, collation; // Text: the column's own
};

KeyKind KeyKindOf(std::string_view dataType);
// A literal for one key value as the server sent it (an Ordinal as its number).
std::string KeyLiteral(BatchConnection &connection, const KeyPart &part, std::string_view value);

// What a column job needs to know of the table that holds its column.
struct TableShape {
    std::string keyName;                  // "PRIMARY", or the UNIQUE index chosen instead
    std::vector<KeyPart> key;             // its columns, in its order
    std::vector<std::string> keyColumns;  // their names
    std::vector<std::string> keepColumns; // columns that update themselves on every change
    std::string charset;                  // the column's character set
    bool transactional = true;            // whether the table's engine can roll a change back
    std::uint64_t estimatedRows = 0;      // the server's estimate, for progress only
    std::uint64_t averageRowBytes = 0;    // the server's estimate, to size the first page
    std::string engine;                   // the table's storage engine, as the server names it
    GaleraState cluster;                  // the server's Galera facts (`on` false off a cluster)
};

// The rows and the bytes of old and new values a chunk may take, `rows`
// and `bytes` kept under the write-set limits of a Galera cluster.
std::size_t ChunkRowsFor(const TableShape &shape, std::size_t rows);
std::size_t ChunkBytesFor(const TableShape &shape, std::size_t bytes);

// Throws EDatabaseError when a job must not write to the table on this
// server: a Galera node that is not Synced, or a table whose engine the
// cluster does not replicate. Every writer asks it before its first write.
void RefuseUnsafeWrite(const TableShape &shape, const ColumnRef &ref);

// Reads the table's shape from the catalogue, without a statement to the table
// itself, and the server's Galera facts with it. The key is the primary key; failing that, the UNIQUE index whose
// columns are all NOT NULL and none FLOAT or DOUBLE, with the fewest columns
// (the first such in the server's order). Throws EDatabaseError when the table
// or column does not exist, the table has no such key (or only a primary key
// with a FLOAT or DOUBLE column, which the message names), the column is no
// text column, has no character set, is generated, or is part of the key.
// The column's name is taken as the server spells it.
TableShape DescribeColumn(BatchConnection &connection, ColumnRef &ref);

// The text columns of a table that a column job may repair, and why the
// others are left alone.
struct TableColumns {
    std::string table;
    std::uint64_t estimatedRows = 0;
    std::string skipReason; // why the whole table is left alone (no usable key); empty when it is not
    std::vector<std::string> columns;
    struct Skipped {
        std::string column, reason;
    };
    std::vector<Skipped> skippedColumns; // text-like columns left alone (a binary JSON column, ...)
};
// Every base table of the connection's database, in name order, from the
// catalogue alone.
std::vector<TableColumns> ListTextColumns(BatchConnection &connection);

// Whether a column of this data type holds text (CHAR, VARCHAR, the TEXT
// types, JSON).
bool IsTextType(std::string_view dataType);

// Whether the catalogue's EXTRA names a generated column (MySQL's
// DEFAULT_GENERATED is a default, not a generated column).
bool IsGeneratedExtra(std::string_view extra);

} // namespace kelmora
