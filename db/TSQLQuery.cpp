/*
 * Holds the rows of one SELECT in memory, lets one record at a time be edited in a buffer, and
 * logs posted changes until ApplyUpdates turns them into statements. Open reads the table's
 * indexes and generated columns before the SELECT, because createFields marks the fields from
 * them. A row keeps a fixed id that locates its cells in one flat array, while order_ lists the
 * ids on show, so inserting and deleting move only ids. Cells, edit buffer and log point into one
 * arena and are cleared together. The log keeps the values a row had before its first change, and
 * the where clauses are built from those. Moves and new edits first settle the edit in progress,
 * and linked data sources are notified once the state is consistent.
 */
#include "TSQLQuery.h"

#include "Exception.h"
#include "FieldKinds.h"
#include "SqlText.h"
#include "TMySQL57Connection.h"
#include "TSQLTransaction.h"
#include "TableIdentifier.h"

#include <algorithm>
#include <cctype>

namespace kelmora {

namespace {

// A named constant rather than a temporary, because cell() returns a reference to it.
const Cell NullCell{};

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The position of the result column called `name` (letter case ignored), or -1.
int resultColumn(const ClientLibrary &lib, MYSQL_RES *result, std::string_view name)
{
    const unsigned count = lib.mysql_num_fields(result);
    for (unsigned i = 0; i < count; ++i) {
        const MYSQL_FIELD *f = lib.mysql_fetch_field_direct(result, i);
        // The first match wins. Looking columns up by name keeps the readers below independent of
        // the order in which the server lists them.
        if (equalsIgnoringCase(std::string_view(f->name, f->name_length), name))
            return static_cast<int>(i);
    }
    return -1;
}

// Whether SHOW COLUMNS' Extra text marks a column the server computes:
// "VIRTUAL GENERATED" and "STORED GENERATED", or "VIRTUAL" and "PERSISTENT"
// on older MariaDB servers. MySQL's "DEFAULT_GENERATED" (an expression
// default) is an ordinary, writable column.
bool isGeneratedExtra(std::string_view extra)
{
    // Whole words are compared, so "STORED GENERATED" matches at its first word while
    // "DEFAULT_GENERATED", a single word, does not.
    while (!extra.empty()) {
        const auto end = std::min(extra.find(' '), extra.size());
        const std::string_view word = extra.substr(0, end);
        if (equalsIgnoringCase(word, "VIRTUAL") || equalsIgnoringCase(word, "STORED")
            || equalsIgnoringCase(word, "PERSISTENT"))
            return true;
        // Skips the word and the blank after it. The limit matters for the last word:
        // "auto_increment" has 14 characters, and removing 15 would be undefined.
        extra.remove_prefix(std::min(end + 1, extra.size()));
    }
    return false;
}

std::string trimBlanks(std::string_view s)
{
    // A text of blanks only is answered here, as there would be no last character to measure to.
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

} // namespace

TSQLQuery::~TSQLQuery()
{
    Close();
    // A copy is walked, so that a source detaching itself inside the call does not disturb the
    // loop.
    for (TDataSource *source : std::vector<TDataSource *>(sources_))
        source->SetDataSet(nullptr);
}

void TSQLQuery::fail(std::string_view text) const
{
    throw EDatabaseError(Name + " : " + std::string(text));
}

void TSQLQuery::requireActive() const
{
    if (!Active())
        throw EDatabaseError("Operation cannot be performed on an inactive dataset");
}

void TSQLQuery::requireEditing() const
{
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        fail("Operation not allowed, dataset \"" + Name + "\" is not in an edit or insert state.");
}

bool TSQLQuery::CanModify() const noexcept
{
    // Without a table name no statement could be written for a change, so such a result can be
    // read but not edited.
    return Active() && !table_.empty() && !ReadOnly;
}

void TSQLQuery::checkModifiable() const
{
    if (!CanModify())
        fail("Dataset is read-only.");
}

void TSQLQuery::attachDataSource(TDataSource *source)
{
    sources_.push_back(source);
}

void TSQLQuery::detachDataSource(TDataSource *source) noexcept
{
    std::erase(sources_, source);
}

void TSQLQuery::notify(TDataEvent event, const TField *field)
{
    // Handlers may attach or detach sources, which would invalidate iterators into sources_
    // itself.
    for (TDataSource *source : std::vector<TDataSource *>(sources_))
        source->Notify(event, field);
}

void TSQLQuery::SetSQL(std::string sql)
{
    // The fields, the table name and the rows all derive from this text, so it may change only
    // while the dataset is closed.
    if (Active())
        fail("Operation cannot be performed on an active dataset");
    sql_ = std::move(sql);
}

// ---- Opening and closing ----------------------------------------------------

void TSQLQuery::Open()
{
    if (Active())
        return;
    if (Database == nullptr)
        fail("Database not assigned!");
    try {
        Database->Open();
        if (Transaction) {
            // Rows as the server holds them now, and a table created since
            // the transaction's first read can be read at all.
            Transaction->RenewSnapshot();
            Transaction->StartTransaction();
        }
        const StatementTable statement = FindStatementTable(sql_);
        if (!statement.isSelect)
            fail("Cannot open a non-select statement");
        table_ = statement.identifier;
        // Close leaves these two lists alone, so those of an earlier statement are dropped here.
        indexes_.clear();
        generated_.clear();
        // Both queries must run before the SELECT: createFields needs their answers, and the
        // unbuffered SELECT occupies the connection until its last row is read.
        if (!table_.empty()) {
            readIndexes();
            readGeneratedColumns();
        }
        runSelect(true);
    } catch (...) {
        // Drops fields and rows already built. The state is still inactive at this point, so the
        // sources hear nothing of the failed attempt.
        Close();
        throw;
    }
    // Attached only after success, so the connection closes only datasets that were really opened.
    // The state is set before the notifications, so that handlers find the dataset active.
    Database->AttachDataset(this);
    state_ = TDataSetState::dsBrowse;
    setPosition(0);
    notify(TDataEvent::deUpdateState);
    notify(TDataEvent::deDataSetChange);
}

void TSQLQuery::readIndexes()
{
    // Its own query on the same connection and transaction, before the
    // table's statement; the identifier goes in exactly as written.
    ResultPtr result = Database->ExecuteStatement("show index from " + table_);
    if (!result)
        return;
    const ClientLibrary &lib = Database->Library();
    const int keyName = resultColumn(lib, result.get(), "Key_name");
    const int columnName = resultColumn(lib, result.get(), "Column_name");
    const int nonUnique = resultColumn(lib, result.get(), "Non_unique");
    // Without these columns no index is recorded and no field is marked as key. A missing
    // Non_unique only leaves the indexes marked as not unique.
    if (keyName < 0 || columnName < 0)
        return;
    while (MYSQL_ROW row = lib.mysql_fetch_row(result.get())) {
        const unsigned long *lengths = lib.mysql_fetch_lengths(result.get());
        const auto text = [&](int i) {
            return row[i] ? trimBlanks(std::string_view(row[i], lengths[i])) : std::string();
        };
        const std::string name = text(keyName);
        // The server sends one row per indexed column, with the rows of one index together, so
        // comparing with the last entry is enough. Two PRIMARY rows for id and lang become
        // "id;lang".
        if (indexes_.empty() || indexes_.back().name != name) {
            TIndexDef index;
            index.name = name;
            // MySQL gives the primary key this fixed name, and no other index may use it.
            index.primary = name == "PRIMARY";
            index.unique = nonUnique >= 0 && text(nonUnique) == "0";
            indexes_.push_back(std::move(index));
        } else {
            indexes_.back().fields += ";";
        }
        indexes_.back().fields += text(columnName);
    }
}

// Generated columns are read like any other, but the server refuses a value
// for them: the statements that write rows leave them out. Asked for once per
// open, like the primary key, with the identifier exactly as written.
void TSQLQuery::readGeneratedColumns()
{
    ResultPtr result = Database->ExecuteStatement("show columns from " + table_);
    if (!result)
        return;
    const ClientLibrary &lib = Database->Library();
    const int field = resultColumn(lib, result.get(), "Field");
    const int extra = resultColumn(lib, result.get(), "Extra");
    if (field < 0 || extra < 0)
        return;
    while (MYSQL_ROW row = lib.mysql_fetch_row(result.get())) {
        const unsigned long *lengths = lib.mysql_fetch_lengths(result.get());
        // Only the names are kept; createFields matches them to the result's columns without
        // regard to letter case.
        if (row[field] && row[extra] && isGeneratedExtra(std::string_view(row[extra], lengths[extra])))
            generated_.emplace_back(row[field], lengths[field]);
    }
}

void TSQLQuery::runSelect(bool createFieldsToo)
{
    ResultPtr result = Database->ExecuteUnbuffered(sql_);
    // Refresh passes false and keeps the existing TField objects, so pointers to them stay valid
    // across a refresh.
    if (createFieldsToo)
        createFields(result.get());
    fetchRows(result.get());
    // The result must be released before FinishResults asks the library for the next one.
    result.reset();
    Database->FinishResults();
}

void TSQLQuery::createFields(MYSQL_RES *result)
{
    fields_.clear();
    const ClientLibrary &lib = Database->Library();
    const unsigned count = lib.mysql_num_fields(result);
    for (unsigned i = 0; i < count; ++i) {
        const MYSQL_FIELD *f = lib.mysql_fetch_field_direct(result, i);
        ColumnInfo column{std::string(f->name, f->name_length), static_cast<int>(f->type), f->flags, f->charsetnr,
                          f->length, f->decimals};
        // A skipped column makes field index and result position differ. With id, a GEOMETRY
        // column and name, the fields are 0 and 1 but their positions are 0 and 2, and fetchRows
        // needs the latter.
        column.resultIndex = i;
        const auto kind = FieldKindOf(column, Database->MaxBytesPerChar());
        if (!kind)
            continue; // a type the dataset does not hold (GEOMETRY, ...)
        const bool text = kind->type == TFieldType::ftString || kind->type == TFieldType::ftFixedChar
            || kind->type == TFieldType::ftMemo;
        const bool generated = std::any_of(generated_.begin(), generated_.end(),
                                           [&](const std::string &name) { return equalsIgnoringCase(name, column.name); });
        // Post refuses NULL only where the server could not fill in a value itself. A NOT NULL
        // column with DEFAULT 0 is not required, because an insert leaves NULL cells out.
        const bool required = (f->flags & NOT_NULL_FLAG) && (f->flags & NO_DEFAULT_VALUE_FLAG)
            && !(f->flags & AUTO_INCREMENT_FLAG) && !generated;
        // The field's index is the list's size before it is added. The column is moved away here,
        // so whatever needs its name has to come earlier.
        fields_.push_back(std::make_unique<TField>(*this, fields_.size(), std::move(column), kind->type, kind->size,
                                                   text ? Database->CodePage() : CodePageDefault, required));
        fields_.back()->SetGenerated(generated);
    }
    for (const TIndexDef &index : indexes_) {
        if (!index.primary)
            continue;
        std::string_view names = index.fields;
        // Takes the list apart: "id;lang" gives "id", drops 3 characters, then gives "lang". The
        // limit keeps the last step from removing more than is left.
        while (!names.empty()) {
            const auto end = std::min(names.find(';'), names.size());
            if (TField *field = FindField(trimBlanks(names.substr(0, end))))
                field->SetInKey(true);
            names.remove_prefix(std::min(end + 1, names.size()));
        }
    }
}

void TSQLQuery::fetchRows(MYSQL_RES *result)
{
    const ClientLibrary &lib = Database->Library();
    const std::size_t n = fields_.size();
    while (MYSQL_ROW row = lib.mysql_fetch_row(result)) {
        const unsigned long *lengths = lib.mysql_fetch_lengths(result);
        // Ids count up from 0 and each row appends exactly one cell per field. rowCells relies on
        // this to find a row by multiplication.
        const std::uint32_t id = rowIds_++;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned c = fields_[i]->Column().resultIndex;
            // A null pointer is SQL NULL, while an empty value has a pointer and length 0. The two
            // must stay distinct.
            if (row[c] == nullptr) {
                cells_.push_back(NullCell);
                continue;
            }
            // The library's row is valid only until the next fetch, so the cell points to the
            // arena's bytes instead.
            const std::string_view stored = arena_.store(std::string_view(row[c], lengths[c]));
            cells_.push_back(Cell{stored.data(), static_cast<std::uint32_t>(stored.size()), false});
        }
        order_.push_back(id);
    }
    Database->CheckFetch();
    // Ids below this mark came from the server, those from it upward were inserted here.
    // showAsRead uses the difference.
    fetched_ = rowIds_;
}

void TSQLQuery::clearRows() noexcept
{
    cells_.clear();
    cells_.shrink_to_fit();
    rowIds_ = 0;
    fetched_ = 0;
    order_.clear();
    order_.shrink_to_fit();
    // The cells, the edit buffer and the old values in the log point into the arena, so none of
    // them may outlive this call.
    arena_.clear();
    buffer_.clear();
    log_.clear();
    logIndex_.clear();
    modified_ = false;
    current_ = 0;
    bof_ = eof_ = true;
}

void TSQLQuery::Close() noexcept
{
    // Rows, the edit in progress and unapplied changes go; nothing is sent.
    const bool wasActive = Active();
    // Set first, so that Active() is already false for everything called from here on.
    state_ = TDataSetState::dsInactive;
    clearRows();
    fields_.clear();
    if (Database)
        Database->DetachDataset(this);
    // Sources are told only if the dataset was open, and after the fields are destroyed: a handler
    // must not use a TField pointer it kept. As the method is noexcept, it must not throw either.
    if (wasActive)
        notify(TDataEvent::deUpdateState);
}

void TSQLQuery::Refresh()
{
    requireActive();
    settleEdit();
    // Clearing the rows would lose unapplied changes. An edit with changes was just posted by
    // settleEdit and so is in the log too, which makes the refresh stop here.
    if (!log_.empty())
        fail("Must apply updates before refreshing data");
    clearRows();
    try {
        if (Transaction)
            Transaction->RenewSnapshot();
        runSelect(false);
    } catch (...) {
        // The old rows are already gone, so after a failure the dataset is closed rather than left
        // with part of the new ones.
        Close();
        throw;
    }
    setPosition(0);
    notify(TDataEvent::deDataSetChange);
}

// ---- Rows and navigation ----------------------------------------------------

std::uint32_t TSQLQuery::currentRow() const
{
    // Turns the position on show into a row id; at() throws if there is no row.
    return order_.at(current_);
}

Cell *TSQLQuery::rowCells(std::uint32_t row)
{
    // With 3 fields, row 4 starts at cell 12. The pointer holds only until cells_ grows, as it
    // does in newRow.
    return cells_.data() + static_cast<std::size_t>(row) * fields_.size();
}

std::uint32_t TSQLQuery::newRow()
{
    // An id is not reused before the rows are cleared. A cancelled insert simply leaves its cells
    // behind, unused.
    const std::uint32_t id = rowIds_++;
    cells_.resize(static_cast<std::size_t>(rowIds_) * fields_.size(), NullCell);
    return id;
}

const Cell &TSQLQuery::cell(std::size_t field) const
{
    // During an edit the buffer is the current record; the row itself keeps its former values
    // until Post.
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
        return buffer_.at(field);
    if (!Active() || order_.empty())
        return NullCell;
    return cells_.at(static_cast<std::size_t>(currentRow()) * fields_.size() + field);
}

void TSQLQuery::writeCell(std::size_t field, std::string_view bytes, bool null)
{
    requireEditing();
    if (fields_.at(field)->Generated())
        fail("Field \"" + fields_[field]->FieldName() + "\" is a generated column and cannot be written");
    const std::string_view stored = arena_.store(bytes);
    buffer_.at(field) = Cell{stored.data(), static_cast<std::uint32_t>(stored.size()), null};
    // Makes settleEdit post the record instead of cancelling it. Set before the notification, so
    // that handlers see a changed record.
    modified_ = true;
    notify(TDataEvent::deFieldChange, fields_.at(field).get());
}

bool TSQLQuery::IsEmpty() const noexcept
{
    // While there are rows, every move leaves at least one of the two flags false, so both being
    // true means there are none.
    return !Active() || (bof_ && eof_ && state_ != TDataSetState::dsInsert);
}

void TSQLQuery::setPosition(std::size_t position)
{
    // A position past the end falls back to the last row: after the last of 5 rows is deleted,
    // position 4 becomes 3.
    current_ = order_.empty() ? 0 : std::min(position, order_.size() - 1);
    bof_ = current_ == 0;
    eof_ = order_.empty();
}

void TSQLQuery::First()
{
    requireActive();
    settleEdit();
    setPosition(0);
    notify(TDataEvent::deDataSetScroll);
}

void TSQLQuery::Prior()
{
    requireActive();
    settleEdit();
    if (current_ > 0) {
        --current_;
        bof_ = false;
    } else {
        // Set only by an attempt to go before the first row. Arriving there from the second row
        // leaves bof_ false.
        bof_ = true;
    }
    eof_ = order_.empty();
    notify(TDataEvent::deDataSetScroll);
}

void TSQLQuery::Next()
{
    requireActive();
    settleEdit();
    // Adding to the position, instead of subtracting from the size, avoids wrapping round when
    // there are no rows.
    if (current_ + 1 < order_.size()) {
        ++current_;
        eof_ = false;
    } else {
        // With 3 rows, two calls reach the last one and the third sets eof_, so a loop that stops
        // at eof_ still handles the last row.
        eof_ = true;
    }
    bof_ = order_.empty();
    notify(TDataEvent::deDataSetScroll);
}

void TSQLQuery::Last()
{
    requireActive();
    settleEdit();
    current_ = order_.empty() ? 0 : order_.size() - 1;
    // Set at once, unlike in Next, where arriving at the last row leaves it false.
    eof_ = true;
    bof_ = order_.empty();
    notify(TDataEvent::deDataSetScroll);
}

TField *TSQLQuery::FindField(std::string_view name) const noexcept
{
    // If the result has several columns of the same name, the first one is returned.
    for (const auto &field : fields_)
        if (equalsIgnoringCase(field->FieldName(), name))
            return field.get();
    return nullptr;
}

TField &TSQLQuery::FieldByName(std::string_view name) const
{
    if (TField *field = FindField(name))
        return *field;
    fail("Field not found : \"" + std::string(name) + "\"");
}

// ---- Editing ----------------------------------------------------------------

void TSQLQuery::settleEdit()
{
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        return;
    // Must come before modified_ is read: a source that writes its pending input here goes through
    // writeCell, which sets the flag. An insert left untouched is then cancelled and disappears.
    notify(TDataEvent::deUpdateRecord);
    if (modified_)
        Post();
    else
        Cancel();
}

void TSQLQuery::Edit()
{
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
        return;
    requireActive();
    checkModifiable();
    // There is no record to edit, so editing an empty dataset starts a new one.
    if (order_.empty()) {
        startInsert(order_.size());
        return;
    }
    const Cell *row = rowCells(currentRow());
    // Changes go to this copy, so Cancel only has to discard it.
    buffer_.assign(row, row + fields_.size());
    modified_ = false;
    state_ = TDataSetState::dsEdit;
    notify(TDataEvent::deUpdateState);
    notify(TDataEvent::deRecordChange);
}

void TSQLQuery::startInsert(std::size_t position)
{
    const std::uint32_t id = newRow();
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(position), id);
    current_ = position;
    // Cancel takes the row out again at this position. The new row is listed at once, but its own
    // cells stay NULL until Post.
    insertedAt_ = position;
    bof_ = eof_ = false;
    buffer_.assign(fields_.size(), NullCell);
    modified_ = false;
    state_ = TDataSetState::dsInsert;
    notify(TDataEvent::deUpdateState);
    notify(TDataEvent::deDataSetChange);
}

void TSQLQuery::Insert()
{
    requireActive();
    // Comes before the position is used, because cancelling an untouched insert takes a row out of
    // order_.
    settleEdit();
    checkModifiable();
    startInsert(order_.empty() ? 0 : current_);
}

void TSQLQuery::Append()
{
    requireActive();
    settleEdit();
    checkModifiable();
    startInsert(order_.size());
}

void TSQLQuery::Post()
{
    requireEditing();
    notify(TDataEvent::deUpdateRecord);
    // A missing value stops the post before anything is changed, so the edit goes on with its
    // buffer intact. Auto-increment fields may stay empty, since the server numbers them.
    for (const auto &field : fields_)
        if (field->Required() && field->DataType() != TFieldType::ftAutoInc && buffer_[field->Index()].null)
            fail("Field " + field->FieldName() + " is required, but not supplied.");

    const std::uint32_t row = currentRow();
    Cell *cells = rowCells(row);
    // Only the first change of a row is logged, and this must happen before the copy below
    // overwrites the old values. Later posts change just the cells, which statementFor reads when
    // applying, so a row inserted and then edited twice is still sent as one insert.
    if (!logIndex_.contains(row)) {
        if (state_ == TDataSetState::dsEdit)
            log_.push_back({TUpdateKind::ukModify, row, true, std::vector<Cell>(cells, cells + fields_.size())});
        else
            log_.push_back({TUpdateKind::ukInsert, row, false, {}});
        logIndex_.emplace(row, log_.size() - 1);
    }
    std::copy(buffer_.begin(), buffer_.end(), cells);
    modified_ = false;
    state_ = TDataSetState::dsBrowse;
    notify(TDataEvent::deUpdateState);
    notify(TDataEvent::deDataSetChange);
}

void TSQLQuery::Cancel()
{
    if (state_ == TDataSetState::dsInsert) {
        order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(insertedAt_));
        // The row that the insert had pushed down is current again; after an appended row it is
        // the last one.
        setPosition(insertedAt_);
    } else if (state_ != TDataSetState::dsEdit) {
        return;
    }
    buffer_.clear();
    modified_ = false;
    state_ = TDataSetState::dsBrowse;
    notify(TDataEvent::deUpdateState);
    notify(TDataEvent::deDataSetChange);
}

void TSQLQuery::Delete()
{
    requireActive();
    checkModifiable();
    if (state_ == TDataSetState::dsInsert) {
        // The new record was never posted, so cancelling it is all that deleting means.
        Cancel();
        return;
    }
    if (order_.empty())
        fail("The dataset is empty");
    // The edit is dropped by hand rather than through Cancel, so that the sources are notified
    // once, after the row is gone.
    if (state_ == TDataSetState::dsEdit) {
        buffer_.clear();
        modified_ = false;
        state_ = TDataSetState::dsBrowse;
    }
    const std::uint32_t row = currentRow();
    // A row already logged keeps its entry and its old values. Its cells may hold posted changes
    // the server has never seen, and a condition built from those would find no row.
    if (const auto it = logIndex_.find(row); it != logIndex_.end()) {
        LogEntry &entry = log_[it->second];
        entry.kind = TUpdateKind::ukDelete; // an insert never sent has no old values: nothing to delete
    } else {
        const Cell *cells = rowCells(row);
        log_.push_back({TUpdateKind::ukDelete, row, true, std::vector<Cell>(cells, cells + fields_.size())});
        logIndex_.emplace(row, log_.size() - 1);
    }
    // Only the id leaves the list. The cells stay, so that showAsRead can bring the row back under
    // the same id.
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(current_));
    setPosition(current_);
    notify(TDataEvent::deUpdateState);
    notify(TDataEvent::deDataSetChange);
}

// ---- Applying ---------------------------------------------------------------

std::string TSQLQuery::literal(const TField &field, const Cell &value) const
{
    if (value.null)
        return "Null";
    // These bytes are in the connection's character set, which is also the one EscapeString works
    // with.
    if (field.IsText() || field.IsBinary())
        return "'" + Database->EscapeString(value.bytes()) + "'";
    // Has to be caught before the default branch, which would put the raw bytes into the
    // statement. The bytes 01 02 become 258.
    if (field.IsBit())
        return TField::BitNumber(value.bytes());
    switch (field.DataType()) {
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
        return "'" + std::string(value.bytes()) + "'";
    default:
        // Numbers as the server wrote them: exact decimal text.
        return std::string(value.bytes());
    }
}

std::string TSQLQuery::keyCondition(const LogEntry &entry, std::string_view kind) const
{
    std::string condition;
    for (const auto &field : fields_) {
        if (!field->InKey())
            continue;
        if (!condition.empty())
            condition += " and ";
        // The old value is used because the key itself may have been edited: if id went from 5 to
        // 7, the server still knows the row as 5. Callers must therefore pass an entry that has
        // old values.
        const Cell &old = entry.old[field->Index()];
        // In SQL a comparison with NULL by "=" is never true, so this case needs its own form.
        if (old.null)
            condition += QuoteIdentifier(field->FieldName()) + " is null";
        else
            condition += "(" + QuoteIdentifier(field->FieldName()) + "=" + literal(*field, old) + ")";
    }
    // Without any key field the statement is refused rather than sent with no key to find its row
    // by.
    if (condition.empty())
        throw EDatabaseError(Database->Prefixed("No " + std::string(kind)
                                                + " query specified and failed to generate one. (No fields for "
                                                  "inclusion in where statement found)"));
    return condition;
}

// The row still holds, byte for byte, every value read of each column the
// statement writes (NULL included): otherwise another client changed it
// since, and the statement finds no row rather than overwrite that change.
// Text reaches the dataset in the connection's character set, so a text
// column is compared in that character set.
std::string TSQLQuery::unchangedCondition(const LogEntry &entry) const
{
    std::string condition;
    for (const auto &field : fields_) {
        // The server computes these itself and the statement does not write them, so they are no
        // sign of another client's change.
        if (field->Generated())
            continue;
        const std::string column = QuoteIdentifier(field->FieldName());
        const std::string stored =
            field->IsText() ? "convert(" + column + " using " + Database->CharacterSetName() + ")" : column;
        const Cell &old = entry.old[field->Index()];
        // Comparing as binary notices even a change from "abc" to "ABC", which a collation may
        // treat as equal. The operator <=> also holds between two NULLs. Every part begins with
        // "and", so the text can only follow a key condition.
        condition += " and cast(" + stored + " as binary)<=>"
            + (old.null ? std::string("Null") : "_binary'" + Database->EscapeString(old.bytes()) + "'");
    }
    return condition;
}

std::string TSQLQuery::statementFor(const LogEntry &entry) const
{
    // The new values come from the row's cells, the old ones from the log entry.
    const Cell *row = cells_.data() + static_cast<std::size_t>(entry.row) * fields_.size();
    switch (entry.kind) {
    case TUpdateKind::ukModify: {
        // Built first, so that a missing key is reported before anything else.
        const std::string where = keyCondition(entry, "update");
        std::string assignments;
        // Every writable column is set, changed or not. This matches unchangedCondition, which
        // compares the same columns.
        for (const auto &field : fields_) {
            if (field->Generated())
                continue;
            if (!assignments.empty())
                assignments += ",";
            const std::string column = QuoteIdentifier(field->FieldName());
            const Cell &value = row[field->Index()];
            // The text protocol rounds FLOAT to six digits: an unchanged
            // FLOAT keeps its stored value by being set to itself.
            if (field->IsSinglePrecision() && value.sameAs(entry.old[field->Index()]))
                assignments += column + "=" + column;
            else
                assignments += column + "=" + literal(*field, value);
        }
        if (assignments.empty())
            throw EDatabaseError(Database->Prefixed("No update query specified and failed to generate one. (No "
                                                    "fields for insert- or update-statement found)"));
        return "update " + table_ + " set " + assignments + " where " + where + unchangedCondition(entry);
    }
    case TUpdateKind::ukInsert: {
        std::string columns;
        std::string values;
        for (const auto &field : fields_) {
            const Cell &value = row[field->Index()];
            // A NULL cell is left out, so the server puts in the column's default or the next
            // auto-increment number.
            if (value.null || field->Generated())
                continue;
            if (!columns.empty()) {
                columns += ",";
                values += ",";
            }
            columns += QuoteIdentifier(field->FieldName());
            values += literal(*field, value);
        }
        // A new record in which nothing was filled in is refused, as there is no column to name.
        if (columns.empty())
            throw EDatabaseError(Database->Prefixed("No insert query specified and failed to generate one. (No "
                                                    "fields for insert- or update-statement found)"));
        return "insert into " + table_ + " (" + columns + ") values (" + values + ")";
    }
    case TUpdateKind::ukDelete:
        return "delete from " + table_ + " where " + keyCondition(entry, "delete") + unchangedCondition(entry);
    }
    return {};
}

// An empty auto-increment field of an inserted row takes the id the server gave.
void TSQLQuery::takeInsertId(std::uint32_t row)
{
    const auto autoInc = std::find_if(fields_.begin(), fields_.end(),
                                      [](const auto &f) { return f->DataType() == TFieldType::ftAutoInc; });
    if (autoInc == fields_.end())
        return;
    // A number the user entered is kept. The id is that of the last statement sent, so this must
    // run before another one goes out.
    Cell &id = rowCells(row)[(*autoInc)->Index()];
    if (id.null) {
        const std::string_view stored = arena_.store(std::to_string(Database->LastInsertId()));
        id = Cell{stored.data(), static_cast<std::uint32_t>(stored.size()), false};
    }
}

// A change the server did not take: the row shows its values as read again,
// and a row deleted in the dataset comes back where it was.
void TSQLQuery::showAsRead(const LogEntry &entry)
{
    // Only updates and deletes that found no row come here, and those have a full set of old
    // values.
    std::copy(entry.old.begin(), entry.old.end(), rowCells(entry.row));
    if (entry.kind != TUpdateKind::ukDelete)
        return;
    // Rows the server sent keep their order by id, and rows inserted since
    // may stand among them: it goes right after the last earlier row sent.
    const auto earlier = std::find_if(order_.rbegin(), order_.rend(),
                                      [&](std::uint32_t id) { return id < entry.row && id < fetched_; });
    order_.insert(earlier.base(), entry.row);
}

void TSQLQuery::ApplyUpdates(int /*maxErrors*/)
{
    requireActive();
    settleEdit();
    lastApply_ = {};
    // Taken after settleEdit, which can itself move the position. Rows put back by showAsRead may
    // change what stands there.
    const std::size_t remembered = current_;
    std::vector<std::size_t> left;
    std::size_t applied = 0;
    const auto finish = [&] {
        // Applied entries and those left are no longer pending.
        for (const std::size_t i : left)
            showAsRead(log_[i]);
        // The positions in left refer to the log before this line, so those rows are restored
        // first. If the third of 5 entries fails, applied is 2, and that entry and the two after
        // it stay pending.
        log_.erase(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(applied));
        // Rebuilt from scratch because the erase shifts the remaining entries.
        logIndex_.clear();
        for (std::size_t i = 0; i < log_.size(); ++i)
            logIndex_.emplace(log_[i].row, i);
        setPosition(remembered);
        notify(TDataEvent::deDataSetChange);
    };
    try {
        for (; applied < log_.size(); ++applied) {
            const LogEntry &entry = log_[applied];
            // The row was inserted and deleted again before it was ever sent, so the server has
            // nothing to delete.
            if (entry.kind == TUpdateKind::ukDelete && !entry.hasOld)
                continue;
            Database->ExecuteStatement(statementFor(entry));
            if (Transaction)
                Transaction->NoteWrite();
            if (entry.kind == TUpdateKind::ukInsert) {
                takeInsertId(entry.row);
                lastApply_.written += Database->RowsAffected();
                continue;
            }
            // An update of a row whose values are already the new ones
            // affects no row, so the rows found tell it from a row that
            // changed elsewhere.
            const bool update = entry.kind == TUpdateKind::ukModify;
            const std::uint64_t found = update ? Database->RowsMatched() : Database->RowsAffected();
            // Finding no row is not an error: the loop goes on, and the caller learns the row's
            // key condition from lastApply_.
            if (found == 0) {
                left.push_back(applied);
                lastApply_.changedElsewhere.push_back(keyCondition(entry, update ? "update" : "delete"));
            }
            lastApply_.written += found;
        }
    } catch (const Exception &e) {
        // The log is brought up to date before the error leaves, so a second attempt starts with
        // the entry that failed and does not repeat those before it.
        finish();
        throw EDatabaseError("An error occurred while applying the updates in a record: " + e.message());
    }
    finish();
    // Reached only when every entry went through. After an error the statements already sent stay
    // uncommitted in the transaction.
    if (Options.contains(TSQLQueryOption::sqoAutoCommit) && Transaction)
        Transaction->Commit();
}

} // namespace kelmora
