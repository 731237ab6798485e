#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kelmora {

// The strings of a JSON document, rewritten in place: only the characters of
// a string that its repair changes are written anew, everything else (the
// structure, the spacing, numbers, other strings) stays byte for byte.
class JsonStrings {
public:
    // Gives the new text of one string (decoded, UTF-8).
    using StringRepair = std::function<std::string(std::string_view)>;

    // Whether the text is a JSON document whose top is an object, an array
    // or a string (a bare number or word is no document worth the name).
    static bool isDocument(std::string_view text);

    // The document (which isDocument) with each string, keys included,
    // replaced by what `repair` gives for its decoded text. The changed
    // characters are written in the style found where they stand: as \u
    // escapes (in the case of hex digits found) where the characters they
    // replace that are not ASCII were escaped, literally where they were not.
    // Where repaired keys would repeat one another within an object ("Ã©"
    // beside "é"), a reader would keep only one of their values: the keys
    // then stay as they stand, and the strings are repaired again without
    // them, after a call to `again`.
    static std::string repairStrings(std::string_view document, const StringRepair &repair,
                                     const std::function<void()> &again = {});
};

} // namespace kelmora
