#pragma once

#include <QString>

#include <string>

class QLineEdit;
class QWidget;

namespace kelmora {

// The file a dialog's backup goes to, as the file calls take its name, with
// its folder made; throws EInOutError when none is chosen or the folder
// cannot be made.
std::string PreparedBackupFile(const QString &path);

// Asks for a backup file, starting from the one `edit` names, and puts the
// choice into `edit`. An existing file is not confirmed as overwritten: a job
// adds its lines to a backup of the same job.
void ChooseBackupFile(QWidget *parent, QLineEdit &edit);

} // namespace kelmora
