/*
 * Parses a signed 32-bit integer by hand in one pass: blanks, sign, base prefix, then digits. The
 * value builds up in 64 bits and is checked after each digit, so long input is refused before it
 * can overflow. "$7F" gives 127 and "-&17" gives -15.
 */
#include "StrToInt.h"

#include "Exception.h"

#include <string>

namespace kelmora {

namespace {

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Larger than any base used here, so the caller's single comparison with the base also rejects
    // characters that are no digits.
    return 99;
}

} // namespace

std::int32_t StrToInt(std::string_view text)
{
    const auto invalid = [&] { return EConvertError("\"" + std::string(text) + "\" is an invalid integer"); };

    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    int base = 10;
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("0x") || rest.starts_with("0X")) {
        base = 16;
        i += 2;
    } else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        base = 16;
        ++i;
    } else if (!rest.empty() && rest[0] == '%') {
        base = 2;
        ++i;
    } else if (!rest.empty() && rest[0] == '&') {
        base = 8;
        ++i;
    }

    // Catches empty text, a lone sign and a bare prefix such as "0x".
    if (i >= text.size())
        throw invalid();
    // Magnitudes up to 2^31 fit: the negative end of the range needs one more.
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i]);
        if (digit >= base)
            throw invalid();
        // The value is at most 2^31 before this step, so even times 16 it fits. "-2147483648"
        // passes, "2147483648" does not.
        value = value * base + digit;
        if (value > limit)
            throw invalid();
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace kelmora
