#include "Console.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace kelmora::cli {

namespace {

HANDLE handleOf(Stream stream)
{
    return ::GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

} // namespace

// Only a console has a console mode: the NUL device is a character device
// too, which the C runtime's isatty takes for a terminal.
bool IsTerminal(Stream stream)
{
    DWORD mode = 0;
    return ::GetConsoleMode(handleOf(stream), &mode) != 0;
}

bool IsSmartTerminal(Stream stream)
{
    DWORD mode = 0;
    return ::GetConsoleMode(handleOf(stream), &mode) != 0 && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

namespace {

struct ConsoleMode {
    HANDLE console = nullptr; // none when the stream is no console
    DWORD mode = 0;
};

// Turns on escape sequences (Windows 10 and later; older consoles refuse,
// and the progress then prints a line per update).
ConsoleMode enableEscapes(Stream stream)
{
    const HANDLE console = handleOf(stream);
    DWORD mode = 0;
    if (!::GetConsoleMode(console, &mode))
        return {};
    ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return {console, mode};
}

} // namespace

struct ConsoleSession::Saved {
    UINT outputCodePage = 0;
    ConsoleMode out, err;
};

ConsoleSession::ConsoleSession() : saved_(std::make_unique<Saved>())
{
    // The program's text is UTF-8; a console shows bytes in its output code
    // page, by default an OEM one.
    saved_->outputCodePage = ::GetConsoleOutputCP();
    ::SetConsoleOutputCP(CP_UTF8);
    saved_->out = enableEscapes(Stream::Out);
    saved_->err = enableEscapes(Stream::Err);
    // A file or a pipe gets the bytes that a POSIX build writes, line ends
    // included; a console ends a line at "\n" all the same.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

ConsoleSession::~ConsoleSession()
{
    std::fflush(stdout);
    std::fflush(stderr);
    for (const ConsoleMode &stream : {saved_->out, saved_->err})
        if (stream.console != nullptr)
            ::SetConsoleMode(stream.console, stream.mode);
    if (saved_->outputCodePage != 0)
        ::SetConsoleOutputCP(saved_->outputCodePage);
}

} // namespace kelmora::cli
