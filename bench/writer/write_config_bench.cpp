// Writing a full parameter file (36 scripts, 12 calendar lines, 32 special
// days, 16 LCD entries, every limit) to a list of 100 addresses, as
// "sarnmeter write-config" and the writer's "Записать все..." do it through
// the writer's controller, against the meter emulator answering at once over
// loopback TCP.
//
// Reported per address: the time beyond the meter dialogue (building the job
// list afresh, the end-of-session verdict, the step to the next address; the
// 100 ms pause between addresses is set to 0 here), target under 5 ms on the
// build machine; the dialogue itself; and the time the same frames need on a
// 9600 Bd line (ten bits a character), which bounds a real meter's dialogue.
// Resident memory after the run is reported beside them.

#include "BenchSupport.h"
#include "ElectricMeter.h"
#include "MeterSim.h"
#include "WriteController.h"
#include "sbnfile.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>

namespace {

using namespace bench;

constexpr int Addresses = 100;

void FillFullDocument(TSBNFile& f)
{
    for (int s = 0; s < 36; ++s) {
        TScaleRecord r;
        for (int l = 0; l < 8; ++l)
            r.ScaleLines[size_t(l)] = {EncodeTime(l * 3, (s * 5) % 60, 0),
                                       uint8_t(1 + (s + l) % 4)};
        f.SetScaleRecord(s, r);
    }
    for (int i = 0; i < CalendarLineCount; ++i)
        f.SetCalendarLine(i, {EncodeDate(2024, i + 1, 1), uint8_t(3 * i + 1), uint8_t(3 * i + 2),
                              uint8_t(3 * i + 3)});
    for (int i = 0; i < SpecDayLineCount; ++i)
        f.SetSpecDayLines(i, {EncodeDate(2024, i % 12 + 1, i % 28 + 1), uint8_t(i % 36 + 1)});
    for (int i = 0; i < FrameLineCount; ++i)
        f.SetFrameLines(i, {uint8_t(i % 5 + 1), uint8_t(i + 1), 10});
    f.SetVoltageMaxLimit({true, 260, 30, 0});
    f.SetVoltageMinLimit({true, 180, 30, 0});
    f.SetActivePowerMaxLimit({true, 12000, 60, 0});
    f.SetActiveEnergyMaxLimit({true, 900, 0, 85});
    f.SetFixDate({25, 6});
    f.SetMeasurePeriod(15);
}

void BM_WriteConfigTo100Addresses(benchmark::State& state)
{
    sarn::sim::MeterSim sim;
    QString error;
    const auto port = sim.listenTcp(QHostAddress(QHostAddress::LocalHost), 0, &error);
    if (!port) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    TSBNFile file;
    FillFullDocument(file);
    TWriteController controller(&file);
    TElectricMeter& meter = controller.Meter();
    meter.SetConnectionType(ctTCP);
    meter.SetTCPAddress(QStringLiteral("127.0.0.1:%1").arg(*port));
    TWritePrompts prompts;
    prompts.AskWriteToAll = [](const QString&) { return TWriteToAllChoice::All; };
    controller.SetPrompts(prompts);
    controller.SetAddressPause(0);
    bool ended = false, ok = false;
    QObject::connect(&controller, &TWriteController::finished, [&](TWriteAction, bool good) {
        ended = true;
        ok = good;
    });
    controller.SetAddresses({QStringLiteral("12345678")});
    if (!controller.Check() || !WaitFor([&] { return ended; }, 30000) || !ok) {
        state.SkipWithError("the check of the emulated meter failed");
        return;
    }

    QElapsedTimer session;
    qint64 dialogueNs = 0;
    qint64 wireChars = 0;
    QObject::connect(&meter, &TElectricMeter::started, [&] { session.start(); });
    QObject::connect(&meter, &TElectricMeter::finished, [&](TElectricMeter::TSessionResult, int) {
        dialogueNs += session.nsecsElapsed();
    });
    QObject::connect(&meter, &TElectricMeter::frameSent,
                     [&](const QString& f) { wireChars += f.size(); });
    QObject::connect(&meter, &TElectricMeter::frameReceived,
                     [&](const QString& f) { wireChars += f.size(); });

    const QStringList addresses(Addresses, QStringLiteral("12345678"));
    double beyondMs = 0, dialogueMs = 0, wireMs = 0;
    int runs = 0;
    for (auto _ : state) {
        controller.SetAddresses(addresses);
        dialogueNs = 0;
        wireChars = 0;
        ended = false;
        QElapsedTimer total;
        total.start();
        if (!controller.MeterWriteAll() || !WaitFor([&] { return ended; }, 600000) || !ok) {
            state.SkipWithError("the write to the addresses failed");
            return;
        }
        const qint64 totalNs = total.nsecsElapsed();
        state.SetIterationTime(double(totalNs) / 1e9);
        beyondMs += double(totalNs - dialogueNs) / 1e6 / Addresses;
        dialogueMs += double(dialogueNs) / 1e6 / Addresses;
        wireMs += double(wireChars) * 10 * 1000 / 9600 / Addresses;
        ++runs;
    }
    state.counters["beyond_dialogue_ms_per_address"] = beyondMs / runs;
    state.counters["dialogue_ms_per_address"] = dialogueMs / runs;
    state.counters["wire_9600Bd_ms_per_address"] = wireMs / runs;
    state.counters["jobs_per_address"] = meter.JobCount();
    state.counters["rss_MB"] = ProcStatusMB("VmRSS:");
    state.counters["peak_rss_MB"] = ProcStatusMB("VmHWM:");
}
BENCHMARK(BM_WriteConfigTo100Addresses)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return bench::RunSessionBenchmarks(argc, argv);
}
