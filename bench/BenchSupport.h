#pragma once

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// Helpers shared by the benchmarks.
namespace bench {

inline double seconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double best(int runs, const std::function<void()> &work)
{
    double fastest = 1e300;
    for (int i = 0; i < runs; ++i)
        fastest = std::min(fastest, seconds(work));
    return fastest;
}

// Best of `runs` timings of each work, in seconds. The works take turns, so
// that a noisy spell of the machine falls on all of them alike.
inline std::vector<double> bestInTurns(int runs, const std::vector<std::function<void()>> &works)
{
    std::vector<double> fastest(works.size(), 1e300);
    for (int i = 0; i < runs; ++i) {
        for (std::size_t w = 0; w < works.size(); ++w)
            fastest[w] = std::min(fastest[w], seconds(works[w]));
    }
    return fastest;
}

// Runs a shell command; false when it fails.
inline bool shell(const std::string &command)
{
    return std::system(command.c_str()) == 0;
}

inline bool report(const char *what, double ratio, double goal, const char *unit = "x")
{
    const bool met = ratio <= goal;
    std::printf("%-62s %6.2f%s (goal <= %.2f%s)  %s\n", what, ratio, unit, goal, unit, met ? "met" : "NOT MET");
    return met;
}

} // namespace bench
