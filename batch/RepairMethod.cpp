/*
 * Runs a value through the repair that a RepairMethod stands for and reports either kind's outcome
 * as one MethodRepair. Repaired() branches on the kind: the fixed list is applied here, string by
 * string inside a container, while the other kind passes its family to RepairMojibakeExplained and
 * takes over its findings. AnyThrough checks a family name before it builds a method limited to
 * it.
 */
#include "RepairMethod.h"

#include "ContainerRepair.h"
#include "Exception.h"
#include "RepairDoubleEncoding.h"
#include "RepairMojibake.h"

#include <algorithm>

namespace kelmora {

namespace {

std::string layersOf(const std::vector<MojibakeLayers> &families)
{
    std::string text;
    for (const MojibakeLayers &family : families) {
        if (!text.empty())
            text += ", ";
        // The count is written only above one: cp1251 once and latin1 twice give "cp1251, latin1
        // ×2".
        text += family.family;
        if (family.layers > 1)
            text += " \u00D7" + std::to_string(family.layers);
    }
    return text;
}

} // namespace

RepairMethod RepairMethod::AnyThrough(std::string family)
{
    const std::vector<std::string_view> families = MojibakeFamilies();
    // The comparison is exact, so a name that differs only in letter case is refused too.
    if (std::find(families.begin(), families.end(), family) == families.end()) {
        std::string names;
        for (const std::string_view name : families)
            names += (names.empty() ? "" : ", ") + std::string(name);
        throw EConvertError("\"" + family + "\" is none of the client character sets whose mix-ups are undone: "
                            + names + " (latin1 is the server's name for Windows-1252).");
    }
    return {Kind::Mojibake, std::move(family)};
}

MethodRepair Repaired(const RepairMethod &method, std::string_view text)
{
    if (method.kind() == RepairMethod::Kind::List) {
        // The list's replacements change byte counts: a serialized value or
        // a JSON document is repaired string by string as any method does.
        const auto list = [](std::string_view part) { return RepairDoubleEncoding(part); };
        MethodRepair repair;
        std::string_view where;
        if (auto inside = ContainerRepair::Of(text, list)) {
            repair.text = std::move(inside->text);
            repair.serializedNotRepaired = inside->serializedNotRepaired;
            where = ContainerRepair::Where(inside->container);
        } else {
            repair.text = list(text);
        }
        // The list returns only text, so a change is found by comparing. `layers` and `lostBytes`
        // keep their defaults on this path.
        repair.changed = repair.text != text;
        if (repair.changed)
            repair.how = "fixed list" + std::string(where);
        return repair;
    }
    MojibakeRepair repair = RepairMojibakeExplained(text, MojibakeOptions{method.family()});
    // The initializers go by position and must follow the order of MethodRepair's members. `how`
    // starts empty and is filled only for a changed value.
    MethodRepair result{std::move(repair.text), repair.changed, {}, layersOf(repair.families),
                        repair.serializedNotRepaired, repair.lostBytes};
    if (result.changed)
        result.how = std::move(repair.how);
    return result;
}

std::string_view MethodName(const RepairMethod &method)
{
    // The family is not part of the name: a method from AnyThrough is "any" as well, and
    // MethodNamed turns that back into every family.
    return method.kind() == RepairMethod::Kind::Mojibake ? "any" : "list";
}

std::optional<RepairMethod> MethodNamed(std::string_view name)
{
    if (name == "any")
        return RepairMethod::Any;
    if (name == "list")
        return RepairMethod::List;
    return std::nullopt;
}

} // namespace kelmora
