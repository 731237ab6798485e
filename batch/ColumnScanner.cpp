#include "ColumnScanner.h"

#include "BatchConnection.h"
#include "ColumnConversion.h"
#include "ColumnStatements.h"
#include "StoredBytes.h"

#include <algorithm>
#include <atomic>
#include <future>

namespace kelmora {

namespace {

// Rows of the first page when the server has no estimate of their size.
constexpr std::size_t FirstPageWithoutEstimate = 64;

std::size_t rowsThatFit(std::size_t bytes, std::size_t rowBytes, std::size_t most)
{
    return std::clamp<std::size_t>(bytes / std::max<std::size_t>(rowBytes, 1), 1, most);
}

} // namespace

ColumnScanner::ColumnScanner(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape,
                             RepairMethod method, std::size_t pageSize, std::size_t pageBytes, Range range)
    : connection_(connection), ref_(ref), shape_(shape), method_(std::move(method)), pageSize_(std::max<std::size_t>(pageSize, 1)),
      pageBytes_(pageBytes),
      limit_(shape.averageRowBytes > 0 ? rowsThatFit(pageBytes, shape.averageRowBytes, pageSize_)
                                       : std::min(pageSize_, FirstPageWithoutEstimate)),
      fit_(shape.charset), after_(std::move(range.after)), upTo_(std::move(range.upTo))
{
}

void ColumnScanner::countStoredBytes(const StoredBytes &set, std::size_t examples)
{
    set_ = &set;
    storedExamples_ = examples;
}

ColumnScanner::Page ColumnScanner::fetch()
{
    const auto keys = static_cast<unsigned>(shape_.key.size());
    std::vector<std::string> last(keys);
    Page page;
    std::size_t bytes = 0;
    bool cut = false;
    // A scan that counts stored bytes reads the whole column; a worker's
    // part of a fix reads up to its end.
    const std::string sql = set_ == nullptr
        ? PageStatement(ref_, shape_.key, after_, limit_, upTo_)
        : BytesPageStatement(ref_.database, ref_.table, shape_.key, {ref_.column}, after_, limit_);
    connection_.forEachRowWhile(sql, [&](const RowView &row) {
        if (page.rows > 0 && bytes >= pageBytes_) {
            cut = true;
            return false;
        }
        ++page.rows;
        for (unsigned i = 0; i < keys; ++i) {
            last[i].assign(row.at(i));
            bytes += last[i].size();
        }
        bytes += row.isNull(keys) ? 0 : row.lengths[keys];
        // NULL and empty values never change.
        if (row.isNull(keys) || row.lengths[keys] == 0)
            return true;
        page.keys.insert(page.keys.end(), last.begin(), last.end());
        if (set_ == nullptr) {
            page.values.emplace_back(row.at(keys));
            return true;
        }
        // The stored bytes are counted here; their reading in the column's
        // set, as the connection would have sent it, is left to the threads
        // that repair the page.
        const std::string_view stored = row.at(keys);
        page.values.emplace_back(stored);
        const StoredText kind = ClassifyStored(stored);
        page.stored.push_back(kind != StoredText::Ascii);
        if (kind == StoredText::Ascii) {
            ++stored_.ascii;
        } else if (kind == StoredText::Utf8) {
            ++stored_.utf8Bytes;
            if (stored_.utf8Examples.size() < storedExamples_)
                stored_.utf8Examples.push_back({last, set_->shown(stored), std::string(stored)});
        } else {
            ++stored_.singleByte;
            if (stored_.singleByteExamples.size() < storedExamples_)
                stored_.singleByteExamples.push_back({last, set_->shown(stored), set_->shown(stored)});
        }
        return true;
    });
    rowsRead_ += page.rows;
    // A short page was the last one; a cut one was not.
    finished_ = !cut && page.rows < limit_;
    if (page.rows > 0) {
        after_.clear();
        for (unsigned i = 0; i < keys; ++i)
            after_.push_back(KeyLiteral(connection_, shape_.key[i], last[i]));
        limit_ = rowsThatFit(pageBytes_, bytes / page.rows, pageSize_);
    }
    return page;
}

void ColumnScanner::keepHoldable(std::vector<std::optional<std::string>> &repaired)
{
    std::vector<std::size_t> asked;
    std::vector<std::string_view> texts;
    for (std::size_t row = 0; row < repaired.size(); ++row) {
        if (!repaired[row])
            continue;
        if (const std::optional<bool> local = fit_.localAnswer(*repaired[row])) {
            if (!*local)
                repaired[row].reset();
            continue;
        }
        asked.push_back(row);
        texts.emplace_back(*repaired[row]);
    }
    if (texts.empty())
        return;
    const std::vector<bool> holds = fit_.holds(connection_, texts);
    for (std::size_t i = 0; i < asked.size(); ++i)
        if (!holds[i])
            repaired[asked[i]].reset();
}

bool ColumnScanner::next(std::vector<PlannedChange> &changes)
{
    if (!ahead_ && !finished_)
        ahead_ = fetch();
    if (!ahead_ || ahead_->rows == 0)
        return false;
    Page page = std::move(*ahead_);
    ahead_.reset();

    // A helper thread repairs the page while this one reads the next, then
    // this one joins in; rows are taken a block at a time by whichever is free.
    constexpr std::size_t Block = 256;
    const std::size_t count = page.values.size();
    std::vector<std::optional<std::string>> repaired(count);
    // What the method did to each value it changes, and which values it left
    // as serialized data it could not repair.
    std::vector<std::string> hows(count), layers(count);
    std::vector<char> unrepaired(count, 0), lost(count, 0);
    std::atomic<std::size_t> nextBlock{0};
    const auto repair = [&] {
        for (std::size_t first = nextBlock.fetch_add(Block); first < count; first = nextBlock.fetch_add(Block)) {
            for (std::size_t row = first; row < std::min(first + Block, count); ++row) {
                if (set_ != nullptr && page.stored[row])
                    page.values[row] = set_->shown(page.values[row]);
                MethodRepair value = Repaired(method_, page.values[row]);
                unrepaired[row] = value.serializedNotRepaired ? 1 : 0;
                lost[row] = value.lostBytes ? 1 : 0;
                if (!value.changed || value.text == page.values[row])
                    continue;
                repaired[row] = std::move(value.text);
                hows[row] = std::move(value.how);
                layers[row] = std::move(value.layers);
            }
        }
    };
    std::future<void> helper = std::async(std::launch::async, repair);
    if (!finished_)
        ahead_ = fetch();
    repair();
    helper.get();
    keepHoldable(repaired);

    const auto keys = static_cast<std::ptrdiff_t>(shape_.key.size());
    const auto keyOf = [&](std::size_t row) {
        const auto key = page.keys.begin() + static_cast<std::ptrdiff_t>(row) * keys;
        return std::vector<std::string>(key, key + keys);
    };
    for (std::size_t row = 0; row < count; ++row) {
        if (unrepaired[row])
            serialized_.add({keyOf(row), page.values[row]});
        if (lost[row])
            lostBytes_.add({keyOf(row), page.values[row]});
        if (!repaired[row])
            continue;
        if (!layers[row].empty())
            ++layerCounts_[layers[row]];
        changes.push_back(PlannedChange{keyOf(row), page.values[row], std::move(*repaired[row]), std::move(hows[row])});
    }
    return true;
}

} // namespace kelmora
