#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora::dump {

// How a quoted SQL string literal wrote the characters that SQL makes a case
// of: the quote itself, the backslash, and the controls a dump escapes. A
// repaired value is written back in the style its literal was found in, so
// that "\'" stays "\'", "''" stays "''", and a raw line break stays raw.
class LiteralStyle {
public:
    enum class Form : unsigned char { Unseen, Raw, Escaped, Doubled };

    Form of(char c) const { return forms_[static_cast<unsigned char>(c) & 0x7F]; }
    // The first form seen of each character is the one kept.
    void saw(char c, Form form)
    {
        Form &kept = forms_[static_cast<unsigned char>(c) & 0x7F];
        if (kept == Form::Unseen)
            kept = form;
    }

private:
    std::array<Form, 128> forms_{};
};

// The rules a literal is read by: its quote (' or "), and whether a
// backslash escapes (not under the sql_mode NO_BACKSLASH_ESCAPES).
struct LiteralSyntax {
    char quote = '\'';
    bool backslashEscapes = true;
};

struct DecodedLiteral {
    std::string value;
    LiteralStyle style;
};

// The value of a literal's body (the bytes between its quotes, as SQL reads
// them) and the style of its escapes. nullopt where the body does not end as
// one literal: a lone quote inside it, or a backslash at its very end.
std::optional<DecodedLiteral> DecodeLiteral(std::string_view body, const LiteralSyntax &syntax);

// The body of a literal holding `value`, each character that needs it written
// as `style` found it, or as mariadb-dump writes it where the literal had none.
std::string EncodeLiteral(std::string_view value, const LiteralSyntax &syntax, const LiteralStyle &style);

} // namespace kelmora::dump
