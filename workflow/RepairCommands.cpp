/*
 * Carries out the table commands on a dataset and its memo, and words their outcome for the user.
 * Opening binds the memo to a field; the single repair changes only the memo's text, while the
 * whole-table repair posts every row to the dataset first and sends the changes in one apply. The
 * report functions turn the outcome of that apply, plus a count of unreadable serialized values,
 * into text.
 */
#include "RepairCommands.h"

#include "Exception.h"
#include "RepairMethod.h"
#include "SqlText.h"
#include "TDBMemo.h"
#include "TSQLQuery.h"

namespace kelmora {

namespace {

// "1 row written", "3 rows written": the count, then the singular or plural.
std::string counted(std::size_t count, const char *one, const char *many)
{
    return std::to_string(count) + (count == 1 ? one : many);
}

// Starts with a space because it follows either a count, as in "1 value looks", or the word "The".
constexpr const char *SerializedLeftOne =
    " value looks serialized but could not be read before or after the repair; it was left as it is.";

} // namespace

std::string OpenTableCommand(TSQLQuery &dataSet, TDBMemo &memo, const std::string &table, const std::string &field)
{
    try {
        dataSet.Close();
        dataSet.SetSQL("select * from " + QuoteIdentifier(table));
        // Bound while the dataset is closed, so the memo looks the column up only during Open; a
        // missing column then fails the opening and ends up in the caption below.
        memo.SetDataField(field);
        dataSet.Open();
        return "Data loaded Ok!";
    } catch (const Exception &e) {
        return std::string("Error opening table: ") + e.className() + " - " + e.message();
    } catch (const std::exception &e) {
        return std::string("Error opening table: Exception - ") + e.what();
    }
}

std::string FixSelectedCommand(TSQLQuery &dataSet, TDBMemo &memo)
{
    // The memo writes its text back only while the dataset is editing, so the edit state has to
    // come first. Nothing is posted here: the repaired text stays in the memo until the record is
    // updated or the memo loses focus.
    dataSet.Edit();
    const MethodRepair repair = Repaired(RepairMethod::List, memo.Text());
    memo.ReplaceText(repair.text);
    return repair.serializedNotRepaired ? "The" + std::string(SerializedLeftOne) : std::string();
}

void FixEntireTableCommand(TSQLQuery &dataSet, const std::string &field, const ApplyReport &report)
{
    // The loop below edits a row before it tests for the end, so it needs at least one.
    if (dataSet.IsEmpty())
        return;
    std::size_t serializedLeft = 0;
    dataSet.First();
    for (;;) {
        dataSet.Edit();
        MethodRepair repair = Repaired(RepairMethod::List, dataSet.FieldByName(field).AsString());
        if (repair.serializedNotRepaired)
            ++serializedLeft;
        // Only the whole-table repair stores the marker; FixSelectedCommand leaves an empty result
        // empty.
        if (repair.text.empty())
            repair.text = EmptyMarker;
        dataSet.FieldByName(field).SetAsString(repair.text);
        dataSet.Post();
        dataSet.Next();
        if (dataSet.Eof())
            break;
    }
    // Reads LastApply at the moment it is called, so it must not run before ApplyUpdates.
    const auto tell = [&] {
        if (report)
            report(ApplyReportText(dataSet.LastApply(), serializedLeft),
                   ApplyReportDetails(dataSet.LastApply(), serializedLeft));
    };
    try {
        dataSet.ApplyUpdates(0);
    } catch (const Exception &) {
        // Report first, then rethrow: the caller still gets the error, and the user also learns
        // which rows were written.
        tell();
        throw;
    }
    tell();
}

std::string ApplyReportText(const TApplyOutcome &outcome, std::size_t serializedLeft)
{
    // With 3 rows written, 1 changed elsewhere and no serialized value left, the text is "3 rows
    // written. 1 row changed on the server" and so on; parts with a zero count are omitted, except
    // the first.
    std::string text = counted(static_cast<std::size_t>(outcome.written), " row written.", " rows written.");
    if (const std::size_t left = outcome.changedElsewhere.size(); left > 0)
        text += " " + counted(left,
                              " row changed on the server since it was opened and was not written; open the table "
                              "again to see it.",
                              " rows changed on the server since they were opened and were not written; open the "
                              "table again to see them.");
    if (serializedLeft > 0)
        text += " " + counted(serializedLeft, SerializedLeftOne,
                              " values look serialized but could not be read before or after the repair; they were "
                              "left as they are.");
    return text;
}

std::string ApplyReportDetails(const TApplyOutcome &outcome, std::size_t serializedLeft)
{
    std::string details = ApplyReportText(outcome, serializedLeft);
    if (!outcome.changedElsewhere.empty()) {
        details += "\nNot written:";
        for (const std::string &key : outcome.changedElsewhere)
            details += "\n" + key;
    }
    return details;
}

bool HasPendingChanges(const TSQLQuery &dataSet, const TDBMemo &memo)
{
    // Text typed in the memo may not have reached the field yet, so the memo's own flag is asked
    // besides the dataset's. Both count only during an edit or insert.
    const bool editing = dataSet.State() == TDataSetState::dsEdit || dataSet.State() == TDataSetState::dsInsert;
    return dataSet.ChangeCount() > 0 || (editing && (dataSet.Modified() || memo.IsModified()));
}

} // namespace kelmora
