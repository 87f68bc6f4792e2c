// What the connection dialog does on the event loop when it opens and on every
// hot-plug event: enumerate the serial ports, refill its list, and (once) set
// up the udev monitor.

#include "EnumPorts.h"
#include "USBNotify.h"
#include "connection.h"
#include "WidgetBenchSupport.h"

#include <QApplication>
#include <QComboBox>

#include <benchmark/benchmark.h>

static void BM_EnumAllPorts(benchmark::State& state)
{
    size_t ports = 0;
    for (auto _ : state) {
        std::optional<TPortList> list = EnumAllPorts();
        if (!list) {
            state.SkipWithError("ports cannot be enumerated");
            return;
        }
        ports = list->size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["ports"] = double(ports);
}
BENCHMARK(BM_EnumAllPorts)->Unit(benchmark::kMillisecond);

static void BM_PortAvailable(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(PortAvailable(QStringLiteral("/dev/serial/by-id/none")));
}
BENCHMARK(BM_PortAvailable)->Unit(benchmark::kMillisecond);

// The refill after a hot-plug event with the system's ports.
static void BM_FillPorts(benchmark::State& state)
{
    TfrmConnection dlg;
    for (auto _ : state)
        dlg.FillPorts(LastPortNumber, LastPortPath);
}
BENCHMARK(BM_FillPorts)->Unit(benchmark::kMillisecond);

// A whole dialog: creation with its first enumeration and the udev monitor.
static void BM_CreateConnectionDialog(benchmark::State& state)
{
    for (auto _ : state) {
        TfrmConnection dlg;
        benchmark::DoNotOptimize(dlg.cbPorts->count());
    }
}
BENCHMARK(BM_CreateConnectionDialog)->Unit(benchmark::kMillisecond);

static void BM_CreateUSBNotify(benchmark::State& state)
{
    for (auto _ : state) {
        TUSBNotify n;
        benchmark::DoNotOptimize(n.Active());
    }
}
BENCHMARK(BM_CreateUSBNotify)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return bench::RunWidgetBenchmarks(argc, argv);
}
