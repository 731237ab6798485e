#pragma once

#include <array>
#include <cstddef>

namespace kelmora {

// A buffer of at most Capacity elements held in place, for the few that a
// repair reads per part: appending is a store, with no check of capacity or
// growth on the way. Callers bound what they append by Capacity.
template <typename T, std::size_t Capacity>
class FixedBuffer {
public:
    void clear() { size_ = 0; }
    void push_back(T value) { data_[size_++] = value; }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T back() const { return data_[size_ - 1]; }
    T operator[](std::size_t index) const { return data_[index]; }
    const T *begin() const { return data_.data(); }
    const T *end() const { return data_.data() + size_; }
    const T *data() const { return data_.data(); }

private:
    std::array<T, Capacity> data_;
    std::size_t size_ = 0;
};

} // namespace kelmora
