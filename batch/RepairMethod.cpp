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
    if (std::find(families.begin(), families.end(), family) == families.end()) {
        std::string names;
        for (const std::string_view name : families)
            names += (names.empty() ? "" : ", ") + std::string(name);
        throw EConvertError("\"" + family + "\" is none of the client character sets whose mix-ups are undone: "
                            + names + " (latin1 is the server's name for Windows-1252).");
    }
    return {Kind::Mojibake, std::move(family)};
}

RepairMethod RepairMethod::preferring(std::string family) const
{
    RepairMethod method = *this;
    if (kind_ == Kind::Mojibake && family_.empty())
        method.preferred_ = std::move(family);
    return method;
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
        repair.changed = repair.text != text;
        if (repair.changed)
            repair.how = "fixed list" + std::string(where);
        return repair;
    }
    MojibakeRepair repair = RepairMojibakeExplained(text, MojibakeOptions{method.family(), method.preferred()});
    MethodRepair result{std::move(repair.text), repair.changed, {}, layersOf(repair.families),
                        repair.serializedNotRepaired, repair.lostBytes};
    if (result.changed)
        result.how = std::move(repair.how);
    return result;
}

std::string ColumnFamily(const std::map<std::string, std::uint64_t> &layerCounts)
{
    // "cp1251, latin1 ×2" counts for cp1251 and for latin1, once each.
    std::map<std::string, std::uint64_t> values;
    std::uint64_t total = 0;
    for (const auto &[layers, count] : layerCounts) {
        total += count;
        for (std::size_t at = 0; at < layers.size();) {
            std::size_t end = layers.find(", ", at);
            if (end == std::string::npos)
                end = layers.size();
            const std::string_view entry = std::string_view(layers).substr(at, end - at);
            values[std::string(entry.substr(0, entry.find(' ')))] += count;
            at = end + 2;
        }
    }
    // Where two reach the share (every value holds both), the one in more values.
    std::string best;
    std::uint64_t most = 0;
    for (const auto &[family, count] : values) {
        if (count > most && static_cast<double>(count) >= ColumnFamilyShare * static_cast<double>(total)) {
            best = family;
            most = count;
        }
    }
    return best;
}

std::string_view MethodName(const RepairMethod &method)
{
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
