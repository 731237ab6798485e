#pragma once

#include <string>
#include <string_view>

namespace kelmora {

// The server's own schemas (mysql, sys, performance_schema,
// information_schema), in any case: no job reads them for a repair or writes
// to them, whatever a backup or an option names. A row of mysql.global_priv
// written back is a privilege granted.
bool IsSystemSchema(std::string_view database);

// Why a job refuses such a schema, as a sentence without its full stop.
std::string SystemSchemaRefusal(std::string_view database);

} // namespace kelmora
