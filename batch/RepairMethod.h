#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

// How a column job repairs a value: any double encoding (RepairMojibake),
// either every family of mix-ups or only the one a column's values went
// through, or the fixed list of replacements (RepairDoubleEncoding).
class RepairMethod {
public:
    enum class Kind { Mojibake, List };

    // Any double encoding, every family; the fixed list.
    static const RepairMethod Any;
    static const RepairMethod List;
    // Any double encoding, only the mix-ups through the client character set
    // `family`, as the server names it (one of MojibakeFamilies). Throws
    // EConvertError naming the families when `family` is none of them.
    static RepairMethod AnyThrough(std::string family);

    RepairMethod() = default;

    Kind kind() const noexcept { return kind_; }
    // Empty: every family (and always for the fixed list).
    const std::string &family() const noexcept { return family_; }
    // This method, deciding a value that two families repair equally well
    // for `family` (MojibakeOptions::prefer), as a column's family decides
    // its values. The fixed list, and a method kept to one family, have no
    // ties to decide: they come back as they are.
    RepairMethod preferring(std::string family) const;
    // Empty: each value decides alone.
    const std::string &preferred() const noexcept { return preferred_; }
    // Whether a column job finds its column's family first (ColumnFamily):
    // any double encoding, every family, none preferred yet.
    bool detectsFamily() const noexcept { return kind_ == Kind::Mojibake && family_.empty() && preferred_.empty(); }

    bool operator==(const RepairMethod &) const = default;

private:
    RepairMethod(Kind kind, std::string family) : kind_(kind), family_(std::move(family)) {}

    Kind kind_ = Kind::Mojibake;
    std::string family_;
    std::string preferred_;
};

inline const RepairMethod RepairMethod::Any{};
inline const RepairMethod RepairMethod::List{Kind::List, {}};

// A value as a method makes it, and what the method did.
struct MethodRepair {
    std::string text; // the value itself where nothing changes
    bool changed = false;
    // For people, set where the value changes: the families and layers undone
    // and where they were ("cp1251", "latin1 ×2 in JSON"), or "fixed list".
    std::string how;
    // The families and layers alone ("cp1251", "cp1251, latin1", "latin1 ×2"),
    // by which a column's changes are told apart; empty for the fixed list.
    std::string layers;
    // The value looks PHP-serialized and holds mixed-up text, but parses
    // neither with its lengths as stored nor with those it had before it was
    // mixed up: it stays as it is.
    bool serializedNotRepaired = false;
    // The value lost bytes before it was read (MojibakeRepair::lostBytes):
    // its repair, where there is one, is partial.
    bool lostBytes = false;
};

MethodRepair Repaired(const RepairMethod &method, std::string_view text);

// A column's family: the one that explains at least ColumnFamilyShare of the
// column's repaired values, by the count of each family and layers
// (ColumnScanner::layerCounts, MethodRepair::layers); empty where no family
// does, or nothing was repaired.
inline constexpr double ColumnFamilyShare = 0.8;
std::string ColumnFamily(const std::map<std::string, std::uint64_t> &layerCounts);

// "any" and "list", the names the command line and its reports use.
std::string_view MethodName(const RepairMethod &method);
std::optional<RepairMethod> MethodNamed(std::string_view name);

} // namespace kelmora
