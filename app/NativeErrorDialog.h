#pragma once

#include "ErrorPresenter.h"

#include <optional>

namespace kelmora {

// The error dialog as the system itself draws it (on Windows the task dialog:
// error icon, "&OK" as the default button, "Abort"; Escape and the close box
// count as OK), modal to the active window. Empty where the system has none,
// and the caller shows a message box instead.
std::optional<ErrorChoice> PresentNativeErrorDialog(const QString &title, const QString &text);

} // namespace kelmora
