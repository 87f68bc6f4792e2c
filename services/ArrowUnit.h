#pragma once

// Arrows with end markers, drawn with a QPainter. All geometry is in whole
// pixels with truncating integer steps, so a drawing is the same on every run.

#include <QColor>
#include <QPoint>
#include <QVector>

#include <cstdint>

class QPainter;

enum TArrowMarkerKind : uint8_t {
    amkNone,      // no marker
    amkSolid,     // filled triangle
    amkOpen,      // two strokes
    amkNotched,   // arrowhead with a notch at its base
    amkSquare,
    amkDiamond,
    amkCircle,
};

struct TArrowMarker
{
    uint8_t Kind = amkNone;
    int Length = 0;
    int Width = 0;
    int Offset = 0;  // moves the marker's tip inward from the end point
};

struct TArrowInfo
{
    int X1 = 0, Y1 = 0;
    int X2 = 0, Y2 = 0;
    QColor Color = Qt::black;
    int Width = 1;
    Qt::PenStyle Style = Qt::SolidLine;
    TArrowMarker StartMarker;
    TArrowMarker EndMarker;
};

// Length of the vector (dx, dy), truncated toward zero.
int Dist(int dx, int dy);

// Corner points of the marker drawn at `marked`, pointing away from `from`:
// four points for the polygon kinds, the centre alone for a circle, none for
// amkNone or when the two points coincide.
QVector<QPoint> ArrowMarkerPoints(QPoint from, QPoint marked, const TArrowMarker& marker);

// Draws the marker with the painter's pen, filled in the pen colour; the
// painter's brush is restored afterwards.
void DrawArrowMarker(QPainter& canvas, QPoint from, QPoint marked, const TArrowMarker& marker);

// Draws the shaft between the offsets and both markers (each only when it fits
// into the arrow's length); the painter's pen is restored afterwards.
void DrawArrow(QPainter& canvas, const TArrowInfo& arrow);
