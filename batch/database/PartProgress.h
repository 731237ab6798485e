#pragma once

#include "ProgressSink.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace kelmora {

// The progress of one job of a run of several, as part of the run's: the
// rows of the jobs before it are done, and the run's total stays the total.
class PartProgress final : public ProgressSink {
public:
    PartProgress(ProgressSink *sink, std::uint64_t before, std::uint64_t total)
        : sink_(sink), before_(before), total_(total)
    {
    }
    void progress(std::uint64_t done, std::uint64_t) override
    {
        if (sink_ != nullptr)
            sink_->progress(before_ + done, std::max(total_, before_ + done));
    }
    void paused(const std::string &reason) override
    {
        if (sink_ != nullptr)
            sink_->paused(reason);
    }

private:
    ProgressSink *sink_;
    std::uint64_t before_, total_;
};

} // namespace kelmora
