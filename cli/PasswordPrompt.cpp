#include "PasswordPrompt.h"

#include "Exception.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace kelmora::cli {

namespace {

void scrub(char *text)
{
    std::memset(text, 'x', std::strlen(text));
}

} // namespace

std::string PromptPassword(const std::string &prompt)
{
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw EInOutError("No terminal to ask for the password on: give it as -pPASSWORD or in an option file.");
    termios saved{};
    const bool isTerminal = ::tcgetattr(fd, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    [[maybe_unused]] const ssize_t shown = ::write(fd, prompt.data(), prompt.size());
    std::string password;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n' && c != '\r')
        password += c;
    if (isTerminal)
        ::tcsetattr(fd, TCSAFLUSH, &saved);
    [[maybe_unused]] const ssize_t newline = ::write(fd, "\n", 1);
    ::close(fd);
    return password;
}

PasswordOption TakePasswordOption(int argc, char **argv, std::vector<char *> &args)
{
    PasswordOption option;
    static constexpr std::string_view Long = "--password";
    bool options = true; // until "--"
    for (int i = 0; i < argc; ++i) {
        char *arg = argv[i];
        const std::string_view text(arg);
        if (i == 0 || !options || text == "--") {
            options = options && text != "--";
            args.push_back(arg);
            continue;
        }
        if (text == "-p" || text == Long) {
            option = {true, true, {}};
        } else if (text.starts_with("-p")) {
            option = {true, false, std::string(text.substr(2))};
            scrub(arg + 2);
        } else if (text.starts_with(Long) && text[Long.size()] == '=') {
            option = {true, false, std::string(text.substr(Long.size() + 1))};
            scrub(arg + Long.size() + 1);
        } else {
            args.push_back(arg);
        }
    }
    return option;
}

} // namespace kelmora::cli
