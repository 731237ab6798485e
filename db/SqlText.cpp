/*
 * Doubling embedded backticks keeps them from ending the quoted name early: a`b becomes `a``b`.
 */
#include "SqlText.h"

namespace kelmora {

std::string QuoteIdentifier(std::string_view name)
{
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted += '`';
    for (const char c : name) {
        quoted += c;
        if (c == '`')
            quoted += '`';
    }
    quoted += '`';
    return quoted;
}

} // namespace kelmora
