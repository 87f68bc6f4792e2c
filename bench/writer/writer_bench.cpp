// The parameter file with the largest lists: 36 scripts of 13 lines, 12
// calendar lines, 32 special days, 16 LCD entries and 10,000 meter addresses.
//
// Target on the build machine: load (file to document) and save (document to
// file) each under 5 ms. The file save includes the flush to disk that makes
// it crash-safe, so its wall time follows the disk's load.

#include "sbnfile.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

namespace {

TSBNFile LargestDocument()
{
    TSBNFile f;
    for (int s = 0; s < 36; ++s) {
        TScaleRecord r;
        for (int l = 0; l < ScaleLineCount; ++l)
            r.ScaleLines[size_t(l)] = {EncodeTime(l, (s * 5) % 60, 0), uint8_t(1 + (s + l) % 4)};
        f.SetScaleRecord(s, r);
    }
    for (int i = 0; i < CalendarLineCount; ++i)
        f.SetCalendarLine(
            i, {EncodeDate(2024, i + 1, 1), uint8_t(i + 1), uint8_t(i + 2), uint8_t(i + 3)});
    for (int i = 0; i < SpecDayLineCount; ++i)
        f.SetSpecDayLines(i, {EncodeDate(2024, i % 12 + 1, i % 28 + 1), uint8_t(i % 36 + 1)});
    for (int i = 0; i < FrameLineCount; ++i)
        f.SetFrameLines(i, {uint8_t(i % 5 + 1), uint8_t(i + 1), 10});
    QStringList addresses;
    addresses.reserve(10000);
    for (int i = 0; i < 10000; ++i)
        addresses << QStringLiteral("%1").arg(i + 1, 8, 10, QLatin1Char('0'));
    f.SetAddress(TStringList(addresses));
    f.SetStorePassword(true);
    f.SetPassword(QStringLiteral("12345678"));
    f.SetMemo(QStringLiteral("Подстанция, фидер 12"));
    f.SetParameters(QStringLiteral("Model=301.2001\r\nSerial=0123456789"));
    f.SetMeterType(QStringLiteral("SARNKT3"));
    return f;
}

class TFixture
{
public:
    TFixture() : Path(Dir.filePath(QStringLiteral("largest.sbn")))
    {
        TSBNFile f = LargestDocument();
        QString error;
        if (!f.SaveToFile(Path, error))
            qFatal("cannot write the benchmark file: %s", qPrintable(error));
    }
    QTemporaryDir Dir;
    QString Path;
};

TFixture& Fixture()
{
    static TFixture fixture;
    return fixture;
}

void BM_LoadLargestParameterFile(benchmark::State& state)
{
    const QString path = Fixture().Path;
    for (auto _ : state) {
        QString error;
        std::unique_ptr<TSBNFile> f = TSBNFile::Load(path, error);
        if (!f || f->Address().Count() != 10000 || f->ScaleCount() != 36) {
            state.SkipWithError("the file did not load whole");
            return;
        }
        benchmark::DoNotOptimize(f.get());
    }
    state.counters["bytes"] = double(QFile(path).size());
}
BENCHMARK(BM_LoadLargestParameterFile)->Unit(benchmark::kMillisecond);

void BM_SaveLargestParameterFile(benchmark::State& state)
{
    TSBNFile f = LargestDocument();
    const QString path = Fixture().Dir.filePath(QStringLiteral("saved.sbn"));
    for (auto _ : state) {
        QString error;
        if (!f.SaveToFile(path, error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
    }
}
BENCHMARK(BM_SaveLargestParameterFile)->Unit(benchmark::kMillisecond);

// The document into bytes in memory: the save without the file system (the
// file save above also waits for the disk to confirm the data before the
// temporary file replaces the old one).
void BM_SaveLargestParameterFileToMemory(benchmark::State& state)
{
    TSBNFile f = LargestDocument();
    for (auto _ : state) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QString error;
        if (!f.SaveToStream(buffer, error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        benchmark::DoNotOptimize(buffer.data().size());
    }
}
BENCHMARK(BM_SaveLargestParameterFileToMemory)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
