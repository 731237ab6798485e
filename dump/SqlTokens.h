#pragma once

#include "SqlLiteral.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::dump {

// One token of a statement that is read whole (CREATE TABLE, SET), with the
// place of its bytes in the statement's text.
struct SqlToken {
    enum class Kind { Word, Identifier, String, Number, Punctuation };
    Kind kind = Kind::Word;
    std::size_t at = 0, size = 0;
    // A word as it stands, an identifier without its backticks, a string's
    // value, a number's digits, or the punctuation character.
    std::string text;

    // A word equal to `keyword`, which is upper case, in any case.
    bool is(std::string_view keyword) const;
    bool isPunctuation(char c) const { return kind == Kind::Punctuation && text.size() == 1 && text[0] == c; }
    // A name: a word or a quoted identifier.
    bool isName() const { return kind == Kind::Word || kind == Kind::Identifier; }
};

// The tokens of a statement, comments and blanks left out. The markers of an
// executable comment ("/*!40101 " and its "*/") count as blanks, so that
// what they hold is read as the server reads it. nullopt where a string, an
// identifier or a comment does not end.
std::optional<std::vector<SqlToken>> Tokenize(std::string_view text, const LiteralSyntax &syntax);

// Upper case, for keywords.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);

} // namespace kelmora::dump
