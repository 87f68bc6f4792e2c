// The unattended poll of a ten-year archive: a three-phase meter read every
// day for ten years (175,200 half-hour load rows, 3,650 day rows, 120 month
// rows, 5,000 events), polled once more with every quantity from the meter
// emulator answering at once over loopback TCP.
//
// Reported: the time the poll spends beyond the meter dialogue, that is
// opening the archive into fresh tables, interpreting the answers and saving
// the archive, as the reader does it in poll mode. Target on the build
// machine: under 200 ms. The dialogue itself is reported beside it.

#include "BenchSupport.h"
#include "CommandLine.h"
#include "ElectricMeter.h"
#include "MeterSim.h"
#include "ReaderData.h"
#include "ReaderParse.h"
#include "TenYearArchive.h"
#include "sbdfile.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>

#include <memory>

namespace {

using namespace bench;

// The archive, ending yesterday so that the poll reads on from there.
QString WriteArchive(const QString& path, const QString& tcpAddress)
{
    const TDateTime last = Today() - 1;
    const TDateTime first = last - (Days - 1);
    TSBDFile f;
    FillTenYears(f, first);
    f.SetConnectionType(ctTCP);
    f.SetTCPAddress(tcpAddress);
    f.SetCurrentsLength(Days);
    for (int c = 0; c < Days; ++c)
        f.Currents()[size_t(c)].DateTime = first + c + 0.5;
    QString error;
    if (!f.SaveToFile(path, error))
        return error;
    return QString();
}

void BM_PollTenYearArchive(benchmark::State& state)
{
    sarn::sim::Options options;
    options.model = sarn::sim::Model::ThreePhase;
    sarn::sim::MeterSim sim(options);
    QString error;
    const auto port = sim.listenTcp(QHostAddress(QHostAddress::LocalHost), 0, &error);
    if (!port) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const QString address = QStringLiteral("127.0.0.1:%1").arg(*port);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("ten-years.sbd"));
    const QString poll = dir.filePath(QStringLiteral("poll.sbd"));
    error = WriteArchive(source, address);
    if (!error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }

    TElectricMeter meter;
    meter.SetOptions(TMeterOptions{moSetDTR, moEmulate7Bit});
    meter.SetAutoClearUnusedJobs(true);
    int ends = 0;
    int errors = 0;
    int lastError = 0;
    meter.OnEndJobs = [&](TElectricMeter*) { ++ends; };
    meter.OnMeterError = [&](TElectricMeter*, int code, bool ignore) {
        if (!ignore) {
            ++errors;
            lastError = code;
        }
    };

    double openMs = 0, interpretMs = 0, saveMs = 0, dialogueMs = 0;
    int newLoadRows = 0;
    // Each iteration polls the archive the one before saved: the same ten
    // years and the day read again. One untimed round first, so that the
    // freshly written archive is on the disk rather than waiting in the
    // page cache for the first save's flush.
    QFile::copy(source, poll);
    {
        auto data = std::make_unique<TReaderData>();
        std::unique_ptr<TSBDFile> file = OpenDocument(poll, *data, error);
        if (!file || !SaveDocument(*data, *file, poll, error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
    }
    for (auto _ : state) {
        QElapsedTimer t;

        // A program run starts with new tables.
        t.start();
        auto data = std::make_unique<TReaderData>();
        std::unique_ptr<TSBDFile> file = OpenDocument(poll, *data, error);
        const double open = t.nsecsElapsed() / 1e6;
        if (!file) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        const int loadRowsBefore = data->memLoad.RecordCount();

        t.start();
        const TSBDConnection connection = ConnectionFromFile(*file);
        meter.SetConnectionType(TConnectionType(connection.ConnectionType));
        meter.SetTCPAddress(connection.TCPAddress);
        meter.ClearJobs();
        GenerateAutoPollJobs(meter, PollInfoAll, *data);
        const int endsBefore = ends;
        meter.RunJobs();
        if (!WaitFor([&] { return ends > endsBefore; }, 60000) || errors > 0) {
            state.SkipWithError(
                qPrintable(QStringLiteral("the poll's session failed: %1")
                               .arg(GetMeterErrorMessage(lastError, meter.PortError()))));
            return;
        }
        const double dialogue = t.nsecsElapsed() / 1e6;

        t.start();
        data->SetPhases(meter.Phases());
        const TParseContext ctx = MakeParseContext(meter.Parameters());
        ParseCurrent(ctx, *data);
        ParseDay(ctx, *data);
        ParseMonth(ctx, *data);
        ParseLoad(ctx, *data);
        ParseEvents(ctx, *data);
        file->SetParameters(ParseParams(meter).Parameters.Text());
        const double interpret = t.nsecsElapsed() / 1e6;

        t.start();
        if (!SaveDocument(*data, *file, poll, error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        const double save = t.nsecsElapsed() / 1e6;

        state.SetIterationTime((open + interpret + save) / 1000.0);
        openMs += open;
        interpretMs += interpret;
        saveMs += save;
        dialogueMs += dialogue;
        newLoadRows = data->memLoad.RecordCount() - loadRowsBefore;
    }
    const double n = double(state.iterations());
    state.counters["open_ms"] = openMs / n;
    state.counters["interpret_ms"] = interpretMs / n;
    state.counters["save_ms"] = saveMs / n;
    state.counters["dialogue_ms"] = dialogueMs / n;
    state.counters["new_load_rows"] = newLoadRows;
}
BENCHMARK(BM_PollTenYearArchive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    return bench::RunSessionBenchmarks(argc, argv);
}
