/*
 * Draws the navigator's button images in code, without image files. For each of three sizes a
 * transparent pixmap gets a painter scaled to the 16-unit grid, and one switch paints the shape
 * for the button type; the pixmaps are then gathered in a single QIcon, from which Qt picks the
 * one that suits the display.
 */
#include "NavigatorIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kelmora {

namespace {

// Shapes on a 16 x 16 grid.
QPainterPath triangle(bool pointsLeft, qreal x0, qreal x1)
{
    // x0 is the left edge and x1 the right edge whichever way the triangle points; the tip sits at
    // half height, y = 8, between base corners at 3 and 13.
    QPainterPath p;
    if (pointsLeft) {
        p.moveTo(x1, 3);
        p.lineTo(x0, 8);
        p.lineTo(x1, 13);
    } else {
        p.moveTo(x0, 3);
        p.lineTo(x1, 8);
        p.lineTo(x0, 13);
    }
    p.closeSubpath();
    return p;
}

void drawShape(QPainter &painter, TDBNavButtonType type)
{
    const QColor ink(0x2b, 0x4a, 0x7a);
    const QColor green(0x2e, 0x8b, 0x3a);
    const QColor red(0xc0, 0x30, 0x30);
    painter.setPen(Qt::NoPen);
    // There is no default: a type without a case paints nothing and its icon stays transparent.
    switch (type) {
    case TDBNavButtonType::nbFirst:
        painter.fillRect(QRectF(3, 3, 2, 10), ink);
        painter.fillPath(triangle(true, 5.5, 12), ink);
        break;
    case TDBNavButtonType::nbPrior:
        painter.fillPath(triangle(true, 4.5, 11.5), ink);
        break;
    case TDBNavButtonType::nbNext:
        painter.fillPath(triangle(false, 4.5, 11.5), ink);
        break;
    // Mirror image of nbFirst about x = 8: its bar at 3 to 5 becomes 11 to 13, its triangle at 5.5
    // to 12 becomes 4 to 10.5.
    case TDBNavButtonType::nbLast:
        painter.fillPath(triangle(false, 4, 10.5), ink);
        painter.fillRect(QRectF(11, 3, 2, 10), ink);
        break;
    case TDBNavButtonType::nbInsert:
        painter.fillRect(QRectF(7, 3, 2, 10), ink);
        painter.fillRect(QRectF(3, 7, 10, 2), ink);
        break;
    case TDBNavButtonType::nbDelete:
        painter.fillRect(QRectF(3, 7, 10, 2), ink);
        break;
    case TDBNavButtonType::nbEdit: {
        // A pencil.
        QPainterPath pencil;
        pencil.moveTo(3, 13);
        pencil.lineTo(4, 10);
        pencil.lineTo(11, 3);
        pencil.lineTo(13, 5);
        pencil.lineTo(6, 12);
        pencil.closeSubpath();
        painter.fillPath(pencil, ink);
        break;
    }
    case TDBNavButtonType::nbPost: {
        painter.setPen(QPen(green, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF({QPointF(3.5, 8.5), QPointF(6.5, 11.5), QPointF(12.5, 4.5)}));
        break;
    }
    case TDBNavButtonType::nbCancel:
        painter.setPen(QPen(red, 2.2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(4, 4), QPointF(12, 12));
        painter.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    case TDBNavButtonType::nbRefresh: {
        painter.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::FlatCap));
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The
        // arc runs from 60 to 350 degrees, and the arrowhead covers its start at the upper right.
        painter.drawArc(QRectF(3.5, 3.5, 9, 9), 60 * 16, 290 * 16);
        QPainterPath head;
        head.moveTo(9, 1.5);
        head.lineTo(13, 4.2);
        head.lineTo(9, 6.8);
        head.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.fillPath(head, ink);
        break;
    }
    }
}

QPixmap render(TDBNavButtonType type, int side)
{
    QPixmap pixmap(side, side);
    // A new pixmap has undefined content, so it must be cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At side 24 the factor is 1.5, so grid point 8 lands on pixel 12, again the centre.
    painter.scale(side / 16.0, side / 16.0);
    drawShape(painter, type);
    return pixmap;
}

} // namespace

QIcon navigatorIcon(TDBNavButtonType type)
{
    QIcon icon;
    for (const int side : {16, 24, 32})
        icon.addPixmap(render(type, side));
    return icon;
}

} // namespace kelmora
