#pragma once

// The painting of tariff scripts: a script drawn as a 24-hour bar in its
// tariffs' colours (the script list, the calendar's and special days' script
// columns and their drop-down lists) and the tariff-coloured time column of
// a script's lines.

#include "sbnfile.h"

#include <QColor>
#include <QRect>
#include <QString>

#include <array>

class QPainter;

// The colour of tariff 1..4; an invalid colour for any other number.
QColor TariffColor(int tariff);
// The tariff whose colour the digit of this tariff is written in (4 -> 1).
int NextTariff(int tariff);

// The tariff that applies in each hour 0..23 of a day (0: no line covers it).
// Each line runs from the hour of its switching time to the hour of the next
// line; the last line also runs from hour 0 to the first line's hour.
std::array<int, 24> ScriptHours(const TScaleRecord& script);

// A script over rect: the 24 hour slots in the tariffs' colours with each
// line's tariff digit at the left of its span (in the next tariff's colour),
// and the name centred on top, bold when current.
void PaintScriptBar(QPainter& painter, const QRect& rect, const TScaleRecord& script,
                    const QString& name, bool current);

// A line's time cell: filled in its tariff's colour with a strip at the left
// (as wide as "9" plus 4 pixels) in the colour of the tariff before the
// switch, and the time centred.
void PaintScaleTime(QPainter& painter, const QRect& rect, int tariff, int previousTariff,
                    const QString& time, bool current);
