/*
 * Builds the names of default backup files. DefaultBackupName joins the parts, cuts long ones,
 * adds a hash if it cut any, and passes the whole through BackupFileName, which replaces the
 * characters a file name can't hold.
 */
#include "BackupFileName.h"

#include <cstdint>
#include <ctime>
#include <string_view>

namespace kelmora::cli {

std::string BackupFileName(std::string name)
{
    constexpr std::string_view Forbidden = "/\\<>:\"|?*";
    for (char &c : name) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and every
        // accented letter would become "_".
        if (static_cast<unsigned char>(c) < 32 || Forbidden.find(c) != std::string_view::npos)
            c = '_';
    }
    return name;
}

std::string BackupTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stamp;
}

namespace {

// The first `bytes` bytes of UTF-8 text or fewer, never half a character.
std::string_view cut(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    std::size_t end = bytes;
    // Steps back over continuation bytes: if the limit falls on the second byte of "é" (C3 A9),
    // `end` moves to C3 and the whole letter is left out.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// FNV-1a: the same on every system and run, which a rerun of a conversion
// needs to find its backup again.
std::uint32_t hashOf(const std::vector<std::string> &parts)
{
    std::uint32_t hash = 2166136261u;
    for (const std::string &part : parts) {
        // The zero byte ends each part, so {"ab", "c"} and {"a", "bc"} hash differently.
        for (const char c : part + '\0') {
            hash ^= static_cast<unsigned char>(c);
            hash *= 16777619u;
        }
    }
    return hash;
}

} // namespace

std::string DefaultBackupName(const std::vector<std::string> &parts, const std::string &suffix)
{
    std::string name = "kelmora";
    bool shortened = false;
    for (const std::string &part : parts) {
        const std::string_view kept = cut(part, PartBytes);
        shortened = shortened || kept.size() < part.size();
        name += '-';
        name += kept;
    }
    if (shortened) {
        static constexpr char Hex[] = "0123456789abcdef";
        const std::uint32_t hash = hashOf(parts);
        name += '-';
        for (int shift = 28; shift >= 0; shift -= 4)
            name += Hex[(hash >> shift) & 15];
    }
    return BackupFileName(name + suffix);
}

} // namespace kelmora::cli
