#include "PasswordPrompt.h"

#include "Exception.h"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace kelmora::cli {

namespace {

// The signals that end the process while it waits for the password.
constexpr std::array<int, 4> EndingSignals{SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// What a signal handler needs to give the terminal its settings back: set
// before the handlers go in, only read by them.
int promptTerminal = -1;
termios promptSaved{};

// A signal handler: async-signal-safe calls only.
extern "C" void restoreTerminalAndEnd(int signal)
{
    ::tcsetattr(promptTerminal, TCSAFLUSH, &promptSaved);
    [[maybe_unused]] const ssize_t newline = ::write(promptTerminal, "\n", 1);
    // The handler was reset to the default action on entry (SA_RESETHAND):
    // the process ends as the signal asks, and its parent sees which one.
    ::raise(signal);
}

// Echo off on the terminal `fd` for as long as it lives. A signal that ends
// the process meanwhile (Ctrl+C) turns the echo back on first; a signal that
// was ignored stays ignored.
class EchoOff {
public:
    EchoOff(int fd, const termios &saved) : fd_(fd), saved_(saved)
    {
        promptTerminal = fd;
        promptSaved = saved;
        struct sigaction restore {};
        restore.sa_handler = restoreTerminalAndEnd;
        restore.sa_flags = static_cast<int>(SA_RESETHAND);
        sigemptyset(&restore.sa_mask);
        for (const int signal : EndingSignals)
            sigaddset(&restore.sa_mask, signal);
        for (std::size_t i = 0; i < EndingSignals.size(); ++i) {
            ::sigaction(EndingSignals[i], nullptr, &previous_[i]);
            if (previous_[i].sa_handler != SIG_IGN)
                ::sigaction(EndingSignals[i], &restore, nullptr);
        }
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd_, TCSAFLUSH, &quiet);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;
    ~EchoOff()
    {
        ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        for (std::size_t i = 0; i < EndingSignals.size(); ++i)
            ::sigaction(EndingSignals[i], &previous_[i], nullptr);
    }

private:
    int fd_;
    termios saved_;
    std::array<struct sigaction, EndingSignals.size()> previous_{};
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

std::string readLine(int fd)
{
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n' && c != '\r')
        line += c;
    return line;
}

} // namespace

std::string PromptPassword(const std::string &prompt)
{
    const FileDescriptor terminal(::open("/dev/tty", O_RDWR | O_CLOEXEC));
    if (terminal.get() < 0)
        throw EInOutError("No terminal to ask for the password on: give it as -pPASSWORD or in an option file.");
    const int fd = terminal.get();
    termios saved{};
    std::optional<EchoOff> echoOff;
    if (::tcgetattr(fd, &saved) == 0)
        echoOff.emplace(fd, saved);
    [[maybe_unused]] const ssize_t shown = ::write(fd, prompt.data(), prompt.size());
    const std::string password = readLine(fd);
    echoOff.reset();
    [[maybe_unused]] const ssize_t newline = ::write(fd, "\n", 1);
    return password;
}

// The process list shows argv, which TakePasswordOption and
// TakeReplicaDsns overwrite in place.
void HidePasswordsFromProcessList(const std::vector<std::string> &) {}

} // namespace kelmora::cli
