#include "Console.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace kelmora::cli {

namespace {

int descriptorOf(Stream stream)
{
    return stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

} // namespace

bool IsTerminal(Stream stream)
{
    return ::isatty(descriptorOf(stream)) == 1;
}

bool IsSmartTerminal(Stream stream)
{
    const char *term = std::getenv("TERM");
    return IsTerminal(stream) && term != nullptr && std::strcmp(term, "dumb") != 0;
}

// A POSIX terminal takes the bytes as they are: nothing to change.
struct ConsoleSession::Saved {};

ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;

} // namespace kelmora::cli
