/*
 * Asks the user about an error through the native dialog first, and through a Qt message box when
 * that one returns no choice.
 */
#include "ErrorDialog.h"

#include "NativeErrorDialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace kelmora {

ErrorChoice ErrorDialog::present(const QString &title, const QString &text)
{
    if (const std::optional<ErrorChoice> choice = PresentNativeErrorDialog(title, text))
        return *choice;
    QMessageBox box(QMessageBox::Critical, title, text);
    // Keeps Qt from rendering markup that an error message may contain.
    box.setTextFormat(Qt::PlainText);
    QPushButton *ok = box.addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
    QPushButton *abort = box.addButton(QStringLiteral("Abort"), QMessageBox::DestructiveRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return box.clickedButton() == abort ? ErrorChoice::Abort : ErrorChoice::Ok;
}

} // namespace kelmora
