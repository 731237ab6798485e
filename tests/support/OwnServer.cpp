/*
 * Keeps one directory for the whole life of the object and starts or stops a server in it on
 * demand. The constructor only makes the directory, so port() is 0 until the first start(). That
 * start() learns the port from the settings file, and later ones ask for the same port again.
 */
#include "OwnServer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sandbox {

namespace {

void run(const std::string &command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("sandbox: failed: " + command);
}

std::string shellWord(const std::string &text)
{
    return "'" + text + "'"; // paths of our own making: no quote inside
}

} // namespace

OwnServer::OwnServer(bool tls) : tls_(tls)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelmora-own.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("sandbox: cannot make a directory for a server");
    dir_ = pattern;
}

OwnServer::~OwnServer()
{
    // Does not go through run(): an exception that leaves a destructor would end the program. This
    // also runs for a server that was stopped before or never started, and the exit status is
    // ignored.
    std::system((shellWord(KELMORA_SANDBOX_SCRIPT) + " stop " + shellWord(dir_) + " >/dev/null 2>&1").c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void OwnServer::start()
{
    std::string command = shellWord(KELMORA_SANDBOX_SCRIPT) + " start " + shellWord(dir_);
    // 0 means not started yet: the first start leaves the choice of port to the script.
    if (port_ != 0)
        command += " --port " + std::to_string(port_);
    if (tls_)
        command += " --tls";
    run(command + " >/dev/null");
    std::ifstream settings(dir_ + "/settings");
    for (std::string line; std::getline(settings, line);)
        if (line.starts_with("KELMORA_TEST_PORT="))
            port_ = static_cast<unsigned>(std::stoul(line.substr(line.find('=') + 1)));
    if (port_ == 0)
        throw std::runtime_error("sandbox: no port in " + dir_ + "/settings");
    running_ = true;
}

void OwnServer::stop()
{
    // Cleared before the command, so running() is false even when the script fails and run()
    // throws.
    running_ = false;
    run(shellWord(KELMORA_SANDBOX_SCRIPT) + " stop " + shellWord(dir_) + " >/dev/null");
}

} // namespace sandbox
