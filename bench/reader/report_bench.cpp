// The hourly load-profile report over a ten-year archive of a three-phase
// meter in the reader's window, offscreen: from the click on the menu item
// (period chosen) to the laid-out document the preview shows, for a month
// and for a year.
//
// Targets on the build machine: a month under 200 ms, a year under 2 s. The
// third benchmark splits the year into rendering (its time) and laying out
// (counter layout_and_pages_ms, and this thread's processor time for it).

#include "BenchSupport.h"
#include "BenchWindow.h"
#include "ReadMain.h"
#include "ReportEngine.h"
#include "TenYearArchive.h"
#include "sbdfile.h"

#include <benchmark/benchmark.h>

#include <array>
#include <ctime>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextDocument>

namespace {

using namespace bench;

// This thread's processor time in ms: on a busy machine it says more than the wall clock.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000 + double(ts.tv_nsec) / 1e6;
}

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
    prompts.ReportPreview = [&run](const TReportPages& report, const QString&) {
        run.Pages = report.PageCount(); // every page laid out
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
    QElapsedTimer t;
    t.start();
    const double cpu0 = ThreadCpuMs();
    const TReportPages report(html); // every page laid out
    state.counters["pages"] = report.PageCount();
    state.counters["layout_and_pages_ms"] = double(t.elapsed());
    state.counters["layout_and_pages_cpu_ms"] = ThreadCpuMs() - cpu0;
}
BENCHMARK(BM_LoadProfileYearRenderOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole ten years (87,600 hours in 3,650 day tables) through the engine, as sarnfile
// report does: the template rendered to HTML, and the HTML laid out and written as PDF
// piece by piece (a day table at a time, so that memory does not grow with the pages).
// Counters: the HTML's size, the laid-out pages and the process's peak memory during
// the run (peak_mb; the archive's own tables included). Targets: HTML under 3 s and
// 300 MB; PDF with the memory of the HTML and a time in proportion to its pages.
double ResetPeakMB()
{
    // "5" resets the peak resident size (VmHWM) to the present one.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
    return ProcStatusMB("VmHWM:");
}

struct TTenYears
{
    TArchiveFile File;
    TReportArchive Archive;
    QString Template;
    TTenYears()
    {
        QString error;
        if (!Archive.Open(File.Path, error))
            qFatal("cannot open the benchmark archive: %s", qPrintable(error));
        QFile f(QDir(QStringLiteral(SARN_REPORTS_DIR))
                    .filePath(ReportFileName(QStringLiteral("Профиль нагрузки"))));
        if (f.open(QIODevice::ReadOnly))
            Template = QString::fromUtf8(f.readAll());
    }
};

TTenYears& TenYears()
{
    static TTenYears t;
    return t;
}

// From the first midnight the profile holds (its first row is 01.01.2015 00:30).
const TReportPeriod TenYearPeriod{EncodeDate(2015, 1, 2), EncodeDate(2025, 1, 1)};

void BM_TenYearLoadProfileHtml(benchmark::State& state)
{
    TTenYears& t = TenYears();
    ResetPeakMB();
    TReportResult r;
    for (auto _ : state) {
        TReportSources sources = t.Archive.Sources();
        r = RenderReport(t.Template, sources, TenYearPeriod);
        if (!r.Ok || !r.Warnings.isEmpty())
            state.SkipWithError("the report failed or found no start row");
    }
    state.counters["html_mb"] = double(r.Html.size()) * 2 / (1024 * 1024);
    state.counters["peak_mb"] = ProcStatusMB("VmHWM:");
}
BENCHMARK(BM_TenYearLoadProfileHtml)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TenYearLoadProfilePdf(benchmark::State& state)
{
    TTenYears& t = TenYears();
    ResetPeakMB();
    QTemporaryDir dir;
    int pages = 0;
    for (auto _ : state) {
        TReportSources sources = t.Archive.Sources();
        const TReportResult r = RenderReport(t.Template, sources, TenYearPeriod);
        QString error;
        if (!r.Ok || !WriteReportPdf(r.Html, dir.filePath(QStringLiteral("r.pdf")), error, &pages))
            state.SkipWithError("no PDF");
    }
    state.counters["pages"] = pages;
    state.counters["pdf_mb"] = double(QFileInfo(dir.filePath(QStringLiteral("r.pdf"))).size()) / (1024 * 1024);
    state.counters["peak_mb"] = ProcStatusMB("VmHWM:");
}
BENCHMARK(BM_TenYearLoadProfilePdf)->Unit(benchmark::kMillisecond)->Iterations(1);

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

