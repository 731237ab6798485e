#pragma once

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

// Helpers shared by the benchmarks that talk to the sandbox server.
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
