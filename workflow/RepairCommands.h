#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kelmora {

class TDBMemo;
class TSQLQuery;
struct TApplyOutcome;

// Stored by "Fix entire table" where the repair leaves nothing.
inline constexpr const char *EmptyMarker = "(VAC\xC3\x8DO)";

// "Open table": closes the dataset (pending changes are dropped), opens the
// select-all of `table` with the memo bound to `field`, and returns the
// status caption. Never throws.
std::string OpenTableCommand(TSQLQuery &dataSet, TDBMemo &memo, const std::string &table, const std::string &field);

// "Fix selected": puts the record into edit state and repairs the memo's
// text by the fixed list, within the strings of a serialized value or a JSON
// document. Returns what the status line should say of it: empty, or why a
// value that looks serialized was left as it is.
std::string FixSelectedCommand(TSQLQuery &dataSet, TDBMemo &memo);

// Receives the account of an apply: `text` for the status line, `details`
// with the rows named.
using ApplyReport = std::function<void(const std::string &text, const std::string &details)>;

// "Fix entire table": repairs `field` in every row as "Fix selected" does,
// then applies and commits. Once the apply has run, also when it failed
// part-way, `report` hears what it wrote and what it left.
void FixEntireTableCommand(TSQLQuery &dataSet, const std::string &field, const ApplyReport &report = {});

// The account of an apply: rows written, rows left because another client
// changed them since they were read, and values that look serialized but
// were left as they are because they could not be read.
std::string ApplyReportText(const TApplyOutcome &outcome, std::size_t serializedLeft);
// The same, followed by the key of each row left, one a line.
std::string ApplyReportDetails(const TApplyOutcome &outcome, std::size_t serializedLeft);

// Whether the open table holds changes that have not reached the server:
// posted records, or an edit whose text differs from the stored value.
bool HasPendingChanges(const TSQLQuery &dataSet, const TDBMemo &memo);

} // namespace kelmora
