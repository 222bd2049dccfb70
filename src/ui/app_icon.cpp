/*
 * Paints the program icon with QPainter at several sizes and caches the set in one process-wide
 * QIcon built on the first call.
 */
#include "ui/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qj {
namespace {

// A rounded blue tile with a white "hub": a centre node linked to four guest nodes.
QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;

    QLinearGradient background(0, 0, 0, s);
    background.setColorAt(0, QColor(44, 132, 230));
    background.setColorAt(1, QColor(18, 72, 160));
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    // The tile is inset by 4% on each side; at 16 pixels that is a 14.72-pixel square starting at
    // 0.64, with corner radius 3.2.
    painter.drawRoundedRect(QRectF(0.04 * s, 0.04 * s, 0.92 * s, 0.92 * s), 0.2 * s, 0.2 * s);

    const QPointF centre(0.5 * s, 0.5 * s);
    const QPointF guests[] = {{0.24 * s, 0.24 * s}, {0.76 * s, 0.24 * s}, {0.24 * s, 0.76 * s}, {0.76 * s, 0.76 * s}};
    // Lines are painted first so the nodes painted after them cover the line ends; the width never
    // drops below one pixel, e.g. 0.96 at size 16 becomes 1.
    painter.setPen(QPen(QColor(255, 255, 255, 220), std::max(1.0, 0.06 * s), Qt::SolidLine, Qt::RoundCap));
    for (const QPointF& guest : guests) {
        painter.drawLine(centre, guest);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255));
    for (const QPointF& guest : guests) {
        painter.drawEllipse(guest, 0.09 * s, 0.09 * s);
    }
    painter.setBrush(QColor(255, 196, 40));
    painter.drawEllipse(centre, 0.15 * s, 0.15 * s);
    return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
    // Initialised once, on the first call; every later call returns the same icon.
    static const QIcon icon = [] {
        QIcon built;
        for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
            built.addPixmap(DrawIcon(size));
        }
        return built;
    }();
    return icon;
}

}  // namespace qj
