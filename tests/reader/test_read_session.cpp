// A whole reading as the reader does it: the read-all job list over loopback TCP
// to the meter emulator, the answers interpreted into the document tables, the
// archive saved and opened again. Real bytes from the meter's side to the file.

#include "ReaderData.h"
#include "ReaderParse.h"
#include "SessionFixture.h"
#include "rjobs.h"
#include "sbdfile.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

namespace {

struct ReadCase
{
    sim::Model model;
    int phases;
    bool hasReactive;
    bool hasLoad;
    bool hasEvents;
};

class ReadAll : public ::testing::TestWithParam<ReadCase>
{
};

void QueueReadAll(TElectricMeter& meter, TDateTime from)
{
    GenerateReadParamsJob(meter);
    GenerateReadCurrentJob(meter);
    GenerateReadDaysJob(meter, from);
    GenerateReadMonthJob(meter, from);
    GenerateReadLoadActiveJob(meter, from);
    GenerateReadEventsJob(meter);
    GenerateRelayJob(meter, true, true, 0);
}

// Reads everything from the meter into data; false when the session failed.
bool ReadInto(TSessionBench& bench, TReaderData& data, TDateTime from)
{
    bench.meter.ClearJobs();
    QueueReadAll(bench.meter, from);
    const int endsBefore = bench.rec.ends;
    bench.meter.RunJobs();
    if (!WaitUntil([&] { return bench.rec.ends > endsBefore; }, 120000))
        return false;
    data.SetPhases(bench.meter.Phases());
    const TParseContext ctx = MakeParseContext(bench.meter.Parameters());
    ParseCurrent(ctx, data);
    ParseDay(ctx, data);
    ParseMonth(ctx, data);
    ParseLoad(ctx, data);
    ParseEvents(ctx, data);
    ParseRelay(ctx, data);
    return true;
}

// The total (first element) of an energy answer the meter gave in the session.
double AnsweredTotal(const TElectricMeter& meter, const char* key)
{
    const QString answer = meter.Parameters().Values(QString::fromLatin1(key));
    EXPECT_FALSE(answer.isEmpty()) << key;
    return answer.split(u',').value(0).toDouble();
}

TEST_P(ReadAll, ReadsParsesSavesAndReopens)
{
    const ReadCase c = GetParam();
    sim::Options options;
    options.model = c.model;
    TSessionBench bench(options);
    bench.UseTcp();
    bench.meter.SetAutoClearUnusedJobs(true);

    TReaderData data;
    std::unique_ptr<TSBDFile> file = NewDocument(data);
    ASSERT_TRUE(ReadInto(bench, data, 0)) << bench.Transcript();
    // The meter understands every command the catalogue keeps for its class.
    EXPECT_TRUE(bench.rec.errors.isEmpty()) << bench.ErrorCodes().join(u' ').toStdString();
    for (int i = 0; i < bench.meter.Parameters().Count(); ++i)
        EXPECT_FALSE(bench.meter.Parameters().ValueFromIndex(i).startsWith(QLatin1String("ERROR-")))
            << bench.meter.Parameters().Strings(i).toStdString();
    EXPECT_EQ(bench.sim->violations().size(), 0) << bench.Transcript();

    EXPECT_EQ(data.Phases(), c.phases);
    ASSERT_EQ(data.memCurrent.RecordCount(), 1);
    data.memCurrent.First();
    EXPECT_NEAR(data.memCurrent.AsFloat(efACTIVE), AnsweredTotal(bench.meter, "Active"), 0.0001);
    if (c.hasReactive) {
        EXPECT_NEAR(data.memCurrent.AsFloat(efREACTIVEP), AnsweredTotal(bench.meter, "ReactivePlus"), 0.0001);
    }
    EXPECT_GT(data.memDay.RecordCount(), 0);
    EXPECT_GT(data.memMonth.RecordCount(), 0);
    if (c.hasLoad) {
        EXPECT_GT(data.memLoad.RecordCount(), 0);
        // Whole past days; of today only the half-hours ended by the meter's clock.
        const int today = QTime::currentTime().msecsSinceStartOfDay() / (1800 * 1000);
        const int ofToday = data.memLoad.RecordCount() % 48;
        EXPECT_TRUE(ofToday == today || ofToday == (today + 47) % 48) << ofToday;
    }
    if (c.hasEvents) {
        EXPECT_GT(data.memEvent.RecordCount(), 0);
    }

    // Saved and opened again, nothing is lost.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("meter.sbd"));
    QString error;
    ASSERT_TRUE(SaveDocument(data, *file, path, error)) << error.toStdString();
    TReaderData reopened;
    std::unique_ptr<TSBDFile> loaded = OpenDocument(path, reopened, error);
    ASSERT_TRUE(loaded) << error.toStdString();
    EXPECT_EQ(reopened.memCurrent.RecordCount(), data.memCurrent.RecordCount());
    EXPECT_EQ(reopened.memDay.RecordCount(), data.memDay.RecordCount());
    EXPECT_EQ(reopened.memMonth.RecordCount(), data.memMonth.RecordCount());
    EXPECT_EQ(reopened.memLoad.RecordCount(), data.memLoad.RecordCount());
    EXPECT_EQ(reopened.memEvent.RecordCount(), data.memEvent.RecordCount());
    EXPECT_EQ(reopened.LastDay(), data.LastDay());

    // A second reading from the latest dates adds no duplicate day, month or load rows.
    const int days = reopened.memDay.RecordCount();
    const int months = reopened.memMonth.RecordCount();
    const int loads = reopened.memLoad.RecordCount();
    const int events = reopened.memEvent.RecordCount();
    ASSERT_TRUE(ReadInto(bench, reopened, reopened.LastDay())) << bench.Transcript();
    EXPECT_EQ(reopened.memCurrent.RecordCount(), 2);
    EXPECT_EQ(reopened.memDay.RecordCount(), days);
    EXPECT_EQ(reopened.memMonth.RecordCount(), months);
    EXPECT_EQ(reopened.memLoad.RecordCount(), loads);
    EXPECT_EQ(reopened.memEvent.RecordCount(), events);
}

INSTANTIATE_TEST_SUITE_P(Models, ReadAll,
                         ::testing::Values(ReadCase{sim::Model::SinglePhase, 1, false, true, true},
                                           ReadCase{sim::Model::ThreePhase, 3, true, true, true},
                                           ReadCase{sim::Model::ThreePhaseOld, 3, true, true, true}),
                         [](const auto& info) {
                             return std::string(sim::modelName(info.param.model).toLatin1().replace('-', '_'));
                         });

} // namespace
