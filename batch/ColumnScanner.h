#pragma once

#include "CharsetFit.h"
#include "ColumnPlan.h"
#include "ColumnRef.h"
#include "ColumnStatements.h"
#include "RepairMethod.h"
#include "TableShape.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

class StoredBytes;

// What the stored bytes of a column of a single-byte character set hold (see
// ClassifyStored), with the first few rows of the two kinds that are not
// ASCII: before, the value as the connection reads it now; after, as it reads
// once the column is utf8mb4.
struct StoredTally {
    std::uint64_t ascii = 0, utf8Bytes = 0, singleByte = 0;
    std::vector<PlannedChange> utf8Examples, singleByteExamples;
};

// Walks a column in key order, a page of rows per query (the query names the
// last key read, never an offset), and finds the rows a method changes where
// the column's character set holds the repair, counting the families of
// mix-ups the changes undo and the serialized values left alone. A page
// holds at most `pageSize` rows and about `pageBytes` bytes of keys and
// values (and always one row): its row limit follows the sizes of the rows
// read so far, and a page whose rows turn out larger is cut where it reaches
// the bound. A helper thread starts repairing a page while the next one is
// read, so the repair and the server's work overlap; the connection is used
// by the calling thread only, and is free again whenever `next` returns.
class ColumnScanner {
public:
    static constexpr std::size_t DefaultPageBytes = 4 << 20;

    // The rows after `after` and up to `upTo` included (key literals; empty:
    // from the start, to the end).
    struct Range {
        KeyLiterals after, upTo;
    };

    ColumnScanner(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape, RepairMethod method,
                  std::size_t pageSize, std::size_t pageBytes = DefaultPageBytes, Range range = {});

    // From the first page on, reads the column's stored bytes rather than
    // their conversion, reads them in `set` (the column's, one byte a
    // character) as the server would, and counts what they hold, keeping
    // `examples` rows of each kind.
    void countStoredBytes(const StoredBytes &set, std::size_t examples);
    const StoredTally &storedTally() const noexcept { return stored_; }

    // Appends the changes of the next page; false when no row was left.
    bool next(std::vector<PlannedChange> &changes);
    // Rows read from the server so far (a page ahead of the changes handed out).
    std::uint64_t rowsRead() const noexcept { return rowsRead_; }
    // Of the changes handed out: how many undo each family and number of
    // layers (MethodRepair::layers; the fixed list's changes are not counted).
    const std::map<std::string, std::uint64_t> &layerCounts() const noexcept { return layerCounts_; }
    // Of the rows whose changes were handed out: the serialized values left alone.
    const SerializedNotRepaired &serializedNotRepaired() const noexcept { return serialized_; }
    // Of the same rows: the values that lost bytes before they were read.
    const LostBytes &lostBytes() const noexcept { return lostBytes_; }

private:
    // The rows of a page that hold text: their keys (keyColumns.size() a
    // row) and values.
    struct Page {
        std::size_t rows = 0;
        std::vector<std::string> keys;
        std::vector<std::string> values;
        // Counting stored bytes: which values are still those bytes, to be
        // read in the column's set by whichever thread repairs them.
        std::vector<bool> stored;
    };
    Page fetch();
    // Drops the repairs the column's character set cannot hold.
    void keepHoldable(std::vector<std::optional<std::string>> &repaired);

    BatchConnection &connection_;
    const ColumnRef &ref_;
    const TableShape &shape_;
    RepairMethod method_;
    std::size_t pageSize_;
    std::size_t pageBytes_;
    std::size_t limit_;               // rows the next page asks for
    CharsetFit fit_;
    const StoredBytes *set_ = nullptr; // set when the stored bytes are counted
    std::size_t storedExamples_ = 0;
    StoredTally stored_;
    std::vector<std::string> after_; // key literals of the last row read
    KeyLiterals upTo_;
    std::optional<Page> ahead_;      // read, not yet repaired
    std::uint64_t rowsRead_ = 0;
    std::map<std::string, std::uint64_t> layerCounts_;
    SerializedNotRepaired serialized_;
    LostBytes lostBytes_;
    bool finished_ = false;
};

} // namespace kelmora
