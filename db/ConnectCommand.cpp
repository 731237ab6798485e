#include "ConnectCommand.h"

#include "Exception.h"
#include "StrToInt.h"
#include "TMySQL57Connection.h"

namespace kelmora {

std::string ConnectCommand(TMySQL57Connection &connection, const ConnectSettings &settings)
{
    try {
        connection.HostName = settings.host;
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

} // namespace kelmora
