// The hourly load-profile report over a ten-year archive of a three-phase
// meter in the reader's window, offscreen: from the click on the menu item
// (period chosen) to the laid-out document the preview shows, for a month
// and for a year.
//
// Targets on the build machine: a month under 200 ms, a year under 2 s. The
// third benchmark splits the year into rendering (its time) and laying out
// (counters layout_ms and layout_and_pages_ms).

#include "BenchWindow.h"
#include "ReadMain.h"
#include "ReportEngine.h"
#include "TenYearArchive.h"
#include "sbdfile.h"

#include <benchmark/benchmark.h>

#include <array>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextDocument>

namespace {

using namespace bench;

struct TRun
{
    TReportPeriod Period;
    int Pages = 0;
    bool Shown = false;
};

TfrmMain& Window(TRun& run)
{
    static TArchiveFile archive;
    static TfrmMain* window = [&] {
        SetReportFolders({QStringLiteral(SARN_REPORTS_DIR)});
        auto* w = new TfrmMain({QStringLiteral("/NOREG")});
        w->SetPrompts(WindowPrompts());
        if (!w->OpenDataFile(archive.Path))
            qFatal("cannot open the benchmark archive");
        return w;
    }();
    TReadMainPrompts prompts = WindowPrompts();
    prompts.ReportPeriod = [&run](const QString&, TReportPeriod& p) {
        p = run.Period;
        return true;
    };
    prompts.ReportPreview = [&run](QTextDocument& document, const QString&) {
        run.Pages = document.pageCount(); // the whole document laid out
        run.Shown = true;
    };
    window->SetPrompts(prompts);
    return *window;
}

void LoadProfileReport(benchmark::State& state, TReportPeriod period)
{
    TRun run{period};
    TfrmMain& w = Window(run);
    int tag = -1;
    for (int i = 0; i < w.ReportList().size(); ++i)
        if (ReportTitle(QDir(w.ReportList()[i]).dirName()) == QStringLiteral("Профиль нагрузки"))
            tag = 100 + i;
    if (tag < 0) {
        state.SkipWithError("no load-profile template");
        return;
    }
    for (auto _ : state) {
        run.Shown = false;
        w.miShowReport(tag);
        if (!run.Shown)
            state.SkipWithError("no preview");
    }
    state.counters["pages"] = run.Pages;
}

void BM_LoadProfileReportMonth(benchmark::State& state)
{
    LoadProfileReport(state, {EncodeDate(2024, 6, 1), EncodeDate(2024, 7, 1)});
}
BENCHMARK(BM_LoadProfileReportMonth)->Unit(benchmark::kMillisecond);

void BM_LoadProfileReportYear(benchmark::State& state)
{
    LoadProfileReport(state, {EncodeDate(2024, 1, 1), EncodeDate(2025, 1, 1)});
}
BENCHMARK(BM_LoadProfileReportYear)->Unit(benchmark::kMillisecond)->Iterations(3);

// The two halves of the year: the template rendered to HTML, and the HTML laid out.
void BM_LoadProfileYearRenderOnly(benchmark::State& state)
{
    TRun run{{EncodeDate(2024, 1, 1), EncodeDate(2025, 1, 1)}};
    TfrmMain& w = Window(run);
    QFile f(QDir(QStringLiteral(SARN_REPORTS_DIR)).filePath(ReportFileName(QStringLiteral("Профиль нагрузки"))));
    if (!f.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no load-profile template");
        return;
    }
    const QString text = QString::fromUtf8(f.readAll());
    QString html;
    for (auto _ : state) {
        TReportSources sources = w.ReportSources();
        html = RenderReport(text, sources, run.Period).Html;
    }
    state.counters["html_kb"] = html.size() / 1024;
    QTextDocument document;
    QElapsedTimer t;
    t.start();
    LayoutReport(document, html);
    state.counters["layout_ms"] = double(t.elapsed());
    state.counters["pages"] = document.pageCount(); // lays out every page
    state.counters["layout_and_pages_ms"] = double(t.elapsed());
}
BENCHMARK(BM_LoadProfileYearRenderOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's Russian texts: no English language file is written beside the program.
    qputenv("LC_ALL", "ru_RU.UTF-8");
    qputenv("LANG", "ru_RU.UTF-8");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
