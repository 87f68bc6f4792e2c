// The reader's main window on a ten-year archive of a three-phase meter
// (175,200 half-hour load rows, 3,650 day rows, 120 month rows, 5,000
// events), offscreen: opening the archive in the window (tables, grids'
// models, chart rebuild) and one chart redraw after a wheel step.
//
// Targets on the build machine: open under 300 ms, a redraw under 16 ms.

#include "BenchWindow.h"
#include "LoadChart.h"
#include "ReadMain.h"
#include "TenYearArchive.h"
#include "sbdfile.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWheelEvent>

namespace {

using namespace bench;

const TArchiveFile& Archive()
{
    static const TArchiveFile archive;
    return archive;
}

// One shown window for all benchmarks, on the load tab.
TfrmMain& Window()
{
    static TfrmMain* window = [] {
        auto* w = new TfrmMain({QStringLiteral("/NOREG")});
        w->SetPrompts(WindowPrompts());
        w->resize(1280, 800);
        w->show();
        w->pcMain->setCurrentWidget(w->tabLoad);
        QApplication::processEvents();
        return w;
    }();
    return *window;
}

void BM_OpenArchiveInWindow(benchmark::State& state)
{
    TfrmMain& w = Window();
    const QString path = Archive().Path;
    for (auto _ : state) {
        if (!w.OpenDataFile(path))
            state.SkipWithError("open failed");
        // The grids and the chart lay out and paint what is now visible.
        w.repaint();
    }
    state.counters["load_rows"] = w.Data().memLoad.RecordCount();
}
BENCHMARK(BM_OpenArchiveInWindow)->Unit(benchmark::kMillisecond);

// A wheel step over the chart and the repaint it causes, at each window length.
void BM_ChartWheelRedraw(benchmark::State& state)
{
    TfrmMain& w = Window();
    if (w.Data().memLoad.RecordCount() == 0 && !w.OpenDataFile(Archive().Path))
        state.SkipWithError("open failed");
    TLoadChart* chart = w.chartLoad;
    w.SetVisibleLoadCount(int(state.range(0)));
    w.Data().memLoad.SetRecNo(w.Data().memLoad.RecordCount() / 2);
    const QPointF at(chart->width() / 2.0, chart->height() / 2.0);
    int step = -120;
    int n = 0;
    for (auto _ : state) {
        // Alternate a day forward and back so the window keeps scrolling.
        if (++n % LoadsPerDay == 0)
            step = -step;
        QWheelEvent e(at, chart->mapToGlobal(at), QPoint(), QPoint(0, step), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(chart, &e);
        chart->repaint();
    }
    state.counters["visible"] = chart->VisibleLoadCount();
}
BENCHMARK(BM_ChartWheelRedraw)
    ->Arg(TLoadChart::DayCount)
    ->Arg(TLoadChart::WeekCount)
    ->Arg(TLoadChart::MonthCount)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
