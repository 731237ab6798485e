/*
 * Counts every value added but keeps only the first few as examples, so a tally stays small
 * however many are merged.
 */
#include "ColumnPlan.h"

namespace kelmora {

void SerializedNotRepaired::add(Value value)
{
    ++count;
    if (examples.size() < ExamplesKept)
        examples.push_back(std::move(value));
}

void SerializedNotRepaired::add(const SerializedNotRepaired &other)
{
    count += other.count;
    // With two examples here and three in `other`, only its first is copied, while the count still
    // grows by all of `other`'s.
    for (auto example = other.examples.begin(); example != other.examples.end() && examples.size() < ExamplesKept;
         ++example)
        examples.push_back(*example);
}

} // namespace kelmora
