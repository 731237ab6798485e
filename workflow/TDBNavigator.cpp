#include "TDBNavigator.h"

#include "NavigatorIcons.h"

#include <QToolButton>

namespace kelmora {

namespace {

constexpr std::array<const char *, NavigatorButtonCount> Hints{
    "First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel", "Refresh"};

} // namespace

TDBNavigator::TDBNavigator(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    for (std::size_t i = 0; i < NavigatorButtonCount; ++i) {
        auto *b = new QToolButton(this); // owned by the navigator
        const auto type = static_cast<TDBNavButtonType>(i);
        b->setObjectName(QString::fromLatin1(Hints[i]));
        b->setToolTip(QString::fromLatin1(Hints[i]));
        b->setIcon(navigatorIcon(type));
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(false);
        b->setEnabled(false);
        buttons_[i] = b;
    }
    layoutButtons();
}

QToolButton *TDBNavigator::button(TDBNavButtonType type) const
{
    return buttons_[static_cast<std::size_t>(type)];
}

void TDBNavigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutButtons();
}

// Equal shares of the width; the pixels left over go to the first buttons,
// so the row always fills the navigator exactly.
void TDBNavigator::layoutButtons()
{
    const int count = static_cast<int>(NavigatorButtonCount);
    const int share = width() / count;
    const int extra = width() % count;
    int x = 0;
    for (int i = 0; i < count; ++i) {
        const int w = share + (i < extra ? 1 : 0);
        buttons_[static_cast<std::size_t>(i)]->setGeometry(x, 0, w, height());
        x += w;
    }
    const int side = qMax(8, qMin(share, height()) - 8);
    for (auto *b : buttons_)
        b->setIconSize(QSize(side, side));
}

} // namespace kelmora
