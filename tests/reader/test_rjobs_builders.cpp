// Job builders: order, answer keys, IE marks, depths by FromDate, and what the
// session's pruning by device class leaves of them.

#include "ElectricMeter.h"
#include "rjobs.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Builds the meter's job queues with the Generate… builders and reads them back through small
// views: Jobs copies each queued command's key, IgnoreErrors flag and mode in queue order, Names
// and Marked reduce that to key lists, and Indexes with Range turn the numbered archive keys into
// descending index lists. Prune sets the MeterType parameter and only then calls ClearUnusedJobs,
// so the pruning sees the type just set. The archive builders get the fixed moment kNow as their
// current time, so depths computed from FromDate do not depend on when the tests run. Each test
// builds its own TElectricMeter, since builders append to whatever is already queued.
struct TJobView
{
    QString Name;
    // IgnoreErrors() of the job; Marked shows it as a trailing "!".
    bool IE;
    // CurMode() of the job: CM_R for reads, CM_W for the relay write.
    TMeterCurrentMode Mode;
};

QVector<TJobView> Jobs(const TElectricMeter& meter)
{
    QVector<TJobView> out;
    // Walks JobAt(0) to JobAt(JobCount() - 1), so the views keep queue order, which every expected
    // list depends on.
    for (int i = 0; i < meter.JobCount(); ++i) {
        const TMeterCmd* job = meter.JobAt(i);
        out.append({job->Command.Name, job->IgnoreErrors(), job->CurMode()});
    }
    return out;
}

QStringList Names(const TElectricMeter& meter)
{
    QStringList out;
    for (const TJobView& j : Jobs(meter))
        out << j.Name;
    return out;
}

// Keys as "Name" or "Name!" for a job with IgnoreErrors.
QStringList Marked(const TElectricMeter& meter)
{
    QStringList out;
    for (const TJobView& j : Jobs(meter))
        out << (j.IE ? j.Name + "!" : j.Name);
    return out;
}

void Prune(TElectricMeter& meter, const QString& meterType)
{
    // The type must be in place before ClearUnusedJobs, because what the pruning keeps changes
    // with this parameter and nothing else differs between the cases.
    meter.Parameters().SetValue("MeterType", meterType);
    meter.ClearUnusedJobs();
}

// A moment with a time of day, so std::trunc gives its midnight and FromDate offsets count whole
// days from it.
const TDateTime kNow = EncodeDateTime(2024, 3, 15, 10, 30, 0);

TEST(ReadParamsJob, OrderAndIgnoreMarks)
{
    TElectricMeter meter;
    GenerateReadParamsJob(meter);
    // Keys in queue order, with "!" on the jobs that carry IgnoreErrors: model, status info,
    // serial number, temperature and the six per-phase reactive powers.
    const QStringList expected = {
        "Address", "Model!", "StatusInfo!", "Date", "Time", "Number!", "CurActive", "CurActive1",
        "CurActive2", "CurActive3", "Current", "Current1", "Current2", "Current3", "Voltage", "Voltage1",
        "Voltage2", "Voltage3", "Power", "Power1", "Power2", "Power3", "Supply", "Temperature!",
        "ReactivePower1Plus!", "ReactivePower1Minus!", "ReactivePower2Plus!", "ReactivePower2Minus!",
        "ReactivePower3Plus!", "ReactivePower3Minus!", "UL1UL2", "UL2UL3", "UL3UL1"};
    EXPECT_EQ(Marked(meter), expected);
    for (const TJobView& j : Jobs(meter))
        EXPECT_EQ(j.Mode, CM_R) << j.Name.toStdString();  // the address too is read here
}

TEST(ReadParamsJob, PruningByClass)
{
    struct TCase
    {
        const char* MeterType;
        QStringList Kept;
    };
    const QStringList common = {"Address", "Model", "StatusInfo", "Date", "Time", "Number"};
    const QStringList threePhase = common + QStringList{
        "CurActive1", "CurActive2", "CurActive3", "Current1", "Current2", "Current3", "Voltage1",
        "Voltage2", "Voltage3", "Power1", "Power2", "Power3", "Supply", "Temperature",
        "ReactivePower1Plus", "ReactivePower1Minus", "ReactivePower2Plus", "ReactivePower2Minus",
        "ReactivePower3Plus", "ReactivePower3Minus", "UL1UL2", "UL2UL3", "UL3UL1"};
    // Each type prunes a fresh full queue: "…KT1.00" keeps CurActive, Current, Voltage and Power
    // but no per-phase reading, both "…KT3" types keep the per-phase set instead, "ABC5SARN-X"
    // keeps only Address and Model, and "ABC5OTHER" empties the queue.
    const TCase cases[] = {
        {"ABC5SARNKT1.00", common + QStringList{"CurActive", "Current", "Voltage", "Power", "Supply", "Temperature"}},
        {"ABC5SARNKT3.01", threePhase},
        {"ABC5SARNKT348.020", threePhase},
        {"ABC5SARN-X", {"Address", "Model"}},
        {"ABC5OTHER", {}},
    };
    for (const TCase& c : cases) {
        // A new meter per case, because ClearUnusedJobs removes jobs and a shared meter would
        // carry the previous case's pruning.
        TElectricMeter meter;
        GenerateReadParamsJob(meter);
        Prune(meter, c.MeterType);
        EXPECT_EQ(Names(meter), c.Kept) << c.MeterType;
    }
}

TEST(ReadCurrentJob, TotalsWithoutIgnore)
{
    TElectricMeter meter;
    GenerateReadCurrentJob(meter);
    EXPECT_EQ(Marked(meter), (QStringList{"Active", "ReactivePlus", "ReactiveMinus"}));
}

// Archive indexes queued under a key prefix, in queue order.
QList<int> Indexes(const TElectricMeter& meter, const QString& prefix, bool oldLayout = false)
{
    QList<int> out;
    for (int i = 0; i < meter.JobCount(); ++i) {
        const TMeterCommand& c = meter.JobAt(i)->Command;
        // Prefixes must match the start exactly: "ActiveDay" skips "Reactive+Day…", and
        // "LoadActive" skips "LoadReactive+…".
        if (!c.Name.startsWith(prefix))
            continue;
        bool ok = false;
        // The rest of the key must parse as a whole number; keys such as "Date" never get here,
        // and an empty or non-numeric rest is skipped.
        const int n = c.Name.mid(prefix.size()).toInt(&ok);
        if (!ok)
            continue;
        // The old and new day layouts queue the same keys, so only Devices tells them apart;
        // oldLayout picks which series is collected.
        const bool isOld = c.Devices == DEVS_DAY_OLD;
        if (isOld == oldLayout)
            out << n;
    }
    return out;
}

QList<int> Range(int from, int to)
{
    QList<int> out;
    // Counts down, the order the builders queue indexes: Range(2, 0) is 2, 1, 0, and Range(-1, 0)
    // is empty, which the cases use for "nothing queued".
    for (int n = from; n >= to; --n)
        out << n;
    return out;
}

TEST(ArchiveJobs, DepthByFromDate)
{
    struct TCase
    {
        const char* What;
        TDateTime FromDate;
        int Load, Day, DayOld, Month;  // highest index queued, -1 = none
    };
    const TDateTime today = std::trunc(kNow);
    // Worked case "five days ago": FromDate is today - 5, so the load series and both day layouts
    // queue indexes 6 down to 0, seven each, while the month series queues only 0. FromDate 0 and
    // a date far back both give the full depths 127, 61 for the old day layout and 11 for months;
    // "today + 0.9" still queues 1, "tomorrow" only 0, and two days ahead nothing.
    const TCase cases[] = {
        {"whole depth", 0, 127, 127, 61, 11},
        {"today", today + 0.9, 1, 1, 1, 0},
        {"five days ago", today - 5, 6, 6, 6, 0},
        {"sixty days ago", today - 60, 61, 61, 61, 1},  // 1 March back to 15 January: 46 days
        {"tomorrow", today + 1, 0, 0, 0, 0},
        {"two days ahead", today + 2, -1, -1, -1, 0},
        {"a year ahead", today + 400, -1, -1, -1, 11},
        {"older than the archive", today - 1000, 127, 127, 61, 11},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Three meters, so that JobAt(0) of the load and day queues is each builder's own first
        // job.
        TElectricMeter load, days, month;
        GenerateReadLoadActiveJob(load, c.FromDate, kNow);
        GenerateReadDaysJob(days, c.FromDate, kNow);
        GenerateReadMonthJob(month, c.FromDate, kNow);
        // All columns of a series share its depth; the reactive keys put "+" or "-" before the
        // index, so each prefix matches its own column only.
        EXPECT_EQ(Indexes(load, "LoadActive"), Range(c.Load, 0));
        EXPECT_EQ(Indexes(load, "LoadReactive+"), Range(c.Load, 0));
        EXPECT_EQ(Indexes(days, "ActiveDay"), Range(c.Day, 0));
        EXPECT_EQ(Indexes(days, "Reactive-Day"), Range(c.Day, 0));
        EXPECT_EQ(Indexes(days, "ActiveDay", true), Range(c.DayOld, 0));
        EXPECT_EQ(Indexes(month, "MonthActive"), Range(c.Month, 0));
        EXPECT_EQ(Indexes(month, "MonthReactive-"), Range(c.Month, 0));
        // Both builders queue the date read before any archive read.
        EXPECT_EQ(load.JobAt(0)->Command.Name, "Date");
        EXPECT_EQ(days.JobAt(0)->Command.Name, "Date");
    }
}

TEST(ArchiveJobs, MonthSpanCountsFromTheFirstOfTheMonth)
{
    // 1 March 2024 back to 1 December 2023 is 91 days: 2.99 average months, depth 2.
    TElectricMeter month;
    GenerateReadMonthJob(month, EncodeDate(2023, 12, 1), kNow);
    EXPECT_EQ(Indexes(month, "MonthActive"), Range(2, 0));
    TElectricMeter month2;
    GenerateReadMonthJob(month2, EncodeDate(2023, 11, 30), kNow);  // 92 days: 3.02
    EXPECT_EQ(Indexes(month2, "MonthActive"), Range(3, 0));
}

TEST(ArchiveJobs, SeriesLayoutAndMarks)
{
    TElectricMeter load;
    // One day back gives indexes 2, 1, 0; each index queues the active read, then reactive + and
    // reactive -, the reactive reads with IgnoreErrors.
    GenerateReadLoadActiveJob(load, kNow - 1, kNow);
    EXPECT_EQ(Marked(load), (QStringList{"Date", "Time", "LoadActive2", "LoadReactive+2!", "LoadReactive-2!",
                                          "LoadActive1", "LoadReactive+1!", "LoadReactive-1!",
                                          "LoadActive0", "LoadReactive+0!", "LoadReactive-0!"}));

    TElectricMeter days;
    // FromDate equal to kNow queues indexes 1 and 0 twice after one Date read: the new layout as
    // jobs 1 to 6, then the old layout as jobs 7 to 12 under the same keys.
    GenerateReadDaysJob(days, kNow, kNow);
    EXPECT_EQ(Marked(days), (QStringList{"Date", "ActiveDay1", "Reactive+Day1!", "Reactive-Day1!",
                                          "ActiveDay0", "Reactive+Day0!", "Reactive-Day0!",
                                          "ActiveDay1", "Reactive+Day1!", "Reactive-Day1!",
                                          "ActiveDay0", "Reactive+Day0!", "Reactive-Day0!"}));
    // The second series is the old layout: codes 32 up behind the month codes.
    EXPECT_EQ(WireCode(days.JobAt(7)->Command), "0F088021");

    TElectricMeter month;
    GenerateReadMonthJob(month, kNow, kNow);
    // The Fix key sits between the date and the month reads; no month read carries IgnoreErrors.
    EXPECT_EQ(Marked(month), (QStringList{"Date", "Fix", "MonthActive0", "MonthReactive+0", "MonthReactive-0"}));
    // The same parameter GetFixCmd(0) produces.
    EXPECT_EQ(month.JobAt(1)->Param(), "0000");
}

TEST(ArchiveJobs, DaySeriesPrunedByClass)
{
    struct TCase
    {
        const char* MeterType;
        QStringList Kept;
    };
    const TCase cases[] = {
        {"XYZ5SARNKT1", {"Date", "ActiveDay0"}},
        {"XYZ5SARNKT301", {"Date", "ActiveDay0", "Reactive+Day0", "Reactive-Day0"}},
        {"XYZ5SARNKT348.020", {"Date", "ActiveDay0", "Reactive+Day0", "Reactive-Day0"}},
        {"XYZ5SARN", {}},
        {"XYZ5", {}},  // class 0: even the date read goes
    };
    for (const TCase& c : cases) {
        TElectricMeter meter;
        // kNow + 1 is the depth table's "tomorrow": only index 0 is queued, once per layout, so
        // the pruning shows which layout survives.
        GenerateReadDaysJob(meter, kNow + 1, kNow);
        Prune(meter, c.MeterType);
        EXPECT_EQ(Names(meter), c.Kept) << c.MeterType;
        // Class 4 keeps only the old layout, classes 1 and 2 only the new one.
        const bool old = QString(c.MeterType).contains("SARNKT348.020");
        // Starts at 1 to pass over the Date read, which belongs to no day layout; for an emptied
        // queue the loop does not run.
        for (int i = 1; i < meter.JobCount(); ++i)
            EXPECT_EQ(meter.JobAt(i)->Command.Devices == DEVS_DAY_OLD, old) << c.MeterType;
    }
}

TEST(EventsJob, OrderAndIgnoreMarks)
{
    TElectricMeter meter;
    GenerateReadEventsJob(meter);
    // Cover and case removal each appear twice under one key; only they and the direction changes
    // carry IgnoreErrors.
    EXPECT_EQ(Marked(meter),
              (QStringList{"PowerFail1", "PowerFail2", "ParamWrite1", "ParamWrite2", "DataTimeWrite1",
                           "DataTimeWrite2", "MeterRestart", "ClearLoad", "ClearMaxDemand", "CoverRemove!",
                           "CoverRemove!", "CaseRemove!", "CaseRemove!", "FailAnyPhase1", "FailAnyPhase2",
                           "LossAnyPhase1", "LossAnyPhase2", "ChangeDirection1!", "ChangeDirection2!"}));
    // Cover and case journals share one key; the block is in the code.
    EXPECT_EQ(WireCode(meter.JobAt(9)->Command), "63620701");
    EXPECT_EQ(WireCode(meter.JobAt(10)->Command), "63620702");
}

TEST(RelayJob, ReadIsFollowedByStatusWriteIsAlone)
{
    TElectricMeter read;
    // A read queues the relay read and then a status read with IgnoreErrors; its parameter is "00"
    // though 1 was passed.
    GenerateRelayJob(read, true, false, 1);
    ASSERT_EQ(read.JobCount(), 2);
    EXPECT_EQ(Marked(read), (QStringList{"Relay", "Status!"}));
    EXPECT_EQ(read.JobAt(0)->CurMode(), CM_R);
    EXPECT_EQ(read.JobAt(0)->Param(), "00");

    TElectricMeter readIE;
    // The second flag puts IgnoreErrors on the relay read.
    GenerateRelayJob(readIE, true, true, 0);
    EXPECT_TRUE(readIE.JobAt(0)->IgnoreErrors());

    TElectricMeter write;
    // A write queues the relay command alone, with the value as its two-digit parameter and
    // without IgnoreErrors although the flag is true.
    GenerateRelayJob(write, false, true, 1);
    ASSERT_EQ(write.JobCount(), 1);
    EXPECT_EQ(write.JobAt(0)->CurMode(), CM_W);
    EXPECT_EQ(write.JobAt(0)->Param(), "01");
    EXPECT_FALSE(write.JobAt(0)->IgnoreErrors());
}

TEST(JobBuilders, AppendWithoutClearing)
{
    TElectricMeter meter;
    GenerateReadCurrentJob(meter);
    GenerateReadCurrentJob(meter);
    // Nothing is cleared between calls: 3 totals plus 3 totals make 6 jobs.
    EXPECT_EQ(meter.JobCount(), 6);
}

}  // namespace
