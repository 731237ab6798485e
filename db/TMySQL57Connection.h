#pragma once

#include <string>
#include <vector>

namespace kelmora {

class TSQLTransaction;

// The one connection to the server. Settings are plain values: assigning one
// never contacts the server.
class TMySQL57Connection {
public:
    std::string HostName;
    std::string DatabaseName;
    std::string UserName;
    std::string Password;
    std::string CharSet;
    std::vector<std::string> Params; // "name=value" lines
    bool LoginPrompt = false;
    bool KeepConnection = false;
    bool SkipLibraryVersionCheck = false;
    TSQLTransaction *Transaction = nullptr;

    bool Connected() const noexcept { return false; }
};

} // namespace kelmora
