#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kelmora {

// A quick hash of a few dozen bytes for the repair's caches, eight bytes a
// step, the last ones read in one or two loads rather than one by one.
inline std::uint64_t hashBytes(std::string_view bytes, std::uint64_t seed)
{
    constexpr std::uint64_t Multiplier = 0x9E3779B97F4A7C15ull;
    const auto load = [](const char *p) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        return word;
    };
    std::uint64_t hash = (seed ^ bytes.size() << 56) * Multiplier;
    const char *p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t left = n;
    for (; left >= 8; left -= 8, p += 8) {
        hash = (hash ^ load(p)) * Multiplier;
        hash ^= hash >> 29;
    }
    if (left > 0) {
        std::uint64_t word = 0;
        if (n >= 8) {
            // The last eight bytes, some of them hashed already.
            word = load(bytes.data() + n - 8);
        } else if (left >= 4) {
            std::uint32_t low;
            std::uint32_t high;
            std::memcpy(&low, p, sizeof low);
            std::memcpy(&high, p + left - 4, sizeof high);
            word = std::uint64_t{high} << 32 | low;
        } else {
            word = static_cast<unsigned char>(p[0]) | std::uint64_t{static_cast<unsigned char>(p[left / 2])} << 8
                | std::uint64_t{static_cast<unsigned char>(p[left - 1])} << 16;
        }
        hash = (hash ^ word) * Multiplier;
    }
    hash ^= hash >> 32;
    return hash != 0 ? hash : 1;
}

} // namespace kelmora
