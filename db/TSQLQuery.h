#pragma once

#include <set>

namespace kelmora {

class TMySQL57Connection;
class TSQLTransaction;

enum class TSQLQueryOption { sqoKeepOpenOnCommit, sqoAutoCommit };

// The table dataset: the rows of one table held in memory.
class TSQLQuery {
public:
    int PacketRecords = -1;
    TMySQL57Connection *Database = nullptr;
    TSQLTransaction *Transaction = nullptr;
    std::set<TSQLQueryOption> Options;

    bool Active() const noexcept { return false; }
};

} // namespace kelmora
