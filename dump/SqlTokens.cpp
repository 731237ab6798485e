/*
 * Cuts a statement's text into tokens in one pass from left to right, choosing by the character at
 * hand and the few after it. Quoted runs are first measured, then decoded, so a quote or comment
 * sign inside a string cannot split it. Case is changed and compared for ASCII letters alone,
 * whatever the locale.
 */
#include "SqlTokens.h"

#include <algorithm>

namespace kelmora::dump {

namespace {

// Bytes from 0x80 up count, so that a multi-byte UTF-8 character stays within its word. A dot does
// not: "a.b" gives three tokens.
bool isWordByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'
        || c == '@' || c >= 0x80;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The end of the quoted run that starts at `at` (just past its closing
// quote), or npos.
std::size_t quotedEnd(std::string_view text, std::size_t at, char quote, bool backslashEscapes)
{
    // A doubled quote is content and is stepped over as a pair: for 'it''s' at 0 the result is 7.
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\' && backslashEscapes) {
            ++i;
        } else if (text[i] == quote) {
            if (i + 1 < text.size() && text[i + 1] == quote)
                ++i;
            else
                return i + 1;
        }
    }
    return std::string_view::npos;
}

} // namespace

bool SqlToken::is(std::string_view keyword) const
{
    // The size check comes first, since the comparison trusts `keyword` to be as long as the text.
    // A quoted identifier never matches, so a column named `key` is not taken for the keyword.
    return kind == Kind::Word && text.size() == keyword.size()
        && std::equal(text.begin(), text.end(), keyword.begin(), [](char a, char b) {
               return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
           });
}

std::string UpperCase(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return upper;
}

std::string LowerCase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

std::optional<std::vector<SqlToken>> Tokenize(std::string_view text, const LiteralSyntax &syntax)
{
    std::vector<SqlToken> tokens;
    int executable = 0;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return i + k < text.size() ? text[i + k] : '\0'; };
    while (i < text.size()) {
        const char c = text[i];
        if (isBlank(c)) {
            ++i;
        } else if (c == '#' || (c == '-' && at(1) == '-' && (isBlank(at(2)) || i + 2 == text.size()))) {
            // Two dashes start a comment only before a blank or the end: "5--3" is a number, two
            // dashes and a number.
            const std::size_t end = text.find('\n', i);
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else if (c == '/' && at(1) == '*') {
            const bool mariadbOnly = at(2) == 'M' && at(3) == '!';
            if (at(2) == '!' || mariadbOnly) {
                i += mariadbOnly ? 4 : 3;
                // The version digits belong to the marker and must not become a number token.
                while (i < text.size() && text[i] >= '0' && text[i] <= '9')
                    ++i;
                ++executable;
                continue;
            }
            const std::size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos)
                return std::nullopt;
            i = end + 2;
        } else if (c == '*' && at(1) == '/' && executable > 0) {
            --executable;
            i += 2;
        } else if (c == '\'' || c == '"' || c == '`') {
            const bool identifier = c == '`';
            // Inside backticks a backslash is an ordinary character.
            const std::size_t end = quotedEnd(text, i, c, syntax.backslashEscapes && !identifier);
            if (end == std::string_view::npos)
                return std::nullopt;
            SqlToken token{identifier ? SqlToken::Kind::Identifier : SqlToken::Kind::String, i, end - i, {}};
            const std::string_view body = text.substr(i + 1, end - i - 2);
            if (identifier) {
                for (std::size_t k = 0; k < body.size(); ++k) {
                    token.text += body[k];
                    // The measured run holds backticks only in pairs, so skipping the second keeps
                    // one of each.
                    if (body[k] == '`')
                        ++k;
                }
            } else {
                // The quote is the one found here, not the one in `syntax`, as both ' and " can
                // open a string.
                const std::optional<DecodedLiteral> decoded = DecodeLiteral(body, LiteralSyntax{c, syntax.backslashEscapes});
                if (!decoded)
                    return std::nullopt;
                token.text = decoded->value;
            }
            tokens.push_back(std::move(token));
            i = end;
        } else if (isWordByte(static_cast<unsigned char>(c))) {
            std::size_t end = i;
            while (end < text.size() && isWordByte(static_cast<unsigned char>(text[end])))
                ++end;
            // The first byte alone decides, so "0x1F" and "1st" are both numbers.
            const bool number = c >= '0' && c <= '9';
            tokens.push_back({number ? SqlToken::Kind::Number : SqlToken::Kind::Word, i, end - i,
                              std::string(text.substr(i, end - i))});
            i = end;
        } else {
            tokens.push_back({SqlToken::Kind::Punctuation, i, 1, std::string(1, c)});
            ++i;
        }
    }
    return tokens;
}

} // namespace kelmora::dump
