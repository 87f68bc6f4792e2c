// The export of the grids on a ten-year archive: the 175,200-row load table of a
// three-phase meter, as the load grid shows it, to a workbook and to CSV.
//
// Targets on the build machine: the workbook under 3 s, CSV under 0.5 s.

#include "ReaderData.h"
#include "TenYearArchive.h"
#include "sbdfile.h"
#include "wExportUtils.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <functional>

namespace {

using namespace bench;

// The load table filled from a ten-year archive, with the grid's columns.
struct TLoadGrid
{
    TReaderData Data;
    TMemTableModel Model{Data.memLoad};
    TLoadGrid()
    {
        TSBDFile f;
        FillTenYears(f, EncodeDate(2015, 1, 1));
        LoadTablesFromFile(f, Data);
        ApplyGridColumns(Model, Data);
    }
};

TLoadGrid& Grid()
{
    static TLoadGrid grid;
    return grid;
}

using TExport = std::function<bool(const TMemTableModel&, const QString&, QString&)>;

// The grid exported by exportTo to a file named fileName, once an iteration.
void ExportLoad(benchmark::State& state, const TExport& exportTo, const QString& fileName)
{
    TLoadGrid& g = Grid();
    QTemporaryDir dir;
    const QString path = dir.filePath(fileName);
    for (auto _ : state) {
        QString error;
        if (!exportTo(g.Model, path, error)) {
            state.SkipWithError(error.toUtf8().constData());
            break;
        }
    }
    state.counters["rows"] = g.Data.memLoad.RecordCount();
}

void BM_ExportLoadToXlsx(benchmark::State& state)
{
    ExportLoad(
        state,
        [](const TMemTableModel& m, const QString& path, QString& error) {
            return ExportToXlsx(m, path, error);
        },
        QStringLiteral("load.xlsx"));
}
BENCHMARK(BM_ExportLoadToXlsx)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportLoadToCsv(benchmark::State& state)
{
    ExportLoad(
        state,
        [](const TMemTableModel& m, const QString& path, QString& error) {
            return ExportToCsv(m, path, error);
        },
        QStringLiteral("load.csv"));
}
BENCHMARK(BM_ExportLoadToCsv)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
