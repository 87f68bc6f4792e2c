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

void BM_ExportLoadToXlsx(benchmark::State& state)
{
    TLoadGrid& g = Grid();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("load.xlsx"));
    for (auto _ : state) {
        QString error;
        if (!ExportToXlsx(g.Model, path, error)) {
            state.SkipWithError(error.toUtf8().constData());
            break;
        }
    }
    state.counters["rows"] = g.Data.memLoad.RecordCount();
}
BENCHMARK(BM_ExportLoadToXlsx)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportLoadToCsv(benchmark::State& state)
{
    TLoadGrid& g = Grid();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("load.csv"));
    for (auto _ : state) {
        QString error;
        if (!ExportToCsv(g.Model, path, error)) {
            state.SkipWithError(error.toUtf8().constData());
            break;
        }
    }
    state.counters["rows"] = g.Data.memLoad.RecordCount();
}
BENCHMARK(BM_ExportLoadToCsv)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
