#pragma once

#include "TlsSettings.h"

#include <string>

namespace kelmora {

class TMySQL57Connection;

// The five texts of the "Database connection" page, as typed.
struct ConnectSettings {
    std::string host;
    std::string port;
    std::string database;
    std::string user;
    std::string password;
    // Beside the five: none asked for leaves the connection as it always opened.
    TlsSettings tls;
};

// The Connect command: stores the settings in the connection (in order; a
// failing step leaves the later settings as they were), opens it, and
// returns the status caption. Never throws.
std::string ConnectCommand(TMySQL57Connection &connection, const ConnectSettings &settings);

} // namespace kelmora
