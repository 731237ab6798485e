#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace kelmora {

// How many layers of each family a repair undid, by family index
// (ClientCharset), in the order the families were first undone.
class LayerTally {
public:
    // Counts at least `layers` of the family.
    void raise(std::size_t family, int layers)
    {
        int &count = at(family);
        if (count < layers)
            count = layers;
    }
    // raise() for every family of another tally.
    void raiseAll(const LayerTally &other)
    {
        for (const auto &[family, layers] : other.entries_)
            raise(family, layers);
    }
    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<std::pair<std::size_t, int>> &entries() const { return entries_; }

private:
    int &at(std::size_t family)
    {
        for (auto &[known, layers] : entries_) {
            if (known == family)
                return layers;
        }
        return entries_.emplace_back(family, 0).second;
    }

    std::vector<std::pair<std::size_t, int>> entries_;
};

} // namespace kelmora
