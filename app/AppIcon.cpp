/*
 * Builds one QIcon from eight PNG resources, one for each pixel size.
 */
#include "AppIcon.h"

namespace kelmora {

QIcon appIcon()
{
    QIcon icon;
    for (const int size : {16, 20, 24, 32, 40, 48, 128, 256})
        icon.addFile(QStringLiteral(":/icons/kelmora-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace kelmora
