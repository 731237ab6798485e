#include "RepairCommands.h"

#include "Exception.h"
#include "RepairDoubleEncoding.h"
#include "SqlText.h"
#include "TDBMemo.h"
#include "TSQLQuery.h"

namespace kelmora {

std::string OpenTableCommand(TSQLQuery &dataSet, TDBMemo &memo, const std::string &table, const std::string &field)
{
    try {
        dataSet.Close();
        dataSet.SetSQL("select * from " + QuoteIdentifier(table));
        memo.SetDataField(field);
        dataSet.Open();
        return "Data loaded Ok!";
    } catch (const Exception &e) {
        return std::string("Error opening table: ") + e.className() + " - " + e.message();
    } catch (const std::exception &e) {
        return std::string("Error opening table: Exception - ") + e.what();
    }
}

void FixSelectedCommand(TSQLQuery &dataSet, TDBMemo &memo)
{
    dataSet.Edit();
    memo.ReplaceText(RepairDoubleEncoding(memo.Text()));
}

void FixEntireTableCommand(TSQLQuery &dataSet, const std::string &field)
{
    if (dataSet.IsEmpty())
        return;
    dataSet.First();
    for (;;) {
        dataSet.Edit();
        std::string repaired = RepairDoubleEncoding(dataSet.FieldByName(field).AsString());
        if (repaired.empty())
            repaired = EmptyMarker;
        dataSet.FieldByName(field).SetAsString(repaired);
        dataSet.Post();
        dataSet.Next();
        if (dataSet.Eof())
            break;
    }
    dataSet.ApplyUpdates(0);
}

bool HasPendingChanges(const TSQLQuery &dataSet, const TDBMemo &memo)
{
    const bool editing = dataSet.State() == TDataSetState::dsEdit || dataSet.State() == TDataSetState::dsInsert;
    return dataSet.ChangeCount() > 0 || (editing && (dataSet.Modified() || memo.IsModified()));
}

} // namespace kelmora
