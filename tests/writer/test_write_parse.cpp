// The interpretation of the writer's reads as pure functions: each answer
// that is refused or not understood is named, never turned into a setting.

#include "AnswerKeys.h"
#include "WriteParse.h"
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

// Tests the writer's parsers of meter answers. Each parser reads a key=value answer list and
// returns values, or the names of the keys it could not use. Answers builds such a list from
// literal pairs. The tests feed cases through ParseCheckAnswers, ParseDateTime,
// ParseParameterAnswers, ParseScalesAnswer and ParseLCDAnswer, then compare capabilities, values,
// script counts or failed-key lists. An ERROR-1 refusal can itself be a capability, while other
// refusals and malformed values are named. GoodParameters supplies a full answer set in which
// single keys are overwritten.
TStringList Answers(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    TStringList a;
    for (const auto& [key, value] : pairs)
        a.Add(QString::fromLatin1(key) + QLatin1Char('=') + QString::fromLatin1(value));
    return a;
}

// The type answer used with mmtSarnKT in every case that passes that model.
const char* const kType = "SARNKT301.2001";

TEST(WriteParse, CheckAnswersGiveTheCapabilitiesOrNameWhatIsUnknown)
{
    const struct
    {
        const char* What;
        TStringList A;
        TMeterModelType Model;
        bool Checked;
        // Fields are LimitVersion, script count, special-day count and LCD frame count. VoltageMax
        // and VoltageMin both answered give version 2. VoltageMin refused with ERROR-1 gives 1,
        // and both refused give -1.
        TMeterCapabilities Caps;
        int ConfigSize; // 0: none
        // Keys whose answers are neither a value nor an accepted refusal. They come in the
        // parser's own order, which the junk case shows differs from the answer order.
        QStringList Unknown;
    } cases[] = {
        {"all answered",
         Answers({{"MeterType", kType},
                  {"CfgMeter", "0025"},
                  {"Scale36", "000001,000000,000000,000000,000000,000000,000000,000000"},
                  {"SpecDays", "050902,000000,000000"},
                  {"LCD", "010110,000000"},
                  {"VoltageMax", "0104"},
                  {"VoltageMin", "00B4"}}),
         mmtSarnKT,
         true,
         {2, 36, 3, 2},
         2,
         {}},
        {"refusals that are capabilities",
         Answers({{"MeterType", kType},
                  {"CfgMeter", "ERROR-1"},
                  {"Scale36", "ERROR-1"},
                  {"SpecDays", ""},
                  {"LCD", "010110"},
                  {"VoltageMax", "0104"},
                  {"VoltageMin", "ERROR-1"}}),
         mmtSarnKT,
         true,
         {1, 32, 0, 1},
         0,
         {}},
        {"no limit commands",
         Answers({{"MeterType", kType}, {"VoltageMax", "ERROR-1"}, {"VoltageMin", "ERROR-1"}}),
         mmtSarnKT,
         true,
         {-1, 0, -1, -1},
         0,
         {}},
        {"refused lists are unknown, not empty",
         Answers({{"MeterType", kType}, {"SpecDays", "ERROR-3"}, {"LCD", "ERROR-1"}}),
         mmtSarnKT,
         true,
         {-1, 0, -1, -1},
         0,
         {"SpecDays", "LCD"}},
        {"junk is unknown",
         Answers({{"MeterType", kType},
                  {"CfgMeter", "Z5"},
                  {"SpecDays", "05090"},
                  {"LCD", "0101x0"},
                  {"VoltageMax", "junk"},
                  {"VoltageMin", "00B4"}}),
         mmtSarnKT,
         true,
         {-1, 0, -1, -1},
         0,
         {"SpecDays", "LCD", "CfgMeter", "VoltageMax"}},
        {"other refusals are not capabilities",
         Answers({{"MeterType", kType},
                  {"CfgMeter", "ERROR-3"},
                  {"VoltageMax", "0104"},
                  {"VoltageMin", "ERROR-5"}}),
         mmtSarnKT,
         true,
         {-1, 0, -1, -1},
         0,
         {"CfgMeter", "VoltageMin"}},
        {"the family's older kind",
         Answers({{"MeterType", "SARN5"}}),
         mmtSarn,
         true,
         {-1, 0, -1, -1},
         0,
         {}},
        {"another meter", Answers({{"MeterType", "XYZ"}}), mmtOther, false, {-1, 0, -1, -1}, 0, {}},
    };
    // Scale36 answered gives 36 scripts, and refused with ERROR-1 gives 32. Three six-digit
    // SpecDays entries give 3, and an empty answer gives 0. Keys not answered leave -1, or 0 for
    // scripts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // The model is passed in, not read from the answers; only mmtOther leaves Checked false.
        const TCheckAnswers r = ParseCheckAnswers(c.A, c.Model, TMeterCapabilities());
        EXPECT_EQ(r.Checked, c.Checked);
        EXPECT_EQ(r.Caps.LimitVersion, c.Caps.LimitVersion);
        EXPECT_EQ(r.Caps.DetectedScaleCount, c.Caps.DetectedScaleCount);
        EXPECT_EQ(r.Caps.DetectedSpecDayCount, c.Caps.DetectedSpecDayCount);
        EXPECT_EQ(r.Caps.DetectedLCDFrameCount, c.Caps.DetectedLCDFrameCount);
        // ConfigSize counts only when ConfigAvail is set; CfgMeter 0025 has four hex digits, which
        // makes two bytes.
        EXPECT_EQ(r.ConfigAvail ? r.ConfigSize : 0, c.ConfigSize);
        EXPECT_EQ(r.Unknown, c.Unknown);
    }
    // The address read after sign-on.
    EXPECT_EQ(ParseCheckAnswers(Answers({{"Address", "00000007"}}), mmtOther, {}).Address,
              std::optional<QString>(QStringLiteral("00000007")));
    // A refused address gives no value rather than the error text.
    EXPECT_FALSE(ParseCheckAnswers(Answers({{"Address", "ERROR-1"}}), mmtOther, {}).Address);
}

TEST(WriteParse, DateTimeIsTheMetersClockAndTheOffsetInHours)
{
    // The offset is the meter's clock minus this moment, 2:00 on 1 March 2024, rounded to whole
    // hours with halves going to the even hour.
    const TDateTime now = EncodeDateTime(2024, 3, 1, 2, 0, 0);
    const struct
    {
        const char* Date;
        const char* Time;
        // Invalid cases are 30 February, a short date, minute 60, a refusal and a letter in the
        // date.
        bool Valid;
        int Offset;
    } cases[] = {
        {"240229", "235959", true, -2}, // -2.00028 h
        {"240301", "020000", true, 0},
        {"240301", "043000", true, 2}, // 2.5 h: halves to the even hour
        {"240301", "053000", true, 4}, // 3.5 h
        {"240230", "000000", false, 0},
        {"2403", "000000", false, 0},
        {"240301", "246000", false, 0},
        {"ERROR-1", "000000", false, 0},
        {"24030a", "000000", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Date) + " " + c.Time);
        const auto r = ParseDateTime(QString::fromLatin1(c.Date), QString::fromLatin1(c.Time), now);
        ASSERT_EQ(r.has_value(), c.Valid);
        if (c.Valid)
            EXPECT_EQ(r->OffsetHours, c.Offset);
    }
}

// The answers of a meter with every limit, as the emulator gives them.
TStringList GoodParameters()
{
    // Limit values are hex: 0104 is 260, 001E is 30, 1770 is 6000, 003C is 60, 00AA is 170 and
    // 0078 is 120. ActiveEnergyMax is read as decimal digits, so 00000700 gives 700.
    return Answers({{"Address", "12345678"},
                    {"DST", "01"},
                    {"Fix", "2506"},
                    {"Demand", "15"},
                    {"Date", "240301"},
                    {"Time", "120000"},
                    {"CfgMeter", "0125"},
                    {"VoltageMax", "0104"},
                    {"VoltageMaxSeconds", "001E"},
                    {"ActivePowerMax", "1770"},
                    {"ActivePowerMaxSeconds", "003C"},
                    {"VoltageMin", "00AA"},
                    {"VoltageMinSeconds", "0078"},
                    {"ActivePowerMaxCoef", "46"},
                    {"ActiveEnergyMax", "00000700"},
                    {"ActiveEnergyMaxCoef", "50"}});
}

TEST(WriteParse, ParametersKeepEveryValueTheMeterAnswered)
{
    // Version 2 reads every limit. The moment passed equals the answered Date and Time, so the
    // clock offset is 0.
    const TParameterAnswers p =
        ParseParameterAnswers(GoodParameters(), 2, true, EncodeDateTime(2024, 3, 1, 12, 0, 0));
    EXPECT_TRUE(p.Failed.isEmpty()) << p.Failed.join(u',').toStdString();
    EXPECT_EQ(p.Address, QLatin1String("12345678"));
    EXPECT_TRUE(p.Dst);
    EXPECT_EQ(p.Fix.Day, 25);
    EXPECT_EQ(p.Fix.Hour, 6);
    EXPECT_EQ(p.Demand, 15);
    // ConfigByte is the low byte of CfgMeter 0125, and ConfigValue is its whole value.
    ASSERT_TRUE(p.ConfigByte);
    EXPECT_EQ(*p.ConfigByte, 0x25);
    EXPECT_EQ(p.ConfigValue, 0x125);
    EXPECT_EQ(p.VoltageMax, (TLimitRecord{true, 260, 30, 0}));
    EXPECT_EQ(p.VoltageMin, (TLimitRecord{true, 170, 120, 0}));   // its own seconds
    EXPECT_EQ(p.ActivePower, (TLimitRecord{true, 6000, 60, 70})); // with its coefficient
    // Coefficients are hex too: 46 gives 70 and 50 gives 80.
    EXPECT_EQ(p.ActiveEnergy, (TLimitRecord{true, 700, 0, 80}));
    ASSERT_TRUE(p.Clock);
    EXPECT_EQ(p.Clock->OffsetHours, 0);
}

TEST(WriteParse, RefusedOrJunkParametersAreNamed)
{
    const struct
    {
        const char* Key;
        const char* Value;
        // Fix 2524 fails on hour 24 and 0005 on day 0. CfgMeter FB1 has an odd digit count.
        // ActiveEnergyMax 0000070 is one digit short. A bad Date names Time as well.
        int LimitVersion;
        QStringList Failed;
    } cases[] = {
        {"Fix", "ERROR-1", 2, {"Fix"}},
        {"Fix", "2524", 2, {"Fix"}},
        {"Fix", "0005", 2, {"Fix"}},
        {"Fix", "25x6", 2, {"Fix"}},
        {"DST", "02", 2, {"DST"}},
        {"Demand", "00", 2, {"Demand"}},
        {"Demand", "ERROR-5", 2, {"Demand"}},
        {"CfgMeter", "ERROR-1", 2, {"CfgMeter"}},
        {"CfgMeter", "FB1", 2, {"CfgMeter"}},
        {"Date", "241301", 2, {"Date", "Time"}},
        {"VoltageMax", "ERROR-1", 2, {"VoltageMax"}},
        {"VoltageMinSeconds", "ERROR-1", 2, {"VoltageMinSeconds"}},
        {"ActivePowerMaxCoef", "ZZ", 2, {"ActivePowerMaxCoef"}},
        {"ActiveEnergyMax", "0000070", 2, {"ActiveEnergyMax"}},
        // Version 1 asks for no minimum: its junk is not read.
        {"VoltageMin", "junk", 1, {}},
        {"ActivePowerMax", "ERROR-1", 1, {"ActivePowerMax"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Key) + "=" + c.Value);
        // Each case starts from the full good set and replaces only its one key.
        TStringList a = GoodParameters();
        a.SetValue(QString::fromLatin1(c.Key), QString::fromLatin1(c.Value));
        const TParameterAnswers p =
            ParseParameterAnswers(a, c.LimitVersion, true, EncodeDateTime(2024, 3, 1, 12, 0, 0));
        EXPECT_EQ(p.Failed, c.Failed);
    }
    // Without limit commands the two limits are off.
    const TParameterAnswers none =
        ParseParameterAnswers(GoodParameters(), -1, true, EncodeDateTime(2024, 3, 1, 12, 0, 0));
    // With version -1, both limits come back off with zeros, and ActiveEnergy stays empty.
    EXPECT_EQ(none.VoltageMax, (TLimitRecord{false, 0, 0, 0}));
    EXPECT_EQ(none.ActivePower, (TLimitRecord{false, 0, 0, 0}));
    EXPECT_FALSE(none.ActiveEnergy);
}

TEST(WriteParse, ScriptsCalendarSpecialDaysAndLCD)
{
    const TDateTime today = EncodeDate(2024, 7, 1);
    // Eight six-digit entries: three switches, then five empty slots.
    const char* const script5 = "000003,070001,230002,000000,000000,000000,000000,000000";
    const struct
    {
        const char* What;
        TStringList A;
        QStringList Failed;
        // Scripts stored in the file. Only scripts named by the calendar or a special day, and
        // answered, are kept, renumbered from 1.
        int Scripts;
    } cases[] = {
        {"the calendar names script 5 only",
         Answers({{"SpecDays", "000000,000000"},
                  {"Calendar", "0301050505,0000000000"},
                  {"Scale5", script5}}),
         {},
         1},
        {"a special day names script 2",
         Answers({{"SpecDays", "050902"},
                  {"Calendar", "0301050505"},
                  {"Scale5", script5},
                  {"Scale2", script5}}),
         {},
         2},
        {"a script named but not answered",
         Answers({{"SpecDays", "050902"}, {"Calendar", "0301050505"}, {"Scale5", script5}}),
         {"Scale2"},
         1},
        {"junk in the special days",
         Answers({{"SpecDays", "0509X2"}, {"Calendar", "0301050505"}, {"Scale5", script5}}),
         {"SpecDays"},
         1},
        {"a date that is no day",
         Answers({{"SpecDays", "023102"},
                  {"Calendar", "0301050505"},
                  {"Scale5", script5},
                  {"Scale2", script5}}),
         {"SpecDays"},
         1},
        {"script 37", Answers({{"SpecDays", ""}, {"Calendar", "0301373737"}}), {"Calendar"}, 0},
        {"refused calendar", Answers({{"SpecDays", ""}, {"Calendar", "ERROR-1"}}), {"Calendar"}, 0},
        {"tariff 5 in a script",
         Answers({{"SpecDays", ""},
                  {"Calendar", "0301050505"},
                  {"Scale5", "000005,000000,000000,000000,000000,000000,000000,000000"}}),
         {"Scale5"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TSBNFile f;
        // Each case parses into a fresh file.
        EXPECT_EQ(ParseScalesAnswer(c.A, today, f), c.Failed);
        EXPECT_EQ(f.ScaleCount(), c.Scripts);
    }
    // Script 5 alone becomes script 1, and the calendar follows it.
    TSBNFile f;
    // Script 5's data lands in slot 0, and the calendar's working-day column then names script 1.
    ASSERT_TRUE(ParseScalesAnswer(cases[0].A, today, f).isEmpty());
    EXPECT_EQ(f.GetScaleRecord(0).GetData(8), QLatin1String(script5));
    EXPECT_EQ(f.GetCalendarLine(0).ScaleWork, 1);

    const struct
    {
        const char* Value;
        bool Ok;
        int Lines;
    } lcd[] = {
        {"010110,031205,000000", true, 2},
        {"", true, 0},
        {"ERROR-1", false, 0},
        {"01011", false, 0},
        {"010110,0312x5", false, 0},
    };
    for (const auto& c : lcd) {
        SCOPED_TRACE(c.Value);
        TSBNFile g;
        // A preset line with nonzero seconds. No case keeps it, refused or junk answers included,
        // so the old frame list does not survive a parse.
        g.SetFrameLines(5, {9, 9, 9});
        const QStringList failed = ParseLCDAnswer(Answers({{"LCD", c.Value}}), g);
        EXPECT_EQ(failed.isEmpty(), c.Ok);
        // Counts lines with nonzero seconds; a trailing 000000 entry does not count, so three
        // entries make two lines.
        int lines = 0;
        for (const TFrameLine& l : g.Frames().Lines)
            lines += l.Secs != 0 ? 1 : 0;
        EXPECT_EQ(lines, c.Lines);
    }
}

} // namespace
