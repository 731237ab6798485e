#pragma once

#include "ChangedSpans.h"

#include <QColor>
#include <QStyledItemDelegate>

namespace kelmora {

// Tints for the characters a repair removes and the ones it puts in their
// place; translucent, so they read on light and dark palettes alike.
QColor removedTint();
QColor addedTint();

// Paints the Before and After cells of a ChangeListModel on one line, the
// changed characters tinted. Where the first change lies far into the value,
// the cell starts a little before it, behind an ellipsis, so that it shows.
class ChangeDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace kelmora
