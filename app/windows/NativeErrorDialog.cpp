#include "NativeErrorDialog.h"

#include <QApplication>
#include <QWidget>

#include <array>
#include <memory>

#include <windows.h>
#include <commctrl.h>

namespace kelmora {

namespace {

using TaskDialogIndirectFunction = HRESULT(WINAPI *)(const TASKDIALOGCONFIG *, int *, int *, BOOL *);

struct LibraryFree {
    void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryFree>;

} // namespace

// TaskDialogIndirect is in version 6 of the common controls only, which the
// program's manifest asks for; it is looked up rather than linked so that the
// program still starts where an older version is loaded, and shows the
// message box there.
std::optional<ErrorChoice> PresentNativeErrorDialog(const QString &title, const QString &text)
{
    const Library controls(::LoadLibraryW(L"comctl32.dll"));
    if (!controls)
        return std::nullopt;
    const auto taskDialogIndirect = reinterpret_cast<TaskDialogIndirectFunction>(
        reinterpret_cast<void *>(::GetProcAddress(controls.get(), "TaskDialogIndirect")));
    if (taskDialogIndirect == nullptr)
        return std::nullopt;

    const std::wstring caption = title.toStdWString();
    const std::wstring content = text.toStdWString();
    const std::array<TASKDIALOG_BUTTON, 2> buttons{{{IDOK, L"&OK"}, {IDABORT, L"Abort"}}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    const QWidget *owner = QApplication::activeWindow();
    config.hwndParent = owner != nullptr ? reinterpret_cast<HWND>(owner->winId()) : nullptr;
    // Escape and the close box end the dialog as "cancel", which counts as OK.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = caption.c_str();
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = content.c_str();
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.data();
    config.nDefaultButton = IDOK;
    int pressed = IDOK;
    if (FAILED(taskDialogIndirect(&config, &pressed, nullptr, nullptr)))
        return std::nullopt;
    return pressed == IDABORT ? ErrorChoice::Abort : ErrorChoice::Ok;
}

} // namespace kelmora
