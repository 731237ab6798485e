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

// Which server an open connection reached and how ("Connected to
// 10.11.6-MariaDB through 127.0.0.1 via TCP/IP."), so that the user sees
// where a repair will write. The client library reaches the host "localhost"
// through its local socket and ignores the port: a port other than the
// default, typed with it, is said to be unused. Empty when not connected.
std::string WhereConnected(const TMySQL57Connection &connection, const ConnectSettings &settings);

} // namespace kelmora
