#pragma once

#include "TableShape.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelmora {

class BatchConnection;
struct ColumnRef;

// What a conversion reads of a table from the catalogue: its columns,
// indexes (FULLTEXT ones too), foreign keys from and to it, and sizes.
struct ConversionCatalog {
    struct Column {
        std::string name, dataType, columnType, charset, collation, extra;
        std::uint64_t charLength = 0, octetLength = 0;
        unsigned precision = 0;
        bool nullable = true;
    };
    struct IndexPart {
        std::string column;
        std::uint64_t prefix = 0; // characters (bytes for a binary column); 0: the whole column
    };
    struct Index {
        std::string name, type; // type: BTREE, FULLTEXT, SPATIAL, HASH
        bool unique = false;
        std::vector<IndexPart> parts;
    };
    struct ForeignKey {
        std::string name, database, table; // the table that holds the constraint
        std::vector<std::string> columns;
        std::string parentDatabase, parentTable;
        std::vector<std::string> parentColumns;
        std::string onUpdate, onDelete;
    };

    std::string engine, rowFormat;
    bool transactional = false;
    std::uint64_t estimatedRows = 0, averageRowBytes = 0, dataBytes = 0;
    std::string collation; // the table's default, for columns added later
    std::string defaultUtf8mb4Collation;
    std::vector<Column> columns;
    std::vector<Index> indexes;
    std::vector<ForeignKey> foreignKeys; // every one that names a column of the table

    const Column *find(std::string_view name) const; // case-insensitive
    // The index whose columns are `keyColumns`, in order ("PRIMARY" first); empty when none is.
    std::string indexNamed(const std::vector<std::string> &keyColumns) const;
};

// Throws EDatabaseError when the table does not exist or is no base table.
ConversionCatalog ReadConversionCatalog(BatchConnection &connection, const std::string &database,
                                        const std::string &table);

// How a key column of the catalogue is read and written (as TableShape's keys are).
KeyPart KeyPartFor(const ConversionCatalog::Column &column);

// The shape of a table keyed by `keyColumns` (as a conversion's record names
// them), for writing the bytes of a column whose type is binary for now:
// DescribeColumn takes text columns only. Throws EDatabaseError when a key
// column is gone.
TableShape KeyShape(const ConversionCatalog &catalog, const ColumnRef &ref, const std::vector<std::string> &keyColumns);

} // namespace kelmora
