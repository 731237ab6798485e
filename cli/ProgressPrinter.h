#pragma once

#include "ColumnJob.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::cli {

// Whether a job knows its total of rows, or takes the server's estimate of a
// table's rows (the catalogue's count, often off by a tenth or more).
enum class RowTotal { Exact, Estimated };

// "1,234 of 5,000 rows  617 rows/s  6s left" for `done` of `total` rows
// after `elapsed`; "1,234 of about 5,000 rows ..." for an estimated total.
std::string ProgressLine(std::uint64_t done, std::uint64_t total, std::chrono::duration<double> elapsed,
                         RowTotal kind = RowTotal::Exact);
// 1234567 as "1,234,567".
std::string Grouped(std::uint64_t number);
// "1 row", "2,000 rows": a number with its noun.
std::string Counted(std::uint64_t number, const char *one, const char *many);

// Warnings that do not stop a job, on standard error.
void PrintWarnings(const std::vector<std::string> &warnings);

// Draws the progress on standard error, over the same line, at most a few
// times a second, and only when standard error is a terminal; clears the line
// when it goes. A pause shows in the line; where standard error is no
// terminal (a log), each pause and its end is a line of its own.
class ProgressPrinter final : public ProgressSink {
public:
    ProgressPrinter(bool quiet, RowTotal kind);
    ProgressPrinter(const ProgressPrinter &) = delete;
    ProgressPrinter &operator=(const ProgressPrinter &) = delete;
    ~ProgressPrinter() override;

    void progress(std::uint64_t done, std::uint64_t total) override;
    void paused(const std::string &reason) override;
    // Clears the line, before other text goes to standard error.
    void clear();

private:
    bool quiet_;
    RowTotal kind_;
    bool enabled_;
    bool drawn_ = false;
    std::string pause_;
    std::uint64_t done_ = 0, total_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

} // namespace kelmora::cli
