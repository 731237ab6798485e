#include "TextOutput.h"

#include <algorithm>

namespace kelmora::cli {

namespace {

constexpr std::string_view MarkOn = "\033[7m";
constexpr std::string_view MarkOff = "\033[27m";

bool continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t characters(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !continuation(c); }));
}

std::string marked(std::string_view text, std::size_t prefix, std::size_t suffix)
{
    const std::string_view middle = text.substr(prefix, text.size() - prefix - suffix);
    if (middle.empty())
        return std::string(text);
    return std::string(text.substr(0, prefix)) + std::string(MarkOn) + std::string(middle) + std::string(MarkOff)
        + std::string(text.substr(text.size() - suffix));
}

} // namespace

std::string KeyText(const std::vector<std::string> &keyColumns, const std::vector<std::string> &key)
{
    std::string text;
    for (std::size_t i = 0; i < keyColumns.size() && i < key.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += keyColumns[i] + "=" + key[i];
    }
    return text;
}

MarkedChange MarkChange(std::string_view before, std::string_view after)
{
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    while (prefix > 0 && ((prefix < before.size() && continuation(before[prefix]))
                          || (prefix < after.size() && continuation(after[prefix]))))
        --prefix;
    std::size_t suffix = 0;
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
    std::vector<std::size_t> widths(rightAligned.size(), 0);
    for (const auto &row : rows)
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], characters(row[i]));
    std::string text;
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
            const std::string padding(widths[i] - characters(row[i]), ' ');
            if (i > 0)
                line += "  ";
            line += rightAligned[i] ? padding + row[i] : row[i] + padding;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + '\n';
    }
    return text;
}

} // namespace kelmora::cli
