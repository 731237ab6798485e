/*
 * Recognises the server's own schemas by name and words the refusal to touch them.
 */
#include "SystemSchema.h"

#include "ColumnConversion.h"

#include <array>

namespace kelmora {

bool IsSystemSchema(std::string_view database)
{
    static constexpr std::array<std::string_view, 4> Schemas{"mysql", "sys", "performance_schema",
                                                             "information_schema"};
    // Lowered once, then compared whole: `MySQL` matches, `mysql_old` does not.
    const std::string name = LowerCase(database);
    for (const std::string_view schema : Schemas)
        if (name == schema)
            return true;
    return false;
}

std::string SystemSchemaRefusal(std::string_view database)
{
    return "`" + std::string(database) + "` is a system schema of the server, which Kelmora leaves alone";
}

} // namespace kelmora
