#pragma once

#include <string>
#include <vector>

namespace kelmora {

struct ColumnRef;

// The statements of a column job, built from names (quoted here) and from
// literals that the caller made for its connection. Keys are lists of
// literals in the order of `keyColumns`.
using KeyLiterals = std::vector<std::string>;

// The next page of key and column in key order: the rows after `after` (all
// rows when it is empty), at most `limit` of them. Composite keys are walked
// with an expanded comparison, which the server can answer from the index.
std::string PageStatement(const ColumnRef &ref, const std::vector<std::string> &keyColumns,
                          const KeyLiterals &after, std::size_t limit);

// Key and column of the given rows; with `lock`, locked until the
// transaction ends.
std::string RowsStatement(const ColumnRef &ref, const std::vector<std::string> &keyColumns,
                          const std::vector<KeyLiterals> &keys, bool lock);

// Sets the column of each given row to its new value, one statement for the
// chunk; `keepColumns` (columns that update themselves) keep their values.
// With a `guardCharset` (the column's character set), a row changes only
// while the column holds the bytes of `old` in that character set; without
// one, `old` is not used.
struct NewValue {
    KeyLiterals key;
    std::string value;
    std::string old;
};
std::string UpdateStatement(const ColumnRef &ref, const std::vector<std::string> &keyColumns,
                            const std::vector<std::string> &keepColumns, const std::vector<NewValue> &rows,
                            const std::string &guardCharset = {});

} // namespace kelmora
