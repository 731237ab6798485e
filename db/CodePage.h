#pragma once

#include <string>
#include <string_view>

namespace kelmora {

// Code pages a connection can carry text in. 0 stands for the process's
// default, which is UTF-8.
inline constexpr int CodePageDefault = 0;
inline constexpr int CodePageUtf8 = 65001;
inline constexpr int CodePageWindows1250 = 1250;
inline constexpr int CodePageWindows1251 = 1251;
inline constexpr int CodePageWindows1252 = 1252;

// The code page of a connection character set as the client library names it
// ("latin1" is Windows-1252, "utf8mb4" UTF-8; unknown names the default).
int codePageOfCharacterSet(std::string_view name);

// Whether text in this code page is UTF-8 already and passes unconverted.
bool isUtf8CodePage(int codePage);

// Bytes in the code page to UTF-8, and back. A character the code page cannot
// hold, or a byte that is not valid UTF-8, becomes "?".
std::string toUtf8(std::string_view bytes, int codePage);
std::string fromUtf8(std::string_view utf8, int codePage);

} // namespace kelmora
