#pragma once

#include <string>

namespace kelmora {

class TDBMemo;
class TSQLQuery;

// Stored by "Fix entire table" where the repair leaves nothing.
inline constexpr const char *EmptyMarker = "(VAC\xC3\x8DO)";

// "Open table": closes the dataset (pending changes are dropped), opens the
// select-all of `table` with the memo bound to `field`, and returns the
// status caption. Never throws.
std::string OpenTableCommand(TSQLQuery &dataSet, TDBMemo &memo, const std::string &table, const std::string &field);

// "Fix selected": puts the record into edit state and repairs the memo's text.
void FixSelectedCommand(TSQLQuery &dataSet, TDBMemo &memo);

// "Fix entire table": repairs `field` in every row, then applies and commits.
void FixEntireTableCommand(TSQLQuery &dataSet, const std::string &field);

// Whether the open table holds changes that have not reached the server:
// posted records, or an edit whose text differs from the stored value.
bool HasPendingChanges(const TSQLQuery &dataSet, const TDBMemo &memo);

} // namespace kelmora
