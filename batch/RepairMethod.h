#pragma once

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

    bool operator==(const RepairMethod &) const = default;

private:
    RepairMethod(Kind kind, std::string family) : kind_(kind), family_(std::move(family)) {}

    Kind kind_ = Kind::Mojibake;
    std::string family_;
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

// "any" and "list", the names the command line and its reports use.
std::string_view MethodName(const RepairMethod &method);
std::optional<RepairMethod> MethodNamed(std::string_view name);

} // namespace kelmora
