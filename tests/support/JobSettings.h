#pragma once

#include "BatchConnection.h"
#include "support/Sandbox.h"

#include <string>

namespace sandbox {

// How a column job logs in to the shared sandbox, as root over its socket,
// working in `database`.
inline kelmora::ConnectionSettings jobSettings(const std::string &database)
{
    kelmora::ConnectionSettings settings;
    settings.host = "localhost";
    settings.socket = socket();
    settings.user = "root";
    settings.database = database;
    return settings;
}

} // namespace sandbox
