/*
 * Gives tariffs 1..4 fixed colours and works out which tariff applies in each hour of a day, then
 * paints a script as a 24-slot bar or paints one line's time cell. Switches takes the lines with a
 * non-zero tariff, sorts them by time and reduces each to an hour and a tariff. ScriptHours
 * spreads these over 24 slots and wraps the last tariff round midnight. PaintScriptBar fills the
 * slots, writes each switch's digit and then the name. Both painters clip to their rect and
 * restore the painter's state when they finish.
 */
#include "ScriptPaint.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <vector>

QColor TariffColor(int tariff)
{
    switch (tariff) {
    case 1:
        return QColor(255, 255, 128);
    case 2:
        return QColor(255, 183, 183);
    case 3:
        return QColor(166, 255, 166);
    case 4:
        return QColor(176, 199, 244);
    default:
        return QColor();
    }
}

// Example: 2 gives 3 and 4 gives 1; anything 4 or above also gives 1, and 0 or a negative number
// gives that number plus one.
int NextTariff(int tariff)
{
    return tariff >= 4 ? 1 : tariff + 1;
}

namespace {

struct TSwitch
{
    int Hour;
    int Tariff;
};

// The used lines of a script in time order, as hour and tariff.
std::vector<TSwitch> Switches(const TScaleRecord& script)
{
    // Lines with tariff 0 count as unused and are left out, so they neither switch nor paint.
    std::vector<std::pair<TDateTime, int>> lines;
    for (const TScaleLine& line : script.ScaleLines)
        if (line.Tariff != 0)
            lines.emplace_back(TimeOf(line.Time), line.Tariff);
    // A stable sort keeps lines with equal times in script order, so the later of two same-hour
    // lines wins in ScriptHours and is the digit drawn in PaintScriptBar.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TSwitch> out;
    for (const auto& [time, tariff] : lines) {
        int h = 0, m = 0, s = 0, ms = 0;
        DecodeTime(time, h, m, s, ms);
        // Clamping keeps Hour a valid index into the 24-slot array.
        out.push_back({std::clamp(h, 0, 23), tariff});
    }
    return out;
}

// Left edge of hour slot h (0..24) within rect.
int SlotX(const QRect& rect, int h)
{
    // Rounds to the nearest pixel. Example: width 100 and h=1 gives left+4 (4.17 rounded); h=24
    // gives left+width, the pixel just past the rect.
    return rect.left() + int(double(rect.width()) * h / 24.0 + 0.5);
}

} // namespace

std::array<int, 24> ScriptHours(const TScaleRecord& script)
{
    // Zero-filled, so any hour no line covers stays 0, and a script with no used lines returns all
    // zeros.
    std::array<int, 24> hours{};
    const std::vector<TSwitch> sw = Switches(script);
    if (sw.empty())
        return hours;
    // The tariff of the last switch runs over midnight until the first switch.
    for (int h = 0; h < sw.front().Hour; ++h)
        hours[size_t(h)] = sw.back().Tariff;
    // Example: switches (6,1) and (22,2) fill hours 0..5 with 2, 6..21 with 1 and 22..23 with 2. A
    // switch followed by another in the same hour covers an empty range.
    for (size_t i = 0; i < sw.size(); ++i) {
        // The last switch runs to the end of the day; its hours before the first switch were
        // filled above.
        const int to = i + 1 < sw.size() ? sw[i + 1].Hour : 24;
        for (int h = sw[i].Hour; h < to; ++h)
            hours[size_t(h)] = sw[i].Tariff;
    }
    return hours;
}

void PaintScriptBar(QPainter& painter, const QRect& rect, const TScaleRecord& script,
                    const QString& name, bool current)
{
    painter.save();
    painter.setClipRect(rect);
    const std::array<int, 24> hours = ScriptHours(script);
    for (int h = 0; h < 24; ++h) {
        const QColor c = TariffColor(hours[size_t(h)]);
        if (c.isValid())
            painter.fillRect(QRect(QPoint(SlotX(rect, h), rect.top()),
                                   QPoint(SlotX(rect, h + 1) - 1, rect.bottom())),
                             c);
    }
    // Each switch's digit at the left of its span, in the next tariff's colour
    // so that it stands out of its own. Drawn without smoothing: a small digit
    // stays sharp and keeps its colour.
    QFont digitFont = painter.font();
    digitFont.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(digitFont);
    const std::vector<TSwitch> sw = Switches(script);
    for (size_t i = 0; i < sw.size(); ++i) {
        if (i + 1 < sw.size() && sw[i + 1].Hour == sw[i].Hour)
            continue; // overpainted by a later switch in the same hour
        painter.setPen(TariffColor(NextTariff(sw[i].Tariff)));
        // The text rect runs to the right edge of the bar; left alignment puts the digit one pixel
        // inside its own slot, and the clip cuts anything past the bar.
        const QRect slot(QPoint(SlotX(rect, sw[i].Hour) + 1, rect.top()),
                         QPoint(rect.right(), rect.bottom()));
        // Example: a tariff-2 switch writes "2" in tariff 3's green over tariff 2's pink slot.
        painter.drawText(slot, Qt::AlignLeft | Qt::AlignVCenter, QString::number(sw[i].Tariff));
    }
    QFont nameFont = painter.font();
    // Restores the default style strategy so the name is smoothed again after the unsmoothed
    // digits.
    nameFont.setStyleStrategy(QFont::PreferDefault);
    nameFont.setBold(current);
    painter.setFont(nameFont);
    painter.setPen(Qt::black);
    painter.drawText(rect, Qt::AlignCenter, name);
    painter.restore();
}

void PaintScaleTime(QPainter& painter, const QRect& rect, int tariff, int previousTariff,
                    const QString& time, bool current)
{
    painter.save();
    painter.setClipRect(rect);
    const QColor fill = TariffColor(tariff);
    if (fill.isValid())
        painter.fillRect(rect, fill);
    // The strip is as wide as a "9" plus 4 pixels; below it is limited to the cell width, so a
    // narrow cell is covered entirely.
    const int strip = painter.fontMetrics().horizontalAdvance(QLatin1Char('9')) + 4;
    const QColor before = TariffColor(previousTariff);
    // A previousTariff outside 1..4 gives an invalid colour, and then no strip is drawn.
    if (before.isValid())
        painter.fillRect(QRect(rect.left(), rect.top(), std::min(strip, rect.width()), rect.height()),
                         before);
    QFont font = painter.font();
    font.setBold(current);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(rect, Qt::AlignCenter, time);
    painter.restore();
}
