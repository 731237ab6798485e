#pragma once

#include <QWidget>

#include <array>

class QToolButton;

namespace kelmora {

// The buttons of the record navigator, left to right.
enum class TDBNavButtonType { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };

inline constexpr std::size_t NavigatorButtonCount = 10;

// A row of ten image buttons that share the width equally and never take the
// keyboard focus. With no open dataset behind it every button is disabled.
class TDBNavigator : public QWidget {
    Q_OBJECT

public:
    explicit TDBNavigator(QWidget *parent = nullptr);

    QToolButton *button(TDBNavButtonType type) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutButtons();

    std::array<QToolButton *, NavigatorButtonCount> buttons_{};
};

} // namespace kelmora
