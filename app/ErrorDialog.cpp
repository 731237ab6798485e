#include "ErrorDialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace kelmora {

ErrorChoice ErrorDialog::present(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, title, text);
    box.setTextFormat(Qt::PlainText);
    QPushButton *ok = box.addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
    QPushButton *abort = box.addButton(QStringLiteral("Abort"), QMessageBox::DestructiveRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return box.clickedButton() == abort ? ErrorChoice::Abort : ErrorChoice::Ok;
}

} // namespace kelmora
