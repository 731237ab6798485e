#pragma once

#include "ClientCharsetTables.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace kelmora {

// How many layers of each family a repair undid, by family index
// (ClientCharset), in the order the families were first undone. Held in
// place: a value's repair allocates nothing to count its layers.
class LayerTally {
public:
    // Counts at least `layers` of the family.
    void raise(std::size_t family, int layers)
    {
        std::uint8_t &count = at(family);
        if (count < layers)
            count = static_cast<std::uint8_t>(layers);
    }
    // raise() for every family of another tally.
    void raiseAll(const LayerTally &other)
    {
        for (const auto &[family, layers] : other.entries())
            raise(family, layers);
    }
    // The layers counted of the family, 0 for none.
    int layers(std::size_t family) const
    {
        for (std::size_t i = 0; i < size_; ++i) {
            if (entries_[i].first == family)
                return entries_[i].second;
        }
        return 0;
    }
    void clear() { size_ = 0; }
    bool empty() const { return size_ == 0; }
    // Each family once, with its layers.
    std::span<const std::pair<std::uint8_t, std::uint8_t>> entries() const { return {entries_.data(), size_}; }

private:
    std::uint8_t &at(std::size_t family)
    {
        for (std::size_t i = 0; i < size_; ++i) {
            if (entries_[i].first == family)
                return entries_[i].second;
        }
        entries_[size_] = {static_cast<std::uint8_t>(family), 0};
        return entries_[size_++].second;
    }

    // Small, as a tally is made and swapped for every family judged.
    std::array<std::pair<std::uint8_t, std::uint8_t>, ClientCharsetCount> entries_{};
    std::size_t size_ = 0;
};

} // namespace kelmora
