// The load chart on tables of known shape: its window, vertical scale, marker
// and the ways the user moves through the profile (wheel, click, page keys).

#include "LoadChart.h"
#include "ReaderData.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Fills the load table with n half-hour rows starting 01.03.2024 00:30.
void FillLoad(TReaderData& data, int n, const std::function<double(int)>& active,
              const std::function<double(int)>& reactive = nullptr)
{
    TMemTable& t = data.memLoad;
    t.DisableControls();
    t.EmptyTable();
    const TDateTime first = EncodeDate(2024, 3, 1);
    for (int i = 1; i <= n; ++i) {
        t.Append();
        t.SetDateTime(lfDT, IncMinute(first, 30 * i));
        t.SetFloat(lfACTIVE, active(i));
        t.SetFloat(lfREACTIVEPLUS, reactive ? reactive(i) : 0);
        t.SetFloat(lfREACTIVEMINUS, reactive ? reactive(i) / 2 : 0);
        t.Post();
    }
    t.EnableControls();
    t.First();
}

class LoadChartTest : public ::testing::Test
{
protected:
    TReaderData data;
    TLoadChart chart{data.memLoad, lfDT, {lfACTIVE, lfREACTIVEPLUS, lfREACTIVEMINUS}};

    void SetUp() override { chart.resize(800, 300); }

    void Fill(int n, const std::function<double(int)>& active,
              const std::function<double(int)>& reactive = nullptr)
    {
        FillLoad(data, n, active, reactive);
        chart.FillLoadChart();
    }

    void Wheel(int steps)
    {
        for (int i = 0; i < std::abs(steps); ++i) {
            const QPointF at(chart.width() / 2.0, chart.height() / 2.0);
            QWheelEvent e(at, chart.mapToGlobal(at), QPoint(), QPoint(0, steps > 0 ? -120 : 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&chart, &e);
        }
    }

    // Pixels of the marker's navy in the plot's top three rows.
    int NavyPixelsAtTop()
    {
        const QImage img = chart.grab().toImage();
        const QRect plot = chart.PlotRect();
        int n = 0;
        for (int y = plot.top(); y <= plot.top() + 4; ++y)
            for (int x = plot.left(); x <= plot.right(); ++x)
                if (img.pixelColor(x, y) == QColor(0, 0, 0x80))
                    ++n;
        return n;
    }
};

TEST_F(LoadChartTest, BuildsSeriesWithLeadingZeroAndTimeLabels)
{
    Fill(
        5, [](int i) { return i * 0.1; }, [](int i) { return i * 1.0; });
    ASSERT_EQ(chart.PointCount(), 6);
    EXPECT_EQ(chart.PointValue(TLoadChart::sActive, 0), 0.0);
    EXPECT_EQ(chart.PointLabel(0), QStringLiteral("00:00"));
    EXPECT_EQ(chart.PointLabel(1), QStringLiteral("00:30"));
    EXPECT_DOUBLE_EQ(chart.PointValue(TLoadChart::sActive, 3), 0.3);
    // A single-phase chart keeps no reactive series and shows no legend.
    EXPECT_EQ(chart.PointValue(TLoadChart::sReactivePlus, 3), 0.0);
    EXPECT_FALSE(chart.LegendVisible());
    EXPECT_FALSE(chart.SeriesVisible(TLoadChart::sReactivePlus));

    chart.SetPhases(3);
    chart.FillLoadChart();
    EXPECT_TRUE(chart.LegendVisible());
    EXPECT_DOUBLE_EQ(chart.PointValue(TLoadChart::sReactivePlus, 3), 3.0);
    EXPECT_DOUBLE_EQ(chart.PointValue(TLoadChart::sReactiveMinus, 3), 1.5);
    EXPECT_TRUE(chart.SeriesVisible(TLoadChart::sReactiveMinus));
}

TEST_F(LoadChartTest, AutomaticScaleIsTheVisibleMaximumButAtLeastThree)
{
    struct Case
    {
        double peak;
        int phases;
        double reactivePeak;
        double expected;
    };
    const Case cases[] = {
        {2.5, 1, 0, 3.0},   {0.0, 1, 0, 3.0}, {7.25, 1, 0, 7.25},
        {1.0, 3, 4.5, 4.5}, // a reactive series sets the scale of a three-phase chart
        {1.0, 1, 4.5, 3.0}, // but not of a single-phase one
    };
    for (const Case& c : cases) {
        chart.SetPhases(c.phases);
        Fill(
            100, [&](int i) { return i == 10 ? c.peak : 0.5 * c.peak; },
            [&](int i) { return i == 20 ? c.reactivePeak : 0; });
        EXPECT_DOUBLE_EQ(chart.LeftMax(), c.expected) << c.peak << " " << c.phases;
    }
}

TEST_F(LoadChartTest, OnlyTheWindowsPointsSetTheScale)
{
    // A peak outside the first day does not count until the window reaches it.
    Fill(200, [](int i) { return i == 150 ? 9.0 : 1.0; });
    EXPECT_EQ(chart.BottomMin(), 0);
    EXPECT_EQ(chart.BottomMax(), 48);
    EXPECT_DOUBLE_EQ(chart.LeftMax(), 3.0);
    data.memLoad.SetRecNo(150);
    EXPECT_GE(150, chart.BottomMin() + 1);
    EXPECT_LE(150, chart.BottomMax());
    EXPECT_DOUBLE_EQ(chart.LeftMax(), 9.0);
    // At the end of the profile the window stays on existing points.
    data.memLoad.SetRecNo(200);
    EXPECT_EQ(chart.BottomMax(), 200);
    EXPECT_EQ(chart.BottomMin(), 152);
}

TEST_F(LoadChartTest, FixedScaleDoesNotChangeWhileScrolling)
{
    Fill(500, [](int i) { return (i % 97) * 0.1; });
    chart.SetVertScale(12.5);
    EXPECT_DOUBLE_EQ(chart.LeftMax(), 12.5);
    const double minBefore = chart.BottomMin();
    for (int r : {60, 200, 333, 499, 2})
        data.memLoad.SetRecNo(r);
    data.memLoad.SetRecNo(300);
    EXPECT_NE(chart.BottomMin(), minBefore);
    EXPECT_DOUBLE_EQ(chart.LeftMax(), 12.5);
    // Back to automatic: the window's own maximum again.
    chart.SetVertScale(0);
    EXPECT_LT(chart.LeftMax(), 12.5);
    EXPECT_GE(chart.LeftMax(), 3.0);
}

// A scale that is no finite positive number is automatic, and the axis is
// drawn (it ends) for any scale: a huge one, or a value too large for its steps.
TEST_F(LoadChartTest, AxisEndsForAnyScale)
{
    Fill(48, [](int i) { return i * 0.1; });
    const double inf = std::numeric_limits<double>::infinity();
    for (double scale : {inf, -inf, std::nan(""), -5.0}) {
        chart.SetVertScale(scale);
        EXPECT_EQ(chart.VertScale(), 0) << scale;
        chart.grab();
        EXPECT_NEAR(chart.LeftMax(), 4.8, 1e-9) << scale;
    }
    for (double scale : {1e308, 1e-300, 922337203685477.0}) {
        chart.SetVertScale(scale);
        EXPECT_EQ(chart.LeftMax(), scale);
        EXPECT_FALSE(chart.grab().isNull()) << scale;
    }
}

TEST_F(LoadChartTest, WindowLengthIsLimitedToTheRows)
{
    Fill(200, [](int) { return 1.0; });
    struct Case
    {
        int startRow;
        int requested;
        int visible;
    };
    const Case cases[] = {
        {1, TLoadChart::MonthCount, 200},   {100, TLoadChart::MonthCount, 200},
        {200, TLoadChart::MonthCount, 200}, {1, TLoadChart::WeekCount, 200},
        {120, TLoadChart::DayCount, 48},
    };
    for (const Case& c : cases) {
        chart.SetVisibleLoadCount(TLoadChart::DayCount);
        data.memLoad.SetRecNo(c.startRow);
        chart.SetVisibleLoadCount(c.requested);
        EXPECT_EQ(chart.VisibleLoadCount(), c.visible) << c.startRow << " " << c.requested;
        EXPECT_EQ(chart.BottomMax() - chart.BottomMin(), c.visible);
        EXPECT_GE(chart.BottomMin(), 0);
        EXPECT_LE(chart.BottomMax(), 200);
        // The followed row stays in the window.
        EXPECT_GE(c.startRow, chart.BottomMin() + 1);
        EXPECT_LE(c.startRow, chart.BottomMax());
    }
}

TEST_F(LoadChartTest, MarkerNeedsThreeRowsAndARow)
{
    for (int rows : {1, 2, 3, 10}) {
        Fill(rows, [](int) { return 1.0; });
        data.memLoad.SetRecNo(rows);
        const bool expected = rows >= 3;
        EXPECT_EQ(chart.MarkerVisible(), expected) << rows;
        EXPECT_EQ(NavyPixelsAtTop() > 0, expected) << rows;
    }
    // Nothing while the tables are being refilled.
    chart.SetAutoUpdate(true);
    EXPECT_FALSE(chart.MarkerVisible());
    EXPECT_EQ(NavyPixelsAtTop(), 0);
    chart.SetAutoUpdate(false);
}

TEST_F(LoadChartTest, WheelMovesTheFollowedRowAndTheTableCatchesUp)
{
    Fill(100, [](int) { return 1.0; });
    ASSERT_EQ(data.memLoad.RecNo(), 1);
    Wheel(-1); // up from row 1
    EXPECT_EQ(chart.OldRecNo(), 0);
    Wheel(-3); // up at row 0 keeps row 0
    EXPECT_EQ(chart.OldRecNo(), 0);
    Wheel(+60);
    EXPECT_EQ(chart.OldRecNo(), 60);
    EXPECT_GE(60, chart.BottomMin() + 1);
    EXPECT_LE(60, chart.BottomMax());
    // The grid's row is moved only after the wheel stops.
    EXPECT_EQ(data.memLoad.RecNo(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(data.memLoad.RecNo(), 60, 3000);
    // Not beyond the last row.
    Wheel(+80);
    EXPECT_EQ(chart.OldRecNo(), 100);
}

TEST_F(LoadChartTest, ClickSelectsTheIntervalUnderTheMouse)
{
    Fill(100, [](int) { return 1.0; });
    chart.show();
    // The middle of interval 10 lies between points 9 and 10.
    const int x = int((chart.XPos(9) + chart.XPos(10)) / 2);
    QTest::mouseClick(&chart, Qt::LeftButton, Qt::NoModifier,
                      QPoint(x, chart.PlotRect().center().y()));
    EXPECT_EQ(data.memLoad.RecNo(), 10);
    // Right button and clicks while refilling do nothing.
    const int x20 = int((chart.XPos(19) + chart.XPos(20)) / 2);
    QTest::mouseClick(&chart, Qt::RightButton, Qt::NoModifier,
                      QPoint(x20, chart.PlotRect().center().y()));
    EXPECT_EQ(data.memLoad.RecNo(), 10);
    chart.SetAutoUpdate(true);
    QTest::mouseClick(&chart, Qt::LeftButton, Qt::NoModifier,
                      QPoint(x20, chart.PlotRect().center().y()));
    EXPECT_EQ(data.memLoad.RecNo(), 10);
    chart.SetAutoUpdate(false);
    // Right of the last visible point nothing happens.
    QTest::mouseClick(&chart, Qt::LeftButton, Qt::NoModifier,
                      QPoint(chart.width() - 2, chart.PlotRect().center().y()));
    EXPECT_EQ(data.memLoad.RecNo(), 10);
}

TEST_F(LoadChartTest, PageKeysMoveByTheGridsPage)
{
    Fill(100, [](int) { return 1.0; });
    chart.SetPageRows([] { return 25; });
    data.memLoad.SetRecNo(50);
    QTest::keyClick(&chart, Qt::Key_PageDown);
    EXPECT_EQ(data.memLoad.RecNo(), 75);
    QTest::keyClick(&chart, Qt::Key_PageDown);
    EXPECT_EQ(data.memLoad.RecNo(), 100);
    QTest::keyClick(&chart, Qt::Key_PageUp);
    EXPECT_EQ(data.memLoad.RecNo(), 75);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(&chart, Qt::Key_PageUp);
    EXPECT_EQ(data.memLoad.RecNo(), 1);
}

TEST_F(LoadChartTest, LegendTogglesASeriesOfAThreePhaseChart)
{
    chart.SetPhases(3);
    Fill(
        50, [](int) { return 1.0; }, [](int) { return 2.0; });
    chart.show();
    const QImage before = chart.grab().toImage();
    const QColor red(Qt::red);
    auto reds = [&](const QImage& img) {
        int n = 0;
        const QRect plot = chart.PlotRect();
        for (int y = plot.top(); y <= plot.bottom(); ++y)
            for (int x = plot.left(); x <= plot.right(); ++x)
                if (img.pixelColor(x, y) == red)
                    ++n;
        return n;
    };
    EXPECT_GT(reds(before), 0);
    QTest::mouseClick(&chart, Qt::LeftButton, Qt::NoModifier,
                      chart.LegendItemRect(TLoadChart::sReactivePlus).center());
    EXPECT_TRUE(chart.SeriesChecked(TLoadChart::sActive));
    EXPECT_TRUE(chart.SeriesChecked(TLoadChart::sReactiveMinus));
    ASSERT_FALSE(chart.SeriesChecked(TLoadChart::sReactivePlus));
    EXPECT_EQ(reds(chart.grab().toImage()), 0);
}

} // namespace
