/*
 * Copies passwords out of the command line and then overwrites them with "x" where they stand.
 * TakePasswordOption runs first and fills `args` with the arguments that remain; TakeReplicaDsns
 * filters that list, whose pointers still lead to the original text, so its overwriting lands
 * there too. PasswordsGiven works on the copies and so finds the real passwords after both.
 */
#include "PasswordPrompt.h"

#include "Exception.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kelmora::cli {

namespace {

void scrub(char *text)
{
    std::memset(text, 'x', std::strlen(text));
}

// Overwrites the value of every "p=" part of a DSN (parts are separated by
// commas, so a password holds none).
void scrubDsnPasswords(char *dsn)
{
    // Keeps the length and the other parts: "h=db,p=abc,u=me" becomes "h=db,p=xxx,u=me".
    for (char *part = dsn; part != nullptr;) {
        char *comma = std::strchr(part, ',');
        const char *end = comma != nullptr ? comma : part + std::strlen(part);
        if (part[0] == 'p' && part[1] == '=')
            std::memset(part + 2, 'x', static_cast<std::size_t>(end - part - 2));
        part = comma != nullptr ? comma + 1 : nullptr;
    }
}

} // namespace

PasswordOption TakePasswordOption(int argc, char **argv, std::vector<char *> &args)
{
    PasswordOption option;
    static constexpr std::string_view Long = "--password";
    bool options = true; // until "--"
    for (int i = 0; i < argc; ++i) {
        char *arg = argv[i];
        const std::string_view text(arg);
        // The program name and everything from "--" on are kept unread; "--" itself stays in
        // `args` for whoever parses the rest.
        if (i == 0 || !options || text == "--") {
            options = options && text != "--";
            args.push_back(arg);
            continue;
        }
        if (text == "-p" || text == Long) {
            // Each password option replaces the whole result, so the last one given wins: "-pabc
            // -p" asks for the password.
            option = {true, true, {}};
        } else if (text.starts_with("-p")) {
            option = {true, false, std::string(text.substr(2))};
            // Must follow the copy above, because `text` is a view of the same characters.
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

std::vector<std::string> TakeReplicaDsns(std::vector<char *> &args)
{
    static constexpr std::string_view Option = "--check-replica";
    std::vector<std::string> dsns;
    std::vector<char *> kept;
    bool options = true; // until "--"
    for (std::size_t i = 0; i < args.size(); ++i) {
        char *arg = args[i];
        const std::string_view text(arg);
        char *dsn = nullptr;
        if (i == 0 || !options || text == "--") {
            options = options && text != "--";
        } else if (text == Option) {
            if (i + 1 == args.size())
                throw EConvertError("--check-replica needs a DSN: h=HOST,P=PORT,S=SOCKET,u=USER,p=PASSWORD.");
            // Takes the next argument whatever it looks like, and steps over it so that it is not
            // kept as well.
            dsn = args[++i];
        } else if (text.starts_with(Option) && text[Option.size()] == '=') {
            dsn = arg + Option.size() + 1;
        }
        if (dsn == nullptr) {
            kept.push_back(arg);
            continue;
        }
        dsns.emplace_back(dsn);
        scrubDsnPasswords(dsn);
    }
    // Replaced only at the end, so an exception from the loop leaves the caller's list as it was.
    args = std::move(kept);
    return dsns;
}

std::vector<std::string> PasswordsGiven(const PasswordOption &option, const std::vector<std::string> &dsns)
{
    std::vector<std::string> passwords;
    if (!option.value.empty())
        passwords.push_back(option.value);
    for (const std::string &dsn : dsns) {
        // In "h=a,p=b" the parts start at 0 and 4; the missing last comma counts as the size, 7,
        // so the next start is 8 and the loop ends.
        for (std::size_t start = 0; start <= dsn.size();) {
            const std::size_t comma = std::min(dsn.find(',', start), dsn.size());
            const std::string_view part = std::string_view(dsn).substr(start, comma - start);
            if (part.starts_with("p=") && part.size() > 2)
                passwords.emplace_back(part.substr(2));
            start = comma + 1;
        }
    }
    return passwords;
}

} // namespace kelmora::cli
