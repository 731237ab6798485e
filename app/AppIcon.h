#pragma once

#include <QIcon>

namespace kelmora {

// The application icon, at every size it is drawn in.
QIcon appIcon();

} // namespace kelmora
