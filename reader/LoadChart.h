#pragma once

// The load profile chart above the load grid: the load table drawn as stepped
// lines (active energy; reactive + and - for three-phase meters) over a window
// of consecutive intervals that follows the table's current row.
//
// Point index i >= 1 is row i of the table (row numbers start at 1); point 0 is
// a leading zero that gives the first interval its left edge. Interval i is
// drawn between the x positions of points i - 1 and i at the height of point i.
//
// The series are copies of the table's values made by FillLoadChart, so the
// chart paints only the points of its window and never walks the table while
// painting. The window and the marker follow the table's cursor (the chart
// observes the table); a click, the wheel and the page keys move that cursor.

#include "MemTable.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class QMenu;
class QTimer;

class TLoadChart : public QWidget, private TMemTableObserver
{
    Q_OBJECT
public:
    // The three series, in legend order.
    enum TSeries : int
    {
        sActive = 0,
        sReactivePlus,
        sReactiveMinus,
        SeriesCount
    };

    // Window lengths of the scale actions, in half-hour intervals.
    static constexpr int DayCount = 48;
    static constexpr int WeekCount = 336;
    static constexpr int MonthCount = 1440;
    // The smallest maximum of the automatic vertical scale.
    static constexpr double MinAutoScale = 3.0;
    // Delay after the last wheel step before the table's cursor catches up.
    static constexpr int WheelCatchUpMs = 500;

    // fields: DT, active, reactive +, reactive - of the table. The table must
    // outlive the chart.
    TLoadChart(TMemTable& table, int dtField, std::array<int, 3> valueFields,
               QWidget* parent = nullptr);
    ~TLoadChart() override;

    // Rebuilds the series from the table and returns to the one-day window.
    void FillLoadChart();
    // Scrolls the window to the followed row (always when force) and sets the
    // vertical scale.
    void UpdateChartView(bool force);

    // 1: active energy only, no legend; 3: all three series with a legend.
    void SetPhases(int phases);
    int Phases() const { return FPhases; }

    // Number of intervals in the window, limited to the number of rows.
    int VisibleLoadCount() const { return FVisibleLoadCount; }
    void SetVisibleLoadCount(int n);
    // 0: automatic; otherwise the fixed maximum of the vertical axis.
    double VertScale() const { return FVertScale; }
    void SetVertScale(double x);

    // True while the tables are being refilled: clicks are ignored, no marker.
    bool AutoUpdate() const { return FAutoUpdate; }
    void SetAutoUpdate(bool on) { FAutoUpdate = on; }

    // The row the chart follows (0: the leading point).
    int OldRecNo() const { return FOldRecNo; }

    // How many rows a page key moves (the grid's visible rows).
    void SetPageRows(std::function<int()> pageRows) { FPageRows = std::move(pageRows); }
    // True when several grid rows are selected: the window then stays put.
    void SetMultiSelected(std::function<bool()> multi) { FMultiSelected = std::move(multi); }
    // The context menu (the scale actions).
    void SetContextMenu(QMenu* menu) { FContextMenu = menu; }

    // --- What is shown (for the window's tests and the benchmark) ---
    double BottomMin() const { return FBottomMin; }
    double BottomMax() const { return FBottomMax; }
    double LeftMax() const { return FLeftMax; }
    int PointCount() const { return int(FDT.size()); }
    double PointValue(int series, int index) const;
    QString PointLabel(int index) const;
    bool SeriesVisible(int series) const;
    bool SeriesChecked(int series) const { return FChecked[size_t(series)]; }
    void SetSeriesChecked(int series, bool on);
    bool LegendVisible() const { return FPhases == 3; }
    // Whether the row marker is drawn now.
    bool MarkerVisible() const;
    // x pixel of a point index within the plot area as last laid out.
    double XPos(double index) const;
    QRect PlotRect() const { return FPlot; }
    QRect LegendItemRect(int series) const { return FLegend[size_t(series)]; }
    QString SeriesTitle(int series) const;
    // The unit of the vertical axis: the energy of one interval.
    QString UnitText() const;
    // The labels of the bottom axis in the window as last laid out, left to right.
    QStringList AxisLabels() const;
    static QColor SeriesColor(int series);

signals:
    // The user changed the window length or the vertical scale through the chart.
    void viewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // TMemTableObserver
    void CurrentChanged(int pos) override;
    void TableReset() override;

    bool CanUpdate() const;
    void Layout();
    void ShiftBottomTo(double newMin);
    double VisibleMaximum() const;
    void MoveTableTo(int recNo);
    void WheelCatchUp();
    int LegendHit(const QPoint& p) const;
    void DrawAxes(class QPainter& p, int first, int last);
    std::vector<std::pair<int, QString>> BottomLabels(int first, int last) const;
    void DrawSeries(class QPainter& p, int series, int first, int last);
    void DrawMarker(class QPainter& p);
    void DrawLegend(class QPainter& p);

    TMemTable& FTable;
    int FDTField;
    std::array<int, 3> FFields;

    // The series: DT and the three values per point (point 0 the leading zero).
    std::vector<double> FDT;
    std::array<std::vector<double>, SeriesCount> FValues;
    std::array<bool, SeriesCount> FChecked{{true, true, true}};

    int FPhases = 1;
    int FVisibleLoadCount = DayCount;
    double FVertScale = 0;
    int FOldRecNo = 0;
    bool FAutoUpdate = false;
    double FBottomMin = 0;
    double FBottomMax = DayCount;
    double FLeftMax = MinAutoScale;

    QRect FPlot;                   // the plot area
    std::array<QRect, 3> FLegend;  // legend items as last laid out
    QTimer* FWheelTimer = nullptr; // child
    QMenu* FContextMenu = nullptr; // owned by the window
    std::function<int()> FPageRows;
    std::function<bool()> FMultiSelected;
};
