/*
 * Copies values one behind another into large heap blocks and hands out views of the copies.
 * Blocks are never moved or resized, so a view holds until clear() or the arena's end frees them
 * all.
 */
#include "ByteArena.h"

#include <cstring>

namespace kelmora {

std::string_view ByteArena::store(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    // With blocks of 1 MiB the limit is 262144 bytes. A smaller value that no longer fits leaves
    // the rest of its block unused, so at most a quarter of a block is lost that way.
    if (bytes.size() > BlockSize / 4) {
        // A large value gets a block of its own; the current block goes on.
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes.size()));
        std::memcpy(blocks_.back().get(), bytes.data(), bytes.size());
        return {blocks_.back().get(), bytes.size()};
    }
    if (bytes.size() > left_) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(BlockSize));
        next_ = blocks_.back().get();
        left_ = BlockSize;
    }
    std::memcpy(next_, bytes.data(), bytes.size());
    const std::string_view stored(next_, bytes.size());
    next_ += bytes.size();
    left_ -= bytes.size();
    return stored;
}

void ByteArena::clear() noexcept
{
    // The position is reset along with the blocks, so the next store() starts a new block and does
    // not write into freed memory.
    blocks_.clear();
    next_ = nullptr;
    left_ = 0;
}

} // namespace kelmora
