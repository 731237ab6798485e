/*
 * Runs a throwaway Galera cluster by shelling out to the sandbox script. The constructor makes a
 * unique directory, has the script start the nodes in it and reads their ports back from the
 * settings file found there. The destructor and a failed constructor share one clean-up, stop(),
 * which needs nothing but the directory name.
 */
#include "OwnGalera.h"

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

// Takes the first line that begins with the key and "=", so "KELMORA_GALERA_PORT1=4001" gives
// 4001. A file that cannot be opened yields no lines and ends in the same exception as a missing
// key.
unsigned portIn(const std::string &settingsFile, const std::string &key)
{
    std::ifstream settings(settingsFile);
    for (std::string line; std::getline(settings, line);)
        if (line.starts_with(key + "="))
            return static_cast<unsigned>(std::stoul(line.substr(key.size() + 1)));
    throw std::runtime_error("sandbox: no " + key + " in " + settingsFile);
}

} // namespace

OwnGalera::OwnGalera()
{
    // mkdtemp replaces the six X's in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelmora-galera.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("sandbox: cannot make a directory for a cluster");
    dir_ = pattern;
    try {
        const std::string command = script() + " start-galera " + shellWord(dir_) + " >/dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("sandbox: failed: " + command);
        for (std::size_t node = 1; node <= Nodes; ++node)
            ports_[node - 1] = portIn(dir_ + "/settings", "KELMORA_GALERA_PORT" + std::to_string(node));
    } catch (...) {
        // C++ runs no destructor for an object whose constructor threw, so the clean-up has to be
        // called here.
        stop();
        throw;
    }
}

OwnGalera::~OwnGalera()
{
    stop();
}

void OwnGalera::stop() noexcept
{
    std::system((script() + " stop " + shellWord(dir_) + " >/dev/null 2>&1").c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

} // namespace sandbox
