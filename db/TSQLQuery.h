#pragma once

#include "ByteArena.h"
#include "ClientLibrary.h"
#include "TDataSource.h"
#include "TField.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelmora {

class TMySQL57Connection;
class TSQLTransaction;

enum class TSQLQueryOption { sqoKeepOpenOnCommit, sqoAutoCommit, sqoAutoApplyUpdates };
enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
enum class TUpdateKind { ukModify, ukInsert, ukDelete };

// One index of the table as SHOW INDEX reports it.
struct TIndexDef {
    std::string name;
    std::string fields; // column names joined by ";"
    bool primary = false;
    bool unique = false;
};

// A value as the server sent it: its bytes and whether it is NULL. Unchanged
// values go back to the server from these same bytes.
struct Cell {
    const char *data = nullptr;
    std::uint32_t size = 0;
    bool null = true;
    std::string_view bytes() const noexcept { return {data, size}; }
    bool sameAs(const Cell &other) const noexcept { return null == other.null && bytes() == other.bytes(); }
};

// What the last apply did on the server.
struct TApplyOutcome {
    // Rows the server found for the statements sent: updated (also where
    // the values were already those), inserted and deleted.
    std::uint64_t written = 0;
    // Rows that an update or a delete did not find as they were read,
    // because another client changed or removed them since: their change was
    // not written and the dataset shows them as read. Each is named by the
    // condition on its key ("(`id`=7)").
    std::vector<std::string> changedElsewhere;
};

// The table dataset: every row of one table in memory, a current record, one
// typed field per result column, an edit state, and the log of changes
// waiting to be applied. Changes reach the server only through ApplyUpdates.
class TSQLQuery {
public:
    TSQLQuery() = default;
    TSQLQuery(const TSQLQuery &) = delete;
    TSQLQuery &operator=(const TSQLQuery &) = delete;
    ~TSQLQuery();

    std::string Name = "SQLQuery";
    int PacketRecords = -1;
    TMySQL57Connection *Database = nullptr;
    TSQLTransaction *Transaction = nullptr;
    std::set<TSQLQueryOption> Options;
    bool ReadOnly = false;

    // The statement; only while closed.
    void SetSQL(std::string sql);
    const std::string &SQL() const noexcept { return sql_; }

    void Open();
    void Close() noexcept;
    void Refresh();
    bool Active() const noexcept { return state_ != TDataSetState::dsInactive; }
    TDataSetState State() const noexcept { return state_; }

    // The table found in the statement, exactly as written there.
    const std::string &TableName() const noexcept { return table_; }
    const std::vector<TIndexDef> &ServerIndexDefs() const noexcept { return indexes_; }
    bool CanModify() const noexcept;

    // Navigation; moves settle an edit in progress first.
    bool IsEmpty() const noexcept;
    bool Bof() const noexcept { return bof_; }
    bool Eof() const noexcept { return eof_; }
    std::size_t RecordCount() const noexcept { return order_.size(); }
    std::size_t RecNo() const noexcept { return current_; } // 0-based position of the current record
    void First();
    void Prior();
    void Next();
    void Last();

    const std::vector<std::unique_ptr<TField>> &Fields() const noexcept { return fields_; }
    TField *FindField(std::string_view name) const noexcept;
    TField &FieldByName(std::string_view name) const;

    // Editing; changes are recorded in the log, never sent by these.
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    bool Modified() const noexcept { return modified_; }

    // The pending-change log.
    std::size_t ChangeCount() const noexcept { return log_.size(); }
    // Sends every pending change as one statement, in log order; commits
    // when all succeed (sqoAutoCommit). Stops at the first error. An update
    // or a delete acts only on a row that still holds the values read, so
    // that no other client's change is overwritten; a row changed elsewhere
    // is left and shows again as read (LastApply names it).
    void ApplyUpdates(int maxErrors = 0);
    // What the last ApplyUpdates did, also when it failed part-way.
    const TApplyOutcome &LastApply() const noexcept { return lastApply_; }

    // Used by fields and data sources.
    const Cell &cell(std::size_t field) const;
    void writeCell(std::size_t field, std::string_view bytes, bool null);
    void attachDataSource(TDataSource *source);
    void detachDataSource(TDataSource *source) noexcept;

private:
    struct LogEntry {
        TUpdateKind kind;
        std::uint32_t row;
        bool hasOld;
        std::vector<Cell> old;
    };

    [[noreturn]] void fail(std::string_view text) const;
    void requireActive() const;
    void requireEditing() const;
    void checkModifiable() const;
    void notify(TDataEvent event, const TField *field = nullptr);
    void settleEdit(); // before moves: post if written, else cancel
    void readIndexes();
    void readGeneratedColumns();
    void createFields(MYSQL_RES *result);
    void fetchRows(MYSQL_RES *result);
    void runSelect(bool createFieldsToo);
    void clearRows() noexcept;
    void setPosition(std::size_t position);
    std::uint32_t currentRow() const;
    Cell *rowCells(std::uint32_t row);
    std::uint32_t newRow();
    void startInsert(std::size_t position);
    std::string statementFor(const LogEntry &entry) const;
    void takeInsertId(std::uint32_t row);
    std::string literal(const TField &field, const Cell &value) const;
    std::string keyCondition(const LogEntry &entry, std::string_view kind) const;
    std::string unchangedCondition(const LogEntry &entry) const;
    void showAsRead(const LogEntry &entry);

    std::string sql_;
    TDataSetState state_ = TDataSetState::dsInactive;
    std::string table_;
    std::vector<TIndexDef> indexes_;
    std::vector<std::string> generated_; // columns the server computes
    std::vector<std::unique_ptr<TField>> fields_;

    // Rows: cells_ holds fieldCount cells per row id; order_ lists the row
    // ids of the dataset in order. Ids are never reused while open, so the
    // log can refer to a row that moved or was removed.
    ByteArena arena_;
    std::vector<Cell> cells_;
    std::vector<std::uint32_t> order_;
    std::uint32_t rowIds_ = 0;
    std::uint32_t fetched_ = 0; // ids below this are rows the server sent
    std::size_t current_ = 0;
    bool bof_ = true;
    bool eof_ = true;

    // The record being edited or inserted.
    std::vector<Cell> buffer_;
    bool modified_ = false;
    std::size_t insertedAt_ = 0;

    std::vector<LogEntry> log_;
    std::unordered_map<std::uint32_t, std::size_t> logIndex_;
    TApplyOutcome lastApply_;

    std::vector<TDataSource *> sources_;
};

} // namespace kelmora
