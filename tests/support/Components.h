#pragma once

#include "Sandbox.h"
#include "TMySQL57Connection.h"
#include "TSQLQuery.h"
#include "TSQLTransaction.h"

#include <functional>
#include <string>

// The window's four database components without the window, wired as it
// wires them and connected to a database of the sandbox. Declared in the
// window's order, so they end in its order: dataset, transaction (commits),
// connection.
struct Components {
    kelmora::TMySQL57Connection connection;
    kelmora::TSQLTransaction transaction;
    kelmora::TSQLQuery query;

    explicit Components(const std::string &database, const std::string &charSet = {})
    {
        connection.Transaction = &transaction;
        transaction.Database = &connection;
        query.Database = &connection;
        query.Transaction = &transaction;
        query.Options = {kelmora::TSQLQueryOption::sqoKeepOpenOnCommit, kelmora::TSQLQueryOption::sqoAutoCommit};
        connection.HostName = sandbox::host();
        connection.SetPort(sandbox::port());
        connection.UserName = "root";
        connection.DatabaseName = database;
        connection.CharSet = charSet;
        connection.Open();
    }

    void open(const std::string &table)
    {
        query.Close();
        query.SetSQL("select * from " + table);
        query.Open();
    }
};

// Calls `visit` on every record of an open dataset, first to last.
inline void forEachRecord(kelmora::TSQLQuery &query, const std::function<void()> &visit)
{
    if (query.IsEmpty())
        return;
    for (query.First();; query.Next()) {
        visit();
        if (query.RecNo() + 1 == query.RecordCount())
            break;
    }
}
