/*
 * Draws a half-hour load table as stepped lines over a sliding window of point indexes.
 * FillLoadChart copies the table into FDT and FValues, adding a leading zero point.
 * UpdateChartView moves FBottomMin/FBottomMax so that the followed row FOldRecNo stays in view,
 * and sets the vertical maximum FLeftMax. paintEvent then draws axes, marker, series and legend
 * from those copies and the FPlot/FLegend rectangles that Layout computes. Cursor moves in the
 * table arrive through CurrentChanged, while clicks, page keys and a wheel-delayed single-shot
 * timer move the table's cursor through MoveTableTo.
 */
#include "LoadChart.h"

#include "DateTimeUtil.h"
#include "wTrans.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int LegendHeight = 22;
constexpr int AxisLabelWidth = 52;
constexpr int BottomLabelHeight = 20;
constexpr int Margin = 8;
constexpr int RightMargin = 24; // room for the last time label

// A step of 1, 2 or 5 times a power of ten that splits max into about n parts.
double NiceStep(double max, int n)
{
    // Clamping n to at least 1 avoids dividing by zero. For example, max 37 and n 6 give raw 6.17
    // and power 1; only 10 covers it, so the step is 10.
    const double raw = max / std::max(n, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double f : {1.0, 2.0, 5.0, 10.0})
        if (raw <= f * power)
            return f * power;
    // A finite positive raw always stops in the loop. Only a raw that fails every comparison, such
    // as NaN from a negative max, reaches this line, and it returns NaN, which DrawAxes rejects.
    return 10.0 * power;
}

// Label stride in half-hour points, so that labels of labelWidth pixels do not overlap.
int LabelStride(double pixelsPerPoint, int labelWidth)
{
    // Strides are counted in half-hour points, from 30 minutes up to 60 days. With 3 px per point
    // and a 40 px label, 12 gives 36 px (too narrow) and 24 gives 72 px, so a label appears every
    // 12 hours.
    static const int strides[] = {1, 2, 4, 6, 12, 24, 48, 96, 144, 336, 672, 1440, 2880};
    for (int s : strides)
        if (s * pixelsPerPoint >= labelWidth)
            return s;
    // This is reached when even the longest stride is narrower than a label. The 1e-9 keeps a zero
    // pixel density from dividing by zero.
    return int(std::ceil(labelWidth / std::max(pixelsPerPoint, 1e-9)));
}

} // namespace

TLoadChart::TLoadChart(TMemTable& table, int dtField, std::array<int, 3> valueFields,
                       QWidget* parent)
    : QWidget(parent), FTable(table), FDTField(dtField), FFields(valueFields),
      FWheelTimer(new QTimer(this))
{
    // Wheel focus lets both the wheel and the page keys reach the chart.
    setFocusPolicy(Qt::WheelFocus);
    setMinimumHeight(120);
    // This is allowed because paintEvent fills the whole rect with the gradient before drawing
    // anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FWheelTimer->setSingleShot(true);
    FWheelTimer->setInterval(WheelCatchUpMs);
    connect(FWheelTimer, &QTimer::timeout, this, &TLoadChart::WheelCatchUp);
    // The chart stays registered until the destructor, so the table must outlive it.
    FTable.AddObserver(this);
    Layout();
}

TLoadChart::~TLoadChart()
{
    FTable.RemoveObserver(this);
}

QString TLoadChart::SeriesTitle(int series) const
{
    // The names of the energy registers: a point is the energy of its interval.
    switch (series) {
    case sActive:
        return Translate(QStringLiteral("CmdActive"), QStringLiteral("Активная энергия"));
    case sReactivePlus:
        return Translate(QStringLiteral("CmdReactivePlus"), QStringLiteral("Реактивная энергия +"));
    default:
        return Translate(QStringLiteral("CmdReactiveMinus"), QStringLiteral("Реактивная энергия -"));
    }
}

QString TLoadChart::UnitText() const
{
    // The profile holds the energy of each interval, not a power.
    return FPhases == 3 ? Translate(QStringLiteral("ChartUnit3"), QStringLiteral("кВт·ч, квар·ч"))
                        : Translate(QStringLiteral("ChartUnit1"), QStringLiteral("кВт·ч"));
}

QColor TLoadChart::SeriesColor(int series)
{
    // Colours as the program always had them: green, red and blue.
    switch (series) {
    case sActive:
        return QColor(0x10, 0x93, 0x0D);
    case sReactivePlus:
        return QColor(Qt::red);
    default:
        return QColor(0x0F, 0x25, 0xF0);
    }
}

void TLoadChart::SetPhases(int phases)
{
    // Any value other than 3 is treated as single-phase.
    FPhases = phases == 3 ? 3 : 1;
    // The plot top depends on whether the legend strip is shown, so the layout is redone.
    Layout();
    update();
}

bool TLoadChart::SeriesVisible(int series) const
{
    // In single-phase mode the reactive series are hidden even when checked; their FChecked state
    // is kept for a later switch to three phases.
    if (series != sActive && FPhases != 3)
        return false;
    return FChecked[size_t(series)];
}

void TLoadChart::SetSeriesChecked(int series, bool on)
{
    if (series < 0 || series >= SeriesCount)
        return;
    FChecked[size_t(series)] = on;
    update();
}

double TLoadChart::PointValue(int series, int index) const
{
    const auto& v = FValues[size_t(series)];
    // Any index outside the series reads as 0, including reactive series left empty in
    // single-phase mode.
    return index >= 0 && size_t(index) < v.size() ? v[size_t(index)] : 0.0;
}

QString TLoadChart::PointLabel(int index) const
{
    if (index < 0 || size_t(index) >= FDT.size())
        return QString();
    return FormatDateTime(QStringLiteral("hh:nn"), FDT[size_t(index)]);
}

void TLoadChart::FillLoadChart()
{
    // An inactive table is treated as empty, so the series end up empty.
    const int rows = FTable.Active() ? FTable.RecordCount() : 0;
    const bool three = FPhases == 3;
    FDT.clear();
    for (auto& v : FValues)
        v.clear();
    if (rows > 0) {
        // One point per row plus the leading point, so 100 rows give 101 points.
        const size_t n = size_t(rows) + 1;
        FDT.reserve(n);
        FValues[sActive].reserve(n);
        if (three) {
            FValues[sReactivePlus].reserve(n);
            FValues[sReactiveMinus].reserve(n);
        }
        // The leading point: the first interval's left edge, 30 minutes before its end.
        FDT.push_back(IncMinute(FTable.FloatAt(FTable.RowAt(0), FDTField), -30));
        // Single-phase mode fills only the active series; the reactive vectors stay empty.
        for (int s = 0; s < (three ? 3 : 1); ++s)
            FValues[size_t(s)].push_back(0.0);
        for (int pos = 0; pos < rows; ++pos) {
            const TRowId row = FTable.RowAt(pos);
            FDT.push_back(FTable.FloatAt(row, FDTField));
            for (int s = 0; s < (three ? 3 : 1); ++s)
                FValues[size_t(s)].push_back(FTable.FloatAt(row, FFields[size_t(s)]));
        }
    }
    // Point index equals record number, because the leading point takes index 0.
    FOldRecNo = FTable.Active() ? FTable.RecNo() : 0;
    UpdateChartView(false);
    // This forces a re-centre on the followed row and a new scale with a one-day window.
    SetVisibleLoadCount(DayCount);
}

bool TLoadChart::CanUpdate() const
{
    if (FAutoUpdate || !FTable.Active() || FTable.IsEmpty() || FTable.ControlsDisabled())
        return false;
    return !(FMultiSelected && FMultiSelected());
}

void TLoadChart::SetVisibleLoadCount(int n)
{
    // The number of rows is the point count minus the leading point.
    const int rows = PointCount() > 0 ? PointCount() - 1 : 0;
    FVisibleLoadCount = std::min(n, rows);
    // The new end is taken from the old start, so the left edge stays put. With FBottomMin 20, n
    // 48 and 100 rows, the window becomes 20..68. With FBottomMin 80, a is 128 and is cut to 100,
    // giving 52..100.
    int a = FVisibleLoadCount + int(std::lround(FBottomMin));
    // The window ends at the last row at the latest.
    if (a > rows)
        a = rows;
    FBottomMin = a - FVisibleLoadCount;
    FBottomMax = a;
    UpdateChartView(true);
    emit viewChanged();
}

void TLoadChart::SetVertScale(double x)
{
    // Only a finite positive maximum fixes the scale; anything else is automatic.
    if (!std::isfinite(x) || x < 0)
        x = 0;
    // An unchanged scale neither repaints nor emits viewChanged.
    if (x == FVertScale)
        return;
    FVertScale = x;
    UpdateChartView(true);
    emit viewChanged();
}

void TLoadChart::ShiftBottomTo(double newMin)
{
    const double length = FBottomMax - FBottomMin;
    const int rows = PointCount() > 0 ? PointCount() - 1 : 0;
    // Keep the window on the existing points where the profile is long enough.
    newMin = std::min(newMin, double(rows) - length);
    newMin = std::max(newMin, 0.0);
    FBottomMin = newMin;
    FBottomMax = newMin + length;
}

double TLoadChart::VisibleMaximum() const
{
    const int count = PointCount();
    // The edges are rounded, so the scale covers the whole points under the window, including the
    // leading zero. m starts at 0, so an empty series gives 0 and negative values never lower it.
    const int first = std::max(0, int(std::lround(FBottomMin)));
    const int last = std::min(count - 1, int(std::lround(FBottomMax)));
    double m = 0;
    for (int s = 0; s < (FPhases == 3 ? 3 : 1); ++s) {
        const auto& v = FValues[size_t(s)];
        for (int i = first; i <= last && size_t(i) < v.size(); ++i)
            m = std::max(m, v[size_t(i)]);
    }
    return m;
}

void TLoadChart::UpdateChartView(bool force)
{
    if (!CanUpdate())
        return;
    const int r = FOldRecNo;
    // If the row lies right of the window, the window is moved so that the row ends it. If the
    // row's interval starts left of the window, the interval is put at the left edge. For example,
    // a window 0..48 with row 60 becomes 12..60.
    const bool rightOf = r > FBottomMax;
    if (rightOf || r - 1 < FBottomMin || force) {
        ShiftBottomTo(rightOf ? r - FVisibleLoadCount : r - 1);
        // The scale is recomputed only when the window moves or force is set, and always after the
        // shift so it covers the new window.
        FLeftMax = FVertScale != 0 ? FVertScale : std::max(MinAutoScale, VisibleMaximum());
    }
    // Repaints even without a shift, because the marker may have moved.
    update();
}

bool TLoadChart::MarkerVisible() const
{
    // Row 0 is the leading point and has no interval, so no marker is drawn for it.
    return !FAutoUpdate && FTable.Active() && FTable.RecordCount() >= 3 && FOldRecNo >= 1;
}

void TLoadChart::Layout()
{
    // The legend strip above the plot exists only for three phases.
    const int top = FPhases == 3 ? LegendHeight + Margin : Margin;
    FPlot = QRect(AxisLabelWidth, top, std::max(1, width() - AxisLabelWidth - RightMargin),
                  std::max(1, height() - top - BottomLabelHeight - Margin));
    const QFontMetrics fm(font());
    int x = FPlot.left();
    for (int s = 0; s < SeriesCount; ++s) {
        // The item width is the check box, the colour sample, the title and the gaps between them.
        // It must cover what DrawLegend draws, since clicks are hit-tested against these rects.
        const int w = 14 + 4 + 24 + 4 + fm.horizontalAdvance(SeriesTitle(s)) + 16;
        FLegend[size_t(s)] = QRect(x, 4, w, LegendHeight - 4);
        x += w;
    }
}

double TLoadChart::XPos(double index) const
{
    // FBottomMin maps to the plot's left edge and FBottomMax to its right edge. With a window
    // 12..60, left 52 and width 480, index 36 maps to 52 + 24/48·480 = 292.
    const double span = std::max(FBottomMax - FBottomMin, 1e-9);
    return FPlot.left() + (index - FBottomMin) / span * FPlot.width();
}

void TLoadChart::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Layout();
}

void TLoadChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QLinearGradient bg(0, 0, 0, height());
    bg.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
    bg.setColorAt(1, QColor(0xE4, 0xEC, 0xF6));
    p.fillRect(rect(), bg);

    const int count = PointCount();
    // floor and ceil include the points just outside a fractional window so that edge intervals
    // are drawn, and the clip trims them. With no points, both first and last are 0.
    const int first = std::clamp(int(std::floor(FBottomMin)), 0, std::max(count - 1, 0));
    const int last = std::clamp(int(std::ceil(FBottomMax)), 0, std::max(count - 1, 0));
    DrawAxes(p, first, last);
    if (count > 0) {
        p.save();
        // The clip is widened by a pixel so that 2-pixel lines on the top and right borders are
        // not cut.
        p.setClipRect(FPlot.adjusted(0, -1, 1, 1));
        if (MarkerVisible())
            DrawMarker(p);
        // Drawn in reverse, so the active series ends up on top.
        for (int s = SeriesCount - 1; s >= 0; --s)
            if (SeriesVisible(s))
                DrawSeries(p, s, first, last);
        p.restore();
    }
    if (LegendVisible())
        DrawLegend(p);
}

void TLoadChart::DrawAxes(QPainter& p, int first, int last)
{
    const QFontMetrics fm(font());
    p.setPen(QColor(0xC8, 0xC8, 0xC8));
    const double step = NiceStep(FLeftMax, 6);
    // A scale that is not a finite positive number has no grid (a step of 0,
    // NaN or one too small to move v would never end the loop).
    const bool grid = std::isfinite(FLeftMax) && FLeftMax > 0 && std::isfinite(step) && step > 0 &&
                      FLeftMax / step < 100;
    for (double v = 0; grid && v <= FLeftMax + step * 1e-6; v += step) {
        const double y = FPlot.bottom() - v / FLeftMax * FPlot.height();
        p.setPen(QColor(0xD8, 0xDE, 0xE8));
        p.drawLine(QPointF(FPlot.left(), y), QPointF(FPlot.right(), y));
        p.setPen(palette().color(QPalette::WindowText));
        // Steps under 1 get one decimal and steps under 0.1 get two, so neighbouring labels
        // differ.
        const int decimals = step < 1 ? (step < 0.1 ? 2 : 1) : 0;
        p.drawText(QRectF(0, y - fm.height() / 2.0, AxisLabelWidth - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'f', decimals));
    }
    p.setPen(palette().color(QPalette::WindowText));
    p.drawLine(FPlot.bottomLeft(), FPlot.bottomRight());
    p.drawLine(FPlot.bottomLeft(), FPlot.topLeft());
    p.drawText(QRectF(FPlot.left() + 4, FPlot.top() + 2, FPlot.width() - 8, fm.height()),
               Qt::AlignLeft | Qt::AlignTop, UnitText());
    for (const auto& [i, label] : BottomLabels(first, last)) {
        const double x = XPos(i);
        const double half = fm.horizontalAdvance(label) / 2.0 + 2;
        p.drawLine(QPointF(x, FPlot.bottom()), QPointF(x, FPlot.bottom() + 3));
        p.drawText(QRectF(x - half, FPlot.bottom() + 4, 2 * half, BottomLabelHeight - 4),
                   Qt::AlignHCenter | Qt::AlignTop, label);
    }
}

std::vector<std::pair<int, QString>> TLoadChart::BottomLabels(int first, int last) const
{
    std::vector<std::pair<int, QString>> labels;
    if (PointCount() == 0)
        return labels;
    const QFontMetrics fm(font());
    // A window longer than a day names the day of each label, or the days
    // could not be told apart.
    const bool days = FVisibleLoadCount > DayCount;
    const double span = std::max(FBottomMax - FBottomMin, 1e-9);
    const int stride = LabelStride(
        FPlot.width() / span,
        fm.horizontalAdvance(days ? QStringLiteral("00.00 00:00") : QStringLiteral("00:00")) + 10);
    for (int i = std::max(first, 0); i <= last && size_t(i) < FDT.size(); ++i) {
        // Labels at whole strides of the day's intervals keep them on round times.
        if (i % stride != 0)
            continue;
        const double x = XPos(i);
        // The 1 px slack keeps labels that sit exactly on the plot edges.
        if (x < FPlot.left() - 1 || x > FPlot.right() + 1)
            continue;
        // Labels a day or more apart name only the day the interval belongs to.
        const QString label =
            stride >= DayCount ? FormatDateTime(QStringLiteral("dd.mm"), FDT[size_t(i)] - 1e-9)
            : days             ? FormatDateTime(QStringLiteral("dd.mm hh:nn"), FDT[size_t(i)])
                               : PointLabel(i);
        labels.emplace_back(i, label);
    }
    return labels;
}

QStringList TLoadChart::AxisLabels() const
{
    const int count = PointCount();
    // Uses the same bounds as paintEvent, so the labels returned are the ones drawn.
    const int first = std::clamp(int(std::floor(FBottomMin)), 0, std::max(count - 1, 0));
    const int last = std::clamp(int(std::ceil(FBottomMax)), 0, std::max(count - 1, 0));
    QStringList out;
    for (const auto& l : BottomLabels(first, last))
        out << l.second;
    return out;
}

void TLoadChart::DrawSeries(QPainter& p, int series, int first, int last)
{
    const auto& v = FValues[size_t(series)];
    // Each interval joins two points, so at least two points in range are needed.
    if (v.empty() || last <= first)
        return;
    const double scaleY = FPlot.height() / std::max(FLeftMax, 1e-9);
    // Rounding to whole pixels keeps the vertical and horizontal rects aligned without seams.
    auto y = [&](int i) { return std::round(FPlot.bottom() - v[size_t(i)] * scaleY); };
    // Inverted stairs with a 2-pixel line: at each interval's start a rise or
    // fall to its value, then along it. Drawn as filled rectangles, which
    // costs far less than stroking a wide polyline of a month's points.
    std::vector<QRectF> rects;
    // At most two rects per interval: one for the step and one for the flat run.
    rects.reserve(size_t(2 * (last - first)));
    double prevY = y(first);
    double x0 = std::round(XPos(first));
    for (int i = first + 1; i <= last; ++i) {
        const double x1 = std::round(XPos(i));
        const double yi = y(i);
        // The step is a 2 px wide bar spanning both heights, extended a pixel at each end so it
        // meets the flat runs.
        if (yi != prevY)
            rects.emplace_back(x0 - 1, std::min(prevY, yi) - 1, 2, std::abs(yi - prevY) + 2);
        // An interval narrower than a pixel after rounding gives no flat run; only its step is
        // drawn.
        if (x1 > x0)
            rects.emplace_back(x0 - 1, yi - 1, x1 - x0 + 2, 2);
        prevY = yi;
        x0 = x1;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(SeriesColor(series));
    p.drawRects(rects.data(), int(rects.size()));
}

void TLoadChart::DrawMarker(QPainter& p)
{
    // Interval r lies between points r - 1 and r. The +1 keeps the marker off the previous
    // interval's step.
    const double x0 = XPos(FOldRecNo - 1) + 1;
    const double x1 = XPos(FOldRecNo);
    p.setPen(QPen(QColor(0x00, 0x00, 0x80), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(x0, FPlot.top() + 1, x1 - x0, 2));
    p.drawRect(QRectF(x0, FPlot.bottom() - 3, x1 - x0, 2));
}

void TLoadChart::DrawLegend(QPainter& p)
{
    for (int s = 0; s < SeriesCount; ++s) {
        const QRect r = FLegend[size_t(s)];
        const QRect box(r.left(), r.center().y() - 6, 12, 12);
        p.setPen(palette().color(QPalette::WindowText));
        p.setBrush(Qt::white);
        p.drawRect(box);
        if (FChecked[size_t(s)]) {
            p.setPen(QPen(palette().color(QPalette::WindowText), 2));
            p.drawLine(box.left() + 2, box.center().y(), box.center().x(), box.bottom() - 2);
            p.drawLine(box.center().x(), box.bottom() - 2, box.right() - 2, box.top() + 2);
        }
        p.setPen(QPen(SeriesColor(s), 2));
        p.drawLine(box.right() + 4, r.center().y(), box.right() + 28, r.center().y());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRect(box.right() + 32, r.top(), r.width(), r.height()), Qt::AlignVCenter,
                   SeriesTitle(s));
    }
}

int TLoadChart::LegendHit(const QPoint& pt) const
{
    // Legend rects exist in single-phase mode too, so hits are refused here when the legend is
    // hidden.
    if (!LegendVisible())
        return -1;
    for (int s = 0; s < SeriesCount; ++s)
        if (FLegend[size_t(s)].contains(pt))
            return s;
    return -1;
}

void TLoadChart::MoveTableTo(int recNo)
{
    // Only record numbers 1..RecordCount move the table, so the leading point (0) never does.
    if (FTable.Active() && recNo >= 1 && recNo <= FTable.RecordCount())
        FTable.SetRecNo(recNo);
}

void TLoadChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // The legend takes the click before the plot does.
    const int legend = LegendHit(event->position().toPoint());
    if (legend >= 0) {
        SetSeriesChecked(legend, !FChecked[size_t(legend)]);
        return;
    }
    if (FAutoUpdate || !FTable.Active() || FTable.IsEmpty())
        return;
    const double x = event->position().x();
    const int last = std::min(int(std::lround(FBottomMax)), PointCount() - 1);
    // The first point right of the click ends the interval under it. A click between XPos(4) and
    // XPos(5) therefore selects row 5.
    for (int i = int(std::lround(FBottomMin)); i <= last; ++i) {
        if (XPos(i) > x) {
            MoveTableTo(i);
            update();
            return;
        }
    }
}

void TLoadChart::wheelEvent(QWheelEvent* event)
{
    const int dy = event->angleDelta().y();
    const int rows = FTable.Active() ? FTable.RecordCount() : 0;
    // Wheel down steps one row forward and wheel up one row back, staying within 0..rows.
    if (dy < 0)
        FOldRecNo = std::min(FOldRecNo + 1, rows);
    else if (dy > 0)
        FOldRecNo = std::max(FOldRecNo - 1, 0);
    // The chart follows at once. Each step restarts the timer, so the table's cursor moves only
    // once, WheelCatchUpMs after the last step.
    UpdateChartView(false);
    FWheelTimer->start();
    event->accept();
}

void TLoadChart::WheelCatchUp()
{
    MoveTableTo(FOldRecNo);
}

void TLoadChart::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_PageUp && event->key() != Qt::Key_PageDown)
        return QWidget::keyPressEvent(event);
    // Without a callback a page is one day; a callback's result is clamped to at least 1.
    const int page = FPageRows ? std::max(FPageRows(), 1) : DayCount;
    const int rows = FTable.Active() ? FTable.RecordCount() : 0;
    if (rows == 0)
        return;
    // A cursor before the first record counts as record 1.
    const int from = std::max(FTable.RecNo(), 1);
    MoveTableTo(event->key() == Qt::Key_PageUp ? std::max(from - page, 1)
                                               : std::min(from + page, rows));
    event->accept();
}

void TLoadChart::contextMenuEvent(QContextMenuEvent* event)
{
    if (FContextMenu)
        FContextMenu->exec(event->globalPos());
}

void TLoadChart::CurrentChanged(int pos)
{
    // The observer gives a 0-based position; adding 1 turns it into a record number, which is also
    // the point index.
    FOldRecNo = pos + 1;
    // With controls disabled the followed row is still recorded; the view catches up on a later
    // update.
    if (!FTable.ControlsDisabled())
        UpdateChartView(false);
}

void TLoadChart::TableReset()
{
    // Only repaints the copied series; new table contents appear after FillLoadChart.
    update();
}
