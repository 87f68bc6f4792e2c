#pragma once

// A ten-year archive of a three-phase meter for the reader's benchmarks: a day
// row and 48 half-hour load rows a day (175,200 load rows), a month row a month
// and 5,000 events, spread evenly from the first day on.

#include "sbdfile.h"

#include <QTemporaryDir>

#include <functional>

namespace bench {

constexpr int Years = 10;
constexpr int Days = 365 * Years;
constexpr int LoadsPerDay = 48;
constexpr int Months = 12 * Years;
constexpr int Events = 5000;

// Fills the days, loads, months and events of f from first on; the rest of f
// stays as the caller left it.
inline void FillTenYears(TSBDFile& f, TDateTime first)
{
    f.SetPhases(3);
    f.SetDaysLength(Days);
    f.SetLoadsLength(Days * LoadsPerDay);
    for (int d = 0; d < Days; ++d) {
        TCurDataLine& day = f.Days()[size_t(d)];
        day.DateTime = first + d;
        for (int k = 0; k < 5; ++k) {
            day.Active[k] = 1000.0 + d * 12.3456 + k;
            day.ReactivePlus[k] = 200.0 + d * 2.5;
            day.ReactiveMinus[k] = 10.0 + d * 0.25;
        }
        for (int i = 0; i < LoadsPerDay; ++i) {
            TDataLine& l = f.Loads()[size_t(d * LoadsPerDay + i)];
            l.DateTime = first + d + (i + 1) * (30.0 / 1440.0);
            l.Active = 0.1 + ((d * 7 + i * 13) % 997) / 1000.0;
            l.ReactivePlus = 0.01 * (i % 10);
            l.ReactiveMinus = 0.001 * (d % 10);
        }
    }
    f.SetMonthsLength(Months);
    for (int m = 0; m < Months; ++m) {
        f.Months()[size_t(m)].DateTime = IncMonth(first, m);
        f.Months()[size_t(m)].Active[0] = 1000.0 + m * 370.5;
    }
    f.SetEventsLength(Events);
    for (int e = 0; e < Events; ++e) {
        TEventLine& ev = f.Events()[size_t(e)];
        ev.DateTime = first + e * (double(Days) / Events);
        ev.EventType = uint8_t(e % 2 ? 100 : 0);
    }
}

// The ten-year archive from 1 January 2015 saved to a folder of its own;
// extra fills in, before the save, what a benchmark needs beyond the ten years.
class TArchiveFile
{
public:
    explicit TArchiveFile(const std::function<void(TSBDFile&, TDateTime first)>& extra = {})
    {
        const TDateTime first = EncodeDate(2015, 1, 1);
        TSBDFile f;
        FillTenYears(f, first);
        if (extra)
            extra(f, first);
        Path = Dir.filePath(QStringLiteral("archive.sbd"));
        QString error;
        if (!f.SaveToFile(Path, error))
            qFatal("cannot write the benchmark archive: %s", qPrintable(error));
    }
    QTemporaryDir Dir;
    QString Path;
};

} // namespace bench
