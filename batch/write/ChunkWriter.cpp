#include "ChunkWriter.h"

#include "BackupFile.h"
#include "BatchConnection.h"
#include "ColumnStatements.h"
#include "Exception.h"
#include "SqlText.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>

namespace kelmora {

namespace {

// Room left in a statement for what the estimate of its length leaves out.
constexpr std::size_t StatementMargin = 4096;

// Errors that one row's new value causes, and that the other rows of its
// chunk need not share: duplicate keys, foreign keys, CHECK constraints, a
// value too long or not holdable in strict mode, a trigger's SIGNAL.
bool isRowError(unsigned code)
{
    switch (code) {
    case 1048: // column cannot be null
    case 1062: // duplicate entry
    case 1216: // foreign key: no parent (old servers)
    case 1217: // foreign key: a child row refers to it (old servers)
    case 1264: // out of range
    case 1265: // data truncated
    case 1292: // incorrect value
    case 1366: // incorrect string value
    case 1406: // data too long
    case 1451: // foreign key: a child row refers to it
    case 1452: // foreign key: no parent
    case 1557: // duplicate entry in a foreign key's table
    case 1586: // duplicate entry, with the key's name
    case 1644: // SIGNAL from a trigger
    case 1761: // foreign key duplicate
    case 1762: // foreign key duplicate
    case 3819: // CHECK constraint (MySQL)
    case 4025: // CHECK constraint (MariaDB)
        return true;
    default:
        return false;
    }
}

// Deadlocks (on a Galera cluster, certification failures too) pass: the
// chunk is tried again.
constexpr unsigned Deadlock = 1213;
// So does a lock wait timeout, a few times: a lock held that long is no
// passing conflict, and the job stops rather than wait on it for ever.
constexpr unsigned LockWaitTimeout = 1205;
constexpr unsigned LockWaitTries = 4;

// The pause before the next try after `failures` failures in a row: it
// doubles from 50 ms up to 2 s, each drawn between half and all of that, so
// that writers that failed together do not try again together.
std::chrono::milliseconds retryPause(unsigned failures)
{
    thread_local std::minstd_rand random{std::random_device{}()};
    const long most = std::min(50L << std::min(failures - 1, 6u), 2000L);
    return std::chrono::milliseconds(std::uniform_int_distribution<long>(most / 2, most)(random));
}

// The server's own words, without the prefix the connection adds.
std::string serverMessage(const ESQLDatabaseError &error)
{
    static constexpr std::string_view Prefix = "Error executing query: ";
    const std::string &message = error.message();
    return message.starts_with(Prefix) ? message.substr(Prefix.size()) : message;
}

// The key's values in one string, each behind its length, so that no two keys meet.
void appendKey(std::string &joined, std::string_view value)
{
    joined += std::to_string(value.size());
    joined += ':';
    joined += value;
}

std::vector<const PlannedChange *> pointers(std::span<const PlannedChange> changes)
{
    std::vector<const PlannedChange *> rows;
    rows.reserve(changes.size());
    for (const PlannedChange &change : changes)
        rows.push_back(&change);
    return rows;
}

} // namespace

// At least what the row adds to its update: every byte of a value may be
// escaped, and a text key is wrapped in its character set and collation.
std::size_t ChunkWriter::updateRowLength(const PlannedChange &change) const
{
    std::size_t length = 2 * (change.before.size() + change.after.size()) + 32;
    for (std::size_t i = 0; i < change.key.size(); ++i)
        length += 2 * change.key[i].size() + 48 + shape_.key[i].charset.size() + shape_.key[i].collation.size();
    return length;
}

ChunkWriter::ChunkWriter(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape,
                         BackupWriter *backup, bool sharedBackup)
    : connection_(connection), ref_(ref), shape_(shape), backup_(backup),
      linesFirst_(!shape.transactional || sharedBackup)
{
    RefuseUnsafeWrite(shape, ref);
    chunkTable_ = makeChunkTable();
}

ChunkWriter::~ChunkWriter()
{
    if (!chunkTable_)
        return;
    try {
        connection_.execute("DROP TEMPORARY TABLE IF EXISTS " + QuoteIdentifier(ChunkTable::Name));
    } catch (const Exception &) {
        // The session's end drops it all the same.
    }
}

bool ChunkWriter::makeChunkTable()
{
    // A table of that name in the current database would be hidden behind
    // the temporary one for this session.
    if (connection_.inTransaction() || (connection_.database() == ref_.database && ref_.table == ChunkTable::Name))
        return false;
    // Aria or MyISAM take the rows fastest; the server's default engine
    // otherwise. A Galera node that counts the rows of each write set
    // (wsrep_max_ws_rows) refuses an update that joins a table of any engine
    // but InnoDB ("Galera replication not supported"), a derived table too.
    std::string engine;
    if (shape_.cluster.on && shape_.cluster.maxWriteSetRows > 0)
        engine = "InnoDB";
    else
        connection_.forEachRow("SELECT ENGINE FROM INFORMATION_SCHEMA.ENGINES WHERE ENGINE IN ('Aria', 'MyISAM')"
                               " AND SUPPORT IN ('YES', 'DEFAULT') ORDER BY ENGINE",
                               [&](const RowView &row) {
                                   if (engine.empty())
                                       engine = std::string(row.at(0));
                               });
    try {
        connection_.execute("DROP TEMPORARY TABLE IF EXISTS " + QuoteIdentifier(ChunkTable::Name));
        connection_.execute(ChunkTable::Create(ref_, shape_.key, engine));
        return true;
    } catch (const ESQLDatabaseError &) {
        // No right to make temporary tables, or a key the engine cannot
        // take: the update carries its rows itself.
        return false;
    }
}

KeyLiterals ChunkWriter::keyLiterals(const PlannedChange &change)
{
    KeyLiterals key;
    for (std::size_t i = 0; i < shape_.key.size(); ++i)
        key.push_back(KeyLiteral(connection_, shape_.key[i], change.key[i]));
    return key;
}

NewValue ChunkWriter::newValue(const PlannedChange &change)
{
    return {keyLiterals(change), connection_.quote(change.after), connection_.quote(change.before)};
}

std::uint64_t ChunkWriter::update(const std::vector<const PlannedChange *> &rows)
{
    std::vector<NewValue> values;
    values.reserve(rows.size());
    for (const PlannedChange *row : rows)
        values.push_back(newValue(*row));
    if (!chunkTable_)
        return connection_.execute(UpdateStatement(ref_, shape_.key, shape_.keepColumns, values, shape_.charset));
    connection_.execute("DELETE FROM " + QuoteIdentifier(ChunkTable::Name));
    connection_.execute(ChunkTable::Fill(shape_.key, values));
    return connection_.execute(ChunkTable::Update(ref_, shape_.key, shape_.keepColumns, shape_.charset));
}

std::vector<ChunkWriter::RowState> ChunkWriter::read(const std::vector<const PlannedChange *> &rows, bool lock)
{
    const auto keys = static_cast<unsigned>(shape_.key.size());
    std::unordered_map<std::string, std::size_t> byKey;
    std::vector<KeyLiterals> literals;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string joined;
        for (unsigned k = 0; k < keys; ++k)
            appendKey(joined, rows[i]->key[k]);
        byKey.emplace(std::move(joined), i);
        literals.push_back(keyLiterals(*rows[i]));
    }

    std::vector<RowState> states(rows.size(), RowState::Missing);
    std::string joined;
    connection_.forEachRow(RowsStatement(ref_, shape_.key, literals, lock), [&](const RowView &row) {
        joined.clear();
        for (unsigned k = 0; k < keys; ++k)
            appendKey(joined, row.at(k));
        const auto it = byKey.find(joined);
        if (it == byKey.end())
            return;
        const PlannedChange &change = *rows[it->second];
        states[it->second] = row.isNull(keys)                 ? RowState::Other
            : row.at(keys) == std::string_view(change.before) ? RowState::Before
            : row.at(keys) == std::string_view(change.after)  ? RowState::After
                                                              : RowState::Other;
    });
    return states;
}

std::vector<ChunkWriter::RowState> ChunkWriter::states(std::span<const PlannedChange> changes)
{
    return changes.empty() ? std::vector<RowState>{} : read(pointers(changes), false);
}

void ChunkWriter::backUp(const std::vector<const PlannedChange *> &rows)
{
    if (backup_ == nullptr)
        return;
    std::string lines;
    for (const PlannedChange *row : rows)
        lines += BackupLine(BackupEntry{ref_, shape_.keyColumns, *row});
    backup_->append(lines);
}

void ChunkWriter::dropLines()
{
    if (backup_ != nullptr && !linesFirst_)
        backup_->dropLastFlush();
}

void ChunkWriter::write(std::span<const PlannedChange> changes, WriteResult &result)
{
    // The chunk goes in statements that the server accepts: as many rows
    // each as stay under its max_allowed_packet.
    const std::size_t limit = connection_.maxStatementBytes() > 2 * StatementMargin
        ? connection_.maxStatementBytes() - StatementMargin
        : connection_.maxStatementBytes() / 2;
    std::vector<const PlannedChange *> group;
    std::size_t length = 0;
    const auto send = [&] {
        if (!group.empty())
            writeGroup(group, result);
        group.clear();
        length = 0;
    };
    for (const PlannedChange &change : changes) {
        const std::size_t rowLength = updateRowLength(change);
        if (rowLength > limit) {
            result.addFailure({change.key, "The new value is too large for one statement (the server's "
                                            "max_allowed_packet is " + std::to_string(connection_.maxStatementBytes())
                                   + " bytes)."});
            continue;
        }
        if (length + rowLength > limit)
            send();
        group.push_back(&change);
        length += rowLength;
    }
    send();
}

void ChunkWriter::writeGroup(const std::vector<const PlannedChange *> &rows, WriteResult &result)
{
    if (linesFirst_) {
        attempt(rows, result);
        return;
    }
    // The backup lines of the whole group go to the disk while the server
    // updates its rows; they are taken back if the update is not all of them.
    connection_.execute("SAVEPOINT kelmora_chunk");
    if (backup_ != nullptr)
        backup_->startFlush([this, &rows](std::string &lines) {
            for (const PlannedChange *row : rows)
                lines += BackupLine(BackupEntry{ref_, shape_.keyColumns, *row});
        });
    std::uint64_t changed = 0;
    bool refused = false;
    try {
        changed = update(rows);
        if (backup_ != nullptr)
            backup_->finishFlush();
    } catch (const ESQLDatabaseError &error) {
        dropLines();
        if (!isRowError(error.errorCode()))
            throw;
        // The server undid the statement; below, the rows are taken one
        // half at a time.
        refused = true;
    } catch (...) {
        dropLines();
        throw;
    }
    if (!refused && changed == rows.size()) {
        result.written += changed;
        return;
    }
    if (!refused) {
        connection_.execute("ROLLBACK TO SAVEPOINT kelmora_chunk");
        dropLines();
    }

    // Some row no longer held its old value, or one was refused: find out
    // which, under lock, and write the others.
    const std::vector<RowState> found = read(rows, true);
    std::vector<const PlannedChange *> matches;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (found[i] == RowState::Before)
            matches.push_back(rows[i]);
    result.conflicts += rows.size() - matches.size();
    attempt(matches, result);
}

void ChunkWriter::attempt(const std::vector<const PlannedChange *> &rows, WriteResult &result)
{
    if (rows.empty())
        return;
    if (shape_.transactional)
        connection_.execute("SAVEPOINT kelmora_chunk");
    // Without transactions a line must be on the disk before its row can
    // change; with them, before the commit.
    backUp(rows);
    std::uint64_t changed = 0;
    try {
        changed = update(rows);
    } catch (const ESQLDatabaseError &error) {
        if (!isRowError(error.errorCode())) {
            dropLines();
            throw;
        }
        std::vector<const PlannedChange *> left;
        if (shape_.transactional) {
            dropLines();
            left = rows;
        } else {
            // A table that cannot roll back keeps what the statement did
            // before the refused row.
            const std::vector<RowState> found = read(rows, false);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (found[i] == RowState::After)
                    ++result.written;
                else if (found[i] == RowState::Before)
                    left.push_back(rows[i]);
                else
                    ++result.conflicts;
            }
        }
        if (left.size() == 1) {
            result.addFailure({left.front()->key, serverMessage(error)});
            return;
        }
        const auto half = left.begin() + static_cast<std::ptrdiff_t>(left.size() / 2);
        attempt({left.begin(), half}, result);
        attempt({half, left.end()}, result);
        return;
    }
    if (changed == rows.size()) {
        result.written += changed;
        return;
    }
    // Fewer rows changed than were sent (a trigger kept some, or a row
    // changed meanwhile on a table without locks): count what the server did.
    const std::vector<RowState> found = read(rows, false);
    for (const RowState state : found) {
        if (state == RowState::After)
            ++result.written;
        else
            ++result.conflicts;
    }
}

std::size_t ChunkLength(std::span<const PlannedChange> changes, std::size_t maxRows, std::size_t maxBytes)
{
    std::size_t count = 0;
    std::size_t bytes = 0;
    for (const PlannedChange &change : changes) {
        std::size_t size = change.before.size() + change.after.size();
        for (const std::string &part : change.key)
            size += part.size();
        if (count > 0 && (count == maxRows || bytes + size > maxBytes))
            break;
        bytes += size;
        ++count;
    }
    return count;
}

void CommitCounting(BatchConnection &connection, const WriteResult &written, WriteResult &total)
{
    try {
        connection.commit();
    } catch (const ESQLDatabaseError &error) {
        // The client library's own errors (2000 and up) mean the answer
        // never came; a server's error means the transaction did not commit.
        if (error.errorCode() >= 2000) {
            WriteResult unknown = written;
            unknown.uncertain += unknown.written;
            unknown.written = 0;
            total.add(unknown);
        }
        throw;
    }
    total.add(written);
}

void WriteChunk(BatchConnection &connection, ChunkWriter &writer, std::span<const PlannedChange> chunk,
                WriteResult &total, std::chrono::milliseconds retryTimeout)
{
    using Clock = std::chrono::steady_clock;
    const std::size_t whole = chunk.size();
    std::size_t part = whole;
    unsigned failures = 0;  // in a row
    unsigned lockWaits = 0; // in a row
    Clock::time_point oneRowFailingSince{}; // while a one-row part fails: since when
    bool oneRowFailing = false;
    while (!chunk.empty()) {
        const std::span<const PlannedChange> rows = chunk.first(std::min(part, chunk.size()));
        WriteResult result;
        try {
            connection.begin();
            writer.write(rows, result);
            CommitCounting(connection, result, total);
            chunk = chunk.subspan(rows.size());
            failures = 0;
            lockWaits = 0;
            oneRowFailing = false;
            part = std::min(part * 2, whole);
            continue;
        } catch (const ESQLDatabaseError &error) {
            const bool committing = !connection.inTransaction() || error.errorCode() >= 2000;
            connection.rollback();
            if (!writer.transactional()) {
                total.add(result);
                throw;
            }
            if (committing || (error.errorCode() != Deadlock && error.errorCode() != LockWaitTimeout))
                throw;
            if (error.errorCode() == LockWaitTimeout) {
                if (++lockWaits == LockWaitTries)
                    throw;
                ++total.retried;
                std::this_thread::sleep_for(std::chrono::milliseconds(200 << lockWaits));
                continue;
            }
            lockWaits = 0;
            ++total.retried;
            if (rows.size() > 1) {
                // The first failure may be bad luck; the next ones say the
                // rows are busy, and fewer rows meet fewer other writes.
                if (failures > 0)
                    part = std::max<std::size_t>(rows.size() / 2, 1);
            } else if (!oneRowFailing) {
                oneRowFailing = true;
                oneRowFailingSince = Clock::now();
            } else if (Clock::now() - oneRowFailingSince > retryTimeout) {
                throw EDatabaseError("Stopped: a single row kept failing for more than "
                                     + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(retryTimeout).count())
                                     + " s (--pause-timeout): " + serverMessage(error) + " Committed chunks stay.");
            }
            ++failures;
        } catch (...) {
            connection.rollback();
            if (!writer.transactional())
                total.add(result);
            throw;
        }
        std::this_thread::sleep_for(retryPause(failures));
    }
}

} // namespace kelmora
