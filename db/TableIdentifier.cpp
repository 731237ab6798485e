/*
 * Finds the one table a SQL statement reads by cutting the text into flat tokens and walking them
 * once. The tokenizer jumps over quoted sections and parentheses, so a keyword inside either is
 * not mistaken for one of the statement's own. The word after the first FROM becomes the
 * candidate, and it is handed out only when no later token rules it out.
 */
#include "TableIdentifier.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace kelmora {

namespace {

enum class TokenKind { Word, Comma, Group };

struct Token {
    TokenKind kind;
    std::string text;
};

bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isQuote(char c)
{
    return c == '\'' || c == '"' || c == '`';
}

// The end of the quoted section that starts at `i`: a doubled quote and a
// backslash escape stay inside.
std::size_t quotedEnd(std::string_view s, std::size_t i)
{
    const char quote = s[i];
    for (std::size_t k = i + 1; k < s.size(); ++k) {
        // Inside backquotes a backslash is an ordinary character; in the other quotes it hides the
        // next one, so 'a\'b' ends at its last quote.
        if (s[k] == '\\' && quote != '`') {
            ++k;
        } else if (s[k] == quote) {
            if (k + 1 < s.size() && s[k + 1] == quote)
                ++k;
            else
                return k + 1;
        }
    }
    // An unclosed quote takes the rest of the text. Returning the size, not k, keeps the result in
    // range when a backslash is the last character.
    return s.size();
}

// Expects an opening parenthesis at the start position and returns the position after its match,
// or the end of the text if it is never closed.
std::size_t groupEnd(std::string_view s, std::size_t i)
{
    int depth = 0;
    for (std::size_t k = i; k < s.size(); ++k) {
        if (isQuote(s[k])) {
            // Steps back one because the loop's own increment follows.
            k = quotedEnd(s, k) - 1;
        } else if (s[k] == '(') {
            ++depth;
        } else if (s[k] == ')' && --depth == 0) {
            return k + 1;
        }
    }
    return s.size();
}

std::vector<Token> tokenize(std::string_view s)
{
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (isBlank(c) || c == ';') {
            ++i;
        } else if (c == ',') {
            tokens.push_back({TokenKind::Comma, ","});
            ++i;
        } else if (c == '(') {
            const std::size_t end = groupEnd(s, i);
            tokens.push_back({TokenKind::Group, std::string(s.substr(i, end - i))});
            i = end;
        } else {
            // A word: plain characters and quoted sections; a "." or a
            // quote right after a part continues the word.
            std::size_t end = i;
            // The first character is no separator here, so each word takes at least one character
            // and the outer loop advances.
            while (end < s.size()) {
                if (isQuote(s[end])) {
                    end = quotedEnd(s, end);
                } else if (isBlank(s[end]) || s[end] == ',' || s[end] == ';' || s[end] == '(') {
                    break;
                } else {
                    ++end;
                }
            }
            tokens.push_back({TokenKind::Word, std::string(s.substr(i, end - i))});
            i = end;
        }
    }
    return tokens;
}

// Compares without regard to case. Quotes are part of a word's text, so a quoted name such as
// "from" does not match the keyword.
bool is(const Token &t, std::string_view keyword)
{
    return t.kind == TokenKind::Word && t.text.size() == keyword.size()
        && std::equal(t.text.begin(), t.text.end(), keyword.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

StatementTable FindStatementTable(std::string_view sql)
{
    const std::vector<Token> tokens = tokenize(sql);
    StatementTable result;
    if (tokens.empty())
        return result;
    result.isSelect = is(tokens[0], "select");

    std::size_t i = 1;
    while (i < tokens.size() && !is(tokens[i], "from"))
        ++i;
    // Also ends here when there is no FROM, or when a parenthesised subquery follows it.
    if (i + 1 >= tokens.size() || tokens[i + 1].kind != TokenKind::Word)
        return result;
    std::string identifier = tokens[i + 1].text;

    bool beforeWhere = true;
    for (std::size_t k = i + 2; k < tokens.size(); ++k) {
        const Token &t = tokens[k];
        if (is(t, "union"))
            return result;
        if (is(t, "where") || is(t, "group") || is(t, "order") || is(t, "limit") || is(t, "rows"))
            beforeWhere = false;
        // Later commas and groups are harmless: ORDER BY a, b keeps the table.
        if (beforeWhere && (is(t, "join") || t.kind == TokenKind::Comma || t.kind == TokenKind::Group))
            return result;
    }
    result.identifier = std::move(identifier);
    return result;
}

} // namespace kelmora
