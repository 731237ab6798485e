#include "ChunkSizer.h"

#include <algorithm>
#include <cmath>

namespace kelmora {

ChunkSizer::ChunkSizer(double targetSeconds, std::size_t fixedRows)
    : target_(targetSeconds), fixed_(fixedRows > 0 || targetSeconds <= 0),
      rows_(fixedRows > 0 ? fixedRows : FirstRows)
{
}

void ChunkSizer::record(std::size_t rows, double seconds)
{
    if (fixed_ || rows == 0)
        return;
    // A chunk timed at nothing says only that it was fast.
    const double rate = static_cast<double>(rows) / std::max(seconds, 1e-4);
    // Half the last chunk, half what came before: one slow chunk (a lock
    // wait, a flush) shrinks the next ones, without forgetting the rest.
    rate_ = rate_ == 0 ? rate : (rate_ + rate) / 2;
    const double wanted = std::floor(rate_ * target_);
    const double most = std::clamp(2.0 * static_cast<double>(rows), static_cast<double>(MinRows), static_cast<double>(MaxRows));
    rows_ = static_cast<std::size_t>(std::clamp(wanted, static_cast<double>(MinRows), most));
}

} // namespace kelmora
