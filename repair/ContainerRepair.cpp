/*
 * Tries a value as PHP-serialized first, then as JSON, and hands each string inside to the
 * caller's repair, descending again where a string is itself a container. A value that looks
 * serialized never reaches the JSON test or the plain-text result, even when its repair fails.
 */
#include "ContainerRepair.h"

#include "JsonStrings.h"
#include "PhpSerialized.h"

namespace kelmora {

namespace {

ContainerRepair made(std::string_view value, std::string text, MojibakeContainer container)
{
    ContainerRepair repair;
    // Compared before the move below, which leaves text unspecified.
    repair.changed = text != value;
    repair.text = std::move(text);
    repair.container = repair.changed ? container : MojibakeContainer::Text;
    return repair;
}

} // namespace

std::optional<ContainerRepair> ContainerRepair::Of(std::string_view value, const StringRepair &repair,
                                                   const std::function<void()> &again)
{
    // A string within may be a container of its own: JSON that PHP wrote
    // into a serialized setting, with its mix-ups behind \u escapes.
    const StringRepair within = [&repair](std::string_view text) {
        if (auto inside = Of(text, repair))
            return std::move(inside->text);
        return repair(text);
    };
    if (PhpSerialized::looksSerialized(value)) {
        if (auto strings = PhpSerialized::repairStrings(value, within))
            return made(value, std::move(*strings), MojibakeContainer::Serialized);
        if (again)
            again();
        // Example: s:2:"Ã©" holds 4 bytes against a length of 2; repaired whole to s:2:"é", the
        // length fits and it parses.
        std::string whole = repair(value);
        if (whole != value && PhpSerialized::parses(whole))
            return made(value, std::move(whole), MojibakeContainer::Serialized);
        ContainerRepair left = made(value, std::string(value), MojibakeContainer::Text);
        // Worth reporting only where there was something to repair.
        left.serializedNotRepaired = whole != value;
        // Returned unchanged rather than as nullopt, which would tell the caller it is plain text.
        return left;
    }
    // again goes along because keys made equal by the repair cause a second pass.
    if (JsonStrings::isDocument(value))
        return made(value, JsonStrings::repairStrings(value, within, again), MojibakeContainer::Json);
    return std::nullopt;
}

std::string_view ContainerRepair::Where(MojibakeContainer container)
{
    switch (container) {
    case MojibakeContainer::Serialized: return " in serialized data";
    case MojibakeContainer::Json: return " in JSON";
    case MojibakeContainer::Text: return {};
    }
    // Reached only by a value outside the enumerators.
    return {};
}

} // namespace kelmora
