// Repair throughput against two baselines measured in the same run: the
// literal 28-pass reference, and a fresh copy of the same bytes, the least
// any routine returning a new string pays.

#include "RepairDoubleEncoding.h"
#include "support/ReferenceRepair.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile std::size_t sink = 0;

constexpr std::size_t CorpusBytes = 64u << 20;
constexpr std::size_t Values = 100000;
constexpr std::size_t ValueBytes = 100;

const std::array<const char *, 48> Words{
    "canción", "árbol", "España", "niño", "corazón", "mañana", "está", "también", "sí", "más",
    "última", "pingüino", "¿qué", "tal?", "¡hola!", "Ángel", "Índice", "Óscar", "Ñandú", "Úrsula",
    "école", "été", "où", "très", "français", "garçon", "déjà", "voilà", "à", "Élève",
    "coração", "ação", "não", "você", "avô", "três", "informação", "pão", "Açores", "água",
    "the", "de", "la", "que", "el", "en", "y", "20 €"};

std::string ordinaryText(std::size_t bytes)
{
    std::mt19937 random(42);
    std::uniform_int_distribution<std::size_t> pick(0, Words.size() - 1);
    std::string text;
    text.reserve(bytes + 64);
    while (text.size() < bytes) {
        text += Words[pick(random)];
        text += (random() % 12 == 0) ? ".\n" : " ";
    }
    text.resize(bytes);
    return text;
}

// UTF-8 bytes read as Windows-1252 (undefined bytes as C1 controls) and
// encoded as UTF-8 again: what a double-encoding column holds.
std::string doubleEncode(const std::string &text, std::size_t bytes)
{
    static constexpr std::array<char32_t, 32> High{
        0x20AC, 0x81, 0x201A, 0x192, 0x201E, 0x2026, 0x2020, 0x2021, 0x2C6, 0x2030, 0x160,
        0x2039, 0x152, 0x8D, 0x17D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x2DC, 0x2122, 0x161, 0x203A, 0x153, 0x9D, 0x17E, 0x178};
    std::string out;
    out.reserve(bytes + 8);
    for (std::size_t i = 0; out.size() < bytes; i = (i + 1) % text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        const char32_t c = b < 0x80 ? b : (b < 0xA0 ? High[b - 0x80] : b);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(bytes);
    return out;
}

// Best of `runs` timings, in seconds.
double best(int runs, const std::function<void()> &work)
{
    double fastest = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return fastest;
}

bool report(const char *name, std::size_t bytes, double repair, double copy, double reference, double copyGoal)
{
    const double mb = static_cast<double>(bytes) / 1e6;
    const double toCopy = copy / repair;
    const double toReference = reference / repair;
    const bool met = toCopy >= copyGoal && toReference >= 20.0;
    std::printf("%-28s repair %8.1f MB/s  copy %8.1f MB/s  reference %7.1f MB/s\n", name, mb / repair, mb / copy,
                mb / reference);
    std::printf("%-28s speed vs fresh copy %5.2fx (goal >= %.1fx)  vs reference %6.1fx (goal >= 20x)  %s\n", "",
                toCopy, copyGoal, toReference, met ? "met" : "NOT MET");
    return met;
}

bool benchCorpus(const char *name, const std::string &text, double copyGoal)
{
    const double copy = best(5, [&] { sink = sink + std::string(text).size(); });
    const double repair = best(5, [&] { sink = sink + RepairDoubleEncoding(text).size(); });
    const double reference = best(1, [&] { sink = sink + ReferenceRepair(text).size(); });
    return report(name, text.size(), repair, copy, reference, copyGoal);
}

bool benchValues(const char *name, const std::string &text, double copyGoal)
{
    std::vector<std::string> values;
    values.reserve(Values);
    for (std::size_t i = 0; i < Values; ++i)
        values.push_back(text.substr((i * 7919 * ValueBytes) % (text.size() - ValueBytes), ValueBytes));
    const double copy = best(5, [&] {
        for (const auto &v : values)
            sink = sink + std::string(v).size();
    });
    const double repair = best(5, [&] {
        for (const auto &v : values)
            sink = sink + RepairDoubleEncoding(v).size();
    });
    const double reference = best(3, [&] {
        for (const auto &v : values)
            sink = sink + ReferenceRepair(v).size();
    });
    return report(name, Values * ValueBytes, repair, copy, reference, copyGoal);
}

} // namespace

int main()
{
    const std::string ordinary = ordinaryText(CorpusBytes);
    const std::string dense = doubleEncode(ordinary, CorpusBytes);
    bool met = true;
    met &= benchCorpus("(a) 64 MiB ordinary", ordinary, 0.5);
    met &= benchCorpus("(b) 64 MiB double-encoded", dense, 0.1);
    met &= benchValues("(c) 100,000 x 100 B ordinary", ordinary, 0.5);
    met &= benchValues("(c) 100,000 x 100 B dense", dense, 0.2);
    std::printf("repair goals: %s\n", met ? "all met" : "NOT all met");
    return met ? 0 : 1;
}
