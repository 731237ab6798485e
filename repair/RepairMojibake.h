#pragma once

#include <string>
#include <string_view>

// Turns UTF-8 text that was mixed up by any number of rounds of "UTF-8 bytes
// read as Windows-1252 or ISO-8859-1 and encoded as UTF-8 again" back into
// what was written, in any script, part by part where a value holds correct
// and mixed-up text side by side ("VocÃª nÃ£o" for "Você não", "Ð¼Ð¸Ñ€" for
// "мир", "ÃƒÂ©" for "é"). A part is repaired only where the result reads as
// more plausible written language than what stands there; ambiguous text is
// left alone. Text that is not well-formed UTF-8 comes back unchanged.
// Pure and safe to call from any thread.
std::string RepairMojibake(std::string_view text);
