/*
 * Entry points that turn the options into a mask of allowed character sets, run the repair and
 * report what it undid. A value is first offered to the container repair, which calls back for
 * each string; only if that yields nothing is it repaired as one plain text. Both routes count
 * layers in one tally, from which the account is built at the end. Callers wanting just the text
 * skip the account unless the value looks serialized or is JSON.
 */
#include "RepairMojibake.h"

#include "ClientCharset.h"
#include "ContainerRepair.h"
#include "Exception.h"
#include "JsonStrings.h"
#include "LayerTally.h"
#include "LostBytes.h"
#include "PhpSerialized.h"
#include "TextRepair.h"

namespace {

using kelmora::CharsetMask;
using kelmora::ClientCharset;
using kelmora::LayerTally;

CharsetMask allowedBy(const MojibakeOptions &options)
{
    if (options.family.empty())
        return kelmora::AllCharsets;
    const int index = ClientCharset::indexOf(options.family);
    if (index < 0)
        throw kelmora::EConvertError("Mojibake repair: no such client character set: " + options.family);
    return CharsetMask{1} << index;
}

// The strings of a container, each repaired as text; the tally keeps the
// most layers of each family any string held.
class StringRepairs {
public:
    StringRepairs(CharsetMask allowed, LayerTally &tally)
        : allowed_(allowed), tally_(tally)
    {
    }

    std::string operator()(std::string_view text) const
    {
        // Counted apart and then merged by maximum: strings with one and two layers of a family
        // give two, not three.
        LayerTally own;
        std::string repaired = kelmora::repairText(text, allowed_, own);
        tally_.raiseAll(own);
        return repaired;
    }

private:
    CharsetMask allowed_;
    LayerTally &tally_;
};

std::string accountOf(const MojibakeRepair &repair)
{
    // Tested before `changed`, which is false for such values and would return an empty account.
    if (repair.serializedNotRepaired)
        return "serialized, not repaired";
    if (!repair.changed)
        return {};
    std::string how;
    for (const MojibakeLayers &layers : repair.families) {
        if (!how.empty())
            how += ", ";
        how += layers.family;
        if (layers.layers > 1)
            how += " \u00D7" + std::to_string(layers.layers);
    }
    return how + std::string(kelmora::ContainerRepair::Where(repair.container));
}

// `given` is the family the repair was kept to, none where it had them all.
MojibakeRepair finish(kelmora::ContainerRepair repaired, const LayerTally &tally, CharsetMask given)
{
    MojibakeRepair repair;
    repair.changed = repaired.changed;
    repair.text = std::move(repaired.text);
    repair.serializedNotRepaired = repaired.serializedNotRepaired;
    // Starting from the requested family lets lost bytes be found even where nothing was repaired.
    CharsetMask undone = given;
    // An unchanged value keeps the defaults, so even an untouched JSON document reports Text and
    // no families.
    if (repair.changed) {
        repair.container = repaired.container;
        for (const auto &[family, layers] : tally.entries()) {
            repair.families.push_back({std::string(ClientCharset::all()[family].name()), layers});
            undone |= CharsetMask{1} << family;
        }
    }
    repair.lostBytes = kelmora::holdsLostBytes(repair.text, undone);
    repair.how = accountOf(repair);
    return repair;
}

} // namespace

MojibakeRepair RepairMojibakeExplained(std::string_view text, const MojibakeOptions &options)
{
    const CharsetMask allowed = allowedBy(options);
    // With no family named, `allowed` holds every set; passing that on would look for lost bytes
    // in all of them, so none is given.
    const CharsetMask given = options.family.empty() ? 0 : allowed;
    LayerTally tally;
    // The callback empties the same tally the string repairs fill. Plain text goes on to use it
    // below, where any count left over would mark the text as changed.
    if (auto inside = kelmora::ContainerRepair::Of(text, StringRepairs(allowed, tally), [&tally] { tally.clear(); }))
        return finish(std::move(*inside), tally, given);
    // Every part the repair keeps is counted: nothing counted, nothing changed.
    std::string repaired = kelmora::repairText(text, allowed, tally);
    return finish({std::move(repaired), !tally.empty()}, tally, given);
}

std::string RepairMojibake(std::string_view text, const MojibakeOptions &options)
{
    // These tests only choose the route: RepairMojibakeExplained still treats a value that proves
    // to be no container as plain text.
    if (kelmora::PhpSerialized::looksSerialized(text) || kelmora::JsonStrings::isDocument(text))
        return RepairMojibakeExplained(text, options).text;
    // Plain text, nearly every value: no account to build.
    LayerTally tally;
    // An unknown family throws here too, before any repair starts.
    return kelmora::repairText(text, allowedBy(options), tally);
}

std::string RepairMojibake(std::string_view text)
{
    return RepairMojibake(text, {});
}

std::vector<std::string_view> MojibakeFamilies()
{
    std::vector<std::string_view> names;
    for (const ClientCharset &charset : ClientCharset::all())
        names.push_back(charset.name());
    return names;
}
