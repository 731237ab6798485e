/*
 * Turns the path from a dialog's line edit into a file name ready for writing, and fills that edit
 * from a save dialog.
 */
#include "BackupFileChoice.h"

#include "Exception.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

namespace kelmora {

std::string PreparedBackupFile(const QString &path)
{
    if (path.isEmpty())
        throw EInOutError("Choose the file for the backup, or write without one.");
    // A bare name such as backup.jsonl gets the current directory as its folder here.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw EInOutError("Cannot create the folder \"" + QDir::toNativeSeparators(folder).toStdString()
                          + "\" for the backup.");
    return QFile::encodeName(path).toStdString();
}

void ChooseBackupFile(QWidget *parent, QLineEdit &edit)
{
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Backup file"), edit.text(),
                                                      QStringLiteral("JSON Lines (*.jsonl);;All files (*)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    // Cancelling the dialog gives an empty path, which leaves the earlier choice in place.
    if (!path.isEmpty())
        edit.setText(QDir::toNativeSeparators(path));
}

} // namespace kelmora
