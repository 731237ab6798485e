#pragma once

#include "SqlLiteral.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::dump {

// A column as a dump's CREATE TABLE describes it.
struct DumpColumn {
    enum class Kind {
        Text,   // CHAR, VARCHAR, the TEXT types, JSON: repaired
        Choice, // ENUM and SET: their members are part of the table
        Other,  // numbers, dates, binary strings, BLOBs
    };
    std::string name;
    Kind kind = Kind::Other;
    bool generated = false;
    std::string type;         // the type's word, lower case: "varchar"
    std::uint64_t length = 0; // characters, for CHAR and VARCHAR
    std::string charset;      // for text: its own or the table's, lower case
    std::vector<std::string> members; // ENUM and SET
};

// An index, for the checks a conversion to utf8mb4 makes.
struct DumpIndex {
    enum class Kind { Primary, Unique, Plain, Fulltext, Spatial, Foreign };
    Kind kind = Kind::Plain;
    std::string name;
    struct Part {
        std::string column;
        std::uint64_t prefix = 0; // characters; 0 for the whole column
    };
    std::vector<Part> parts;
};

// Where the statement names a character set or a collation: what a
// conversion rewrites.
struct CharsetMention {
    std::size_t at = 0, size = 0;
    bool collation = false;
    int column = -1; // the column it belongs to, or -1 for the table's default
};

struct DumpTable {
    std::string name;
    std::string charset; // the table's default, lower case; empty where the statement names none
    std::string engine, rowFormat; // lower case, empty where not named
    std::vector<DumpColumn> columns;
    std::vector<DumpIndex> indexes;
    std::vector<CharsetMention> mentions;

    // The position of a column, or -1.
    int columnNamed(std::string_view column) const;
};

// The table a CREATE TABLE statement (its whole text, without the
// delimiter) describes; nullopt where it is not one, or does not parse. A
// text column of a table that names no character set is taken as utf8mb4:
// the server it came from is not there to ask for its default.
std::optional<DumpTable> ParseCreateTable(std::string_view statement, const LiteralSyntax &syntax);

} // namespace kelmora::dump
