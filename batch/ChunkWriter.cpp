#include "ChunkWriter.h"

#include "BackupFile.h"
#include "BatchConnection.h"
#include "ColumnStatements.h"

#include <string>
#include <unordered_map>

namespace kelmora {

namespace {

// The key's values in one string, each behind its length, so that no two keys meet.
void appendKey(std::string &joined, std::string_view value)
{
    joined += std::to_string(value.size());
    joined += ':';
    joined += value;
}

} // namespace

ChunkWriter::ChunkWriter(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape,
                         BackupWriter *backup)
    : connection_(connection), ref_(ref), shape_(shape), backup_(backup)
{
}

std::vector<const PlannedChange *> ChunkWriter::stillBefore(std::span<const PlannedChange> changes, bool lock,
                                                            std::vector<KeyLiterals> &literals)
{
    const auto keys = static_cast<unsigned>(shape_.keyColumns.size());
    std::unordered_map<std::string, const PlannedChange *> byKey;
    std::vector<KeyLiterals> all;
    for (const PlannedChange &change : changes) {
        std::string joined;
        KeyLiterals key;
        for (unsigned i = 0; i < keys; ++i) {
            appendKey(joined, change.key[i]);
            key.push_back(KeyLiteral(connection_, shape_.keyKinds[i], change.key[i]));
        }
        byKey.emplace(std::move(joined), &change);
        all.push_back(std::move(key));
    }

    std::vector<const PlannedChange *> matches;
    std::string joined;
    connection_.forEachRow(RowsStatement(ref_, shape_.keyColumns, all, lock), [&](const RowView &row) {
        joined.clear();
        for (unsigned i = 0; i < keys; ++i)
            appendKey(joined, row.at(i));
        const auto it = byKey.find(joined);
        if (it == byKey.end() || row.isNull(keys) || row.at(keys) != it->second->before)
            return;
        matches.push_back(it->second);
    });
    for (const PlannedChange *match : matches)
        literals.push_back(all[static_cast<std::size_t>(match - changes.data())]);
    return matches;
}

WriteResult ChunkWriter::write(std::span<const PlannedChange> changes)
{
    WriteResult result;
    if (changes.empty())
        return result;
    std::vector<KeyLiterals> literals;
    const std::vector<const PlannedChange *> matches = stillBefore(changes, true, literals);
    result.written = matches.size();
    result.conflicts = changes.size() - matches.size();
    if (matches.empty())
        return result;

    if (backup_ != nullptr) {
        for (const PlannedChange *match : matches)
            backup_->add(BackupEntry{ref_, shape_.keyColumns, *match});
        backup_->flush();
    }

    std::vector<NewValue> rows;
    rows.reserve(matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i)
        rows.push_back(NewValue{std::move(literals[i]), connection_.quote(matches[i]->after)});
    connection_.execute(UpdateStatement(ref_, shape_.keyColumns, shape_.keepColumns, rows));
    return result;
}

std::uint64_t ChunkWriter::matching(std::span<const PlannedChange> changes)
{
    if (changes.empty())
        return 0;
    std::vector<KeyLiterals> literals;
    return stillBefore(changes, false, literals).size();
}

} // namespace kelmora
