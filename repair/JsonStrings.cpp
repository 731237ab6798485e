#include "JsonStrings.h"

#include "Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <vector>

namespace kelmora {

namespace {

unsigned hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendEscape(std::string &out, unsigned unit, bool upperHex)
{
    const char *digits = upperHex ? "0123456789ABCDEF" : "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(unit >> shift) & 0xF];
}

// One string of the document: its text decoded, and for each character of
// that text where it starts in the string's source (between the quotes).
class DecodedString {
public:
    explicit DecodedString(std::string_view source)
        : source_(source)
    {
        for (std::size_t at = 0; at < source.size();) {
            sourceOf_.resize(text_.size() + 1);
            sourceOf_[text_.size()] = at;
            if (source[at] != '\\') {
                const std::size_t length = std::max<std::size_t>(1, utf8::sequenceLength(utf8::byteAt(source, at)));
                text_.append(source.substr(at, length));
                at += length;
                continue;
            }
            const char kind = source[at + 1];
            if (kind != 'u') {
                text_ += unescaped(kind);
                at += 2;
                continue;
            }
            char32_t c = unit(at + 2);
            at += 6;
            if (c >= 0xD800 && c < 0xDC00 && source.substr(at, 2) == "\\u") {
                c = 0x10000 + ((c - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
                at += 6;
            }
            if (c >= 0x80)
                escapedNonAscii_.push_back(text_.size());
            appendUtf8(text_, c);
        }
        sourceOf_.resize(text_.size() + 1);
        sourceOf_[text_.size()] = source.size();
    }

    const std::string &text() const { return text_; }
    // Where the character that starts at text()[at] starts in the source.
    std::size_t sourceOf(std::size_t at) const { return sourceOf_[at]; }
    // Whether a character that is not ASCII, from text()[from] to [to], was written escaped.
    bool escapedIn(std::size_t from, std::size_t to) const
    {
        return std::ranges::any_of(escapedNonAscii_, [&](std::size_t at) { return at >= from && at < to; });
    }
    // Whether the escapes in the source use capital hex digits.
    bool upperHex() const
    {
        for (std::size_t at = source_.find("\\u"); at != std::string_view::npos; at = source_.find("\\u", at + 2)) {
            for (const char c : source_.substr(at + 2, 4)) {
                if (c >= 'A' && c <= 'F')
                    return true;
                if (c >= 'a' && c <= 'f')
                    return false;
            }
        }
        return false;
    }

private:
    static char unescaped(char kind)
    {
        switch (kind) {
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return kind; // " \ /
        }
    }

    char32_t unit(std::size_t at) const
    {
        char32_t value = 0;
        for (std::size_t k = 0; k < 4; ++k)
            value = (value << 4) | hexValue(source_[at + k]);
        return value;
    }

    std::string_view source_;
    std::string text_;
    std::vector<std::size_t> sourceOf_; // by byte of text_, meaningful at character starts
    std::vector<std::size_t> escapedNonAscii_; // where in text_ such characters start
};

// Writes text as the inside of a JSON string: what must be escaped escaped,
// characters that are not ASCII as escapes when `escaped`.
void appendJson(std::string &out, std::string_view text, bool escaped, bool upperHex)
{
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        const char32_t c = utf8::decode(text, at, length);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            appendEscape(out, static_cast<unsigned>(c), upperHex);
        } else if (c >= 0x80 && escaped) {
            if (c >= 0x10000) {
                appendEscape(out, static_cast<unsigned>(0xD800 + ((c - 0x10000) >> 10)), upperHex);
                appendEscape(out, static_cast<unsigned>(0xDC00 + ((c - 0x10000) & 0x3FF)), upperHex);
            } else {
                appendEscape(out, static_cast<unsigned>(c), upperHex);
            }
        } else {
            out.append(text.substr(at, length));
        }
    }
}

// The string's source with its repair written in where it differs.
std::string rewritten(std::string_view source, const JsonStrings::StringRepair &repair)
{
    const DecodedString decoded(source);
    const std::string &before = decoded.text();
    const std::string after = repair(before);
    if (after == before)
        return std::string(source);
    // Only the characters between the longest common start and end change.
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    while (prefix > 0 && prefix < before.size() && utf8::isContinuation(utf8::byteAt(before, prefix)))
        --prefix;
    std::size_t suffix = 0;
    const std::size_t most = std::min(before.size(), after.size()) - prefix;
    while (suffix < most && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    while (suffix > 0 && utf8::isContinuation(utf8::byteAt(before, before.size() - suffix)))
        --suffix;
    const std::size_t end = before.size() - suffix;
    std::string out(source.substr(0, decoded.sourceOf(prefix)));
    appendJson(out, std::string_view(after).substr(prefix, after.size() - suffix - prefix),
               decoded.escapedIn(prefix, end), decoded.upperHex());
    out.append(source.substr(decoded.sourceOf(end)));
    return out;
}

// The number of keys that repeat an earlier key of their object: JSON allows
// them, and a reader keeps one of the values.
class RepeatedKeys : public nlohmann::json_sax<nlohmann::json> {
public:
    static std::size_t in(std::string_view document)
    {
        RepeatedKeys counter;
        nlohmann::json::sax_parse(document, &counter);
        return counter.repeated_;
    }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override
    {
        objects_.emplace_back();
        return true;
    }
    bool key(string_t &key) override
    {
        if (!objects_.back().insert(key).second)
            ++repeated_;
        return true;
    }
    bool end_object() override
    {
        objects_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    std::vector<std::set<std::string>> objects_; // the keys of each object open
    std::size_t repeated_ = 0;
};

// The document with its strings rewritten, keys too where `keys`.
std::string rewriteStrings(std::string_view document, const JsonStrings::StringRepair &repair, bool keys)
{
    std::string out;
    out.reserve(document.size());
    std::size_t done = 0;
    for (std::size_t open = document.find('"'); open != std::string_view::npos; open = document.find('"', done)) {
        // The document is valid: the string ends at the first quote not escaped.
        std::size_t close = open + 1;
        while (document[close] != '"')
            close += document[close] == '\\' ? std::size_t{2} : std::size_t{1};
        out.append(document.substr(done, open + 1 - done));
        const std::string_view source = document.substr(open + 1, close - open - 1);
        // A key is the string a colon follows.
        const std::size_t after = document.find_first_not_of(" \t\r\n", close + 1);
        const bool key = after != std::string_view::npos && document[after] == ':';
        if (keys || !key)
            out += rewritten(source, repair);
        else
            out.append(source);
        out += '"';
        done = close + 1;
    }
    out.append(document.substr(done));
    return out;
}

} // namespace

bool JsonStrings::isDocument(std::string_view text)
{
    // By hand: most values are plain text, told apart at their first byte.
    std::size_t first = 0;
    while (first < text.size() && (text[first] == ' ' || text[first] == '\t' || text[first] == '\r' || text[first] == '\n'))
        ++first;
    if (first == text.size() || (text[first] != '{' && text[first] != '[' && text[first] != '"'))
        return false;
    return nlohmann::json::accept(text);
}

std::string JsonStrings::repairStrings(std::string_view document, const StringRepair &repair,
                                       const std::function<void()> &again)
{
    std::string out = rewriteStrings(document, repair, true);
    // Keys that a repair makes equal ("Ã©" beside "é") would leave a reader
    // one of their values: such a document keeps its keys as they stand.
    if (out == document || out.find('{') == std::string::npos
        || RepeatedKeys::in(out) == RepeatedKeys::in(document))
        return out;
    if (again)
        again();
    return rewriteStrings(document, repair, false);
}

} // namespace kelmora
