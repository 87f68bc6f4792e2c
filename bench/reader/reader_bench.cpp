// The reader's data layer on a ten-year archive of a three-phase meter:
// 175,200 half-hour load rows, 3,650 day rows, 120 month rows, 5,000 events.
//
// Targets on the build machine: open into the tables under 150 ms, save under
// 100 ms, ParseLoad of 128 new days under 20 ms, under 100 MB resident with
// the whole archive loaded. A 3 GB file that starts like an archive is refused
// in under a second with under 100 MB resident (it runs first, so the peak is
// its own).

#include "BenchSupport.h"
#include "ReaderData.h"
#include "ReaderParse.h"
#include "TenYearArchive.h"
#include "sbdfile.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

using namespace bench;

// The archive file, written once per run.
const TArchiveFile& Archive()
{
    static const TArchiveFile archive([](TSBDFile& f, TDateTime first) {
        f.SetAddress(QStringLiteral("1"));
        f.SetMemo(QStringLiteral("Десять лет"));
        f.SetCurrentsLength(100);
        for (int c = 0; c < 100; ++c)
            f.Currents()[size_t(c)].DateTime = first + c * 36.5 + 0.5;
        // Every fifth event carries a note.
        for (int e = 0; e < Events; e += 5)
            f.Events()[size_t(e)].SetNoteText(QStringLiteral("A B C"));
    });
    return archive;
}

// Opening a sparse 3 GB file with the archive's signature and version: refused
// by its size before it is read.
void BM_RefuseThreeGigabyteFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.sbd"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(QByteArray("Sarn SBD File\r\n\x1B\x1B\x05\0\0\0", 21)) != 21 ||
            !f.resize(qint64(3) << 30)) {
            state.SkipWithError("cannot create the sparse file");
            return;
        }
    }
    for (auto _ : state) {
        QString error;
        std::unique_ptr<TSBDFile> f = TSBDFile::Load(path, error);
        if (f || error.isEmpty())
            state.SkipWithError("the 3 GB file was not refused");
    }
    state.counters["rss_MB"] = ProcStatusMB("VmRSS:");
    state.counters["peak_rss_MB"] = ProcStatusMB("VmHWM:");
}
BENCHMARK(BM_RefuseThreeGigabyteFile)->Unit(benchmark::kMillisecond);

void BM_OpenArchiveIntoTables(benchmark::State& state)
{
    const QString path = Archive().Path;
    TReaderData data;
    for (auto _ : state) {
        QString error;
        std::unique_ptr<TSBDFile> f = OpenDocument(path, data, error);
        if (!f)
            state.SkipWithError(qPrintable(error));
        benchmark::DoNotOptimize(f.get());
    }
    state.counters["load_rows"] = data.memLoad.RecordCount();
    state.counters["rss_MB"] = ProcStatusMB("VmRSS:");
    state.counters["peak_rss_MB"] = ProcStatusMB("VmHWM:");
}
BENCHMARK(BM_OpenArchiveIntoTables)->Unit(benchmark::kMillisecond);

// The first opening of a program run: the tables have never held rows, so
// every column is allocated during the copy.
void BM_OpenArchiveIntoNewTables(benchmark::State& state)
{
    const QString path = Archive().Path;
    for (auto _ : state) {
        auto data = std::make_unique<TReaderData>();
        QString error;
        std::unique_ptr<TSBDFile> f = OpenDocument(path, *data, error);
        if (!f)
            state.SkipWithError(qPrintable(error));
        state.PauseTiming();
        data.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenArchiveIntoNewTables)->Unit(benchmark::kMillisecond);

void BM_SaveArchiveFromTables(benchmark::State& state)
{
    TReaderData data;
    QString error;
    std::unique_ptr<TSBDFile> f = OpenDocument(Archive().Path, data, error);
    if (!f) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const QString out = Archive().Dir.filePath(QStringLiteral("saved.sbd"));
    for (auto _ : state) {
        if (!SaveDocument(data, *f, out, error))
            state.SkipWithError(qPrintable(error));
    }
    state.counters["bytes"] = double(QFile(out).size());
    state.counters["rss_MB"] = ProcStatusMB("VmRSS:");
}
BENCHMARK(BM_SaveArchiveFromTables)->Unit(benchmark::kMillisecond);

// The table side of a load-profile reading: 128 days of 48 values located,
// edited or appended in one batch, as the load parser does it. Each
// iteration starts from the archive freshly opened into new tables, of which
// the last 64 days exist.
void BM_UpsertLoadRows128Days(benchmark::State& state)
{
    QString error;
    for (auto _ : state) {
        state.PauseTiming();
        auto owned = std::make_unique<TReaderData>();
        TReaderData& data = *owned;
        std::unique_ptr<TSBDFile> f = OpenDocument(Archive().Path, data, error);
        const TDateTime lastDay = DateOf(data.LastLoad()) - 1;
        state.ResumeTiming();
        TMemTable& t = data.memLoad;
        t.DisableControls();
        const TBookmark keep = t.GetBookmark();
        for (int n = 127; n >= 0; --n) {
            const TDateTime day = lastDay + 64 - n;
            for (int i = 0; i < LoadsPerDay; ++i) {
                const TDateTime dt = day + (i + 1) * (30.0 / 1440.0);
                if (t.Locate(dt))
                    t.Edit();
                else {
                    t.Append();
                    t.SetDateTime(lfDT, dt);
                }
                t.SetFloat(lfACTIVE, 0.5);
                t.SetFloat(lfREACTIVEPLUS, 0.25);
                t.SetFloat(lfREACTIVEMINUS, 0.125);
                t.Post();
            }
        }
        t.GotoBookmark(keep);
        t.EnableControls();
        benchmark::DoNotOptimize(t.RecordCount());
        state.PauseTiming();
        owned.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UpsertLoadRows128Days)->Unit(benchmark::kMillisecond);

// The answers of a load-profile reading of 128 days of 48 values each (watt-hours)
// for a meter whose date is the given day.
TStringList LoadAnswers(TDateTime meterDate)
{
    TStringList a;
    a.Add(QStringLiteral("MeterType=SARNKT301.2001"));
    a.Add(QStringLiteral("Date=") + FormatDateTime(QStringLiteral("yymmdd"), meterDate));
    QStringList values;
    for (int i = 0; i < LoadsPerDay; ++i)
        values << QString::number(100 + i);
    const QString day = values.join(QLatin1Char(','));
    for (int n = 127; n >= 0; --n) {
        a.Add(QStringLiteral("LoadActive%1=").arg(n) + day);
        a.Add(QStringLiteral("LoadReactive+%1=").arg(n) + day);
        a.Add(QStringLiteral("LoadReactive-%1=").arg(n) + day);
    }
    return a;
}

// ParseLoad of 128 newly read days into the archive as opening the file left it.
void BM_ParseLoad128DaysIntoOpenedArchive(benchmark::State& state)
{
    QString error;
    for (auto _ : state) {
        state.PauseTiming();
        auto data = std::make_unique<TReaderData>();
        std::unique_ptr<TSBDFile> f = OpenDocument(Archive().Path, *data, error);
        const TDateTime meterDate = DateOf(data->LastLoad()) + 128;
        const TStringList answers = LoadAnswers(meterDate);
        const int before = data->memLoad.RecordCount();
        state.ResumeTiming();

        ParseLoad(MakeParseContext(answers, meterDate + 0.5), *data);

        state.PauseTiming();
        if (data->memLoad.RecordCount() <= before)
            state.SkipWithError("ParseLoad added no rows");
        data.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ParseLoad128DaysIntoOpenedArchive)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
