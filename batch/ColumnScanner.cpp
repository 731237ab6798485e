#include "ColumnScanner.h"

#include "BatchConnection.h"
#include "ColumnStatements.h"

#include <algorithm>
#include <atomic>
#include <future>

namespace kelmora {

ColumnScanner::ColumnScanner(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape,
                             RepairMethod method, std::size_t pageSize)
    : connection_(connection), ref_(ref), shape_(shape), method_(method), pageSize_(pageSize)
{
}

ColumnScanner::Page ColumnScanner::fetch()
{
    const auto keys = static_cast<unsigned>(shape_.keyColumns.size());
    std::vector<std::string> last(keys);
    Page page;
    connection_.forEachRow(PageStatement(ref_, shape_.keyColumns, after_, pageSize_), [&](const RowView &row) {
        ++page.rows;
        for (unsigned i = 0; i < keys; ++i)
            last[i].assign(row.at(i));
        // NULL and empty values never change.
        if (row.isNull(keys) || row.lengths[keys] == 0)
            return;
        page.keys.insert(page.keys.end(), last.begin(), last.end());
        page.values.emplace_back(row.at(keys));
    });
    rowsRead_ += page.rows;
    // A short page was the last one.
    finished_ = page.rows < pageSize_;
    if (page.rows > 0) {
        after_.clear();
        for (unsigned i = 0; i < keys; ++i)
            after_.push_back(KeyLiteral(connection_, shape_.keyKinds[i], last[i]));
    }
    return page;
}

bool ColumnScanner::next(std::vector<PlannedChange> &changes)
{
    if (!ahead_ && !finished_)
        ahead_ = fetch();
    if (!ahead_ || ahead_->rows == 0)
        return false;
    const Page page = std::move(*ahead_);
    ahead_.reset();

    // A helper thread repairs the page while this one reads the next, then
    // this one joins in; rows are taken a block at a time by whichever is free.
    constexpr std::size_t Block = 256;
    const std::size_t count = page.values.size();
    std::vector<std::optional<std::string>> repaired(count);
    std::atomic<std::size_t> nextBlock{0};
    const auto repair = [&] {
        for (std::size_t first = nextBlock.fetch_add(Block); first < count; first = nextBlock.fetch_add(Block)) {
            for (std::size_t row = first; row < std::min(first + Block, count); ++row) {
                std::string value = Repaired(method_, page.values[row]);
                if (value != page.values[row] && CanHold(shape_.charset, value))
                    repaired[row] = std::move(value);
            }
        }
    };
    std::future<void> helper = std::async(std::launch::async, repair);
    if (!finished_)
        ahead_ = fetch();
    repair();
    helper.get();

    const auto keys = static_cast<std::ptrdiff_t>(shape_.keyColumns.size());
    for (std::size_t row = 0; row < count; ++row) {
        if (!repaired[row])
            continue;
        const auto key = page.keys.begin() + static_cast<std::ptrdiff_t>(row) * keys;
        changes.push_back(PlannedChange{std::vector<std::string>(key, key + keys), page.values[row],
                                        std::move(*repaired[row])});
    }
    return true;
}

} // namespace kelmora
