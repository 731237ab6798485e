#pragma once

#include <string>

namespace kelmora {

class TMySQL57Connection;

enum class TCommitRollbackAction { caNone, caCommit, caCommitRetaining, caRollback, caRollbackRetaining };

// The one transaction in which every statement of the connection runs. It is
// started by the first statement that needs it and ends with a commit; the
// program never rolls back. At its end an active transaction is committed.
class TSQLTransaction {
public:
    TSQLTransaction() = default;
    TSQLTransaction(const TSQLTransaction &) = delete;
    TSQLTransaction &operator=(const TSQLTransaction &) = delete;
    ~TSQLTransaction();

    std::string Name = "SQLTransaction";
    TCommitRollbackAction Action = TCommitRollbackAction::caCommit;
    TMySQL57Connection *Database = nullptr;

    bool Active() const noexcept { return active_; }

    // Sends "START TRANSACTION" (opening the connection if needed) unless
    // the transaction is active.
    void StartTransaction();
    // Sends "COMMIT" if the transaction is active; it is then inactive. A
    // rejected commit leaves it active.
    void Commit();
    // The connection ended: whatever was open is gone with it.
    void ConnectionLost() noexcept { active_ = false; }

private:
    bool active_ = false;
};

} // namespace kelmora
