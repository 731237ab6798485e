/*
 * Formats row counts and durations and keeps one progress line on standard error up to date.
 * progress() stores the latest counts and redraws the line in place, paused() uses those counts to
 * redraw it with or without a reason, and clear() erases it, at the latest in the destructor.
 * `drawn_` tells whether a line is standing and so whether there is anything to erase.
 */
#include "ProgressPrinter.h"

#include "Console.h"
#include "TextOutput.h"

#include <cmath>
#include <cstdio>

namespace kelmora::cli {

namespace {

std::string duration(double seconds)
{
    // Rounds before choosing the unit, so 59.6 seconds give "1m 0s" and not "60s". From an hour on
    // seconds are dropped: 3725 gives "1h 2m".
    const auto whole = static_cast<std::uint64_t>(std::llround(seconds));
    if (whole < 60)
        return std::to_string(whole) + "s";
    if (whole < 3600)
        return std::to_string(whole / 60) + "m " + std::to_string(whole % 60) + "s";
    return std::to_string(whole / 3600) + "h " + std::to_string(whole / 60 % 60) + "m";
}

} // namespace

std::string Grouped(std::uint64_t number)
{
    std::string digits = std::to_string(number);
    // Works from the right: "1234567" gets commas at 4 and then 1. The index is signed because it
    // ends at or below zero.
    for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), 1, ',');
    return digits;
}

std::string Counted(std::uint64_t number, const char *one, const char *many)
{
    return Grouped(number) + " " + (number == 1 ? one : many);
}

std::string ProgressLine(std::uint64_t done, std::uint64_t total, std::chrono::duration<double> elapsed,
                         RowTotal kind)
{
    // A job that reads past the estimate has its own count for a total.
    const bool about = kind == RowTotal::Estimated && done < total;
    std::string line = Grouped(done) + " of " + (about ? "about " : "") + Grouped(total) + " rows";
    const double seconds = elapsed.count();
    if (seconds <= 0 || done == 0)
        return line;
    // The time left uses the unrounded rate: 5 of 20 rows in 10 seconds show "0 rows/s" but still
    // "30s left".
    const double rate = static_cast<double>(done) / seconds;
    line += "  " + Grouped(static_cast<std::uint64_t>(rate)) + " rows/s";
    if (total > done)
        line += "  " + duration(static_cast<double>(total - done) / rate) + " left";
    return line;
}

void PrintWarnings(const std::vector<std::string> &warnings)
{
    for (const std::string &warning : warnings)
        std::fprintf(stderr, "kelmora-cli: warning: %s\n", Printable(warning).c_str());
}

ProgressPrinter::ProgressPrinter(bool quiet, RowTotal kind)
    : quiet_(quiet), kind_(kind), enabled_(!quiet && IsSmartTerminal(Stream::Err)) {}

ProgressPrinter::~ProgressPrinter()
{
    clear();
}

void ProgressPrinter::progress(std::uint64_t done, std::uint64_t total)
{
    // Stored even when nothing is drawn, and before the early returns, so that paused() has the
    // latest counts.
    done_ = done;
    total_ = total;
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Limits redrawing to once in 200 ms, but lets the first line and the final count through.
    if (drawn_ && now - last_ < std::chrono::milliseconds(200) && done < total)
        return;
    last_ = now;
    drawn_ = true;
    std::string line = ProgressLine(done, total, now - start_, kind_);
    if (!pause_.empty())
        line += "  paused: " + pause_;
    std::fprintf(stderr, "\r\033[K%s", Printable(line).c_str());
    std::fflush(stderr);
}

void ProgressPrinter::paused(const std::string &reason)
{
    if (reason == pause_)
        return;
    const bool resumed = reason.empty();
    pause_ = reason;
    // On a terminal the pause becomes part of the progress line. Elsewhere, unless quiet, each
    // change of state gets a line of its own.
    if (enabled_) {
        drawn_ = false; // drawn again at once, with the pause or without it
        progress(done_, total_);
    } else if (!quiet_) {
        std::fprintf(stderr, "kelmora-cli: %s\n",
                     resumed ? "going on" : Printable("paused: " + reason).c_str());
    }
}

void ProgressPrinter::clear()
{
    if (!drawn_)
        return;
    drawn_ = false;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

} // namespace kelmora::cli
