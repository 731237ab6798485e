#pragma once

#include "TableShape.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelmora {

struct ColumnRef;

// The statements of a column job, built from names (quoted here) and from
// literals that the caller made for its connection (KeyLiteral). Keys are
// lists of literals in the order of the key's parts. Every statement is one
// that MySQL 5.7, MySQL 8 and MariaDB 10.3 and later all accept.
using KeyLiterals = std::vector<std::string>;

// The next page of key and column in key order: the rows after `after` (all
// rows when it is empty) and up to `upTo` included (to the end when it is
// empty), at most `limit` of them. Composite keys are walked with an
// expanded comparison, which the server can answer from the index. An
// Ordinal key part is read as its number.
std::string PageStatement(const ColumnRef &ref, const std::vector<KeyPart> &key, const KeyLiterals &after,
                          std::size_t limit, const KeyLiterals &upTo = {});

// The key of the row `offset` rows into the table, in key order: where the
// parts of a job that several workers share meet.
std::string KeyAtStatement(const ColumnRef &ref, const std::vector<KeyPart> &key, std::uint64_t offset);

// Key and column of the given rows; with `lock`, locked until the
// transaction ends.
std::string RowsStatement(const ColumnRef &ref, const std::vector<KeyPart> &key, const std::vector<KeyLiterals> &keys,
                          bool lock);

// Sets the column of each given row to its new value, one statement for the
// chunk; `keepColumns` (columns that update themselves) keep their values.
// A row changes only while the column holds the bytes of `old` in
// `charset`, the column's character set. The chunk is a derived table of
// SELECTs joined by UNION ALL; ChunkTable below does the same work faster,
// where a temporary table may be made.
struct NewValue {
    KeyLiterals key;
    std::string value;
    std::string old;
};
std::string UpdateStatement(const ColumnRef &ref, const std::vector<KeyPart> &key,
                            const std::vector<std::string> &keepColumns, const std::vector<NewValue> &rows,
                            const std::string &charset);

// A session's temporary table for the rows of a chunk: the key's columns as
// the table has them (k0, k1, ...; so the join compares like with like), the
// old and the new value as utf8mb4 text (o, v), as the connection sends them.
// It is filled by a multi-row INSERT and joined by the update.
namespace ChunkTable {

// The table's name, in the connection's current database.
inline constexpr const char *Name = "kelmora_chunk_rows";

std::string Create(const ColumnRef &ref, const std::vector<KeyPart> &key, const std::string &engine);
std::string Fill(const std::vector<KeyPart> &key, const std::vector<NewValue> &rows);
std::string Update(const ColumnRef &ref, const std::vector<KeyPart> &key, const std::vector<std::string> &keepColumns,
                   const std::string &charset);

} // namespace ChunkTable

} // namespace kelmora
