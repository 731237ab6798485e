#pragma once

#include <string>
#include <vector>

namespace kelmora {

// The option files a client reads, read here rather than by the client
// library, so that a file anyone may change is left out (as the mariadb
// client leaves it out: it could set init-command) and the command line's
// options can come after the files'. `!include FILE` and `!includedir
// FOLDER` (its *.cnf files, by name) are read in place; a missing or
// unreadable file is skipped, as the library skips it.
struct OptionFileText {
    std::string text;                  // the files' lines, in the order the library reads them
    std::vector<std::string> warnings; // "World-writable config file '/etc/my.cnf' is ignored"
};

// The files the library reads by default: /etc/my.cnf, /etc/mysql/my.cnf,
// $MARIADB_HOME/my.cnf (or $MYSQL_HOME's), ~/.my.cnf.
std::vector<std::string> UsualOptionFiles();

// `defaultsFile` alone, or else the usual files. With `dropTls` their TLS
// options (ssl and ssl-*) are left out: --skip-ssl.
OptionFileText ReadOptionFiles(const std::string &defaultsFile, bool dropTls);

// An option file of this process's own (readable by its owner only) that
// holds `text`, removed when it goes: how the client library is handed the
// options read above.
class PrivateOptionFile {
public:
    explicit PrivateOptionFile(const std::string &text);
    PrivateOptionFile(const PrivateOptionFile &) = delete;
    PrivateOptionFile &operator=(const PrivateOptionFile &) = delete;
    ~PrivateOptionFile();

    const std::string &path() const noexcept { return path_; }

private:
    std::string path_;
};

// An option's line for an option file: `value` quoted, so that spaces, "#"
// and quotes in a path stay as they are.
std::string OptionLine(const std::string &key, const std::string &value);

} // namespace kelmora
