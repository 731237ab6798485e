#pragma once

#include <memory>

namespace kelmora::cli {

enum class Stream { Out, Err };

// Whether the stream goes to a terminal (on Windows, a console window), as
// opposed to a file, a pipe or a device.
bool IsTerminal(Stream stream);

// Whether the stream's terminal obeys escape sequences (a carriage return
// that overprints, reverse video), so that progress may redraw one line.
bool IsSmartTerminal(Stream stream);

// For its lifetime, the console shows the program's UTF-8 output as text
// and obeys its escape sequences; standard output and error pass every byte
// unchanged (no line-end translation). Gives the console its settings back
// when it ends. Nothing to do where terminals take bytes as they are.
class ConsoleSession {
public:
    ConsoleSession();
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession &) = delete;
    ConsoleSession &operator=(const ConsoleSession &) = delete;

private:
    struct Saved; // what the session changed, to give back
    std::unique_ptr<Saved> saved_;
};

} // namespace kelmora::cli
