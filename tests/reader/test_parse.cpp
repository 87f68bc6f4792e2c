// Answer interpretation: the session's answers (Parameters texts in the
// meter's own formats) into the reader's tables, dates, relay and warnings.

#include "ElectricMeter.h"
#include "ReaderData.h"
#include "ReaderParse.h"
#include "rjobs.h"

#include <gtest/gtest.h>

namespace {

// Tests how the answers of a meter session, given as Key=Value lines, become the reader's tables,
// dates, relay state and warnings. Most tests build the answers with Answers, wrap them with
// MakeParseContext and the fixed time kNow, and run one Parse function into a fresh TReaderData.
// The resulting rows are then flattened by EnergyRows, LoadRows or EventRows into bar-separated
// text and compared whole. The context carries the meter date and collects BadAnswers, the keys of
// answers that were refused or unusable. The last tests cover the relay state, the parameter list
// with its status line, and the once-per-model warning of TModelCheck.
const TDateTime kNow = EncodeDateTime(2024, 3, 15, 10, 30, 45);

// Keeps the answers as a list the parsers read by key, so a test can later change one answer with
// SetValue and parse again.
TStringList Answers(const QStringList& lines)
{
    return TStringList(lines);
}

// The pattern uses nn for minutes, so kNow prints as "2024-03-15 10:30:45" and row comparisons
// include seconds.
QString Stamp(TDateTime dt)
{
    return FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), dt);
}

// Rows of an energy table as "date|total,t1..t4|reactive+ total|reactive- total".
QStringList EnergyRows(TMemTable& t)
{
    QStringList out;
    // Rows are visited by position through RowAt, so the text list follows the table's own order,
    // which the tests expect to be by date.
    for (int pos = 0; pos < t.RecordCount(); ++pos) {
        const TRowId r = t.RowAt(pos);
        QStringList active;
        // Columns 0 to 4 are the total and four tariffs; TextAt gives their fixed-point text with
        // four decimals, which is what the expected strings spell out.
        for (int i = 0; i < 5; ++i)
            active << t.TextAt(r, efActive(i));
        out << Stamp(t.FloatAt(r, efDT)) + "|" + active.join(",") + "|" + t.TextAt(r, efREACTIVEP) + "|" +
                   t.TextAt(r, efREACTIVEM);
    }
    return out;
}

QStringList LoadRows(TMemTable& t)
{
    QStringList out;
    for (int pos = 0; pos < t.RecordCount(); ++pos) {
        const TRowId r = t.RowAt(pos);
        // One line per load row: date, active, reactive plus and reactive minus, each as
        // four-decimal text.
        out << Stamp(t.FloatAt(r, lfDT)) + "|" + t.TextAt(r, lfACTIVE) + "|" + t.TextAt(r, lfREACTIVEPLUS) +
                   "|" + t.TextAt(r, lfREACTIVEMINUS);
    }
    return out;
}

QStringList EventRows(TMemTable& t)
{
    QStringList out;
    for (int pos = 0; pos < t.RecordCount(); ++pos) {
        const TRowId r = t.RowAt(pos);
        // The event code is printed as a number and the note as stored, so an event without a note
        // ends in a bare bar.
        out << Stamp(t.FloatAt(r, evDT)) + "|" + QString::number(t.IntegerAt(r, evEVENT)) + "|" +
                   t.StringAt(r, evNOTE);
    }
    return out;
}

TEST(ParseConversions, SplitKeepsEmptyElements)
{
    // Empty elements are kept, so ",," gives three elements while an empty answer gives none; a
    // refusal such as "ERROR-3" stays a single element.
    EXPECT_EQ(SplitAnswer(""), QStringList());
    EXPECT_EQ(SplitAnswer(",,"), (QStringList{"", "", ""}));
    EXPECT_EQ(SplitAnswer("1.5,,2"), (QStringList{"1.5", "", "2"}));
    EXPECT_EQ(SplitAnswer("ERROR-3"), QStringList{"ERROR-3"});
}

TEST(ParseConversions, ValuesAndEventFields)
{
    const QStringList v = {"1.5", "x", "", "-2.25"};
    // The default 7 comes back for text that is not a number, for an empty element and for index
    // 4, which lies past the end of the four-element list.
    EXPECT_DOUBLE_EQ(GetDefValueFromArray(v, 0, 7), 1.5);
    EXPECT_DOUBLE_EQ(GetDefValueFromArray(v, 1, 7), 7);
    EXPECT_DOUBLE_EQ(GetDefValueFromArray(v, 2, 7), 7);
    EXPECT_DOUBLE_EQ(GetDefValueFromArray(v, 3, 7), -2.25);
    EXPECT_DOUBLE_EQ(GetDefValueFromArray(v, 4, 7), 7);

    // The ten digits read as yymmddhhnn and the seconds come from the second argument, so
    // "2401311205" with 17 gives 31.01.2024 12:05:17. Year 00 and the impossible 30.02 both give
    // 0.
    EXPECT_EQ(GetShortDateTime2("2401311205", 17, kNow), EncodeDateTime(2024, 1, 31, 12, 5, 17));
    EXPECT_EQ(GetShortDateTime2("0001311205", 0, kNow), 0);
    EXPECT_EQ(GetShortDateTime2("2402301205", 0, kNow), 0);

    // Each case pins the on/off flag and the phase letters expected from a twelve-character event
    // element; the ten-character element gives false and no phases.
    const std::tuple<const char*, bool, const char*> events[] = {
        {"240131120511", true, "A"}, {"240131120505", false, "A C"}, {"240131120517", true, "A B C"},
        {"240131120590", true, ""},  {"2401311205x2", false, "B"},   {"2401311205", false, ""},
    };
    for (const auto& [text, on, phases] : events) {
        EXPECT_EQ(GetBoolForEvent(text), on) << text;
        EXPECT_EQ(GetPhasesForEvent(text), QString::fromLatin1(phases)) << text;
    }
}

TEST(ParseContext, MeterDateFromTheDateAnswer)
{
    // Date=yymmdd sets the meter date; the cases below fall back to the date part of kNow.
    EXPECT_EQ(MakeParseContext(Answers({"Date=240131"}), kNow).MeterDate, EncodeDate(2024, 1, 31));
    // Year 00, a refusal and a missing answer all give the computer's date.
    EXPECT_EQ(MakeParseContext(Answers({"Date=000131"}), kNow).MeterDate, EncodeDate(2024, 3, 15));
    EXPECT_EQ(MakeParseContext(Answers({"Date=ERROR-1"}), kNow).MeterDate, EncodeDate(2024, 3, 15));
    EXPECT_EQ(MakeParseContext(Answers({}), kNow).MeterDate, EncodeDate(2024, 3, 15));
}

TEST(ParseCurrent, OneRowPerReading)
{
    TReaderData data;
    data.SetPhases(3);
    const TStringList a = Answers({"Active=123.45678,100,20.5,3,0.00005", "ReactivePlus=5,1,1,1,2",
                                   "ReactiveMinus=7"});
    ParseCurrent(MakeParseContext(a, kNow), data);
    // The same answers read an hour later add a second row instead of editing the first, since
    // each reading is stamped with the time it was parsed.
    ParseCurrent(MakeParseContext(a, kNow + 1.0 / 24), data);
    EXPECT_TRUE(data.FileChanged());
    // Fixed point keeps four decimals; tariffs the answer lacks are 0.
    EXPECT_EQ(EnergyRows(data.memCurrent),
              (QStringList{"2024-03-15 10:30:45|123.4568,100.0000,20.5000,3.0000,0.0001|5.0000|7.0000",
                           "2024-03-15 11:30:45|123.4568,100.0000,20.5000,3.0000,0.0001|5.0000|7.0000"}));

    // A fresh TReaderData is single-phase here: the reactive answers are present but the stored
    // reactive value is zero.
    TReaderData single;
    ParseCurrent(MakeParseContext(a, kNow), single);
    EXPECT_EQ(single.memCurrent.FixedRawAt(single.memCurrent.RowAt(0), efREACTIVEP), 0);

    TReaderData none;
    // Without an Active answer no row is added and the data is not marked as changed.
    ParseCurrent(MakeParseContext(Answers({"ReactivePlus=1"}), kNow), none);
    EXPECT_EQ(none.memCurrent.RecordCount(), 0);
    EXPECT_FALSE(none.FileChanged());
}

// A refusal or a value that is no energy is never stored as a reading: the row
// is left out and the answer reported.
TEST(ParseCurrent, UnusableAnswersAddNoRow)
{
    // Active and Minus are the texts given to those two answers; Bad is the single key expected in
    // BadAnswers.
    const struct
    {
        const char* Active;
        const char* Minus;
        const char* Bad;
    } cases[] = {
        {"1,2,3,4,5", "ERROR-3", "ReactiveMinus"},
        {"ERROR-5", "1", "Active"},
        {"NaN", "1", "Active"},
        {"0x10", "1", "Active"},
        {"1e308", "1", "Active"},
        {"12345678901234567890123", "1", "Active"},
        {"-5", "1", "Active"},
        {"1,,3", "1", "Active"},
        {"1,2,3,4,inf", "1", "Active"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Active);
        TReaderData data;
        data.SetPhases(3);
        const TParseContext ctx = MakeParseContext(
            Answers({QStringLiteral("Active=") + c.Active, "ReactivePlus=1",
                     QStringLiteral("ReactiveMinus=") + c.Minus}),
            kNow);
        // Any unusable part of the reading drops the whole row, including a good Active answer
        // when only ReactiveMinus was refused.
        ParseCurrent(ctx, data);
        EXPECT_EQ(data.memCurrent.RecordCount(), 0);
        EXPECT_FALSE(data.FileChanged());
        EXPECT_EQ(ctx.BadAnswers, QStringList{QString::fromLatin1(c.Bad)});
    }
}

TEST(ParseConversions, EnergyValues)
{
    // Only a plain unsigned decimal with at most one point is accepted; 922337203685477 is the
    // largest accepted value and the next integer already fails. Signs, exponents, commas, spaces,
    // hex and NaN/inf are refused.
    const struct
    {
        const char* Text;
        bool Ok;
        double Value;
    } cases[] = {
        {"0", true, 0},          {"123.456", true, 123.456}, {".5", true, 0.5},
        {"7.", true, 7},         {"922337203685477", true, 922337203685477.0},
        {"922337203685478", false, 0}, {"", false, 0},      {".", false, 0},
        {"1.2.3", false, 0},     {"-5", false, 0},           {"+5", false, 0},
        {"1e3", false, 0},       {"NaN", false, 0},          {"inf", false, 0},
        {"0x10", false, 0},      {" 1", false, 0},           {"1,5", false, 0},
    };
    for (const auto& c : cases) {
        // v starts at -1 and is compared only when the call reports success, so what a failed call
        // leaves in v is not pinned.
        double v = -1;
        EXPECT_EQ(GetEnergyValue(QString::fromLatin1(c.Text), v), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_DOUBLE_EQ(v, c.Value) << c.Text;
        }
    }
}

TEST(ParseDay, DatesBeforeTheMeterDateAndEditInPlace)
{
    TReaderData data;
    data.SetPhases(3);
    // With Date=240301, DayN is dated N+1 days before the meter date: Day0 gives 29.02.2024 and
    // Day2 gives 27.02.2024. Rows come out sorted by date.
    TStringList a = Answers({"Date=240301", "ActiveDay0=10,1,2,3,4", "Reactive+Day0=1", "Reactive-Day0=2",
                             "ActiveDay2=30", "Reactive+Day2=3", "Reactive-Day2=4",
                             "ActiveDay5=50", "Reactive+Day5=5"});  // day 5 lacks its reactive-: skipped
    ParseDay(MakeParseContext(a, kNow), data);
    EXPECT_EQ(EnergyRows(data.memDay),
              (QStringList{"2024-02-27 00:00:00|30.0000,0.0000,0.0000,0.0000,0.0000|3.0000|4.0000",
                           "2024-02-29 00:00:00|10.0000,1.0000,2.0000,3.0000,4.0000|1.0000|2.0000"}));
    EXPECT_EQ(data.LastDay(), EncodeDate(2024, 2, 29));
    EXPECT_TRUE(data.FileChanged());

    // Reading again edits the same rows: no new rows, the flag is not set again.
    data.SetFileChanged(false);
    // Changing one answer and parsing again rewrites the 29.02 row in place; the row count stays 2
    // and FileChanged stays false even though a value changed.
    a.SetValue("ActiveDay0", "11");
    ParseDay(MakeParseContext(a, kNow), data);
    EXPECT_EQ(data.memDay.RecordCount(), 2);
    EXPECT_FALSE(data.FileChanged());
    EXPECT_EQ(EnergyRows(data.memDay).last(),
              "2024-02-29 00:00:00|11.0000,0.0000,0.0000,0.0000,0.0000|1.0000|2.0000");
}

TEST(ParseDay, SinglePhaseNeedsNoReactive)
{
    TReaderData data;
    // 01.03.2024 minus 128 days is 25.10.2023, so Day127 lands there; a single-phase meter needs
    // no reactive answers for the row to be kept.
    ParseDay(MakeParseContext(Answers({"Date=240301", "ActiveDay127=1"}), kNow), data);
    EXPECT_EQ(EnergyRows(data.memDay),
              QStringList{"2023-10-25 00:00:00|1.0000,0.0000,0.0000,0.0000,0.0000|0.0000|0.0000"});
}

TEST(ParseMonth, CalendarMonthsNeverOverwritten)
{
    TReaderData data;
    data.SetPhases(3);
    // With Date=240331, month index N is N calendar months back: 0 is March 2024, 1 is February
    // 2024, 11 is April 2023. Index 2 lacks its reactive-minus answer and is not stored.
    TStringList a = Answers({"Date=240331", "MonthActive0=5", "MonthReactive+0=1", "MonthReactive-0=1",
                             "MonthActive1=4", "MonthReactive+1=1", "MonthReactive-1=1",
                             "MonthActive11=3", "MonthReactive+11=1", "MonthReactive-11=1",
                             "MonthActive2=9", "MonthReactive+2=1"});  // index 2 lacks reactive-
    ParseMonth(MakeParseContext(a, kNow), data);
    EXPECT_EQ(EnergyRows(data.memMonth),
              (QStringList{"2023-04-01 00:00:00|3.0000,0.0000,0.0000,0.0000,0.0000|1.0000|1.0000",
                           "2024-02-01 00:00:00|4.0000,0.0000,0.0000,0.0000,0.0000|1.0000|1.0000",
                           "2024-03-01 00:00:00|5.0000,0.0000,0.0000,0.0000,0.0000|1.0000|1.0000"}));
    EXPECT_EQ(data.LastMonth(), EncodeDate(2024, 3, 1));

    // The meter's totals changed: existing months keep their first values.
    data.SetFileChanged(false);
    // Months already held keep their first values: the March row still shows 5 and no change is
    // flagged.
    a.SetValue("MonthActive0", "6");
    a.SetValue("MonthActive1", "7");
    ParseMonth(MakeParseContext(a, kNow), data);
    EXPECT_EQ(data.memMonth.RecordCount(), 3);
    EXPECT_TRUE(EnergyRows(data.memMonth).last().startsWith("2024-03-01 00:00:00|5.0000"));
    EXPECT_FALSE(data.FileChanged());
}

// Builds count comma-joined values, first followed by count-1 copies of rest; for example
// Values(3, "1", "2") gives "1,2,2".
QString Values(int count, const QString& first, const QString& rest)
{
    QStringList v{first};
    for (int i = 1; i < count; ++i)
        v << rest;
    return v.join(",");
}

TEST(ParseLoad, IntervalsAndWattHourScale)
{
    struct TCase
    {
        const char* What;
        QString Answer;
        int Rows;
        const char* First;  // first row
        const char* Last;   // last row
    };
    // Date=240302 puts LoadActive1 on 01.03.2024. 48 values are half-hours from 00:30 and 24
    // values are hours from 01:00, each ending at 00:00 of the next day. The first value sets the
    // scale for the whole day: with no point, or a point as its fourth character, every value is
    // watt-hours divided by 1000 (1234 gives 1.2340, 500 gives 0.5000). An earlier point keeps
    // kilowatt-hours, so 500 stays 500.
    const TCase cases[] = {
        {"48 watt-hour values", Values(48, "1234", "500"), 48, "2024-03-01 00:30:00|1.2340|0.0000|0.0000",
         "2024-03-02 00:00:00|0.5000|0.0000|0.0000"},
        {"48 kilowatt-hour values", Values(48, "1.234", "500"), 48, "2024-03-01 00:30:00|1.2340|0.0000|0.0000",
         "2024-03-02 00:00:00|500.0000|0.0000|0.0000"},
        {"point at position 3", Values(24, "12.345", "2"), 24, "2024-03-01 01:00:00|12.3450|0.0000|0.0000",
         "2024-03-02 00:00:00|2.0000|0.0000|0.0000"},
        {"point at position 4", Values(24, "123.4", "2"), 24, "2024-03-01 01:00:00|0.1234|0.0000|0.0000",
         "2024-03-02 00:00:00|0.0020|0.0000|0.0000"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TReaderData data;
        ParseLoad(MakeParseContext(Answers({"Date=240302", "LoadActive1=" + c.Answer}), kNow), data);
        const QStringList rows = LoadRows(data.memLoad);
        ASSERT_EQ(rows.size(), c.Rows);
        EXPECT_EQ(rows.first(), c.First);
        EXPECT_EQ(rows.last(), c.Last);
        // LastLoad is the day the answer belongs to, not the date of the final row at 00:00 of the
        // next day.
        EXPECT_EQ(data.LastLoad(), EncodeDate(2024, 3, 1));
    }
}

// A day of any other number of values than 24 or 48 would be laid out on a clock of its
// own making (9 values: 02:40, 05:20, ...): nothing of it is stored, and it is reported.
TEST(ParseLoad, ADayOfAnotherCountIsNotStored)
{
    for (const int count : {1, 9, 23, 25, 47, 49, 96}) {
        SCOPED_TRACE(count);
        TReaderData data;
        const TParseContext ctx = MakeParseContext(
            Answers({"Date=240302", "LoadActive2=" + Values(count, "1", "2"),
                     "LoadActive1=" + Values(24, "100", "200")}),
            kNow);
        // The bad day is reported by its key, while the good LoadActive1 day beside it is still
        // stored whole.
        ParseLoad(ctx, data);
        const QStringList rows = LoadRows(data.memLoad);
        ASSERT_EQ(rows.size(), 24);
        EXPECT_TRUE(rows.first().startsWith("2024-03-01 01:00:00")) << rows.first().toStdString();
        EXPECT_EQ(ctx.BadAnswers, QStringList{"LoadActive2"});
    }
}

TEST(ParseLoad, ThreePhaseReactiveMaxLoadAndRereading)
{
    TReaderData data;
    data.SetPhases(3);
    TStringList a = Answers({"Date=240301", "LoadActive1=" + Values(24, "100", "200"),
                             "LoadReactive+1=" + Values(24, "300", "900"), "LoadReactive-1=50,60",
                             "LoadActive0=" + Values(24, "100", "400"),  // no reactive: skipped
                             "LoadReactive+0=1"});
    // LoadActive1 starts with 100 without a point, so values are watt-hours: 100 gives 0.1000 and
    // 200 gives 0.2000. The reactive-minus answer has only two values, which limits the day to its
    // first two hours.
    ParseLoad(MakeParseContext(a, kNow), data);
    // Intervals the reactive- answer has no value for are left out.
    const QStringList rows = LoadRows(data.memLoad);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0), "2024-02-29 01:00:00|0.1000|0.3000|0.0500");
    EXPECT_EQ(rows.at(1), "2024-02-29 02:00:00|0.2000|0.9000|0.0600");
    // The last row's values raise MaxLoad, the reactive ones included.
    EXPECT_DOUBLE_EQ(data.MaxLoad(), 0.9);
    EXPECT_TRUE(data.FileChanged());

    data.SetFileChanged(false);
    // A second parse with a changed active value edits the 02:00 row to 0.2500 without adding rows
    // or flagging a change.
    a.SetValue("LoadActive1", Values(24, "100", "250"));
    ParseLoad(MakeParseContext(a, kNow), data);
    EXPECT_EQ(data.memLoad.RecordCount(), 2);
    EXPECT_FALSE(data.FileChanged());
    EXPECT_EQ(LoadRows(data.memLoad).at(1), "2024-02-29 02:00:00|0.2500|0.9000|0.0600");
}

// Half-hours after the meter's clock are not measured yet: they are neither
// stored nor written over rows already held. Without the clock the meter date's
// own values are not stored at all.
TEST(ParseLoad, NothingAfterTheMetersClock)
{
    TReaderData data;
    data.memLoad.Append();
    data.memLoad.SetDateTime(lfDT, EncodeDate(2024, 3, 1) + 11.0 / 24);
    data.memLoad.SetFloat(lfACTIVE, 7);
    ASSERT_TRUE(data.memLoad.Post());

    // Time=103000 puts the meter's clock at 10:30, so only the 21 half-hours from 00:30 to 10:30
    // are stored. The row held at 11:00 keeps its 7. The 10:30 value "2" is scaled as watt-hours
    // to 0.0020, because the first value "1" has no point.
    ParseLoad(MakeParseContext(Answers({"Date=240301", "Time=103000", "LoadActive0=" + Values(48, "1", "2")}),
                               kNow),
              data);
    const QStringList rows = LoadRows(data.memLoad);
    ASSERT_EQ(rows.size(), 22);  // 00:30 .. 10:30 and the row held at 11:00
    EXPECT_EQ(rows.at(20), "2024-03-01 10:30:00|0.0020|0.0000|0.0000");
    EXPECT_EQ(rows.at(21), "2024-03-01 11:00:00|7.0000|0.0000|0.0000");

    // An empty, refused, out-of-range or too short Time answer stores nothing for the meter's own
    // date.
    for (const char* time : {"", "ERROR-1", "256000", "1030"}) {
        SCOPED_TRACE(time);
        TReaderData none;
        ParseLoad(MakeParseContext(Answers({"Date=240301", QStringLiteral("Time=") + time,
                                            "LoadActive0=" + Values(48, "1", "2")}),
                                   kNow),
                  none);
        EXPECT_EQ(none.memLoad.RecordCount(), 0);
    }
}

TEST(ParseEvents, PowerCounterRunsAcrossBlocks)
{
    TReaderData data;
    // Block 2 of five (one without a date), block 1 of four, each read from its last element.
    const TStringList a = Answers({"PowerFail2=240101000001,240101000002,000000000000,240101000004,240101000005",
                                   "PowerFail1=240102000001,240102000002,240102000003,240102000004"});
    ParseEvents(MakeParseContext(a, kNow), data);
    EXPECT_EQ(EventRows(data.memEvent),
              (QStringList{"2024-01-01 00:00:01|100|", "2024-01-01 00:00:02|0|", "2024-01-01 00:00:04|0|",
                           "2024-01-01 00:00:05|100|", "2024-01-02 00:00:01|100|", "2024-01-02 00:00:02|0|",
                           "2024-01-02 00:00:03|100|", "2024-01-02 00:00:04|0|"}));
    EXPECT_TRUE(data.FileChanged());

    // Reading the journals again adds nothing, even with the parities moved.
    data.SetFileChanged(false);
    // PowerFail1 read alone would start its alternation at a different value, yet no rows are
    // added and no change is flagged.
    const TStringList shifted = Answers({"PowerFail1=240102000001,240102000002,240102000003,240102000004"});
    ParseEvents(MakeParseContext(shifted, kNow), data);
    EXPECT_EQ(data.memEvent.RecordCount(), 8);
    EXPECT_FALSE(data.FileChanged());
}

TEST(ParseEvents, JournalsCodesAndNotes)
{
    TReaderData data;
    // The split literals join into twelve-digit elements. The duplicated ChangeDirection element
    // is stored once and the LossAnyPhase element with year 00 is dropped. ClearMaxDemand has only
    // two elements and adds nothing.
    const TStringList a = Answers({
        "FailAnyPhase1=2401011000" "05,2401011001" "13,2401011002" "07",
        "LossAnyPhase2=2401021000" "12,2401021001" "02,0001011000" "11",
        "ChangeDirection1=2401031000" "14,2401031000" "04,2401031000" "14",  // a duplicate
        "ParamWrite1=240104100000,240104100001,garbage!!!!!",
        "DataTimeWrite1=240105100000,240105120000,240105110000,240105130000,240105140000",
        "MeterRestart=240106100000,240106100001,240106100002",
        "ClearLoad=240107100000,,",
        "ClearMaxDemand=240108100000,240108100001",  // fewer than three: ignored
        "CoverRemove=240109100000,240109100001,240109100002",
        "CaseRemove=240110100000,240110100001,240110100002,240110100003",
    });
    ParseEvents(MakeParseContext(a, kNow), data);
    EXPECT_EQ(EventRows(data.memEvent),
              (QStringList{
                  "2024-01-01 10:00:00|8|A C", "2024-01-01 10:01:00|9|A B", "2024-01-01 10:02:00|8|A B C",
                  "2024-01-02 10:00:00|11|B", "2024-01-02 10:01:00|10|B",
                  "2024-01-03 10:00:00|12|C", "2024-01-03 10:00:00|13|C",
                  "2024-01-04 10:00:00|1|", "2024-01-04 10:00:01|1|",
                  // The pairs: (10:00 wrote 12:00), (11:00 wrote 13:00); 14:00 has no partner.
                  "2024-01-05 10:00:00|2|05.01.2024 12:00:00", "2024-01-05 11:00:00|2|05.01.2024 13:00:00",
                  "2024-01-06 10:00:00|3|", "2024-01-06 10:00:01|3|", "2024-01-06 10:00:02|3|",
                  "2024-01-07 10:00:00|4|",
                  "2024-01-09 10:00:00|6|", "2024-01-09 10:00:01|7|", "2024-01-09 10:00:02|6|",
                  "2024-01-10 10:00:00|14|", "2024-01-10 10:00:01|15|", "2024-01-10 10:00:02|14|",
                  "2024-01-10 10:00:03|15|",
                  // "garbage!!!!!" and the two empty elements of ",," take every field from now.
                  "2024-03-15 10:30:45|1|", "2024-03-15 10:30:45|4|"}));
}

TEST(ParseRelay, StateFromAnswerAndSinglePhaseStatusBit)
{
    struct TCase
    {
        uint8_t Phases;
        const char* Relay;  // nullptr: no answer
        const char* Status;
        int State;
    };
    // For a single-phase meter the status bit decides when both answers are present, and the Relay
    // answer decides when Status is absent. A three-phase meter maps 0 to open and 1 to closed. A
    // missing or refused Relay answer gives RelayNone whatever the status, and an unknown number
    // such as 5 is passed through unchanged.
    const TCase cases[] = {
        {1, "0", "0004", RelayClosed},  // bit 2 of the status byte decides
        {1, "1", "0000", RelayOpen},    {1, "1", "00FB", RelayOpen},
        {1, "00", "00FF", RelayClosed}, {1, "1", nullptr, RelayOpen},
        {3, "0", "0004", RelayOpen},    {3, "1", "0000", RelayClosed},
        {1, nullptr, "0004", RelayNone}, {1, "ERROR-1", "0004", RelayNone},
        {1, "5", "0004", 5},
    };
    for (const TCase& c : cases) {
        TReaderData data;
        data.SetPhases(c.Phases);
        TStringList a;
        if (c.Relay)
            a.SetValue("Relay", c.Relay);
        if (c.Status)
            a.SetValue("Status", c.Status);
        ParseRelay(MakeParseContext(a, kNow), data);
        EXPECT_EQ(data.RelayEnabled(), c.State) << int(c.Phases) << " " << (c.Relay ? c.Relay : "-") << " "
                                                << (c.Status ? c.Status : "-");
    }
}

TEST(ParseParams, ListAndStatusLine)
{
    TElectricMeter meter;
    // The params job fills Parameters with its keys before the test sets four values; the list
    // then holds MeterType first and one entry for each of the 33 parameter jobs.
    GenerateReadParamsJob(meter);
    meter.Parameters().SetValue("MeterType", "ABC5SARNKT1");
    meter.Parameters().SetValue("Address", "42");
    meter.Parameters().SetValue("Model", "123.4567");
    meter.Parameters().SetValue("Voltage", "230.5");
    const TParamsInfo info = ParseParams(meter);
    // The status line joins the meter type, the Address value and the Model value, using the
    // Russian labels of the untranslated program.
    EXPECT_EQ(info.StatusText, "ABC5SARNKT1, Адр: 42, Вер.ПО 123.4567");
    EXPECT_EQ(info.Parameters.Count(), 1 + 33);  // MeterType and every parameter job
    EXPECT_EQ(info.Parameters.Strings(0), "MeterType=ABC5SARNKT1");
    EXPECT_EQ(info.Parameters.Values("Voltage"), "230.5");
}

TEST(CheckMeter, WarnsOncePerModelAndNeverWhenPolling)
{
    QStringList warnings;
    auto warn = [&warnings](const QString& text) { warnings << text; };
    const TStringList a = Answers({"MeterType=ABC5SARNKT1.00-100"});
    // A TModelCheck remembers the types it already warned of, so the second call with the same
    // type and an unsupported version adds nothing.
    TModelCheck check;
    check.CheckMeter(a, "999.9999", false, warn);
    check.CheckMeter(a, "999.9999", false, warn);  // same model: no second warning
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains("\"ABC5SARNKT1.00-100\""));
    EXPECT_TRUE(warnings.first().startsWith("Текущая версия программы может поддерживать\r"));

    TModelCheck polling;
    // With the polling flag set, no warning is raised even for an unsupported version.
    polling.CheckMeter(a, "999.9999", true, warn);
    EXPECT_EQ(warnings.size(), 1);

    ASSERT_FALSE(SupportedModels().isEmpty());
    TModelCheck supported;
    // A version from SupportedModels raises no warning, which needs that list to be non-empty.
    supported.CheckMeter(a, SupportedModels().first(), false, warn);
    EXPECT_EQ(warnings.size(), 1);

    // A session without an identification (nobody answered) warns of nothing,
    // and the type warned of before is still known.
    check.CheckMeter(TStringList(), QString(), false, warn);
    check.CheckMeter(a, "999.9999", false, warn);
    EXPECT_EQ(warnings.size(), 1);
}

}  // namespace
