#include "SqlLiteral.h"

#include "LiteralRun.h"

namespace kelmora::dump {

namespace {

// The character an escape sequence stands for; MySQL reads "\x" as "x" for
// every x but these.
char unescaped(char letter)
{
    switch (letter) {
    case '0': return '\0';
    case 'b': return '\b';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'Z': return '\x1A';
    default: return letter;
    }
}

char escapeLetter(char c)
{
    switch (c) {
    case '\0': return '0';
    case '\b': return 'b';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\x1A': return 'Z';
    default: return c;
    }
}

// The characters a literal may write in more than one way: the quotes, the
// backslash and the controls. Every other character stands for itself.
// The first character at or after `i` whose form a literal notes (below
// 0x20, a quote, a backslash), or the end.
std::size_t nextNote(std::string_view text, std::size_t i)
{
    return i + VectorPlainRun(text.data() + i, text.size() - i);
}

// What mariadb-dump (mysql_real_escape_string) escapes.
bool escapedByDefault(char c, char quote)
{
    return c == '\0' || c == '\n' || c == '\r' || c == '\\' || c == '\'' || c == '"' || c == '\x1A' || c == quote;
}

} // namespace

std::optional<DecodedLiteral> DecodeLiteral(std::string_view body, const LiteralSyntax &syntax)
{
    DecodedLiteral decoded;
    decoded.value.reserve(body.size());
    const std::size_t n = body.size();
    std::size_t i = 0;
    while (i < n) {
        // A run of characters whose form needs no note goes in at once.
        const std::size_t run = nextNote(body, i);
        decoded.value.append(body.data() + i, run - i);
        if ((i = run) == n)
            break;
        const char c = body[i];
        if (c == syntax.quote) {
            if (i + 1 == n || body[i + 1] != syntax.quote)
                return std::nullopt;
            decoded.value += c;
            decoded.style.saw(c, LiteralStyle::Form::Doubled);
            i += 2;
        } else if (c == '\\' && syntax.backslashEscapes) {
            if (i + 1 == n)
                return std::nullopt;
            const char letter = body[i + 1];
            i += 2;
            // "\%" and "\_" keep their backslash outside a LIKE pattern.
            if (letter == '%' || letter == '_') {
                decoded.value += '\\';
                decoded.value += letter;
                continue;
            }
            const char value = unescaped(letter);
            decoded.value += value;
            if (static_cast<unsigned char>(value) < 0x80)
                decoded.style.saw(value, LiteralStyle::Form::Escaped);
        } else {
            decoded.value += c;
            decoded.style.saw(c, LiteralStyle::Form::Raw);
            ++i;
        }
    }
    return decoded;
}

std::string EncodeLiteral(std::string_view value, const LiteralSyntax &syntax, const LiteralStyle &style)
{
    std::string body;
    body.reserve(value.size() + value.size() / 16);
    for (std::size_t i = 0; i < value.size();) {
        const std::size_t run = nextNote(value, i);
        body.append(value.data() + i, run - i);
        if ((i = run) == value.size())
            break;
        const char c = value[i++];
        LiteralStyle::Form form = style.of(c);
        if (c == syntax.quote) {
            // A quote is never raw; without backslash escapes only doubled.
            if (!syntax.backslashEscapes || form == LiteralStyle::Form::Unseen)
                form = syntax.backslashEscapes ? LiteralStyle::Form::Escaped : LiteralStyle::Form::Doubled;
        } else if (c == '\\' && syntax.backslashEscapes) {
            form = LiteralStyle::Form::Escaped;
        } else if (!syntax.backslashEscapes) {
            form = LiteralStyle::Form::Raw;
        } else if (form == LiteralStyle::Form::Unseen || form == LiteralStyle::Form::Doubled) {
            form = escapedByDefault(c, syntax.quote) ? LiteralStyle::Form::Escaped : LiteralStyle::Form::Raw;
        }
        switch (form) {
        case LiteralStyle::Form::Escaped:
            body += '\\';
            body += escapeLetter(c);
            break;
        case LiteralStyle::Form::Doubled:
            body += c;
            body += c;
            break;
        default:
            body += c;
        }
    }
    return body;
}

} // namespace kelmora::dump
