// ParseLoad of 128 newly read days (three-phase, 48 values a day) into a
// ten-year archive of 175,200 load rows.

#include "ReaderData.h"
#include "ReaderParse.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kYears = 10;
constexpr int kArchiveDays = kYears * 365;
constexpr int kNewDays = 128;

const TDateTime kArchiveStart = EncodeDate(2014, 1, 1);

// headroom: rows reserved beyond the archive, as a loader may leave room for
// one reading (0 = exactly the rows read, as opening a file does now).
std::unique_ptr<TReaderData> MakeArchive(size_t headroom)
{
    auto data = std::make_unique<TReaderData>();
    data->SetPhases(3);
    TMemTable& t = data->memLoad;
    t.DisableControls();
    t.Reserve(size_t(kArchiveDays) * 48);
    for (int day = 0; day < kArchiveDays; ++day) {
        const TDateTime d = IncDay(kArchiveStart, day);
        for (int i = 1; i <= 48; ++i) {
            t.Append();
            t.SetDateTime(lfDT, IncMinute(d, i * 30));
            t.SetFloat(lfACTIVE, 0.001 * i);
            t.SetFloat(lfREACTIVEPLUS, 0.002 * i);
            t.SetFloat(lfREACTIVEMINUS, 0.0005 * i);
            t.Post();
        }
    }
    t.EnableControls();
    if (headroom > 0)
        t.Reserve(headroom);
    return data;
}

// The answers of a load-profile reading: the meter date is the day after the
// archive's last, so all 128 days are new.
TStringList MakeAnswers()
{
    const TDateTime meterDate = IncDay(kArchiveStart, kArchiveDays + kNewDays - 1);
    TStringList a;
    a.Add(QStringLiteral("MeterType=ABC5SARNKT301"));
    a.Add(QStringLiteral("Date=") + FormatDateTime(QStringLiteral("yymmdd"), meterDate));
    QStringList values;
    for (int i = 0; i < 48; ++i)
        values << QString::number(100 + i);  // watt-hours
    const QString day = values.join(QLatin1Char(','));
    for (int n = 127; n >= 0; --n) {
        a.Add(QStringLiteral("LoadActive%1=").arg(n) + day);
        a.Add(QStringLiteral("LoadReactive+%1=").arg(n) + day);
        a.Add(QStringLiteral("LoadReactive-%1=").arg(n) + day);
    }
    return a;
}

void BM_ParseLoad128DaysInto10Years(benchmark::State& state)
{
    const TStringList answers = MakeAnswers();
    const TDateTime now = IncDay(kArchiveStart, kArchiveDays + kNewDays);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TReaderData> data = MakeArchive(size_t(state.range(0)));
        state.ResumeTiming();

        ParseLoad(MakeParseContext(answers, now), *data);

        state.PauseTiming();
        if (data->memLoad.RecordCount() != (kArchiveDays + kNewDays) * 48)
            state.SkipWithError("ParseLoad did not add the 128 days");
        data.reset();
        state.ResumeTiming();
    }
}
// Argument: rows of headroom in the archive (0, or room for the 128 days read).
BENCHMARK(BM_ParseLoad128DaysInto10Years)->Arg(0)->Arg(kNewDays * 48)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
