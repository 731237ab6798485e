/*
 * Builds the pieces of text that the commands print: escaped strings, row keys, lists of failures,
 * marked changes and aligned tables. EscapeControls is the base, and it relies on sequenceLength
 * to tell whole UTF-8 characters from stray bytes. MarkChange finds where two texts differ and
 * escapes them piece by piece around its own escape codes. The functions that return lines leave
 * them unescaped, so the caller must pass them through Printable exactly once. Cells for
 * AlignedTable must be escaped beforehand, since it measures them as they come.
 */
#include "TextOutput.h"

#include "Console.h"
#include "ProgressPrinter.h"

#include <algorithm>

namespace kelmora::cli {

namespace {

// Code 7 turns reverse video on and 27 turns off just that, so other attributes of the terminal
// stay as they were.
constexpr std::string_view MarkOn = "\033[7m";
constexpr std::string_view MarkOff = "\033[27m";

// True for bytes of the form 10xxxxxx, which carry on a UTF-8 character. In "é", C3 A9, the first
// byte gives false and the second true.
bool continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Counts the bytes that start a character, so "né" is 2 although it takes 3 bytes. This is a count
// of code points, not of terminal cells.
std::size_t characters(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !continuation(c); }));
}

// The length of the well-formed UTF-8 sequence `text` starts with (no
// overlong form, no surrogate, nothing above U+10FFFF); 0 when it starts with
// none.
std::size_t sequenceLength(std::string_view text)
{
    // The caller must pass at least one byte; EscapeControls does, as it calls while its index is
    // below the size.
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    // C0 and C1 could start only overlong forms and F5 upwards only values above U+10FFFF, so they
    // fall through to 0, as does a continuation byte in first place.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would be overlong, as three bytes start at U+0800. After
        // ED one above 9F would be a surrogate, U+D800 or higher.
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0 the second byte starts at 90, which gives U+10000; after F4 it ends at 8F,
        // which gives U+10FFFF.
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    // A character cut off by the end of the text counts as malformed; the test also keeps the loop
    // below within the text.
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The narrowed range applies to the second byte alone; later ones may be anything from 80
        // to BF.
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

// Writes two digits even for small values, so byte 7 becomes "07".
void appendHex(std::string &text, unsigned char byte)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    text += Digits[byte >> 4];
    text += Digits[byte & 0xF];
}

// Prefix and suffix together must not exceed the text's length, or the subtraction wraps;
// MarkChange sees to that.
std::string marked(std::string_view text, std::size_t prefix, std::size_t suffix)
{
    const std::string_view middle = text.substr(prefix, text.size() - prefix - suffix);
    // One side can have nothing to mark, as when text was only inserted; it then gets no escape
    // codes at all.
    if (middle.empty())
        return EscapeControls(text);
    // The parts are escaped before the codes go between them, because escaping the finished string
    // would turn the codes into visible text too.
    return EscapeControls(text.substr(0, prefix)) + std::string(MarkOn) + EscapeControls(middle) + std::string(MarkOff)
        + EscapeControls(text.substr(text.size() - suffix));
}

} // namespace

std::string EscapeControls(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = sequenceLength(text.substr(i));
        // Line break and tab are tested first, as both are below 0x20 and would otherwise come out
        // in hex.
        if (lead == '\n' || lead == '\t') {
            escaped += lead == '\n' ? "\\n" : "\\t";
            ++i;
        } else if (length == 0 || lead < 0x20 || lead == 0x7F) {
            // Just one byte is consumed, so reading resumes at the next one: a stray 9B followed
            // by "A" gives "\x9B" and then a plain A.
            escaped += "\\x";
            appendHex(escaped, lead);
            ++i;
        } else if (lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // The length was not 0, so a second byte exists. U+009B, stored as C2 9B, is escaped
            // here, while U+00A0, stored as C2 A0, is copied like other text.
            escaped += "\\xC2\\x";
            appendHex(escaped, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            escaped += text.substr(i, length);
            i += length;
        }
    }
    return escaped;
}

std::string FailureKind(const Exception &error)
{
    // The cast to a pointer yields null for another type, so the tests can follow one another;
    // whatever matches neither is a plain "error".
    if (dynamic_cast<const EDatabaseError *>(&error) != nullptr)
        return "database error";
    if (dynamic_cast<const EInOutError *>(&error) != nullptr)
        return "file error";
    return "error";
}

std::string FailureText(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined, so the empty case returns first.
    if (!error)
        return {};
    try {
        // The exception can be examined only by throwing it again. The handler takes Exception and
        // its subclasses; another type would leave this function.
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return FailureKind(e) + ": " + e.what();
    }
}

std::string Printable(std::string_view text)
{
    return EscapeControls(text);
}

bool StdoutIsTerminal()
{
    return IsTerminal(Stream::Out);
}

bool StderrIsTerminal()
{
    return IsTerminal(Stream::Err);
}

std::string KeyText(const std::vector<std::string> &keyColumns, const std::vector<std::string> &key)
{
    std::string text;
    // Stops at the shorter list, so a key with fewer values than columns is never read past its
    // end.
    for (std::size_t i = 0; i < keyColumns.size() && i < key.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += keyColumns[i] + "=" + key[i];
    }
    return text;
}

std::string KeyIndexText(const std::string &keyName, const std::vector<std::string> &keyColumns)
{
    // MySQL reserves the name PRIMARY for the primary key; an index with another name is shown as
    // UNIQUE.
    std::string text = keyName == "PRIMARY" ? keyName : "UNIQUE " + keyName;
    text += " (";
    for (std::size_t i = 0; i < keyColumns.size(); ++i)
        text += (i > 0 ? ", " : "") + keyColumns[i];
    return text + ")";
}

std::vector<std::string> FailedRowLines(const std::vector<std::string> &keyColumns,
                                        const std::vector<FailedRow> &failures, std::uint64_t failed,
                                        std::size_t shown)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < failures.size() && i < shown; ++i)
        lines.push_back("  " + KeyText(keyColumns, failures[i].key) + ": " + failures[i].message);
    // With 9 failed rows and 5 lines shown this adds "4 more". The test keeps the unsigned
    // difference from wrapping.
    if (failed > lines.size())
        lines.push_back("  … and " + std::to_string(failed - lines.size()) + " more");
    return lines;
}

std::vector<std::string> SerializedLines(std::string_view heading, const std::vector<std::string> &keyColumns,
                                         const SerializedNotRepaired &serialized)
{
    if (serialized.count == 0)
        return {};
    // The count covers all such values, while the examples below may be fewer; no line tells how
    // many were left out.
    std::string count = std::string(heading);
    if (serialized.count == 1)
        count += "1 value serialized, not repaired: it looks PHP-serialized and holds mixed-up text, but parses "
                 "neither with its lengths as stored nor with those from before the mix-up.";
    else
        count += Grouped(serialized.count)
            + " values serialized, not repaired: they look PHP-serialized and hold mixed-up text, but parse "
              "neither with their lengths as stored nor with those from before the mix-up.";
    std::vector<std::string> lines{std::move(count)};
    for (const SerializedNotRepaired::Value &example : serialized.examples)
        lines.push_back("  " + KeyText(keyColumns, example.key) + ": " + example.value);
    return lines;
}

std::vector<std::string> ColumnFamilyLines(std::string_view heading, const std::string &family)
{
    if (family.empty())
        return {};
    return {std::string(heading) + "the column's family is " + family
            + ": a value that two families repair alike is repaired through " + family + "."};
}

std::vector<std::string> LostBytesLines(std::string_view heading, const std::vector<std::string> &keyColumns,
                                        const LostBytes &lost)
{
    if (lost.count == 0)
        return {};
    std::vector<std::string> lines{std::string(heading)
                                   + (lost.count == 1 ? "1 value lost bytes before it was read and cannot be fully repaired."
                                                      : Grouped(lost.count)
                                                          + " values lost bytes before they were read and cannot be "
                                                            "fully repaired.")};
    for (const LostBytes::Value &example : lost.examples)
        lines.push_back("  " + KeyText(keyColumns, example.key) + ": " + example.value);
    return lines;
}

// Cuts the common start and end from both texts and marks what lies between. For "cafÃ©s" and
// "cafés" the prefix comes to 3 bytes and the suffix to 1, so "Ã©" and "é" are marked.
MarkedChange MarkChange(std::string_view before, std::string_view after)
{
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    // Equal bytes can end inside a character: Ã and é share the byte C3. The prefix steps back
    // until neither text would be split, here from 4 to 3.
    while (prefix > 0 && ((prefix < before.size() && continuation(before[prefix]))
                          || (prefix < after.size() && continuation(after[prefix]))))
        --prefix;
    std::size_t suffix = 0;
    // Limits the suffix to bytes the prefix has not taken. From "aa" to "aaa" the prefix is 2 and
    // the room 0; without the limit the suffix would claim the same bytes again.
    const std::size_t room = std::min(before.size(), after.size()) - prefix;
    while (suffix < room && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    // The suffix starts on a character's first byte in both texts.
    while (suffix > 0 && (continuation(before[before.size() - suffix]) || continuation(after[after.size() - suffix])))
        --suffix;
    return {marked(before, prefix, suffix), marked(after, prefix, suffix)};
}

std::string AlignedTable(const std::vector<std::vector<std::string>> &rows, const std::vector<bool> &rightAligned)
{
    // The flags set the number of columns. Shorter rows are allowed, and cells beyond the flags
    // are neither measured nor printed.
    std::vector<std::size_t> widths(rightAligned.size(), 0);
    for (const auto &row : rows)
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], characters(row[i]));
    std::string text;
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
            // The width is the largest count in its column, so this difference cannot go below
            // zero.
            const std::string padding(widths[i] - characters(row[i]), ' ');
            if (i > 0)
                line += "  ";
            line += rightAligned[i] ? padding + row[i] : row[i] + padding;
        }
        // Removes the blanks that pad the last cell. On a line of blanks alone the search returns
        // npos, and adding 1 gives 0, so the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + '\n';
    }
    return text;
}

std::string ConnectionText(const std::string &tlsVersion)
{
    return tlsVersion.empty() ? "Connection: not encrypted" : "Connection: encrypted (" + tlsVersion + ")";
}

} // namespace kelmora::cli
