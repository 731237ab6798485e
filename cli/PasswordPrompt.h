#pragma once

#include <string>
#include <vector>

namespace kelmora::cli {

// Asks for the password on the terminal (the console on Windows) without
// echoing it; Ctrl+C meanwhile gives the terminal its echo back and ends the
// process. Throws EInOutError when there is no terminal to ask on.
std::string PromptPassword(const std::string &prompt);

// Overwrites, where the system keeps the command line apart from argv, the
// `passwords` given as "-pPASSWORD", "--password=PASSWORD" or a DSN's
// "p=PASSWORD" in the text that other processes read as this one's command
// line. Whoever read it before this call has seen them.
void HidePasswordsFromProcessList(const std::vector<std::string> &passwords);

// Overwrites the password arguments of the command line in place, so that
// the process list no longer shows them, and takes them out of `args`:
// "-pSECRET" and "--password=SECRET" give the password, "-p" and
// "--password" alone ask for it. Returns whether a password option was seen.
struct PasswordOption {
    bool given = false;
    bool prompt = false;
    std::string value;
};
PasswordOption TakePasswordOption(int argc, char **argv, std::vector<char *> &args);

// Takes the replica DSNs of "--check-replica DSN" and "--check-replica=DSN"
// out of `args` (the command line after TakePasswordOption; "--" ends the
// options) and returns them whole, in order, after overwriting their
// passwords ("p=SECRET") where the arguments are kept, so that the process
// list no longer shows them. Throws EConvertError for an option without a
// DSN.
std::vector<std::string> TakeReplicaDsns(std::vector<char *> &args);

// The passwords that the command line holds: the password option's value and
// the "p=" part of each replica DSN, the empty ones left out.
std::vector<std::string> PasswordsGiven(const PasswordOption &option, const std::vector<std::string> &dsns);

} // namespace kelmora::cli
