#include "ErrorGuard.h"

#include "Exception.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <exception>
#include <string>

namespace kelmora {

ErrorGuard::ErrorGuard(ErrorPresenter &presenter) : presenter_(presenter) {}

void ErrorGuard::run(const std::function<void()> &handler) noexcept
{
    try {
        handler();
    } catch (const EAbort &) {
        // The silent abort.
    } catch (const std::exception &e) {
        present(e.what());
    } catch (...) {
        present("Unknown error");
    }
}

void ErrorGuard::present(std::string_view message) noexcept
{
    if (ending_)
        return;
    if (dialogOpen_) {
        // An event handled while the box is open failed as well: give up.
        endProgram();
        return;
    }
    dialogOpen_ = true;
    ErrorChoice choice = ErrorChoice::Ok;
    try {
        choice = presenter_.present(dialogTitle(), dialogText(message));
    } catch (...) {
        choice = ErrorChoice::Abort;
    }
    dialogOpen_ = false;
    if (choice == ErrorChoice::Abort)
        endProgram();
}

void ErrorGuard::endProgram() noexcept
{
    ending_ = true;
    // Leaves every running event loop, the box's included; main() then tears
    // the window down as on a normal close.
    QCoreApplication::exit(0);
}

QString ErrorGuard::dialogText(std::string_view message)
{
    std::string text(message);
    if (!text.empty() && text.back() != '.')
        text += '.';
    text += "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString ErrorGuard::dialogTitle()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

} // namespace kelmora
