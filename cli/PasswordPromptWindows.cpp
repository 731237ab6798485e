#include "PasswordPrompt.h"

#include "Exception.h"

#include <array>
#include <cwchar>
#include <string_view>
#include <windows.h>

namespace kelmora::cli {

namespace {

std::wstring wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
    return text;
}

std::string utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                             nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr,
                          nullptr);
    return bytes;
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle()
    {
        if (valid())
            ::CloseHandle(handle_);
    }
    HANDLE get() const noexcept { return handle_; }
    bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

Handle openConsole(const wchar_t *name)
{
    return Handle(::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
}

// What the Ctrl+C handler needs to give the console its echo back: set before
// the handler goes in, only read by it.
HANDLE promptInput = nullptr;
DWORD promptSaved = 0;

// Runs on a thread of its own when Ctrl+C or Ctrl+Break is pressed, or the
// console closes. Returning FALSE hands the event on to the default
// handler, which ends the process.
BOOL WINAPI restoreEchoAndEnd(DWORD)
{
    ::SetConsoleMode(promptInput, promptSaved);
    return FALSE;
}

// Echo off on the console input for as long as it lives.
class EchoOff {
public:
    EchoOff(HANDLE input, DWORD saved) : input_(input), saved_(saved)
    {
        promptInput = input;
        promptSaved = saved;
        ::SetConsoleCtrlHandler(restoreEchoAndEnd, TRUE);
        ::SetConsoleMode(input, (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT
                                    | ENABLE_PROCESSED_INPUT);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;
    ~EchoOff()
    {
        ::SetConsoleMode(input_, saved_);
        ::SetConsoleCtrlHandler(restoreEchoAndEnd, FALSE);
    }

private:
    HANDLE input_;
    DWORD saved_;
};

void show(HANDLE output, std::wstring_view text)
{
    DWORD written = 0;
    ::WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// A line of the console in UTF-16, read as such so that no code page comes
// between the keyboard and the password. Ctrl+C ends the read without a line
// end while the handler ends the process.
std::wstring readLine(HANDLE input)
{
    std::wstring line;
    std::array<wchar_t, 256> block{};
    for (;;) {
        DWORD n = 0;
        if (!::ReadConsoleW(input, block.data(), static_cast<DWORD>(block.size()), &n, nullptr) || n == 0)
            throw EAbort("interrupted");
        const std::wstring_view read(block.data(), n);
        const std::size_t end = read.find_first_of(L"\r\n");
        line += read.substr(0, end);
        if (end != std::wstring_view::npos)
            return line;
    }
}

// The option texts after which a password stands on the command line; a
// quotation mark may open it.
constexpr std::array<std::wstring_view, 3> PasswordPrefixes{L"--password=", L"-p", L"p="};

bool followsPasswordPrefix(std::wstring_view line, std::size_t at)
{
    std::wstring_view before = line.substr(0, at);
    if (before.ends_with(L'"'))
        before.remove_suffix(1);
    for (const std::wstring_view prefix : PasswordPrefixes)
        if (before.ends_with(prefix))
            return true;
    return false;
}

} // namespace

std::string PromptPassword(const std::string &prompt)
{
    const Handle input = openConsole(L"CONIN$");
    const Handle output = openConsole(L"CONOUT$");
    DWORD saved = 0;
    if (!input.valid() || !output.valid() || !::GetConsoleMode(input.get(), &saved))
        throw EInOutError("No terminal to ask for the password on: give it as -pPASSWORD or in an option file.");
    std::wstring password;
    {
        const EchoOff echoOff(input.get(), saved);
        show(output.get(), wide(prompt));
        password = readLine(input.get());
    }
    show(output.get(), L"\r\n");
    return utf8(password);
}

// Windows keeps the command line as one text in the process's memory, which
// GetCommandLineW returns and process lists (Task Manager, wmic, Process
// Explorer) read; the C runtime's argv is a copy of it.
void HidePasswordsFromProcessList(const std::vector<std::string> &passwords)
{
    wchar_t *line = ::GetCommandLineW();
    const std::wstring_view text(line);
    for (const std::string &password : passwords) {
        const std::wstring secret = wide(password);
        if (secret.empty())
            continue;
        for (std::size_t at = text.find(secret); at != std::wstring_view::npos; at = text.find(secret, at + 1))
            if (followsPasswordPrefix(text, at))
                std::wmemset(line + at, L'x', secret.size());
    }
}

} // namespace kelmora::cli
