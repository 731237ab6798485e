#pragma once

#include "ErrorPresenter.h"

namespace kelmora {

// The modal error box: error icon, "&OK" (default; Escape and the close box
// count as OK) and "Abort". The system's own dialog where it has one (the
// task dialog on Windows), else Qt's message box.
class ErrorDialog final : public ErrorPresenter {
public:
    ErrorChoice present(const QString &title, const QString &text) override;
};

} // namespace kelmora
