/*
 * Answers the style query for a password edit's mask character with '#' and passes other queries
 * to the base class.
 */
#include "PasswordCharStyle.h"

namespace kelmora {

int PasswordCharStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                                 QStyleHintReturn *returnData) const
{
    if (hint == QStyle::SH_LineEdit_PasswordCharacter)
        return '#';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace kelmora
