// fix-dump against `cat` on the same dump from a warm page cache: a dump of
// a table of posts where one value in five is mixed up, and the same dump
// with every value correct. KELMORA_BENCH_DUMP_MB sets the size (1024 by
// default), KELMORA_BENCH_DIR where the dumps are written (the system's
// temporary folder by default); KELMORA_BENCH_KEEP=1 keeps them there.
// fix-dump runs on every core (its default).
#include "BenchSupport.h"
#include "ClientCharset.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace {

// Text as it reads after its UTF-8 went through a client that declared
// `family`; empty where the family cannot hold one of its bytes.
std::string mixedUp(const std::string &text, const char *family)
{
    // The index that indexOf gives is used as it stands, so `family` has to be a name the table
    // knows; this file passes only cp1251 and latin1. `high` holds the characters of bytes 0x80 to
    // 0xFF, hence the offset below.
    const auto &high = kelmora::ClientCharsetTables[static_cast<std::size_t>(kelmora::ClientCharset::indexOf(family))].high;
    std::string out;
    for (const char byte : text) {
        const auto b = static_cast<unsigned char>(byte);
        if (b < 0x80) {
            out += byte;
            continue;
        }
        // Each byte of a UTF-8 sequence becomes a character of its own. With latin1, ñ (C3 B1)
        // turns into U+00C3 and U+00B1, written out as C3 83 C2 B1, which reads "Ã±".
        const char32_t c = high[b - 0x80u];
        // Zero marks a byte without a character. What was built so far is dropped, and the caller
        // then keeps the correct text.
        if (c == 0)
            return {};
        if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Three bytes reach up to U+FFFF, so table entries must stay within that: U+20AC gives
            // E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Quotes and backslashes get a backslash, and a newline becomes the two characters \n, which keeps
// a whole INSERT on one line of the dump. Other bytes, UTF-8 included, pass unchanged.
std::string sqlLiteral(const std::string &text)
{
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "'";
}

// Pairs of language and sentence, split at the first tab; empty lines, lines starting with # and
// lines without a tab are skipped. The 20 English entries added at the end keep the pool from
// being empty even if the file cannot be read, and picking by remainder relies on that.
std::vector<std::pair<std::string, std::string>> sentences()
{
    std::vector<std::pair<std::string, std::string>> found;
    std::ifstream file(KELMORA_SENTENCES);
    for (std::string line; std::getline(file, line);) {
        const std::size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos)
            continue;
        found.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    // Most of a site's text is English, and its values are short and long.
    for (const char *english : {"We're open every day from nine to five, except on public holidays.",
                                "Read the full story on our blog, and don't forget to subscribe.",
                                "Shipping is free for orders over fifty dollars within the country.",
                                "The meeting was moved to Thursday because of the storm.",
                                "Click here to download the brochure (PDF, 2 MB)."})
        for (int i = 0; i < 4; ++i)
            found.emplace_back("en", english);
    return found;
}

// Writes a dump of about `bytes` in mariadb-dump's form, one extended
// INSERT a line of about a megabyte.
void writeDump(const std::string &path, std::uint64_t bytes, bool mixed)
{
    const auto pool = sentences();
    // The fixed seed gives both dumps the same sequence of rows. Mixed-up text is longer and
    // counts towards the size, so the mixed dump can stop at an earlier row.
    std::mt19937 random(36);
    std::ofstream out(path, std::ios::binary);
    out << "/*!40101 SET NAMES utf8mb4 */;\n/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n"
           "DROP TABLE IF EXISTS `posts`;\nCREATE TABLE `posts` (\n  `id` bigint(20) unsigned NOT NULL,\n"
           "  `title` varchar(200) NOT NULL,\n  `content` longtext NOT NULL,\n  `excerpt` text NOT NULL,\n"
           "  `status` varchar(20) NOT NULL DEFAULT 'publish',\n  `date` datetime NOT NULL,\n"
           "  `comments` int(11) NOT NULL DEFAULT 0,\n  PRIMARY KEY (`id`)\n"
           ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;\n";
    std::uint64_t written = 0, id = 0, values = 0;
    const auto value = [&](std::string text, const std::string &language) {
        // The counter runs over values, not rows. With three values a row, five rows hold 15
        // values, of which three are chosen, one in each text column. A chosen value that is plain
        // ASCII, or that the family cannot hold, stays as it was.
        if (mixed && values++ % 5 == 0) {
            const bool cyrillic = language == "ru" || language == "uk" || language == "bg";
            const std::string changed = mixedUp(text, cyrillic ? "cp1251" : "latin1");
            if (!changed.empty())
                text = changed;
        }
        return sqlLiteral(text);
    };
    const auto pick = [&] { return pool[random() % pool.size()]; };
    while (written < bytes) {
        std::string line = "INSERT INTO `posts` VALUES ";
        // Tested before each row, so a line ends up to one row past 1 MiB; likewise the dump ends
        // up to one line past `bytes`.
        while (line.size() < (1u << 20)) {
            // The title's language also decides the family for content and excerpt, although their
            // sentences are picked independently.
            const auto [language, title] = pick();
            std::string content;
            const auto parts = static_cast<unsigned>(2 + random() % 12);
            for (unsigned i = 0; i < parts; ++i) {
                const auto part = pick();
                content += (i ? (i % 4 == 0 ? "\n\n" : " ") : "") + part.second;
            }
            // Cuts at the first space from byte 60 on, or keeps the whole content if there is
            // none. A space byte never occurs inside a UTF-8 sequence, so no character is split.
            const std::string excerpt = content.substr(0, content.find(' ', 60) == std::string::npos
                                                              ? content.size()
                                                              : content.find(' ', 60));
            ++id;
            // The line ends in a space only before its first row, which therefore gets no comma.
            // The day is 1 + id % 9, a single digit from 1 to 9, so the "0" before it always gives
            // a valid date.
            line += (line.back() == ' ' ? "(" : ",(") + std::to_string(id) + "," + value(title, language) + ","
                + value(content, language) + "," + value(excerpt, language) + ",'publish','2024-05-0"
                + std::to_string(1 + id % 9) + " 12:00:00'," + std::to_string(id % 17) + ")";
        }
        line += ";\n";
        out << line;
        written += line.size();
    }
    out << "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n";
}

} // namespace

int main()
{
    const char *size = std::getenv("KELMORA_BENCH_DUMP_MB");
    const std::uint64_t megabytes = size != nullptr ? std::strtoull(size, nullptr, 10) : 1024;
    const char *where = std::getenv("KELMORA_BENCH_DIR");
    // The process id gives each run a folder of its own, which matters because the whole folder is
    // removed at the end.
    const std::filesystem::path dir =
        std::filesystem::path(where != nullptr ? where : std::filesystem::temp_directory_path().string())
        / ("kelmora-bench-dump-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string mixedPath = (dir / "mixed.sql").string(), correctPath = (dir / "correct.sql").string();
    writeDump(mixedPath, megabytes << 20, true);
    writeDump(correctPath, megabytes << 20, false);

    bool met = true;
    // The goals are the least share of cat's speed that fix-dump must reach.
    for (const auto &[name, path, goal] : {std::tuple{"one value in five mixed up", mixedPath, 0.1},
                                           std::tuple{"every value correct", correctPath, 0.5}}) {
        const double bytes = static_cast<double>(std::filesystem::file_size(path));
        const std::string cat = "cat '" + path + "' > /dev/null";
        const std::string fix = std::string("'") + KELMORA_CLI + "' fix-dump '" + path + "' -o /dev/null 2>/dev/null";
        bench::shell(cat); // the page cache warm
        const std::vector<double> times = bench::bestInTurns(3, {[&] { bench::shell(cat); }, [&] { bench::shell(fix); }});
        // Both commands read the same bytes, so cat's time over fix-dump's is the ratio of their
        // speeds, and higher is better: 0.2 s against 1.0 s gives 0.2x, enough for the goal of 0.1
        // but not for 0.5.
        const double ratio = times[0] / times[1];
        std::printf("%s: %.0f MiB; cat %.0f MB/s, fix-dump %.0f MB/s on %u threads\n", name, bytes / 1048576.0,
                    bytes / times[0] / 1e6, bytes / times[1] / 1e6, std::thread::hardware_concurrency());
        const bool ok = ratio >= goal;
        std::printf("%-62s %6.3fx (goal >= %.2fx)  %s\n", (std::string("fix-dump / cat, ") + name).c_str(), ratio, goal,
                    ok ? "met" : "NOT MET");
        // A missed goal does not end the loop; the other dump is still measured, and the exit code
        // reports the miss.
        met = met && ok;
    }
    // Only the variable's presence counts: set to 0, it keeps the dumps too.
    if (std::getenv("KELMORA_BENCH_KEEP") != nullptr)
        std::printf("dumps kept in %s\n", dir.string().c_str());
    else
        std::filesystem::remove_all(dir);
    return met ? 0 : 1;
}
