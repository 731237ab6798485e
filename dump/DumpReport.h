#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelmora::dump {

// A value of the dump, where it stands and what became of it.
struct DumpValue {
    std::uint64_t line = 0;
    std::string before, after; // after: empty for a value left as it is
    std::string how;
};

struct ColumnReport {
    std::string column;
    std::uint64_t values = 0;  // text literals met
    std::uint64_t changed = 0; // written repaired
    std::vector<DumpValue> examples;
    // Looked PHP-serialized and mixed up, but did not parse: left as they are.
    std::uint64_t serializedNotRepaired = 0;
    std::vector<DumpValue> serializedExamples;
    // Repairs the column's character set (or the dump's, for its literals)
    // cannot hold: left as they are.
    std::uint64_t notHeld = 0;
    // The changed values by each family their repairs undid.
    std::map<std::string, std::uint64_t> families;
    // The family that explains most of the column's repairs, as the first
    // read of a file found it; empty where the values decided alone.
    std::string columnFamily;
    // A column of a single-byte set: its values whose bytes in that set are
    // UTF-8 (what a conversion to utf8mb4 keeps), and those that are text of
    // the set; and how many of the first a conversion turned into their text.
    std::uint64_t utf8Bytes = 0, singleByteText = 0, converted = 0;
};

struct TableReport {
    std::string table;
    std::string charset;
    std::vector<ColumnReport> columns; // the text columns, in the table's order
    // ENUM and SET members that read as mixed up: "column: member → repair".
    std::vector<std::string> mixedUpMembers;
    // With a conversion asked for: whether the table was converted, and why not.
    bool converted = false;
    std::string conversionRefused;
    // The table's rows were met before (or without) its CREATE TABLE.
    bool undescribed = false;
};

// Where the dump could not be read as SQL; what follows is passed through.
struct DumpProblem {
    std::uint64_t line = 0, offset = 0;
    std::string message;
};

struct DumpReport {
    std::vector<TableReport> tables;
    std::vector<DumpProblem> problems;
    std::uint64_t bytes = 0, statements = 0;
    // Whether each column's family was tallied on a first read of a file.
    bool columnFamilies = false;
    // SET NAMES values whose literals could not be read here.
    std::vector<std::string> unreadCharsets;
};

} // namespace kelmora::dump
