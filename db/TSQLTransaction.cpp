#include "TSQLTransaction.h"

#include "Exception.h"
#include "TMySQL57Connection.h"

namespace kelmora {

TSQLTransaction::~TSQLTransaction()
{
    // The end of the program: an open transaction is committed. Nothing can
    // be shown any more, so a failure is dropped.
    if (active_ && Action == TCommitRollbackAction::caCommit) {
        try {
            Commit();
        } catch (const std::exception &) {
        }
    }
}

void TSQLTransaction::StartTransaction()
{
    if (active_)
        return;
    if (Database == nullptr)
        throw EDatabaseError(Name + " : Database not assigned!");
    Database->ExecuteDirect("START TRANSACTION");
    active_ = true;
}

void TSQLTransaction::Commit()
{
    if (!active_)
        return;
    Database->ExecuteDirect("COMMIT");
    active_ = written_ = false;
}

bool TSQLTransaction::RenewSnapshot()
{
    if (written_)
        return false;
    Commit();
    return true;
}

} // namespace kelmora
