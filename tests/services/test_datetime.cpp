/*
 * Tests the date, time and number-text helpers against fixed cases. It covers day counts from
 * 30.12.1899, refusal of impossible dates, millisecond rounding of the day fraction, month
 * arithmetic, independence from the TZ zone, text and ISO formats, decimal rounding of written
 * numbers, and the fallback to day 0 for doubles outside the calendar. Most table-driven tests run
 * each row through an encode and a decode, so one case checks both directions. The daylight-saving
 * test changes the process-wide TZ variable and restores it before it returns.
 */
#include "DateTimeUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

// One calendar date and the day number TryEncodeDate must produce for it.
struct TEncodeCase
{
    int Y, M, D;
    double Expected;
};

TEST(DateTimeUtil, EncodeDateCountsDaysFrom30December1899)
{
    // Worked rows: 1899-12-30 is day 0, so 1900-01-01 is day 2. 1900-03-01 is 61, that is 2 + 31 +
    // 28, so no 29 February 1900 is counted. 2024-02-29 and 2024-03-01 differ by one, which checks
    // the leap day.
    const TEncodeCase cases[] = {
        {1899, 12, 30, 0},   {1899, 12, 31, 1},   {1900, 1, 1, 2},      {1900, 3, 1, 61},
        {2000, 1, 1, 36526}, {2024, 1, 1, 45292}, {2024, 2, 29, 45351}, {2024, 3, 1, 45352},
    };
    for (const TEncodeCase& c : cases) {
        // Starting at -1 makes a successful call that never wrote v fail the equality check.
        TDateTime v = -1;
        ASSERT_TRUE(TryEncodeDate(c.Y, c.M, c.D, v)) << c.Y << "-" << c.M << "-" << c.D;
        EXPECT_EQ(v, c.Expected) << c.Y << "-" << c.M << "-" << c.D;
        int y = 0, m = 0, d = 0;
        DecodeDate(v, y, m, d);
        // Packing the parts as yyyymmdd compares year, month and day in one assertion; for
        // example, 2024-02-29 becomes 20240229.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.Y * 10000 + c.M * 100 + c.D);
    }
}

TEST(DateTimeUtil, InvalidDatesAndTimesAreRefused)
{
    // 123 is a sentinel: every refused call below must leave v unchanged, which the check after
    // them confirms.
    TDateTime v = 123;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, v));
    EXPECT_FALSE(TryEncodeDate(2024, 13, 1, v));
    EXPECT_FALSE(TryEncodeDate(2024, 4, 31, v));
    EXPECT_FALSE(TryEncodeDate(2024, 0, 10, v));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
    EXPECT_FALSE(TryEncodeTime(10, 60, 0, 0, v));
    EXPECT_EQ(v, 123);
    // EncodeDateTime reports an impossible date by returning 0, the same value as 30.12.1899
    // 00:00.
    EXPECT_EQ(EncodeDateTime(2023, 2, 29, 1, 0, 0), 0);
}

TEST(DateTimeUtil, TimeOfDayRoundsToTheMillisecond)
{
    const TDateTime day = EncodeDate(2024, 5, 17);
    EXPECT_EQ(DecodeDateTime(day + 0.5), (TDateParts{2024, 5, 17, 12, 0, 0, 0}));
    EXPECT_EQ(DecodeDateTime(day + EncodeTime(7, 9, 59, 999)),
              (TDateParts{2024, 5, 17, 7, 9, 59, 999}));
    // A fraction a hair short of midnight belongs to the next day, not to 23:59:59.999.
    EXPECT_EQ(DecodeDateTime(day + 1 - 1e-10), (TDateParts{2024, 5, 18, 0, 0, 0, 0}));
    // Thirty-minute steps added as fractions land exactly on the interval end.
    for (int i = 1; i <= 48; ++i) {
        // 30/1440 is half an hour as a fraction of a day. At i = 48 the sum reaches the next
        // midnight, which must decode as 00:00 of the 18th; the (Day - 17) * 1440 term adds that
        // day's minutes back.
        const TDateParts p = DecodeDateTime(day + i * (30.0 / 1440.0));
        EXPECT_EQ(p.Hour * 60 + p.Minute + (p.Day - 17) * 1440, i * 30);
        EXPECT_EQ(p.Second, 0);
        EXPECT_EQ(p.MSec, 0);
    }
}

// Start date, month step and expected date, whose day is clipped to the length of the target
// month.
struct TIncMonthCase
{
    int Y, M, D, Step, EY, EM, ED;
};

TEST(DateTimeUtil, IncMonthFollowsCalendarMonthsAndClipsTheDay)
{
    // For example, 31 January plus one month gives 29 February in 2024 but 28 February in 2023,
    // and 29.02.2024 plus twelve months gives 28.02.2025.
    const TIncMonthCase cases[] = {
        {2024, 1, 31, 1, 2024, 2, 29},     {2023, 1, 31, 1, 2023, 2, 28},
        {2024, 3, 31, -1, 2024, 2, 29},    {2023, 12, 15, 1, 2024, 1, 15},
        {2024, 1, 15, -1, 2023, 12, 15},   {2024, 5, 31, -12, 2023, 5, 31},
        {2024, 10, 31, -11, 2023, 11, 30}, {2024, 2, 29, 12, 2025, 2, 28},
    };
    for (const TIncMonthCase& c : cases) {
        // The time 13:45:10 is attached so the first check can confirm that IncMonth keeps the
        // time of day untouched.
        const TDateTime from = EncodeDateTime(c.Y, c.M, c.D, 13, 45, 10);
        const TDateParts p = DecodeDateTime(IncMonth(from, c.Step));
        EXPECT_EQ((TDateParts{p.Year, p.Month, p.Day, 13, 45, 10, 0}), p)
            << c.Y << "-" << c.M << "-" << c.D << " " << c.Step;
        EXPECT_EQ(p.Year * 10000 + p.Month * 100 + p.Day, c.EY * 10000 + c.EM * 100 + c.ED)
            << c.Y << "-" << c.M << "-" << c.D << " " << c.Step;
    }
    // StartOfMonth drops both the day and the time, giving midnight of the first.
    EXPECT_EQ(StartOfMonth(EncodeDateTime(2024, 2, 29, 23, 0, 0)), EncodeDate(2024, 2, 1));
}

// The wall-clock values of a spring-forward night must survive untouched,
// whatever the computer's zone: nothing here may go through local time.
TEST(DateTimeUtil, DaylightSavingNightIsNotShifted)
{
    // The old value is copied into a std::string because a later setenv may invalidate the pointer
    // getenv returned.
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    // tzset makes the C library reread TZ, so any local-time conversion inside the tested code
    // would see Berlin rules.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();

    // 28.03.2021 02:30 does not exist in Berlin local time.
    const TDateTime v = EncodeDateTime(2021, 3, 28, 2, 30, 0);
    EXPECT_EQ(DecodeDateTime(v), (TDateParts{2021, 3, 28, 2, 30, 0, 0}));
    EXPECT_EQ(FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn"), v),
              QStringLiteral("28.03.2021 02:30"));
    EXPECT_EQ(DateTimeToIso(v), QStringLiteral("2021-03-28T02:30:00.000"));
    EXPECT_EQ(DateTimeToQTime(v), QTime(2, 30));
    // The round trip through QDateTime must give back the same double, which a detour through
    // Berlin local time, lacking 02:30 that night, could not.
    EXPECT_EQ(QDateTimeToDateTime(DateTimeToQDateTime(v)), v);
    // 31.10.2021 02:30 happens twice; it stays one value an hour after 01:30.
    EXPECT_EQ(IncMinute(EncodeDateTime(2021, 10, 31, 1, 30, 0), 60),
              EncodeDateTime(2021, 10, 31, 2, 30, 0));

    // TZ is unset again if it was absent before, so later tests run in the zone they started with.
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(DateTimeUtil, FormatsAndIsoRoundTrip)
{
    // The seventh argument is 56 milliseconds; "zzz" pads it to "056", while single letters such
    // as "s" and "n" print without padding.
    const TDateTime v = EncodeDateTime(2024, 3, 5, 7, 9, 4, 56);
    EXPECT_EQ(FormatDateTime(QStringLiteral("dd.mm.yy hh:nn"), v),
              QStringLiteral("05.03.24 07:09"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), v),
              QStringLiteral("05.03.2024 07:09:04"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("d.m.yyyy h:n:s.zzz"), v),
              QStringLiteral("5.3.2024 7:9:4.056"));
    EXPECT_EQ(DateTimeToIso(v), QStringLiteral("2024-03-05T07:09:04.056"));

    TDateTime back = 0;
    ASSERT_TRUE(IsoToDateTime(QStringLiteral("2024-03-05T07:09:04.056"), back));
    // Comparing milliseconds means a difference below one millisecond in the parsed double does
    // not fail the check.
    EXPECT_EQ(DateTimeToMSecs(back), DateTimeToMSecs(v));
    ASSERT_TRUE(IsoToDateTime(QStringLiteral("2024-03-05"), back));
    EXPECT_EQ(back, EncodeDate(2024, 3, 5));
    // 30 February is refused even though the text has the ISO shape, and a dd.mm.yyyy text is
    // refused as not ISO.
    EXPECT_FALSE(IsoToDateTime(QStringLiteral("2024-02-30T00:00:00"), back));
    EXPECT_FALSE(IsoToDateTime(QStringLiteral("05.03.2024"), back));
}

TEST(NumberText, DisplayFormatDecimals)
{
    const struct
    {
        const char* format;
        int decimals;
    } cases[] = {{"0.00", 2},  {"#,##0.000", 3}, {"0.", 0},      {"0", 0},
                 {"#,##0", 0}, {"", 4},          {"0.00 kWh", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(DisplayFormatDecimals(QString::fromLatin1(c.format), 4), c.decimals) << c.format;
}

// Half away from zero on the number as written, not on the binary double below it.
TEST(NumberText, FormatDecimalsRoundsTheWrittenNumber)
{
    // The double nearest 2.675 lies slightly below it, so rounding the binary value would give
    // 2.67; the expected 2.68 needs rounding of the decimal text. A negative result that rounds to
    // zero prints without a minus sign.
    const struct
    {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {2.675, 2, "2.68"},
        {-2.675, 2, "-2.68"},
        {1.005, 2, "1.01"},
        {0.125, 2, "0.13"},
        {2.665, 2, "2.67"},
        {9.995, 2, "10.00"},
        {-0.004, 2, "0.00"},
        {-0.0, 2, "0.00"},
        {0.005, 2, "0.01"},
        {0.0004, 2, "0.00"},
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {0.49, 0, "0"},
        {1234.5678, 4, "1234.5678"},
        {1234.5, 4, "1234.5000"},
        {123456.78905, 4, "123456.7891"},
        {1e20, 2, "100000000000000000000.00"},
        {1e-7, 3, "0.000"},
        {999.9996, 3, "1000.000"},
        {0.1 + 0.2, 15, "0.300000000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDecimals(c.value, c.decimals), QString::fromLatin1(c.text))
            << c.value << " " << c.decimals;
        // RoundDecimals must equal the number the formatted text parses to, so numeric and text
        // rounding cannot disagree.
        EXPECT_EQ(RoundDecimals(c.value, c.decimals), QString::fromLatin1(c.text).toDouble())
            << c.value;
    }
}

TEST(AnswerText, TwoDigitFieldsAndUntouchedFailures)
{
    const QString text = QStringLiteral("2403x5");
    // Two characters are read at the given offset: "24" gives 24 and "03" gives 3, while "x5" and
    // an offset past the end both return the default, -1.
    EXPECT_EQ(GetTwoDigits(text, 0, -1), 24);
    EXPECT_EQ(GetTwoDigits(text, 2, -1), 3);
    EXPECT_EQ(GetTwoDigits(text, 4, -1), -1) << "not a number";
    EXPECT_EQ(GetTwoDigits(text, 6, -1), -1) << "past the end";
    double v = 12.5;
    // Thousands separators, empty text, "inf" and a value beyond the double range are all refused,
    // and v must still be 12.5 afterwards.
    for (const char* bad : {"1,234", "", "inf", "1e999"})
        EXPECT_FALSE(TryGetFloat(QString::fromLatin1(bad), v)) << bad;
    EXPECT_EQ(v, 12.5);
}

TEST(DateTimeUtil, MillisecondKeysAndDayTruncation)
{
    const TDateTime v = EncodeDateTime(2024, 3, 5, 7, 9, 4, 56);
    EXPECT_EQ(MSecsToDateTime(DateTimeToMSecs(v)), v);
    // Day 2 (1.1.1900) times the milliseconds per day shows that the key counts from day 0.
    EXPECT_EQ(DateTimeToMSecs(EncodeDate(1900, 1, 1)), 2 * MSecsPerDayInt);
    EXPECT_EQ(DateOf(v), EncodeDate(2024, 3, 5));
    EXPECT_EQ(DateTimeToMSecs(TimeOf(v)), DateTimeToMSecs(EncodeTime(7, 9, 4, 56)));
    EXPECT_EQ(QDateToDateTime(QDate(2024, 3, 5)), EncodeDate(2024, 3, 5));
    EXPECT_EQ(DateTimeToQDate(v), QDate(2024, 3, 5));
}

// Any double converts without overflow: a value outside the calendar (or NaN, or an
// infinity) reads as day 0, 30.12.1899 00:00.
TEST(DateTimeUtil, ConversionsAreSafeForAnyDouble)
{
    // MaxDateTimeLimit itself counts as outside, as does one day before MinDateTime.
    const double outside[] = {1e300,
                              -1e300,
                              1e17,
                              -1e17,
                              9.3e12,
                              MaxDateTimeLimit,
                              MinDateTime - 1,
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::lowest(),
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    for (double v : outside) {
        SCOPED_TRACE(v);
        EXPECT_FALSE(IsValidDateTime(v));
        // Each converter falls back to day 0. StartOfMonth and IncMonth then work from 30.12.1899,
        // giving 1.12.1899 and 30.1.1900.
        EXPECT_EQ(DecodeDateTime(v), TDateParts{});
        EXPECT_EQ(DateTimeToMSecs(v), 0);
        EXPECT_EQ(TimeOf(v), 0.0);
        EXPECT_EQ(DateTimeToIso(v), QStringLiteral("1899-12-30T00:00:00.000"));
        EXPECT_EQ(DateTimeToQDateTime(v), QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC));
        EXPECT_EQ(StartOfMonth(v), EncodeDate(1899, 12, 1));
        EXPECT_EQ(IncMonth(v, 1), EncodeDate(1900, 1, 30));
    }
    // A minute count whose shift would overflow yields 0.0 for both extremes of int64.
    EXPECT_EQ(IncMinute(EncodeDate(2024, 1, 1), std::numeric_limits<int64_t>::max()), 0.0);
    EXPECT_EQ(IncMinute(EncodeDate(2024, 1, 1), std::numeric_limits<int64_t>::min()), 0.0);

    // The calendar's ends are inside.
    const TDateTime first = EncodeDateTime(1, 1, 1, 23, 59, 59, 999);
    const TDateTime last = EncodeDateTime(9999, 12, 31, 23, 59, 59, 999);
    EXPECT_TRUE(IsValidDateTime(first));
    EXPECT_TRUE(IsValidDateTime(last));
    EXPECT_EQ(DateTimeToIso(first), QStringLiteral("0001-01-01T23:59:59.999"));
    EXPECT_EQ(DateTimeToIso(last), QStringLiteral("9999-12-31T23:59:59.999"));
    EXPECT_EQ(MSecsToDateTime(DateTimeToMSecs(last)), last);
}

} // namespace
