/*
 * Presents one column of the dataset's current record as UTF-8 text and writes typed text back. A
 * TField holds no value itself: reads go through the dataset's cell and writes through writeCell,
 * whose last argument marks null. The field's kind decides the conversion and the checks, and text
 * that fails a check throws before anything is written.
 */
#include "TField.h"

#include "CodePage.h"
#include "Exception.h"
#include "TSQLQuery.h"

#include <mysql.h>

#include <charconv>
#include <cstdlib>

namespace kelmora {

namespace {

bool isIntegerText(std::string_view text)
{
    // Skips one sign; a sign alone or empty text then has no digits left and is refused.
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

bool isFloatText(std::string_view text)
{
    double value = 0;
    // from_chars does not accept a leading plus sign, so it is stepped over.
    const char *begin = text.data() + ((!text.empty() && text[0] == '+') ? 1 : 0);
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    // The whole text must be used up, so "1.5x" fails. The parsed number is dropped; the caller
    // stores the text, and long decimals lose no digits to a double.
    return error == std::errc() && end == text.data() + text.size();
}

// The longest prefix of at most `capacity` bytes that ends on a character
// boundary of the code page.
std::string_view cutToCapacity(std::string_view bytes, std::size_t capacity, int codePage)
{
    // Capacity 0 means no limit, as for memo fields.
    if (capacity == 0 || bytes.size() <= capacity)
        return bytes;
    std::size_t end = capacity;
    // bytes[end] is the first byte left out; while it is a UTF-8 continuation byte the cut would
    // split a character. With capacity 4, "abcé" (5 bytes) backs up from 4 to 3 and leaves "abc".
    if (isUtf8CodePage(codePage))
        while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
            --end;
    return bytes.substr(0, end);
}

} // namespace

// BIT values arrive as raw bytes, highest first: 0x01 0x02 reads as 1 * 256 + 2 = 258.
std::string TField::BitNumber(std::string_view bytes)
{
    std::uint64_t value = 0;
    for (const char b : bytes)
        value = (value << 8) | static_cast<unsigned char>(b);
    return std::to_string(value);
}

TField::TField(TSQLQuery &dataset, std::size_t index, ColumnInfo column, TFieldType kind, int size, int codePage,
               bool required)
    : dataset_(dataset), index_(index), column_(std::move(column)), kind_(kind), size_(size), codePage_(codePage),
      required_(required)
{
}

bool TField::IsText() const noexcept
{
    return kind_ == TFieldType::ftString || kind_ == TFieldType::ftFixedChar || kind_ == TFieldType::ftMemo;
}

bool TField::IsBinary() const noexcept
{
    return kind_ == TFieldType::ftBytes || kind_ == TFieldType::ftVarBytes || kind_ == TFieldType::ftBlob;
}

bool TField::IsBlob() const noexcept
{
    return kind_ == TFieldType::ftMemo || kind_ == TFieldType::ftBlob;
}

bool TField::IsInteger() const noexcept
{
    return kind_ == TFieldType::ftSmallint || kind_ == TFieldType::ftWord || kind_ == TFieldType::ftInteger
        || kind_ == TFieldType::ftAutoInc || kind_ == TFieldType::ftLargeint;
}

bool TField::IsBit() const noexcept
{
    return column_.typeCode == MYSQL_TYPE_BIT;
}

bool TField::IsSinglePrecision() const noexcept
{
    return column_.typeCode == MYSQL_TYPE_FLOAT;
}

// The most bytes a string field takes, or 0 for kinds without a limit. UTF-8 needs up to 4 bytes a
// character, so size 10 gives 40.
std::size_t TField::Capacity() const noexcept
{
    if (kind_ != TFieldType::ftString && kind_ != TFieldType::ftFixedChar)
        return 0;
    const auto chars = static_cast<std::size_t>(size_ > 0 ? size_ : 0);
    return isUtf8CodePage(codePage_) ? 4 * chars : chars;
}

bool TField::IsNull() const
{
    return dataset_.cell(index_).null;
}

// Null and an empty string both read as empty text; IsNull tells them apart.
std::string TField::AsString() const
{
    const Cell &value = dataset_.cell(index_);
    if (value.null)
        return {};
    if (IsText())
        return toUtf8(value.bytes(), codePage_);
    if (IsBit())
        return BitNumber(value.bytes());
    return std::string(value.bytes());
}

// The order of the cases matters: text and binary kinds return first, so for them empty input is
// stored as an empty value, while for the other kinds it means null.
void TField::SetAsString(std::string_view text)
{
    if (IsText()) {
        const std::string bytes = fromUtf8(text, codePage_);
        dataset_.writeCell(index_, cutToCapacity(bytes, Capacity(), codePage_), false);
        return;
    }
    if (IsBinary()) {
        dataset_.writeCell(index_, text, false);
        return;
    }
    if (text.empty()) {
        dataset_.writeCell(index_, {}, true);
        return;
    }
    // The text a value reads as stands for that value: keep the server's
    // own bytes, which may hold more than the text shows (FLOAT digits).
    if (!IsNull() && text == AsString()) {
        const Cell same = dataset_.cell(index_);
        dataset_.writeCell(index_, same.bytes(), false);
        return;
    }
    if (IsInteger()) {
        if (!isIntegerText(text))
            throw EDatabaseError("Field \"" + FieldName() + "\" error: \"" + std::string(text) + "\" is not a valid integer");
        // BIT columns count as integers by kind, but their cells hold raw bytes, not digits.
        if (IsBit()) {
            const unsigned long long value = std::strtoull(std::string(text).c_str(), nullptr, 10);
            // Rounds bits up to whole bytes: 10 bits take (10 + 7) / 8 = 2. The loop fills from
            // the last byte back, so 258 becomes 0x01 0x02, the form BitNumber reads.
            const std::size_t width = (column_.length + 7) / 8;
            std::string bytes(width, '\0');
            for (std::size_t k = 0; k < width; ++k)
                bytes[width - 1 - k] = static_cast<char>((value >> (8 * k)) & 0xFF);
            dataset_.writeCell(index_, bytes, false);
            return;
        }
        // A leading plus is dropped, so "+5" is stored as "5".
        dataset_.writeCell(index_, text[0] == '+' ? text.substr(1) : text, false);
        return;
    }
    if ((kind_ == TFieldType::ftFloat || kind_ == TFieldType::ftBCD || kind_ == TFieldType::ftFMTBcd)
        && !isFloatText(text))
        throw EDatabaseError("Field \"" + FieldName() + "\" error: \"" + std::string(text)
                            + "\" is not a valid floating point value");
    // Dates and times are stored as written; the server checks them.
    dataset_.writeCell(index_, text, false);
}

// Sets null for every kind, which for text and binary fields SetAsString cannot do.
void TField::Clear()
{
    dataset_.writeCell(index_, {}, true);
}

} // namespace kelmora
