/*
 * Maps a result column's MySQL type code, flags, character set and length to the kind and size of
 * a dataset field. The size means characters for text, bytes for binary strings and decimals for
 * BCD kinds; the other kinds leave it 0. An empty result marks a type without a field, so callers
 * must test it before use.
 */
#include "FieldKinds.h"

#include <mysql.h>

namespace kelmora {

namespace {

constexpr unsigned BinaryCharset = 63;

} // namespace

std::optional<FieldKind> FieldKindOf(const ColumnInfo &column, unsigned maxBytesPerChar)
{
    const bool binary = column.charsetNumber == BinaryCharset;
    const bool isUnsigned = (column.flags & UNSIGNED_FLAG) != 0;
    // The length counts bytes, so ten characters of up to 4 bytes arrive as 40 and give 40 / 4 =
    // 10. A maximum of 0 is taken as 1 to avoid dividing by zero.
    const auto chars = static_cast<int>(column.length / (maxBytesPerChar ? maxBytesPerChar : 1));
    const auto bytes = static_cast<int>(column.length);
    switch (column.typeCode) {
    case MYSQL_TYPE_STRING:
        return binary ? FieldKind{TFieldType::ftBytes, bytes} : FieldKind{TFieldType::ftFixedChar, chars};
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
        return binary ? FieldKind{TFieldType::ftVarBytes, bytes} : FieldKind{TFieldType::ftString, chars};
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
        return FieldKind{TFieldType::ftString, chars};
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        return FieldKind{binary ? TFieldType::ftBlob : TFieldType::ftMemo, 0};
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR:
        return FieldKind{isUnsigned ? TFieldType::ftWord : TFieldType::ftSmallint, 0};
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
        return FieldKind{(column.flags & AUTO_INCREMENT_FLAG) ? TFieldType::ftAutoInc : TFieldType::ftInteger, 0};
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_BIT:
        return FieldKind{TFieldType::ftLargeint, 0};
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        return FieldKind{TFieldType::ftFloat, 0};
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: {
        const auto d = static_cast<long>(column.decimals);
        const auto length = static_cast<long>(column.length);
        // Length 12 with 2 decimals leaves 12 - 2 - 2 = 8 digits and becomes ftBCD; length 19 with
        // none leaves 17 and falls to ftLargeint below. The values are signed because length 1
        // gives -1, which would wrap in an unsigned type.
        if (d < 5 && length - 2 - d < 15)
            return FieldKind{TFieldType::ftBCD, static_cast<int>(d)};
        if (d == 0 && length < 20)
            return FieldKind{TFieldType::ftLargeint, 0};
        return FieldKind{TFieldType::ftFMTBcd, static_cast<int>(d)};
    }
    case MYSQL_TYPE_DATE:
        return FieldKind{TFieldType::ftDate, 0};
    case MYSQL_TYPE_TIME:
        return FieldKind{TFieldType::ftTime, 0};
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
        return FieldKind{TFieldType::ftDateTime, 0};
    default:
        return std::nullopt;
    }
}

} // namespace kelmora
