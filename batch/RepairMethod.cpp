#include "RepairMethod.h"

#include "RepairDoubleEncoding.h"
#include "RepairMojibake.h"

namespace kelmora {

std::string Repaired(RepairMethod method, std::string_view text)
{
    return method == RepairMethod::Any ? RepairMojibake(text) : RepairDoubleEncoding(text);
}

std::string_view MethodName(RepairMethod method)
{
    return method == RepairMethod::Any ? "any" : "list";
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
