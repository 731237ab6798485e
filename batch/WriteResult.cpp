#include "WriteResult.h"

namespace kelmora {

void WriteResult::add(const WriteResult &other)
{
    // The kept failures count themselves as they are added.
    written += other.written;
    conflicts += other.conflicts;
    uncertain += other.uncertain;
    retried += other.retried;
    failed += other.failed - other.failures.size();
    for (const FailedRow &row : other.failures)
        addFailure(row);
}

void WriteResult::addFailure(FailedRow row)
{
    ++failed;
    if (failures.size() < FailuresKept)
        failures.push_back(std::move(row));
}

} // namespace kelmora
