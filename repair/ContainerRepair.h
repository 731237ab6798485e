#pragma once

#include "RepairMojibake.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

// A value that holds strings of its own, repaired string by string: a
// PHP-serialized value, whose lengths count bytes and must be counted again,
// and a JSON document, whose escapes and structure must stay. A repair of
// such a value as plain text would leave PHP a value it cannot read, or a
// reader of JSON other keys than it had.
struct ContainerRepair {
    using StringRepair = std::function<std::string(std::string_view)>;

    std::string text; // the value itself where nothing was repaired
    bool changed = false;
    MojibakeContainer container = MojibakeContainer::Text;
    // Looks serialized, and a repair would change it, but neither its
    // strings as stored nor the whole value repaired parse: left as it is.
    bool serializedNotRepaired = false;

    // The value repaired by `repair` within its strings, and within the
    // strings of a string that is a container itself; nullopt where it is
    // plain text. A serialized value mixed up as a whole after it was
    // serialized (its lengths count the mixed-up bytes) is repaired whole,
    // and kept only if it then parses. `again` is called before `repair`
    // is put to the same text a second time, so that what it counted of the
    // first time can be dropped (not for a container within a string).
    static std::optional<ContainerRepair> Of(std::string_view value, const StringRepair &repair,
                                             const std::function<void()> &again = {});

    // " in serialized data", " in JSON", or nothing for plain text: what an
    // account of a repair says of where it was made.
    static std::string_view Where(MojibakeContainer container);
};

} // namespace kelmora
