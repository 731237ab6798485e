#pragma once

#include <cstddef>

namespace kelmora {

// Sizes the chunks of a write so that each chunk's transaction takes about
// `targetSeconds`, as the rows per second of the last chunks say: the first
// chunk is small, and a chunk grows at most to twice the last one, so that a
// slow server is never handed a long transaction on a guess. Nor does a chunk
// grow past MaxRows however fast the server is: past some ten thousand rows a
// chunk costs the server more per row, not less. A fixed size, when given,
// is kept.
class ChunkSizer {
public:
    static constexpr std::size_t FirstRows = 100;
    static constexpr std::size_t MinRows = 10;
    static constexpr std::size_t MaxRows = 10000;

    ChunkSizer(double targetSeconds, std::size_t fixedRows);

    // Rows for the next chunk.
    std::size_t rows() const noexcept { return rows_; }
    // What the last chunk took: `rows` written in `seconds`.
    void record(std::size_t rows, double seconds);

private:
    double target_;
    bool fixed_;
    std::size_t rows_;
    double rate_ = 0; // rows per second, smoothed over the last chunks
};

} // namespace kelmora
