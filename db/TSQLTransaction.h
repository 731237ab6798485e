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
    void ConnectionLost() noexcept { active_ = written_ = false; }

    // A statement that writes ran in the transaction.
    void NoteWrite() noexcept { written_ = true; }
    // Whether the active transaction holds statements that write: those of
    // an apply that failed part-way, which only the end of the program
    // commits.
    bool HoldsWrites() const noexcept { return written_; }
    // Ends an active transaction that holds no write (a commit of nothing),
    // so that the next statement starts one that reads the rows as they are
    // now, not as they were at its first read. One that holds writes is
    // kept, rows read in it may be old: returns false then.
    bool RenewSnapshot();

private:
    bool active_ = false;
    bool written_ = false;
};

} // namespace kelmora
