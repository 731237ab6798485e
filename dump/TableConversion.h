#pragma once

#include "CreateTable.h"

#include <string>
#include <string_view>
#include <vector>

namespace kelmora::dump {

// A table's conversion to utf8mb4 in a dump, as far as its CREATE TABLE
// tells it without a server.

// Which columns a conversion takes: the text, ENUM and SET columns of a
// single-byte set.
std::vector<bool> ConvertedColumns(const DumpTable &table);

// Why the table cannot take the conversion, or nothing: a FULLTEXT index or
// a foreign key on a converted column, an index whose key, or a row, would
// grow past the engine's limit in utf8mb4.
std::string ConversionRefusal(const DumpTable &table, const std::vector<bool> &converted);

// The CREATE TABLE statement with the character sets and collations of the
// converted columns, and the table's default where it is single-byte, as
// utf8mb4.
std::string ConvertedCreateTable(const DumpTable &table, const std::vector<bool> &converted,
                                 std::string_view statement);

} // namespace kelmora::dump
