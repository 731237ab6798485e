#include "RepairMethod.h"

#include "RepairDoubleEncoding.h"

namespace kelmora {

std::string Repaired(RepairMethod, std::string_view text)
{
    return RepairDoubleEncoding(text);
}

std::string_view MethodName(RepairMethod)
{
    return "list";
}

std::optional<RepairMethod> MethodNamed(std::string_view name)
{
    if (name == "list")
        return RepairMethod::List;
    return std::nullopt;
}

} // namespace kelmora
