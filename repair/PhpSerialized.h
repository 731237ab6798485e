#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

// Values in the format of PHP's serialize(), as applications such as
// WordPress store them in text columns. Only the bytes of string values are
// ever rewritten; everything else is copied as it stands.
class PhpSerialized {
public:
    // Gives the new bytes of one string value.
    using StringRepair = std::function<std::string(std::string_view)>;

    // Whether the text starts like a serialized array, object or string and
    // ends as one: worth trying to parse.
    static bool looksSerialized(std::string_view text);

    // Whether the whole text is exactly one serialized value.
    static bool parses(std::string_view text);

    // The text with each string value (not array keys or property names)
    // replaced by what `repair` gives for it and its length recomputed in
    // bytes; a string value that is itself a whole serialized value is
    // handled the same way within, instead of going to `repair`. nullopt if
    // the text is not exactly one serialized value with its lengths as
    // stored.
    static std::optional<std::string> repairStrings(std::string_view text, const StringRepair &repair);
};

} // namespace kelmora
