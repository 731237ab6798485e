/*
 * Gathers the lines of the client's option files into one text and can write such a text to a
 * temporary file. ReadOptionFiles runs one Reader over the chosen files, so lines and warnings add
 * up in reading order, with included files placed where their directive stood. PrivateOptionFile
 * owns the file it makes, which exists just as long as the object; OptionLine formats single
 * settings that can be added to the text.
 */
#include "OptionFiles.h"

#include "Exception.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmora {

namespace {

// Includes deeper than this are a loop.
constexpr int MaxDepth = 10;

std::string trimmed(const std::string &text)
{
    // The carriage return is in the set so that lines from files with CRLF endings compare like
    // others.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Whether the line sets a TLS option: ssl, ssl-ca, ssl_verify_server_cert, ...
bool tlsLine(const std::string &line)
{
    // Spelling is evened out before the test: "Loose_SSL_CA = x" becomes "loose-ssl-ca", then
    // "ssl-ca", and counts as TLS. A line without "=" is taken whole, so a bare "ssl" counts too.
    std::string key = trimmed(line.substr(0, line.find('=')));
    std::ranges::transform(key, key.begin(), [](char c) {
        return c == '_' ? '-' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    });
    if (key.starts_with("loose-"))
        key.erase(0, 6);
    return key == "ssl" || key.starts_with("ssl-");
}

// Follows includes by recursion and appends to one shared result, which keeps the text in reading
// order.
class Reader {
public:
    explicit Reader(bool dropTls) : dropTls_(dropTls) {}

    void read(const std::string &path, int depth)
    {
        struct stat status {};
        // The depth check ends a file that includes itself: the first file is depth 0, and depth
        // 11 is refused without a warning.
        if (depth > MaxDepth || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            return;
        // Included files pass through here as well, so an include cannot bring in a world-writable
        // file.
        if ((status.st_mode & S_IWOTH) != 0) {
            result.warnings.push_back("World-writable config file '" + path + "' is ignored");
            return;
        }
        std::ifstream file(path, std::ios::binary);
        if (!file)
            return;
        for (std::string line; std::getline(file, line);) {
            const std::string directive = trimmed(line);
            // Must be tested before "!include", which is a prefix of it and would take "dir" as
            // part of the path.
            if (directive.starts_with("!includedir")) {
                readFolder(trimmed(directive.substr(11)), depth + 1);
                continue;
            }
            if (directive.starts_with("!include")) {
                read(trimmed(directive.substr(8)), depth + 1);
                continue;
            }
            if (dropTls_ && !directive.starts_with('[') && tlsLine(directive))
                continue;
            // The line is kept untrimmed, and always gets a newline, so a file whose last line
            // lacks one does not run into the next file's first line.
            result.text += line;
            result.text += '\n';
        }
    }

    OptionFileText result;

private:
    void readFolder(const std::string &folder, int depth)
    {
        std::error_code error;
        std::vector<std::string> files;
        // With the error code given, a folder that cannot be opened yields no entries instead of
        // an exception.
        for (const auto &entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().extension() == ".cnf")
                files.push_back(entry.path().string());
        // Directory order is unspecified; sorting makes the order of the settings repeatable.
        std::ranges::sort(files);
        for (const std::string &file : files)
            read(file, depth);
    }

    bool dropTls_;
};

} // namespace

std::vector<std::string> UsualOptionFiles()
{
    std::vector<std::string> files{"/etc/my.cnf", "/etc/mysql/my.cnf"};
    const char *home = std::getenv("MARIADB_HOME");
    // MYSQL_HOME is consulted only when MARIADB_HOME is not set at all.
    if (home == nullptr)
        home = std::getenv("MYSQL_HOME");
    if (home != nullptr && *home != '\0')
        files.push_back(std::string(home) + "/my.cnf");
    if (const char *user = std::getenv("HOME"); user != nullptr && *user != '\0')
        files.push_back(std::string(user) + "/.my.cnf");
    return files;
}

OptionFileText ReadOptionFiles(const std::string &defaultsFile, bool dropTls)
{
    Reader reader(dropTls);
    if (!defaultsFile.empty())
        reader.read(defaultsFile, 0);
    else
        for (const std::string &file : UsualOptionFiles())
            reader.read(file, 0);
    return std::move(reader.result);
}

PrivateOptionFile::PrivateOptionFile(const std::string &text)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelmora-options.XXXXXX").string();
    // mkstemp replaces the X's in the pattern itself, which is why the name is stored only
    // afterwards.
    const int fd = ::mkstemp(pattern.data()); // readable and writable by its owner only
    if (fd < 0)
        throw EInOutError("Cannot make a file for the connection's options in "
                          + std::filesystem::temp_directory_path().string() + ".");
    path_ = pattern;
    std::size_t done = 0;
    // write may take only part of the text, so the loop goes on from the bytes already written.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // The destructor does not run when a constructor throws, so the partial file is removed here.
    if (done < text.size()) {
        ::unlink(path_.c_str());
        throw EInOutError("Cannot write the connection's options to \"" + path_ + "\".");
    }
}

PrivateOptionFile::~PrivateOptionFile()
{
    ::unlink(path_.c_str());
}

std::string OptionLine(const std::string &key, const std::string &value)
{
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return key + "=" + quoted + "\"\n";
}

} // namespace kelmora
