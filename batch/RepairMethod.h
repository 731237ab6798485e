#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

// How a column job repairs a value.
enum class RepairMethod {
    Any,  // any double encoding (RepairMojibake)
    List, // the fixed list of replacements (RepairDoubleEncoding)
};

// The value the method makes of `text`, as the method returns it.
std::string Repaired(RepairMethod method, std::string_view text);

// "any" and "list", the names the command line and its reports use.
std::string_view MethodName(RepairMethod method);
std::optional<RepairMethod> MethodNamed(std::string_view name);

} // namespace kelmora
