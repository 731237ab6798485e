#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace kelmora {

// Append-only storage for the values of an open table: large blocks, no
// per-value allocation, freed all at once.
class ByteArena {
public:
    std::string_view store(std::string_view bytes);
    void clear() noexcept;

private:
    static constexpr std::size_t BlockSize = std::size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char *next_ = nullptr;
    std::size_t left_ = 0;
};

} // namespace kelmora
