#pragma once

#include "ColumnConversion.h"
#include "ColumnPlan.h"
#include "ColumnRef.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelmora {

// The records a column conversion adds to a backup, one JSON object a line
// like a fix's lines, told apart from them by a "kind" and a "version":
//   {"kind":"conversion","version":2,...}      before the first ALTER: every
//       column's definition as it was, as its parts ("type", "charset",
//       "collation", "not_null", "default", "on_update", "comment",
//       "invisible"), the binary type it passes through and the collation it
//       ends in;
//   {"kind":"conversion-row","version":2,...}  a row whose bytes the
//       conversion rewrote, its old bytes as {"hex":"…"}.
// Version 1 kept each column's definition as SQL text: it is read strictly
// (ParseColumnDefinition), and a definition with anything left over refuses
// the record. A reader that meets another kind, or a version it does not
// know, refuses the whole file rather than skip what it cannot put back.
inline constexpr int ConversionRecordVersion = 2;

struct ConvertedColumn {
    ColumnDefinition original; // its charset and collation filled in from the catalogue
    std::string binaryType;    // "varbinary(80)"
    std::string collation;     // the one it ends in
};

struct ConversionStart {
    std::string database, table;
    std::vector<std::string> keyColumns;
    std::string charset = "utf8mb4"; // the one the columns end in
    std::vector<ConvertedColumn> columns;
};

// before: the bytes the row held; after: the bytes written (its UTF-8).
struct ConversionRow {
    ColumnRef ref;
    std::vector<std::string> keyColumns;
    PlannedChange change;
};

using ConversionRecord = std::variant<ConversionStart, ConversionRow>;

std::string ConversionStartLine(const ConversionStart &start);
std::string ConversionRowLine(const ConversionRow &row);

// Whether a line's "kind" is one of the conversion's, in a version this
// reader knows. Throws EInOutError naming `where` for a kind or a version it
// does not know.
bool IsKnownRecordKind(std::string_view kind, int version, const std::string &where);
// Throws EInOutError naming `where` when the line is no conversion record.
ConversionRecord ParseConversionRecord(std::string_view line, const std::string &where);

} // namespace kelmora
