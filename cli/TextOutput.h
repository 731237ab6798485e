#pragma once

#include "ColumnJob.h"
#include "Exception.h"

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::cli {

// Text a terminal shows without obeying it, on one line: a line break as
// "\n", a tab as "\t", the other C0 controls and DEL as "\x1B", the C1
// controls (U+0080-U+009F) as their two bytes ("\xC2\x9B"), and bytes that
// are no well-formed UTF-8 as "\xHH" (a lone 0x9B is a control to an 8-bit
// terminal). Everything else, the backslash included, stays as it is.
std::string EscapeControls(std::string_view text);

// `text` as the text output prints it, wherever it goes: escaped, so that a
// file or a pipe that later reaches a terminal replays nothing (JSON output
// keeps the exact bytes).
std::string Printable(std::string_view text);

// What kind of failure stopped a command, in the user's words ("database
// error", "file error", "error"), for the line that reports it.
std::string FailureKind(const Exception &error);
// "database error: MESSAGE" for an Exception a job kept; empty for none.
std::string FailureText(const std::exception_ptr &error);

// Whether standard output, or standard error, is a terminal.
bool StdoutIsTerminal();
bool StderrIsTerminal();

// "id=7" or "a=1, b=x": a row's key for people to read.
std::string KeyText(const std::vector<std::string> &keyColumns, const std::vector<std::string> &key);

// "PRIMARY (id)" or "UNIQUE uk_email (email)": the index that keys the rows.
std::string KeyIndexText(const std::string &keyName, const std::vector<std::string> &keyColumns);

// The first `shown` of the rows the server refused, a line each ("  id=7:
// MESSAGE"), and "  … and N more" when `failed` counts more than that.
// Exact text: the caller escapes each line for a terminal.
std::vector<std::string> FailedRowLines(const std::vector<std::string> &keyColumns,
                                        const std::vector<FailedRow> &failures, std::uint64_t failed,
                                        std::size_t shown);

// The values a repair left alone as serialized data: a line that counts
// them, after `heading` ("t.c: "), then one for each kept one ("  id=7:
// VALUE"); none when there are none. Exact text: the caller escapes each
// line for a terminal.
std::vector<std::string> SerializedLines(std::string_view heading, const std::vector<std::string> &keyColumns,
                                         const SerializedNotRepaired &serialized);
// The column's family (ColumnFamily), for which values two families repair
// alike were decided: one line, none where there is no such family.
std::vector<std::string> ColumnFamilyLines(std::string_view heading, const std::string &family);
// The values that lost bytes before they were read ("?" stored for a byte
// their family cannot hold): a line that counts them, then the examples
// kept, each with its key; nothing where there are none.
std::vector<std::string> LostBytesLines(std::string_view heading, const std::vector<std::string> &keyColumns,
                                        const LostBytes &lost);

// Before and after for a terminal: control characters escaped (as
// EscapeControls) and the characters that change between them marked in
// reverse video, the only escape sequences in the result. The text is split on
// whole characters, and an escaped character is marked whole.
struct MarkedChange {
    std::string before, after;
};
MarkedChange MarkChange(std::string_view before, std::string_view after);

// "Connection: encrypted (TLSv1.3)", or "Connection: not encrypted" when
// `tlsVersion` is empty: the last line of each report.
std::string ConnectionText(const std::string &tlsVersion);

// Rows of cells in columns as wide as their widest cell (counted in
// characters), two blanks apart, numbers (`rightAligned` columns) to the right.
std::string AlignedTable(const std::vector<std::vector<std::string>> &rows, const std::vector<bool> &rightAligned);

} // namespace kelmora::cli
