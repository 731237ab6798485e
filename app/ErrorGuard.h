#pragma once

#include "ErrorPresenter.h"

#include <QString>

#include <functional>
#include <string_view>

namespace kelmora {

// The application's handling of errors that escape an event handler. Every
// bound event runs through run(): no exception ever crosses Qt's event loop.
//   - EAbort is silent;
//   - anything else is shown with the fixed advice; OK carries on, Abort
//     ends the program (exit code 0) through the normal teardown;
//   - an error while the box is open ends the program without a second box;
//   - once the program is ending nothing is shown any more.
class ErrorGuard {
public:
    explicit ErrorGuard(ErrorPresenter &presenter);

    void run(const std::function<void()> &handler) noexcept;

    // From here on errors are swallowed: the window has closed.
    void stopPresenting() noexcept { ending_ = true; }
    bool ending() const noexcept { return ending_; }

    // The text of the box for an error message (UTF-8; invalid sequences are
    // shown as replacement characters).
    static QString dialogText(std::string_view message);
    // The program file's name without directory and extension.
    static QString dialogTitle();

private:
    void present(std::string_view message) noexcept;
    void endProgram() noexcept;

    ErrorPresenter &presenter_;
    bool dialogOpen_ = false;
    bool ending_ = false;
};

} // namespace kelmora
