#pragma once

#include "TDBNavigator.h"

#include <QIcon>

namespace kelmora {

// The image of one navigator button, drawn as vector shapes at 100, 150 and
// 200 per cent so it stays crisp on scaled displays.
QIcon navigatorIcon(TDBNavButtonType type);

} // namespace kelmora
