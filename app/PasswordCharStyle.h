#pragma once

#include <QProxyStyle>

namespace kelmora {

// Shows every character of a password edit as "#".
class PasswordCharStyle final : public QProxyStyle {
    Q_OBJECT

public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
};

} // namespace kelmora
