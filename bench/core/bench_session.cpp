// Time of one request/answer round of a meter session: TElectricMeter reads 1,000
// codes from the in-process meter emulator over loopback TCP.

#include "ElectricMeter.h"
#include "MeterSim.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

constexpr int kReads = 1000;

// Codes the emulator answers from memory or from its generated readings.
const std::array<int32_t, 4> kCodes[] = {
    {96, 1, 1, 255},
    {0, 9, 2, 255},
    {0, 9, 1, 255},
    {96, 1, 0, 255},
};

void BM_SessionRead1000(benchmark::State& state)
{
    sarn::sim::MeterSim sim;
    const auto port = sim.listenTcp();
    if (!port) {
        state.SkipWithError("the emulator cannot listen");
        return;
    }
    int failures = 0;
    for (auto _ : state) {
        TElectricMeter meter;
        meter.SetConnectionType(ctTCP);
        meter.SetTCPAddress(QStringLiteral("127.0.0.1:%1").arg(*port));
        meter.SetOptions(TMeterOptions{moSetDTR, moEmulate7Bit});
        for (int i = 0; i < kReads; ++i) {
            TMeterCommand c;
            c.Cmd = kCodes[i % std::size(kCodes)];
            c.Name = QStringLiteral("R%1").arg(i);
            c.Devices = DEVS_ALL;
            meter.AddJob(new TMeterCmd(c));
        }
        QEventLoop loop;
        meter.OnMeterError = [&](TElectricMeter*, int, bool) { ++failures; };
        meter.OnEndJobs = [&](TElectricMeter*) { loop.quit(); };
        QTimer::singleShot(120000, &loop, &QEventLoop::quit); // never hang the benchmark
        meter.RunJobs();
        loop.exec();
        if (meter.Parameters().Count() < kReads)
            ++failures;
        sim.clearTranscript();
    }
    if (failures)
        state.SkipWithError("a session did not read every code");
    state.SetItemsProcessed(state.iterations() * kReads);
    state.counters["round"] =
        benchmark::Counter(double(state.iterations()) * kReads,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SessionRead1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
