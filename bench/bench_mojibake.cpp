// RepairMojibake throughput as a ratio to a fresh copy of the same bytes
// measured in the same run, with the fixed list (RepairDoubleEncoding) on the
// same text beside it, on correct text and on text mixed up through each
// client character set; then, family by family, how much of the test corpus
// it restores and how often it changes correct text, word by word, where the
// least context is, with the capital-small pairs of the Cyrillic alphabets
// and upper-case words that end in an accented capital before a sign.

#include "BenchSupport.h"
#include "ClientCharsetTables.h"
#include "CodePage.h"
#include "RepairDoubleEncoding.h"
#include "RepairMojibake.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

volatile std::size_t sink = 0;

constexpr std::size_t CorpusBytes = 64u << 20;
// Text of each family besides latin1 is timed in fewer turns: fifteen
// families take time.
constexpr int FamilyTurns = 2;
constexpr std::size_t Values = 100000;
constexpr std::size_t ValueBytes = 100;

std::vector<std::string> sentences()
{
    std::ifstream in(KELMORA_SENTENCES);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (!line.empty() && line[0] != '#' && tab != std::string::npos)
            lines.push_back(line.substr(tab + 1));
    }
    return lines;
}

std::string mixUp(const std::string &text)
{
    return kelmora::toUtf8(text, kelmora::CodePageWindows1252);
}

void appendUtf8(std::string &out, char32_t c)
{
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

// What the server stores for UTF-8 text sent by a client of this family
// (ClientCharsetTables); nullopt where it loses a byte as "?".
std::optional<std::string> through(const std::string &text, const kelmora::ClientCharsetTable &family)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const char32_t point = byte < 0x80 ? byte : family.high[byte - 0x80];
        if (point == 0)
            return std::nullopt;
        appendUtf8(out, point);
    }
    return out;
}

// Sentences in random order up to `bytes`, cut at a character boundary.
std::string textOf(const std::vector<std::string> &lines, std::size_t bytes)
{
    std::mt19937 random(42);
    std::uniform_int_distribution<std::size_t> pick(0, lines.size() - 1);
    std::string text;
    text.reserve(bytes + 1024);
    while (text.size() < bytes) {
        text += lines[pick(random)];
        text += (random() % 5 == 0) ? "\n" : " ";
    }
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// Values of about ValueBytes, each starting and ending at a character boundary.
std::vector<std::string> valuesOf(const std::string &text)
{
    const auto boundary = [&](std::size_t at) {
        while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            --at;
        return at;
    };
    std::vector<std::string> values;
    values.reserve(Values);
    for (std::size_t i = 0; i < Values; ++i) {
        const std::size_t from = boundary((i * 7919 * ValueBytes) % (text.size() - 2 * ValueBytes));
        values.push_back(text.substr(from, boundary(from + ValueBytes) - from));
    }
    return values;
}

// times: copy, RepairMojibake, RepairDoubleEncoding.
bool report(const char *name, std::size_t bytes, const std::vector<double> &times, double goal)
{
    const double mb = static_cast<double>(bytes) / 1e6;
    const double ratio = times[0] / times[1];
    const bool met = ratio >= goal;
    std::printf("%-34s mojibake %8.1f MB/s  fixed list %8.1f MB/s  copy %8.1f MB/s\n", name, mb / times[1],
                mb / times[2], mb / times[0]);
    if (goal > 0)
        std::printf("%-34s speed vs fresh copy %5.2fx (goal >= %.2fx), fixed list %5.2fx  %s\n", "", ratio, goal,
                    times[0] / times[2], met ? "met" : "NOT MET");
    else
        std::printf("%-34s speed vs fresh copy %5.2fx, fixed list %5.2fx\n", "", ratio, times[0] / times[2]);
    return met;
}

bool benchText(const char *name, const std::string &text, double goal, int turns = 5)
{
    const auto times = bench::bestInTurns(turns, {[&] { sink = sink + std::string(text).size(); },
                                [&] { sink = sink + RepairMojibake(text).size(); },
                                [&] { sink = sink + RepairDoubleEncoding(text).size(); }});
    return report(name, text.size(), times, goal);
}

bool benchValues(const char *name, const std::vector<std::string> &values, double goal)
{
    std::size_t bytes = 0;
    for (const auto &v : values)
        bytes += v.size();
    const auto each = [&](auto repair) {
        return [&values, repair] {
            for (const auto &v : values)
                sink = sink + repair(v).size();
        };
    };
    const auto times = bench::bestInTurns(15, {each([](const std::string &v) { return std::string(v); }),
                                 each([](const std::string &v) { return RepairMojibake(v); }),
                                 each([](const std::string &v) { return RepairDoubleEncoding(v); })});
    return report(name, bytes, times, goal);
}

std::string utf8Of(const icu::UnicodeString &text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A capital and a small letter of each Cyrillic alphabet, side by side at
// the start of a correct word, and that word between two others: the pairs
// one family or another reads as a sequence are what correct Cyrillic text
// risks. Counts how many such texts are changed.
void capitalPairs(bool misses)
{
    constexpr std::array<const char *, 10> Alphabets{
        "абвгґдеєжзиіїйклмнопрстуфхцчшщьюя",         "абвгдеёжзійклмнопрстуўфхцчшыьэюя",
        "абвгдеёжзийклмнопрстуфхцчшщъыьэюя",         "абвгдежзийклмнопрстуфхцчшщъьюя",
        "абвгдђежзијклљмнњопрстћуфхцчџш",            "абвгдѓежзѕијклљмнњопрстќуфхцчџш",
        "аәбвгғдеёжзийкқлмнңоөпрстуұүфхһцчшщъыіьэюя", "абвгдеёжзийклмнңоөпрстуүфхцчшщъыьэюя",
        "абвгғдеёжзиӣйкқлмнопрстуӯфхҳчҷшъэюя",        "абвгдеёжзийклмноөпрстуүфхцчшщъыьэюя",
    };
    std::size_t texts = 0;
    std::size_t changed = 0;
    for (const char *alphabet : Alphabets) {
        const icu::UnicodeString letters = icu::UnicodeString::fromUTF8(alphabet);
        std::vector<icu::UnicodeString> each;
        for (int32_t i = 0; i < letters.length(); i = letters.moveIndex32(i, 1))
            each.emplace_back(letters.char32At(i));
        const icu::UnicodeString ending = each[13] + each[0];
        for (const icu::UnicodeString &capital : each) {
            for (const icu::UnicodeString &small : each) {
                icu::UnicodeString word = capital;
                word.toUpper();
                word += small;
                word += ending;
                icu::UnicodeString capitals = word;
                capitals.toUpper();
                for (const std::string &text : {utf8Of(word), utf8Of(ending + " " + word + " " + capitals)}) {
                    ++texts;
                    const std::string repaired = RepairMojibake(text);
                    changed += repaired != text;
                    if (misses && repaired != text)
                        std::printf("  changed: %s -> %s\n", text.c_str(), repaired.c_str());
                }
            }
        }
    }
    std::printf("  capital-small pairs of Cyrillic alphabets in words changed: %zu of %zu (%.2f%%)\n", changed, texts,
                100.0 * static_cast<double>(changed) / static_cast<double>(texts));
}

// Upper-case text of the Latin-script sentences where a word ends in its
// accented capital and a trade mark, a dash or a closing quote follows ("PÅ™",
// "CELÉ»"), alone and in its sentence: the forms a mix-up through latin1 or
// a family like it also takes. Counts how many are changed.
void capitalsBeforeSigns(const std::vector<std::string> &lines, bool misses)
{
    std::size_t texts = 0;
    std::size_t changed = 0;
    for (const std::string &line : lines) {
        icu::UnicodeString upper = icu::UnicodeString::fromUTF8(line);
        upper.toUpper();
        std::vector<icu::UnicodeString> words;
        for (int32_t from = 0; from < upper.length();) {
            int32_t to = upper.indexOf(u' ', from);
            if (to < 0)
                to = upper.length();
            words.push_back(upper.tempSubStringBetween(from, to));
            from = to + 1;
        }
        for (std::size_t i = 0; i < words.size(); ++i) {
            const icu::UnicodeString &word = words[i];
            for (int32_t k = 0; k < word.length(); k = word.moveIndex32(k, 1)) {
                const UChar32 c = word.char32At(k);
                UErrorCode status = U_ZERO_ERROR;
                if (c < 0x80 || !u_isupper(c) || uscript_getScript(c, &status) != USCRIPT_LATIN)
                    continue;
                const icu::UnicodeString ending = word.tempSubString(0, word.moveIndex32(k, 1));
                for (const char16_t sign : {u'\u2122', u'\u2013', u'\u00BB', u'\u201D'}) {
                    icu::UnicodeString sentence;
                    for (std::size_t j = 0; j < words.size(); ++j) {
                        if (j > 0)
                            sentence += u' ';
                        sentence += j == i ? ending + sign : words[j];
                    }
                    for (const std::string &text : {utf8Of(ending + sign), utf8Of(sentence)}) {
                        ++texts;
                        const std::string repaired = RepairMojibake(text);
                        changed += repaired != text;
                        if (misses && repaired != text)
                            std::printf("  changed: %s -> %s\n", text.c_str(), repaired.c_str());
                    }
                }
            }
        }
    }
    std::printf("  upper case, a word-final accented capital before a sign, changed: %zu of %zu (%.2f%%)\n", changed,
                texts, 100.0 * static_cast<double>(changed) / static_cast<double>(texts));
}

// Every word of the corpus alone, and every sentence, through each family:
// how many of the forms the server stores whole come back (once, and twice
// for latin1), and how many correct forms are changed. With `misses`, prints
// each form that does not come back and each correct form that is changed.
void quality(const std::vector<std::string> &lines, bool misses)
{
    std::vector<std::string> pieces = lines;
    for (const auto &line : lines) {
        std::istringstream words(line);
        for (std::string word; words >> word;)
            pieces.push_back(word);
    }
    std::size_t correct = 0;
    std::size_t changed = 0;
    for (const auto &piece : pieces) {
        // Only pieces that hold something a mix-up changes.
        if (mixUp(piece) == piece)
            continue;
        ++correct;
        const std::string repaired = RepairMojibake(piece);
        changed += repaired != piece;
        if (misses && repaired != piece)
            std::printf("  changed: %s -> %s\n", piece.c_str(), repaired.c_str());
    }
    std::printf("corpus, %zu sentences and their words alone (%zu pieces that are not ASCII):\n", lines.size(),
                correct);
    std::printf("  correct forms changed: %zu of %zu (%.2f%%)\n", changed, correct,
                100.0 * static_cast<double>(changed) / static_cast<double>(correct));
    std::size_t upper = 0;
    std::size_t upperChanged = 0;
    for (const auto &piece : pieces) {
        std::string capitals;
        icu::UnicodeString::fromUTF8(piece).toUpper().toUTF8String(capitals);
        if (mixUp(capitals) == capitals)
            continue;
        ++upper;
        const std::string repaired = RepairMojibake(capitals);
        upperChanged += repaired != capitals;
        if (misses && repaired != capitals)
            std::printf("  changed: %s -> %s\n", capitals.c_str(), repaired.c_str());
    }
    std::printf("  correct upper-case forms changed: %zu of %zu (%.2f%%)\n", upperChanged, upper,
                100.0 * static_cast<double>(upperChanged) / static_cast<double>(upper));
    capitalPairs(misses);
    capitalsBeforeSigns(lines, misses);
    // The words alone have the least context, and some read as real words
    // through two families ("på" stored through cp1250 is latin2's "pá"):
    // sentences, the values of a column, are counted apart.
    std::printf("  %-9s %22s %22s %22s\n", "family", "restored", "of sentences", "fixed list");
    for (const kelmora::ClientCharsetTable &family : kelmora::ClientCharsetTables) {
        std::size_t mixedUp = 0;
        std::size_t restored = 0;
        std::size_t sentencesMixedUp = 0;
        std::size_t sentencesRestored = 0;
        std::size_t restoredByList = 0;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const std::string &piece = pieces[k];
            const auto once = through(piece, family);
            if (!once || *once == piece)
                continue;
            std::vector<std::string> forms{*once};
            if (family.name == "latin1")
                forms.push_back(mixUp(*once));
            for (const std::string &form : forms) {
                const std::string repaired = RepairMojibake(form);
                const bool back = repaired == piece;
                ++mixedUp;
                restored += back;
                if (k < lines.size()) {
                    ++sentencesMixedUp;
                    sentencesRestored += back;
                }
                if (misses && !back)
                    std::printf("  %s missed: %s -> %s (want %s)\n", std::string(family.name).c_str(), form.c_str(),
                                repaired.c_str(), piece.c_str());
                restoredByList += RepairDoubleEncoding(form) == piece;
            }
        }
        const auto percent = [](std::size_t part, std::size_t whole) {
            return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
        };
        std::printf("  %-9s %7zu of %5zu %5.1f%% %7zu of %5zu %5.1f%% %7zu %5.1f%%\n", std::string(family.name).c_str(),
                    restored, mixedUp, percent(restored, mixedUp), sentencesRestored, sentencesMixedUp,
                    percent(sentencesRestored, sentencesMixedUp), restoredByList, percent(restoredByList, mixedUp));
    }
}

} // namespace

// Options: --quality measures the corpus only; --misses also prints what it
// gets wrong; --family NAME times text mixed up through one family only;
// --values times the short values (c) only.
int main(int argc, char **argv)
{
    const std::vector<std::string> lines = sentences();
    const std::vector<std::string> options(argv + 1, argv + argc);
    const auto option = [&](const char *name) { return std::ranges::find(options, name) != options.end(); };
    const bool misses = option("--misses");
    if (option("--quality") || misses) {
        quality(lines, misses);
        return 0;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
#ifdef __GLIBC__
    // Every large result, the copy's included, in fresh pages from the
    // system: glibc otherwise moves its threshold for that as buffers are
    // freed, and a later work then reuses pages an earlier one touched (the
    // copy of a 64 MiB text once ran at 7.5 GB/s, sixty times its usual).
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    // --family NAME: the timing of text mixed up through that family only.
    const auto named = std::ranges::find(options, "--family");
    const std::string only = named != options.end() && named + 1 != options.end() ? *(named + 1) : "";
    bool met = true;
    if (option("--values")) {
        const std::string correct = textOf(lines, CorpusBytes);
        met &= benchValues("(c) 100,000 x 100 B correct", valuesOf(correct), 0);
        met &= benchValues("(c) 100,000 x 100 B mixed up", valuesOf(mixUp(correct)), 0.05);
        std::printf("mojibake goals: %s\n", met ? "all met" : "NOT all met");
        return met ? 0 : 1;
    }
    if (only.empty()) {
        const std::string correct = textOf(lines, CorpusBytes);
        const std::string mixed = mixUp(correct);
        met &= benchText("(a) 64 MiB correct multilingual", correct, 0.5);
        met &= benchText("(b) 64 MiB mixed-up multilingual", mixed, 0.05);
        met &= benchValues("(c) 100,000 x 100 B correct", valuesOf(correct), 0);
        met &= benchValues("(c) 100,000 x 100 B mixed up", valuesOf(mixed), 0.05);
    }
    for (const kelmora::ClientCharsetTable &family : kelmora::ClientCharsetTables) {
        if (family.name == "latin1" || (!only.empty() && family.name != only))
            continue;
        // The sentences the server stores whole through this family.
        std::vector<std::string> whole;
        for (const auto &line : lines) {
            if (const auto once = through(line, family))
                whole.push_back(*once);
        }
        const std::string name = "(b) 64 MiB mixed up, " + std::string(family.name);
        met &= benchText(name.c_str(), textOf(whole, CorpusBytes), 0.05, FamilyTurns);
    }
    std::printf("mojibake goals: %s\n", met ? "all met" : "NOT all met");
    if (only.empty())
        quality(lines, false);
    return met ? 0 : 1;
}
