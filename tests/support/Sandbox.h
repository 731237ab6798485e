#pragma once

#include "ClientLibrary.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// Where the test server listens (set by tools/test; a test fails without it).
std::string host();
unsigned port();
std::string socket();

using Row = std::vector<std::optional<std::string>>;

// A root connection to the sandbox over its socket, for preparing data and
// for reading what the server received. Talks to the client library
// directly, not through the code under test.
class Admin {
public:
    // Over the socket of the shared sandbox, or of another server.
    explicit Admin(const std::string &socketPath = socket());

    void exec(std::string_view sql);
    std::vector<Row> rows(std::string_view sql);
    std::optional<std::string> value(std::string_view sql);

    // A new, empty database with a unique name (utf8mb4).
    std::string freshDatabase(std::string_view hint);
    // The statements ("Query" entries of the general log) that the server
    // received on one connection, in order.
    std::vector<std::string> statementsOf(unsigned long threadId);
    // Ends another connection, as an administrator or a restart would.
    void kill(unsigned long threadId);
    // A string literal for SQL text.
    std::string quote(std::string_view text);

private:
    const kelmora::ClientLibrary &library_;
    kelmora::HandlePtr handle_;
};

} // namespace sandbox
