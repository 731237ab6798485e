#include "NativeErrorDialog.h"

namespace kelmora {

// The desktops of other systems have no task dialog of their own.
std::optional<ErrorChoice> PresentNativeErrorDialog(const QString &, const QString &)
{
    return std::nullopt;
}

} // namespace kelmora
