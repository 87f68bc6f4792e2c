/*
 * Draws an arrow with a QPainter as a shaft plus an optional marker at each end, all in whole
 * pixels. DrawArrow sets the pen, trims the shaft by each marker's Offset and hands each end to
 * DrawArrowMarker. DrawArrowMarker fills the shape that ArrowMarkerPoints computes from the unit
 * direction (ex/d, ey/d).
 */
#include "ArrowUnit.h"

#include <QBrush>
#include <QPainter>
#include <QPen>
#include <QPolygon>

#include <cmath>

int Dist(int dx, int dy)
{
    return int(std::trunc(std::sqrt(double(dx) * dx + double(dy) * dy)));
}

QVector<QPoint> ArrowMarkerPoints(QPoint from, QPoint marked, const TArrowMarker& marker)
{
    const int ex = marked.x() - from.x();
    const int ey = marked.y() - from.y();
    const int d = Dist(ex, ey);
    if (marker.Kind == amkNone || d == 0)
        return {};
    // For example, from (0,0) to (30,40) gives d = 50, so f = 100. With Offset 0, Length 10 and
    // Width 8, the tip is (30,40) and the base is (24,32).
    const int f = 2 * d;
    const int tx = marked.x() - marker.Offset * ex / d;
    const int ty = marked.y() - marker.Offset * ey / d;
    const int bx = tx - marker.Length * ex / d;
    const int by = ty - marker.Length * ey / d;
    // (wx, wy) is half the Width across the direction: 8*40/100 = 3 and 8*30/100 = 2, so the base
    // corners are (21,34) and (27,30).
    const int wx = marker.Width * ey / f;
    const int wy = marker.Width * ex / f;
    // (a, e) is half the Width along the direction; square and diamond corners are built around
    // the tip from it.
    const int a = ex * marker.Width / f;
    const int e = ey * marker.Width / f;

    switch (marker.Kind) {
    case amkSolid:
        return {{tx, ty}, {bx - wx, by + wy}, {bx, by}, {bx + wx, by - wy}};
    case amkOpen:
        return {{tx, ty}, {bx - wx, by + wy}, {tx, ty}, {bx + wx, by - wy}};
    // The third point lies only half the Length back from the tip, so the base is notched inward.
    case amkNotched:
        return {{tx, ty},
                {bx - wx, by + wy},
                {tx - marker.Length * ex / f, ty - marker.Length * ey / f},
                {bx + wx, by - wy}};
    case amkSquare:
        return {{tx + a + e, ty + e - a}, {tx + a - e, ty + e + a}, {tx - a - e, ty + a - e}, {tx + e - a, ty - e - a}};
    case amkDiamond:
        return {{tx + a, ty + e}, {tx + e, ty - a}, {tx - a, ty - e}, {tx - e, ty + a}};
    case amkCircle:
        return {{tx, ty}};
    default:
        return {};
    }
}

void DrawArrowMarker(QPainter& canvas, QPoint from, QPoint marked, const TArrowMarker& marker)
{
    const QVector<QPoint> points = ArrowMarkerPoints(from, marked, marker);
    if (points.isEmpty())
        return;
    const QBrush oldBrush = canvas.brush();
    canvas.setBrush(QBrush(canvas.pen().color(), Qt::SolidPattern));
    if (marker.Kind == amkCircle) {
        // Width is the circle's diameter; halving it by a shift gives the radius.
        const int r = marker.Width >> 1;
        canvas.drawEllipse(points.first(), r, r);
    } else {
        canvas.drawPolygon(QPolygon(points));
    }
    canvas.setBrush(oldBrush);
}

void DrawArrow(QPainter& canvas, const TArrowInfo& arrow)
{
    const QPen oldPen = canvas.pen();
    QPen pen(arrow.Color);
    pen.setWidth(arrow.Width);
    pen.setStyle(arrow.Style);
    canvas.setPen(pen);

    const int dx = arrow.X2 - arrow.X1;
    const int dy = arrow.Y2 - arrow.Y1;
    const int d = Dist(dx, dy);
    const int so = arrow.StartMarker.Offset;
    const int eo = arrow.EndMarker.Offset;
    // The shaft is drawn only when both offsets leave some length between them, which also keeps d
    // from being zero in the divisions.
    if (so + eo < d) {
        const QPoint a(arrow.X1 + so * dx / d, arrow.Y1 + so * dy / d);
        const QPoint b(arrow.X2 - eo * dx / d, arrow.Y2 - eo * dy / d);
        canvas.drawLine(a, b);
    }
    const QPoint p1(arrow.X1, arrow.Y1);
    const QPoint p2(arrow.X2, arrow.Y2);
    // The start marker is drawn at p1 and points away from p2.
    if (arrow.StartMarker.Kind != amkNone && arrow.StartMarker.Length + so < d)
        DrawArrowMarker(canvas, p2, p1, arrow.StartMarker);
    if (arrow.EndMarker.Kind != amkNone && arrow.EndMarker.Length + eo < d)
        DrawArrowMarker(canvas, p1, p2, arrow.EndMarker);

    canvas.setPen(oldPen);
}
