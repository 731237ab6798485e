#pragma once

#include "ConversionCatalog.h"
#include "ConvertJob.h"

#include <string>
#include <vector>

namespace kelmora {

// The checks of a conversion that read the catalogue and the server, before
// anything is written: refusals for a FULLTEXT index or a foreign key on a
// column, an index whose key, or a row, would grow past the engine's limit
// in utf8mb4, and a UNIQUE index under which two converted values would be
// equal; warnings for triggers and views that name a column, and for the
// application's connection, which must change with the column.
std::vector<ConversionCheck> CheckConversion(BatchConnection &connection, const ConversionPlan &plan,
                                             const ConversionCatalog &catalog);

// A row whose single-byte value holds a byte the column's set has no character for.
ConversionCheck UnmappedByteCheck(const ConversionPlan &plan, const ColumnConversionPlan &column,
                                  const std::vector<std::string> &keyColumns, const std::vector<std::string> &key,
                                  unsigned char byte);
// A row whose value would no longer fit its TEXT type in UTF-8.
ConversionCheck TooLongCheck(const ConversionPlan &plan, const ColumnConversionPlan &column,
                             const std::vector<std::string> &keyColumns, const std::vector<std::string> &key,
                             std::uint64_t bytes, std::uint64_t limit);

} // namespace kelmora
