/*
 * Walks a value in PHP's serialize() format and can rebuild it with its string values repaired and
 * their length prefixes recomputed. The same reader serves both jobs: without an output it only
 * checks the format, with one it also appends each piece as soon as it has been read. One cursor
 * moves forward through the text, so the pieces must be read and copied in the order they stand. A
 * failed read leaves partial output behind, which is why a caller gets either the whole rebuilt
 * value or nothing.
 */
#include "PhpSerialized.h"

#include <charconv>

namespace kelmora {

namespace {

// Nesting deeper than this is no value anybody stored: it fails to parse
// rather than exhausting the stack.
constexpr int MaxDepth = 512;

// A recursive-descent reader of one serialized value that copies what it
// reads to `out` (when given), with string values passed through `repair`
// (when given). Every read method returns false when the text does not
// follow the format there.
class Reader {
public:
    Reader(std::string_view text, const PhpSerialized::StringRepair *repair, std::string *out)
        : text_(text), repair_(repair), out_(out)
    {
    }

    // Bytes left over after the value fail it too: "i:1;x" is refused.
    bool wholeValue() { return value(0) && at_ == text_.size(); }

private:
    bool value(int depth)
    {
        // The shortest value, "N;", takes two bytes, so this also makes the look at text_[at_ + 1]
        // below stay inside the text.
        if (depth > MaxDepth || at_ + 2 > text_.size())
            return false;
        const char kind = text_[at_];
        if (kind == 'N')
            return literal("N;");
        if (text_[at_ + 1] != ':')
            return false;
        switch (kind) {
        case 'b':
        case 'i':
        case 'r':
        case 'R':
            return copyThrough(kind, true);
        case 'd':
            return copyThrough(kind, false);
        case 's':
            return stringValue(depth, true);
        case 'E':
            return stringValue(depth, false);
        case 'a':
            return array(depth);
        case 'O':
            return object(depth);
        case 'C':
            return custom();
        default:
            return false;
        }
    }

    // "b:1;", "i:-5;", "r:2;", "d:0.5;": copied as they stand.
    bool copyThrough(char kind, bool integer)
    {
        const std::size_t from = at_;
        at_ += 2;
        if (integer && at_ < text_.size() && text_[at_] == '-')
            ++at_;
        const std::size_t digits = at_;
        while (at_ < text_.size() && text_[at_] != ';') {
            const char c = text_[at_];
            // The letters let a double be written with an exponent or as INF or NAN.
            const bool allowed = (c >= '0' && c <= '9') || (!integer && std::string_view("+-.EeINFA").find(c) != std::string_view::npos);
            if (!allowed)
                return false;
            ++at_;
        }
        // The sign is not counted as a digit, so "i:-;" fails, and a boolean has exactly one
        // digit.
        if (at_ == digits || at_ == text_.size() || (kind == 'b' && at_ - digits != 1))
            return false;
        ++at_;
        copy(from);
        return true;
    }

    // s:N:"...";, or E:N:"Class:Case"; kept as it stands.
    bool stringValue(int depth, bool repairable)
    {
        const std::size_t from = at_;
        at_ += 2;
        std::size_t length = 0;
        std::string_view bytes;
        if (!number(length) || !literal(":\"", false) || !take(length, bytes) || !literal("\";", false))
            return false;
        // The literals above were read without copying; this one copy of the whole span would
        // otherwise repeat them.
        if (!repairable || out_ == nullptr || repair_ == nullptr) {
            copy(from);
            return true;
        }
        std::string repaired;
        // A string may itself hold serialized text, whose inner lengths must follow the repair as
        // well. If the repair turns "Ã©" (4 bytes) into "é" (2), an inner s:4:"Ã©"; shrinks from
        // 11 bytes to 9, and the outer prefix is then written as 9.
        if (PhpSerialized::looksSerialized(bytes)) {
            Reader inner(bytes, repair_, &repaired);
            // The assignment also discards what the inner reader wrote before it failed.
            if (depth >= MaxDepth || !inner.wholeValue())
                repaired = (*repair_)(bytes);
        } else {
            repaired = (*repair_)(bytes);
        }
        *out_ += "s:";
        *out_ += std::to_string(repaired.size());
        *out_ += ":\"";
        *out_ += repaired;
        *out_ += "\";";
        return true;
    }

    // A key of an array or object, copied as it stands.
    bool key()
    {
        if (at_ + 2 > text_.size() || text_[at_ + 1] != ':')
            return false;
        if (text_[at_] == 'i')
            return copyThrough('i', true);
        if (text_[at_] != 's')
            return false;
        const std::size_t from = at_;
        at_ += 2;
        std::size_t length = 0;
        std::string_view bytes;
        if (!number(length) || !literal(":\"", false) || !take(length, bytes) || !literal("\";", false))
            return false;
        copy(from);
        return true;
    }

    // N pairs of key and value in braces.
    bool members(std::size_t count, int depth)
    {
        if (!literal("{"))
            return false;
        // Nothing is allocated from the stated count, so a huge one just fails at the first
        // missing pair; a count too small fails at the closing brace.
        for (std::size_t i = 0; i < count; ++i) {
            if (!key() || !value(depth + 1))
                return false;
        }
        return literal("}");
    }

    bool array(int depth)
    {
        const std::size_t from = at_;
        at_ += 2;
        std::size_t count = 0;
        if (!number(count) || !literal(":", false))
            return false;
        // Goes out before the members, which append themselves from the opening brace on.
        copy(from);
        return members(count, depth);
    }

    // O:N:"Class":M:{...}: the class name kept.
    bool object(int depth)
    {
        const std::size_t from = at_;
        at_ += 2;
        std::size_t length = 0;
        std::size_t count = 0;
        std::string_view name;
        if (!number(length) || !literal(":\"", false) || !take(length, name) || !literal("\":", false)
            || !number(count) || !literal(":", false))
            return false;
        copy(from);
        return members(count, depth);
    }

    // C:N:"Class":M:{payload}: the class's own format, kept whole.
    bool custom()
    {
        const std::size_t from = at_;
        at_ += 2;
        std::size_t length = 0;
        std::size_t size = 0;
        std::string_view part;
        // The payload is skipped by its size without being parsed, so strings in it stay
        // unrepaired and the stated size stays true.
        if (!number(length) || !literal(":\"", false) || !take(length, part) || !literal("\":", false)
            || !number(size) || !literal(":{", false) || !take(size, part) || !literal("}", false))
            return false;
        copy(from);
        return true;
    }

    bool number(std::size_t &value)
    {
        const char *begin = text_.data() + at_;
        const char *end = text_.data() + text_.size();
        if (begin == end || *begin < '0' || *begin > '9')
            return false;
        // Stops at the first character that is no digit, leaving the delimiter to the caller; a
        // number too large for size_t is an error.
        const auto [next, error] = std::from_chars(begin, end, value);
        if (error != std::errc())
            return false;
        at_ += static_cast<std::size_t>(next - begin);
        return true;
    }

    bool take(std::size_t length, std::string_view &bytes)
    {
        // Subtracting cannot wrap, since at_ never passes the end, whereas at_ + length could for
        // a huge stated length.
        if (length > text_.size() - at_)
            return false;
        bytes = text_.substr(at_, length);
        at_ += length;
        return true;
    }

    // Reads `expected`, copying it to out_ when `copied`.
    bool literal(std::string_view expected, bool copied = true)
    {
        // Near the end substr gives a shorter view, which compares unequal instead of reading past
        // the text.
        if (text_.substr(at_, expected.size()) != expected)
            return false;
        at_ += expected.size();
        if (copied && out_ != nullptr)
            *out_ += expected;
        return true;
    }

    // Appends what lies between `from` and the cursor, so it must be called after the piece has
    // been read.
    void copy(std::size_t from)
    {
        if (out_ != nullptr)
            out_->append(text_.substr(from, at_ - from));
    }

    std::string_view text_;
    std::size_t at_ = 0;
    const PhpSerialized::StringRepair *repair_;
    std::string *out_;
};

} // namespace

// A cheap look at both ends, not a parse: a true result may still fail to parse. Scalars such as
// "i:5;" give false although they parse, as they hold no string to repair.
bool PhpSerialized::looksSerialized(std::string_view text)
{
    if (text.size() < 4 || text[1] != ':' || text[2] < '0' || text[2] > '9')
        return false;
    switch (text[0]) {
    case 'a':
    case 'O':
    case 'C':
        return text.back() == '}';
    case 's':
        return text.ends_with("\";");
    default:
        return false;
    }
}

bool PhpSerialized::parses(std::string_view text)
{
    return Reader(text, nullptr, nullptr).wholeValue();
}

std::optional<std::string> PhpSerialized::repairStrings(std::string_view text, const StringRepair &repair)
{
    std::string out;
    // Only a first guess, as a repair may change the length.
    out.reserve(text.size());
    if (!Reader(text, &repair, &out).wholeValue())
        return std::nullopt;
    return out;
}

} // namespace kelmora
