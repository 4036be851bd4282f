// The rich edit's sunken edge, two lines deep, drawn in logical pixels.
#pragma once

#include <QPainter>
#include <QPalette>
#include <QRect>

namespace bytefold {

// The shades of Qt's qDrawWinPanel (sunken), but filled as rectangles: qDrawWinPanel draws
// hairlines one device pixel wide, so on a scaled screen the edge would come out thinner than
// the two logical pixels the view's text keeps clear of it.
inline void DrawSunkenEdge(QPainter& painter, const QRect& r, const QPalette& palette) {
    if (r.width() < 2 || r.height() < 2) return;
    const int x = r.x(), y = r.y(), w = r.width(), h = r.height();
    const QColor outerTopLeft = palette.dark().color(), outerBottomRight = palette.light().color();
    painter.fillRect(x, y, 1, h - 1, outerTopLeft);
    painter.fillRect(x, y, w - 1, 1, outerTopLeft);
    painter.fillRect(x, y + h - 1, w, 1, outerBottomRight);
    painter.fillRect(x + w - 1, y, 1, h, outerBottomRight);
    if (w <= 4 || h <= 4) return;
    const QColor innerTopLeft = palette.shadow().color(), innerBottomRight = palette.midlight().color();
    painter.fillRect(x + 1, y + 1, 1, h - 3, innerTopLeft);
    painter.fillRect(x + 1, y + 1, w - 3, 1, innerTopLeft);
    painter.fillRect(x + 1, y + h - 2, w - 2, 1, innerBottomRight);
    painter.fillRect(x + w - 2, y + 1, 1, h - 2, innerBottomRight);
}

}  // namespace bytefold
