#pragma once

#include "Exception.h"
#include "Grants.h"
#include "ServerDialect.h"

#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

class BatchConnection;
struct ColumnRef;

// A job refused before it changed anything, for want of a privilege that the
// message names. The window shows it in the job's dialog, not as a fault.
class EMissingPrivilege : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// What the connection's user may do, learnt once per connection before the
// first write: the grants of the user and of its current role (SHOW GRANTS,
// at global, database, table and column level). Where the grants do not give
// a privilege that a statement lets the server check without running it (an
// UPDATE, which PREPARE checks), the server is asked that way too: it knows
// what SHOW GRANTS may not show (MySQL's roles).
class AccessFacts {
public:
    explicit AccessFacts(BatchConnection &connection);

    const ServerDialect &dialect() const noexcept { return dialect_; }
    // The user as the server knows it ("'shop'@'%'").
    const std::string &user() const noexcept { return user_; }

    // Throws EMissingPrivilege unless the user may update the column (and
    // read the table to find its rows). `job` names the work in the message.
    void requireUpdate(const ColumnRef &column, std::string_view job);
    // Throws EMissingPrivilege unless the user may alter the table. The
    // grants decide: no ALTER can be tried without changing the table.
    void requireAlter(const ColumnRef &table, std::string_view job) const;

private:
    [[noreturn]] void refuse(std::string_view privilege, const ColumnRef &where, std::string_view job) const;

    BatchConnection &connection_;
    ServerDialect dialect_;
    std::string user_;
    std::vector<Grant> grants_;
};

} // namespace kelmora
