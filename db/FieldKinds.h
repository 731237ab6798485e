#pragma once

#include "TField.h"

#include <optional>

namespace kelmora {

// The kind and size of the field a result column becomes; none for types the
// dataset leaves out (GEOMETRY, and any code it does not know).
struct FieldKind {
    TFieldType type;
    int size = 0;
};
std::optional<FieldKind> FieldKindOf(const ColumnInfo &column, unsigned maxBytesPerChar);

} // namespace kelmora
