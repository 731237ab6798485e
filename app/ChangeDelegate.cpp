/*
 * Paints a value cell in two passes: the style draws the item with its text emptied, then a
 * QTextLayout draws the text with the tinted ranges on top. The spans come from the model and
 * count UTF-16 units of the full value, so cutting the start of the text has to move them as well.
 * Other columns and other models go to the base class.
 */
#include "ChangeDelegate.h"

#include "ChangeListModel.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace kelmora {

QColor removedTint()
{
    return QColor(230, 60, 60, 90);
}

QColor addedTint()
{
    return QColor(40, 170, 60, 90);
}

void ChangeDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const ChangeListModel *>(index.model());
    const bool isBefore = model && index.column() == model->beforeColumn();
    if (!model || (!isBefore && index.column() != model->afterColumn())) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QString text = opt.text;
    opt.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget); // background, selection, focus

    const ChangedSpans &all = model->spans(index.row());
    QList<TextSpan> spans = isBefore ? all.before : all.after;

    // Start near the first change when it would be out of sight.
    constexpr qsizetype FarInto = 24;
    constexpr qsizetype Lead = 12;
    if (!spans.isEmpty() && spans.front().start > FarInto) {
        qsizetype from = spans.front().start - Lead;
        // A cut inside a surrogate pair would leave half a character, so step back to its high
        // half.
        if (text[from].isLowSurrogate())
            --from;
        text = u'…' + text.mid(from);
        // The text loses `from` units and gains the ellipsis: a first change at 30 gives from =
        // 18, and its span moves to 30 + 1 - 18 = 13, behind the ellipsis and 12 units of lead.
        for (TextSpan &span : spans)
            span.start += 1 - from;
    }
    // One line shows a few hundred characters at most: lay out no more.
    constexpr qsizetype MostShown = 400;
    if (text.size() > MostShown)
        text.truncate(text[MostShown - 1].isHighSurrogate() ? MostShown - 1 : MostShown);
    text.replace(u'\n', u'↵');

    QList<QTextLayout::FormatRange> formats;
    for (const TextSpan &span : spans) {
        // Spans are in text order, so once one starts past the cut the rest do too; one that
        // straddles the cut is shortened below.
        if (span.start >= text.size())
            break;
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(span.start);
        range.length = static_cast<int>(std::min(span.length, text.size() - span.start));
        range.format.setBackground(isBefore ? removedTint() : addedTint());
        formats.push_back(range);
    }

    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    QTextLayout layout(text, opt.font);
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setNumColumns(static_cast<int>(text.size()));
    layout.endLayout();

    const bool selected = opt.state.testFlag(QStyle::State_Selected);
    painter->save();
    painter->setClipRect(area);
    painter->setPen(opt.palette.color(opt.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive,
                                      selected ? QPalette::HighlightedText : QPalette::Text));
    const qreal top = area.top() + (area.height() - (line.isValid() ? line.height() : 0)) / 2;
    layout.draw(painter, QPointF(area.left(), top));
    painter->restore();
}

} // namespace kelmora
