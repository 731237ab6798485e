/*
 * Builds a primary and a replica in two subdirectories of one temporary directory, by running the
 * sandbox script once for each. The order is fixed: the replica is started from the primary's
 * directory, so the primary must be up first. Each port is read from that server's own settings
 * file, and stop() takes both servers down before it deletes the directory.
 */
#include "OwnReplication.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sandbox {

namespace {

std::string shellWord(const std::string &text)
{
    return "'" + text + "'"; // paths of our own making: no quote inside
}

std::string script()
{
    return shellWord(KELMORA_SANDBOX_SCRIPT);
}

// Turns a non-zero exit status into an exception, which is how a failed start leaves the
// constructor. stop() calls std::system itself instead, because it is noexcept and must go on to
// the next step after a failure.
void run(const std::string &command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("sandbox: failed: " + command);
}

unsigned portIn(const std::string &settingsFile, const std::string &key)
{
    std::ifstream settings(settingsFile);
    for (std::string line; std::getline(settings, line);)
        if (line.starts_with(key + "="))
            return static_cast<unsigned>(std::stoul(line.substr(key.size() + 1)));
    throw std::runtime_error("sandbox: no " + key + " in " + settingsFile);
}

} // namespace

OwnReplication::OwnReplication()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelmora-replication.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("sandbox: cannot make a directory for a primary and its replica");
    dir_ = pattern;
    try {
        // The replica follows the primary's binary log, hence --binlog here and not on the
        // replica.
        run(script() + " start " + shellWord(dir_ + "/primary") + " --binlog --no-general-log >/dev/null");
        primaryPort_ = portIn(dir_ + "/primary/settings", "KELMORA_TEST_PORT");
        run(script() + " start-replica " + shellWord(dir_ + "/primary") + " " + shellWord(dir_ + "/replica")
            + " --no-general-log >/dev/null");
        replicaPort_ = portIn(dir_ + "/replica/settings", "KELMORA_REPLICA_PORT");
    } catch (...) {
        // The primary may already be running when the replica fails to start, and the destructor
        // will not run for a half-built object.
        stop();
        throw;
    }
}

OwnReplication::~OwnReplication()
{
    stop();
}

void OwnReplication::stop() noexcept
{
    // The replica first, so that it does not keep reconnecting to a primary
    // that is gone.
    for (const char *server : {"/replica", "/primary"})
        std::system((script() + " stop " + shellWord(dir_ + server) + " >/dev/null 2>&1").c_str());
    // With an error_code, remove_all reports a file system error there instead of throwing.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

} // namespace sandbox
