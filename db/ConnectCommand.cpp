/*
 * Copies the typed settings into a connection, opens it and puts the outcome into words for the
 * user. ConnectCommand turns exceptions into its caption, so the returned text is the caller's
 * only sign of failure. WhereConnected comes afterwards and takes the server, route and port from
 * the connection itself; the settings lend it only the host as typed.
 */
#include "ConnectCommand.h"

#include "Exception.h"
#include "StrToInt.h"
#include "TMySQL57Connection.h"

namespace kelmora {

namespace {

// The port a client takes when none is given.
constexpr std::uint32_t DefaultPort = 3306;

} // namespace

std::string ConnectCommand(TMySQL57Connection &connection, const ConnectSettings &settings)
{
    try {
        connection.HostName = settings.host;
        // Port text such as "abc" throws here, with the new host already stored but the database,
        // user, password and TLS settings still the old ones.
        const std::int32_t port = StrToInt(settings.port);
        connection.SetPort(static_cast<std::uint32_t>(port));
        connection.DatabaseName = settings.database;
        connection.UserName = settings.user;
        connection.Password = settings.password;
        connection.Tls = settings.tls;
        connection.Reopen();
        return "Connection Ok!";
    } catch (const Exception &e) {
        return std::string("Error connecting: ") + e.className() + " - " + e.message();
    } catch (const std::exception &e) {
        return std::string("Error connecting: Exception - ") + e.what();
    }
}

std::string WhereConnected(const TMySQL57Connection &connection, const ConnectSettings &settings)
{
    if (!connection.Connected())
        return {};
    const std::string how = connection.HostInfo();
    std::string text = "Connected to " + connection.ServerVersion() + " through " + how + ".";
    // What the client library says of a connection that took no port.
    const bool local = how.find("socket") != std::string::npos || how.find("pipe") != std::string::npos
        || how.find("memory") != std::string::npos;
    // Port 3307 over a socket gets the note; 3306 and 0 do not.
    if (local && connection.Port() != DefaultPort && connection.Port() != 0)
        text += " The port " + std::to_string(connection.Port()) + " was not used: \"" + settings.host
            + "\" is reached through the local socket; type 127.0.0.1 to use the port.";
    return text;
}

} // namespace kelmora
