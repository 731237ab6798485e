#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelmora::cli {

// "id=7" or "a=1, b=x": a row's key for people to read.
std::string KeyText(const std::vector<std::string> &keyColumns, const std::vector<std::string> &key);

// Before and after with the characters that change between them marked (in
// reverse video), for a terminal; the text is split on whole characters.
struct MarkedChange {
    std::string before, after;
};
MarkedChange MarkChange(std::string_view before, std::string_view after);

// Rows of cells in columns as wide as their widest cell (counted in
// characters), two blanks apart, numbers (`rightAligned` columns) to the right.
std::string AlignedTable(const std::vector<std::vector<std::string>> &rows, const std::vector<bool> &rightAligned);

} // namespace kelmora::cli
