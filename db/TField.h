#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelmora {

class TSQLQuery;

// The kinds a result column becomes.
enum class TFieldType {
    ftString, ftFixedChar, ftMemo, ftBytes, ftVarBytes, ftBlob,
    ftSmallint, ftWord, ftInteger, ftAutoInc, ftLargeint,
    ftFloat, ftBCD, ftFMTBcd, ftDate, ftTime, ftDateTime
};

// What the server said of a result column.
struct ColumnInfo {
    std::string name;
    int typeCode = 0;
    unsigned flags = 0;
    unsigned charsetNumber = 0;
    unsigned long length = 0;
    unsigned decimals = 0;
    unsigned resultIndex = 0; // position in the result
};

// One column of the open table. Values live in the dataset; a field reads
// and writes the current record's.
class TField {
public:
    TField(TSQLQuery &dataset, std::size_t index, ColumnInfo column, TFieldType kind, int size, int codePage,
           bool required);

    const std::string &FieldName() const noexcept { return column_.name; }
    TFieldType DataType() const noexcept { return kind_; }
    int Size() const noexcept { return size_; }
    int CodePage() const noexcept { return codePage_; }
    bool Required() const noexcept { return required_; }
    bool InKey() const noexcept { return inKey_; }
    void SetInKey(bool inKey) noexcept { inKey_ = inKey; }
    // A column the server computes (virtual or stored): read and shown, never
    // written, and left out of the statements that write rows.
    bool Generated() const noexcept { return generated_; }
    void SetGenerated(bool generated) noexcept { generated_ = generated; }
    std::size_t Index() const noexcept { return index_; }
    const ColumnInfo &Column() const noexcept { return column_; }

    bool IsText() const noexcept;   // ftString, ftFixedChar, ftMemo
    bool IsBinary() const noexcept; // ftBytes, ftVarBytes, ftBlob
    bool IsBlob() const noexcept;   // ftMemo, ftBlob: long values
    bool IsInteger() const noexcept;
    bool IsBit() const noexcept;
    bool IsSinglePrecision() const noexcept; // FLOAT: its text loses digits
    // Bytes a text value may hold (0: no limit).
    std::size_t Capacity() const noexcept;

    bool IsNull() const;
    // The value as UTF-8 text (NULL: empty).
    std::string AsString() const;
    // Stores text (converted to the field's code page, parsed for other
    // kinds); only in edit or insert state.
    void SetAsString(std::string_view text);
    void Clear(); // stores NULL

    // A BIT value's bytes read as a big-endian unsigned number.
    static std::string BitNumber(std::string_view bytes);

private:
    TSQLQuery &dataset_;
    std::size_t index_;
    ColumnInfo column_;
    TFieldType kind_;
    int size_;
    int codePage_;
    bool required_;
    bool inKey_ = false;
    bool generated_ = false;
};

} // namespace kelmora
