#pragma once

namespace kelmora {

class TMySQL57Connection;

enum class TCommitRollbackAction { caNone, caCommit, caCommitRetaining, caRollback, caRollbackRetaining };

// The one transaction in which every statement of the connection runs.
class TSQLTransaction {
public:
    TCommitRollbackAction Action = TCommitRollbackAction::caCommit;
    TMySQL57Connection *Database = nullptr;

    bool Active() const noexcept { return false; }
};

} // namespace kelmora
