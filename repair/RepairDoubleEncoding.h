#pragma once

#include <string>
#include <string_view>

// Turns UTF-8 text that was stored double-encoded (UTF-8 bytes read as
// Windows-1252 and encoded once more, "Ã¡" for "á") back into plain UTF-8 by
// the fixed, ordered replacements of RepairSteps. Never fails; bytes outside
// the patterns pass through untouched.
std::string RepairDoubleEncoding(std::string_view text);
