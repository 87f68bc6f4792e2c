#pragma once

// What the vector diagram frame computes, without the frame: the information
// table rebuilt from the meter's parameter answers, the three-phase phasor
// geometry, and the diagram drawn into an image. The frame widget shows the
// rows and the image; both programs' parsers and tests use these directly.

#include "DateTimeUtil.h"
#include "StringList.h"

#include <QColor>
#include <QImage>
#include <QLocale>
#include <QPoint>
#include <QString>
#include <QVector>

#include <array>
#include <cstdint>

// Kind mark of a power-factor text: "L" (inductive, first character "1"),
// "C" (capacitive), " " (first character "2"), or empty when the text is a
// plain number (its second character is ".").
QString ParseCoef(const QString& text);
// b / a, or 0 when a is 0.
double SafeDiv(double a, double b);

// Formats with the number patterns of the information table: "0", "0.000",
// "0." followed by n zeros (n decimals; "0." alone gives an integer) and
// "#,##0.00" (digit grouping). Separators come from locale.
QString FormatFloat(const QString& pattern, double value, const QLocale& locale);

// Values that the table rebuild gathers for the diagram.
struct TDiagramValues
{
    int Status = 0;                         // status word; bits 12..14 = reversed phase 1..3
    std::array<double, 3> I{};              // phase currents, A
    std::array<double, 3> U{};              // phase voltages, V
    std::array<double, 3> PF{};             // power factors (unsigned)
    double Phi12 = 0, Phi23 = 0, Phi31 = 0; // angles between the voltage vectors, degrees
    std::array<int, 3> ReactiveDir{};       // +1, -1 or 0 per phase
    std::array<double, 3> AngleUI{};        // voltage-current angle per phase, degrees

    bool Reversed(int phase) const { return (uint32_t(Status) >> (11 + phase)) & 1; }  // phase 1..3
};

struct TDiagramSettings
{
    double UNom = 230;      // nominal phase voltage: 57.7 or 230
    double IMax = 60;       // maximum current: 2, 7.5, 10, 60, 80 or 100
    double Scale = 4;       // current magnification: 1, 4, 10, 25 or 100
    int Size = 0;           // side of the square image, pixels
    double StartAngle = -90;
};

struct TDiagramVector
{
    QPoint End;
    double Angle = 0;  // degrees, clockwise on screen
    int Length = 0;
};

// Geometry of one three-phase diagram.
struct TDiagramGeometry
{
    bool Valid = false;  // false when the scale cannot be formed (no size)
    QPoint Centre;
    double K = 0;        // volts per pixel
    int R = 0;           // radius of the nominal-voltage circle
    int RInner = 0;      // radius of the inner circle, the longest current vector
    std::array<TDiagramVector, 2> Axes;     // reference axes of phases 2 and 3
    std::array<TDiagramVector, 3> Voltages;
    std::array<TDiagramVector, 3> Currents;
    std::array<double, 3> AngleUI{};        // normalised voltage-current angles
};

// End point of a vector of length `length` at `angleDeg` from `centre`.
QPoint VectorEnd(QPoint centre, double angleDeg, int length);

TDiagramGeometry ComputeDiagram(const TDiagramValues& v, const TDiagramSettings& s);

// Draws the three-phase diagram into a new size x size image (white ground);
// stores the voltage-current angles into v. A null image when size < 1.
QImage Draw3Diagram(int size, double scale, double iMax, double uNom, double startAngle,
                    TDiagramValues& v);

// One row of the information table.
struct TInfoRow
{
    QString Name;
    QString Value1, Value2, Value3;  // phases 1..3
    QString Value;                   // total
    QRgb Color = 0;                  // whole-row colour; 0 = phase tints

    bool operator==(const TInfoRow&) const = default;
};

inline constexpr QRgb INFO_ROW_GREY = 0xCFCFCF;

// Cell colours of a row without its own colour: phase 1 light yellow,
// phase 2 light green, phase 3 light red (as RGB).
inline constexpr QRgb INFO_PHASE_COLOURS[3] = {0xFFFF9D, 0xAEFFAE, 0xF7C2B0};

struct TInfoResult
{
    QVector<TInfoRow> Rows;
    TDiagramValues Values;
    QImage Diagram;  // three-phase only, when settings.Size > 0
};

// Rebuilds the information table from the parameter answers. Numbers are read
// with "." and written with `locale`; `now` fills missing date fields.
TInfoResult FillInfo(const TStringList& parameters, uint8_t phases, const TDiagramSettings& settings,
                     const QLocale& locale = QLocale(), TDateTime now = Now());
