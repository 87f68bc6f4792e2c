// The writing catalogue: every command builder's description and parameter
// text, and the job lists the job builders append.

#include "ElectricMeter.h"
#include "ElectricMeterJobs.h"
#include "WriterPrint.h"
#include "WriterTestSupport.h"
#include "wjobs.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Build = std::function<void(TMeterCommand&)>;

// One row of the catalogue: a Fill lambda that calls one wjobs command builder with a fixed
// argument, and every field the builder is expected to leave in the TMeterCommand, so a single
// loop compares them all.
struct CatalogueCase
{
    // Label only; SCOPED_TRACE shows it when a row fails.
    const char* Builder;
    Build Fill;
    // Name and Caption are UTF-16 literals because the captions are Cyrillic. They are turned into
    // QString with fromUtf16 before being compared with cmd.Name and cmd.Value.
    const char16_t* Name;
    const char16_t* Caption;
    // Expected text of WireCode(cmd). For scripts it carries the script number in hex in its
    // second byte: script 1 gives "0A0164FF", script 36 (0x24) gives "0A2464FF".
    const char* Wire;
    TMeterCommandMode Mcm;
    TMeterCurrentMode Mode;
    // Compared with Devices.ToBits(). Every row holds 0x16 except Address, which holds 0x116.
    uint16_t Devices;
    // Expected Param text. Some builders write hex digits (260 gives "0104", 5000 gives "1388", 90
    // gives "5A") and others decimal digits (Demand 30 gives "30", Fix 100 gives "0100", energy
    // 1234 gives "00001234"), so the base and width of each are pinned here.
    const char* Param;
};

// Runs every builder on a command that already holds sentinel MaxParam and Timeout values. It
// checks the description fields the builder sets and the two it must leave alone.
TEST(WriteCatalogue, EveryBuilderFillsItsDescription)
{
    // The two GetActivePowerMaxLimit rows differ only in the last flag: true selects wire
    // "0F1F0000", false selects "0F230000", and the Name is the same. The password rows are
    // write-only (MCM_WO), StatusInfo is read-only (MCM_RO), and the rest are MCM_RW.
    const CatalogueCase cases[] = {
        {"GetPassFullCmd", [](TMeterCommand& c) { wjobs::GetPassFullCmd(c, "12345678"); },
         u"FullPassword", u"Пароль на полный доступ", "600102FF", MCM_WO, CM_W, 0x16, "12345678"},
        {"GetPassReadCmd", [](TMeterCommand& c) { wjobs::GetPassReadCmd(c, "22222222"); },
         u"ReadPassword", u"Пароль для чтения", "600103FF", MCM_WO, CM_W, 0x16, "22222222"},
        {"GetPassRemoteCmd", [](TMeterCommand& c) { wjobs::GetPassRemoteCmd(c, "33333333"); },
         u"RemotePassword", u"Пароль для удаленного доступа", "600106FF", MCM_WO, CM_W, 0x16,
         "33333333"},
        {"GetScriptCmd 1", [](TMeterCommand& c) { wjobs::GetScriptCmd(c, 1, "x"); }, u"Scale1",
         u"Тарификационный скрипт № 1", "0A0164FF", MCM_RW, CM_R, 0x16, "x"},
        {"GetScriptCmd 36", [](TMeterCommand& c) { wjobs::GetScriptCmd(c, 36, ""); }, u"Scale36",
         u"Тарификационный скрипт № 36", "0A2464FF", MCM_RW, CM_R, 0x16, ""},
        {"GetStatusInfoCmd", [](TMeterCommand& c) { wjobs::GetStatusInfoCmd(c); }, u"StatusInfo",
         u"Статус информации", "600A80FF", MCM_RO, CM_R, 0x16, ""},
        {"GetCalendarCmd", [](TMeterCommand& c) { wjobs::GetCalendarCmd(c, "cal"); }, u"Calendar",
         u"Календарь", "0D0000FF", MCM_RW, CM_R, 0x16, "cal"},
        {"GetSpecDayCmd", [](TMeterCommand& c) { wjobs::GetSpecDayCmd(c, "sd"); }, u"SpecDays",
         u"Специальные дни", "0B0000FF", MCM_RW, CM_R, 0x16, "sd"},
        {"GetLCDCmd", [](TMeterCommand& c) { wjobs::GetLCDCmd(c, "lcd"); }, u"LCD",
         u"Конфигурация LCD", "150002FF", MCM_RW, CM_R, 0x16, "lcd"},
        {"GetDemandCmd", [](TMeterCommand& c) { wjobs::GetDemandCmd(c, 30); }, u"Demand",
         u"Интервал усреднения", "000800FF", MCM_RW, CM_R, 0x16, "30"},
        {"GetDSTCmd", [](TMeterCommand& c) { wjobs::GetDSTCmd(c, 1); }, u"DST", u"Перевод времени",
         "000802FF", MCM_RW, CM_R, 0x16, "01"},
        {"GetFixCmd", [](TMeterCommand& c) { wjobs::GetFixCmd(c, 100); }, u"Fix",
         u"Число/время фиксации", "000806FF", MCM_RW, CM_R, 0x16, "0100"},
        {"GetAdressCmd", [](TMeterCommand& c) { wjobs::GetAdressCmd(c, "87654321"); }, u"Address",
         u"Адрес", "600101FF", MCM_RW, CM_W, 0x116, "87654321"},
        {"GetTimeCmd", [](TMeterCommand& c) { wjobs::GetTimeCmd(c, "235959"); }, u"Time",
         u"Текущее время", "000901FF", MCM_RW, CM_R, 0x16, "235959"},
        {"GetDateCmd", [](TMeterCommand& c) { wjobs::GetDateCmd(c, "241231"); }, u"Date",
         u"Текущая дата", "000902FF", MCM_RW, CM_R, 0x16, "241231"},
        {"GetConfigCmd", [](TMeterCommand& c) { wjobs::GetConfigCmd(c, 5, 2); }, u"CfgMeter",
         u"Конфигурация счетчика", "150004FF", MCM_RW, CM_R, 0x16, "0005"},
        {"GetVoltageMaxLimit", [](TMeterCommand& c) { wjobs::GetVoltageMaxLimit(c, 260); },
         u"VoltageMax", u"Лимит напряжения (max)", "0C230000", MCM_RW, CM_R, 0x16, "0104"},
        {"GetVoltageMaxSeconds", [](TMeterCommand& c) { wjobs::GetVoltageMaxSeconds(c, 60); },
         u"VoltageMaxSeconds", u"Время лимита напряжения (max)", "0C2C0000", MCM_RW, CM_R, 0x16,
         "003C"},
        {"GetVoltageMinLimit", [](TMeterCommand& c) { wjobs::GetVoltageMinLimit(c, 180); },
         u"VoltageMin", u"Лимит напряжения (min)", "0C1F0000", MCM_RW, CM_R, 0x16, "00B4"},
        {"GetVoltageMinSeconds", [](TMeterCommand& c) { wjobs::GetVoltageMinSeconds(c, 10); },
         u"VoltageMinSeconds", u"Время лимита напряжения (min)", "0C2B0000", MCM_RW, CM_R, 0x16,
         "000A"},
        {"GetActivePowerMaxLimit new",
         [](TMeterCommand& c) { wjobs::GetActivePowerMaxLimit(c, 5000, false); }, u"ActivePowerMax",
         u"Лимит активной мощности (max)", "0F230000", MCM_RW, CM_R, 0x16, "1388"},
        {"GetActivePowerMaxLimit old",
         [](TMeterCommand& c) { wjobs::GetActivePowerMaxLimit(c, 5000, true); }, u"ActivePowerMax",
         u"Лимит активной мощности (max)", "0F1F0000", MCM_RW, CM_R, 0x16, "1388"},
        {"GetActivePowerMaxCoef", [](TMeterCommand& c) { wjobs::GetActivePowerMaxCoef(c, 90); },
         u"ActivePowerMaxCoef", u"Коэффициент активной мощности реакции подсветкой (max)",
         "0F260000", MCM_RW, CM_R, 0x16, "5A"},
        {"GetActivePowerMaxSeconds",
         [](TMeterCommand& c) { wjobs::GetActivePowerMaxSeconds(c, 3600); },
         u"ActivePowerMaxSeconds", u"Время лимита активной мощности (max)", "0F2C0000", MCM_RW,
         CM_R, 0x16, "0E10"},
        {"GetActiveEnergyMaxLimit",
         [](TMeterCommand& c) { wjobs::GetActiveEnergyMaxLimit(c, 1234); }, u"ActiveEnergyMax",
         u"Лимит активной энергии (max)", "000502FF", MCM_RW, CM_R, 0x16, "00001234"},
        {"GetActiveEnergyCoef", [](TMeterCommand& c) { wjobs::GetActiveEnergyCoef(c, 75); },
         u"ActiveEnergyMaxCoef", u"Коэффициент активной энергии реакции подсветкой (max)",
         "0F260001", MCM_RW, CM_R, 0x16, "4B"},
    };
    for (const CatalogueCase& c : cases) {
        SCOPED_TRACE(c.Builder);
        TMeterCommand cmd;
        cmd.MaxParam = 7; // left as the caller had it
        cmd.Timeout = 9;
        // The builder's return value is ignored here; ParameterTextsCarryTheValueOrRefuseIt checks
        // it.
        c.Fill(cmd);
        EXPECT_EQ(cmd.Name, QString::fromUtf16(c.Name));
        EXPECT_EQ(cmd.Value, QString::fromUtf16(c.Caption));
        EXPECT_EQ(WireCode(cmd), QLatin1String(c.Wire));
        EXPECT_EQ(cmd.Mcm, c.Mcm);
        EXPECT_EQ(cmd.curMode, c.Mode);
        EXPECT_EQ(cmd.Devices.ToBits(), c.Devices);
        EXPECT_EQ(cmd.Param, QLatin1String(c.Param));
        // ValueType is mvtEvent for every row, whether the row reads or writes.
        EXPECT_EQ(cmd.ValueType, mvtEvent);
        // A builder that reset MaxParam or Timeout to its own values would fail here.
        EXPECT_EQ(cmd.MaxParam, 7);
        EXPECT_EQ(cmd.Timeout, 9);
    }
}

// One parameter case: Fill calls one builder and hands back its bool result.
struct TextCase
{
    const char* What;
    std::function<bool(TMeterCommand&)> Fill;
    const char* Param; // nullptr: refused, Param left empty
};

// Every value reaches the frame as it is, or not at all: nothing is clamped,
// cut to a byte or taken modulo 65536.
TEST(WriteCatalogue, ParameterTextsCarryTheValueOrRefuseIt)
{
    using C = TMeterCommand;
    // Seconds accept 1 and 3600 (3600 gives "0E10") but refuse 0, 5000 and 3601. Coefficients are
    // refused at 0, 49 and 120 and go out in hex (50 gives "32", 99 gives "63"). Energy goes out
    // as eight decimal digits: 65000 gives "00065000" and 70000 is refused. DST 0x101, demand 256
    // + 15 and 0x1A5 in one config byte would each leave a valid-looking 01, 15 or A5 if cut to a
    // byte, so their refusal shows that no cut happens. Fix reads day*100 + hour: 3123 gives
    // "3123".
    const TextCase cases[] = {
        {"voltage seconds 1", [](C& c) { return wjobs::GetVoltageMaxSeconds(c, 1); }, "0001"},
        {"voltage seconds 3600", [](C& c) { return wjobs::GetVoltageMaxSeconds(c, 3600); }, "0E10"},
        {"voltage seconds 0", [](C& c) { return wjobs::GetVoltageMaxSeconds(c, 0); }, nullptr},
        {"voltage seconds -5", [](C& c) { return wjobs::GetVoltageMinSeconds(c, -5); }, nullptr},
        {"voltage seconds 5000", [](C& c) { return wjobs::GetVoltageMaxSeconds(c, 5000); }, nullptr},
        {"power seconds 3601", [](C& c) { return wjobs::GetActivePowerMaxSeconds(c, 3601); },
         nullptr},
        {"power coef 50", [](C& c) { return wjobs::GetActivePowerMaxCoef(c, 50); }, "32"},
        {"power coef 0", [](C& c) { return wjobs::GetActivePowerMaxCoef(c, 0); }, nullptr},
        {"power coef 120", [](C& c) { return wjobs::GetActivePowerMaxCoef(c, 120); }, nullptr},
        {"energy coef 49", [](C& c) { return wjobs::GetActiveEnergyCoef(c, 49); }, nullptr},
        {"energy coef 99", [](C& c) { return wjobs::GetActiveEnergyCoef(c, 99); }, "63"},
        {"energy 65000", [](C& c) { return wjobs::GetActiveEnergyMaxLimit(c, 65000); }, "00065000"},
        {"energy 70000", [](C& c) { return wjobs::GetActiveEnergyMaxLimit(c, 70000); }, nullptr},
        {"energy 100000", [](C& c) { return wjobs::GetActiveEnergyMaxLimit(c, 100000); }, nullptr},
        {"energy -5", [](C& c) { return wjobs::GetActiveEnergyMaxLimit(c, -5); }, nullptr},
        {"energy 0 (switched off)", [](C& c) { return wjobs::GetActiveEnergyMaxLimit(c, 0); },
         "00000000"},
        {"voltage max 0 (switched off)", [](C& c) { return wjobs::GetVoltageMaxLimit(c, 0); },
         "0000"},
        {"voltage max 253", [](C& c) { return wjobs::GetVoltageMaxLimit(c, 253); }, "00FD"},
        {"voltage max 420", [](C& c) { return wjobs::GetVoltageMaxLimit(c, 420); }, "01A4"},
        {"voltage max 100", [](C& c) { return wjobs::GetVoltageMaxLimit(c, 100); }, nullptr},
        {"voltage max 70000", [](C& c) { return wjobs::GetVoltageMaxLimit(c, 70000); }, nullptr},
        {"voltage min 207", [](C& c) { return wjobs::GetVoltageMinLimit(c, 207); }, "00CF"},
        {"voltage min 65535", [](C& c) { return wjobs::GetVoltageMinLimit(c, 65535); }, nullptr},
        {"power 65000", [](C& c) { return wjobs::GetActivePowerMaxLimit(c, 65000, false); },
         "FDE8"},
        {"power 70000", [](C& c) { return wjobs::GetActivePowerMaxLimit(c, 70000, false); },
         nullptr},
        {"power -1", [](C& c) { return wjobs::GetActivePowerMaxLimit(c, -1, true); }, nullptr},
        {"DST 1", [](C& c) { return wjobs::GetDSTCmd(c, 1); }, "01"},
        {"DST 0", [](C& c) { return wjobs::GetDSTCmd(c, 0); }, "00"},
        {"DST 0x101", [](C& c) { return wjobs::GetDSTCmd(c, 0x101); }, nullptr},
        {"demand 5 -> two digits", [](C& c) { return wjobs::GetDemandCmd(c, 5); }, "05"},
        {"demand 60", [](C& c) { return wjobs::GetDemandCmd(c, 60); }, "60"},
        {"demand 0", [](C& c) { return wjobs::GetDemandCmd(c, 0); }, nullptr},
        {"demand 61", [](C& c) { return wjobs::GetDemandCmd(c, 61); }, nullptr},
        {"demand 256 + 15", [](C& c) { return wjobs::GetDemandCmd(c, 256 + 15); }, nullptr},
        {"fix 31st 23 h", [](C& c) { return wjobs::GetFixCmd(c, 3123); }, "3123"},
        {"fix 1st 0 h", [](C& c) { return wjobs::GetFixCmd(c, 100); }, "0100"},
        {"fix day 0", [](C& c) { return wjobs::GetFixCmd(c, 23); }, nullptr},
        {"fix hour 24", [](C& c) { return wjobs::GetFixCmd(c, 2524); }, nullptr},
        {"fix day 32", [](C& c) { return wjobs::GetFixCmd(c, 3200); }, nullptr},
        {"config 1 byte", [](C& c) { return wjobs::GetConfigCmd(c, 0xA5, 1); }, "A5"},
        {"config 0x1A5 in 1 byte", [](C& c) { return wjobs::GetConfigCmd(c, 0x1A5, 1); }, nullptr},
        {"config 2 bytes", [](C& c) { return wjobs::GetConfigCmd(c, 0x0F, 2); }, "000F"},
        {"config both bytes", [](C& c) { return wjobs::GetConfigCmd(c, 0x1A5, 2); }, "01A5"},
        {"config size 0", [](C& c) { return wjobs::GetConfigCmd(c, 1, 0); }, nullptr},
        {"empty script",
         [](C& c) {
             // EmptyScriptData reaches Param unchanged as eight "000000" groups, the same text a
             // full script write sends for unfilled scripts. The lambda returns true itself
             // because GetScriptCmd's result is not used.
             wjobs::GetScriptCmd(c, 2, wjobs::EmptyScriptData());
             return true;
         },
         "000000,000000,000000,000000,000000,000000,000000,000000"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.What);
        TMeterCommand cmd;
        // The stale text shows that a refusing builder clears Param to empty and that an accepting
        // one replaces it.
        cmd.Param = QStringLiteral("left over");
        // A builder returns true exactly when the row expects a parameter text.
        EXPECT_EQ(c.Fill(cmd), c.Param != nullptr);
        EXPECT_EQ(cmd.Param, c.Param ? QLatin1String(c.Param) : QLatin1String(""));
        // Refusal shows only through the return value and the empty Param; the command's Name is
        // still set.
        EXPECT_FALSE(cmd.Name.isEmpty()); // the description is filled either way
    }
}

// One job as text: "R Name" / "W Name(param)", with "!" for ignored errors,
// "S" for a tariff-script read that runs only for marked scripts.
QStringList Jobs(const TElectricMeter& meter)
{
    // Turns the meter's job list into short strings, so whole sequences compare in one EXPECT_EQ
    // and print readably on failure.
    QStringList out;
    for (int i = 0; i < meter.JobCount(); ++i) {
        const TMeterCmd* job = meter.JobAt(i);
        QString s;
        // The type is tested before the mode, so a script job shows "S" whatever CurMode returns.
        if (dynamic_cast<const TMeterScaleCmd*>(job))
            s = QStringLiteral("S ");
        else
            s = job->CurMode() == CM_W ? QStringLiteral("W ") : QStringLiteral("R ");
        s += job->Command.Name;
        // Only writes show their parameter, so "W Date()" means a write whose Param is still
        // empty.
        if (job->CurMode() == CM_W)
            s += QLatin1Char('(') + job->Param() + QLatin1Char(')');
        // "!" goes after the parameter, as in "W RemotePassword(33333333)!".
        if (job->IgnoreErrors())
            s += QLatin1Char('!');
        out << s;
    }
    return out;
}

// Fixture that gives each test a fresh meter and a capability set which the test narrows as it
// needs.
class WriteJobs : public ::testing::Test
{
protected:
    // A meter that holds everything; each test narrows what it needs.
    TMeterCapabilities Caps{2, 36, SpecDayLineCount, FrameLineCount};
    // Builders append to this meter's job list, so tests that try several cases call ClearJobs
    // between them.
    TElectricMeter Meter;
};

TEST_F(WriteJobs, CheckReadsTheCapabilityAnswers)
{
    // Appends six reads. The configuration, the last script and both voltage limits ignore errors;
    // special days and LCD do not.
    GenerateCheckJobs(Meter);
    EXPECT_EQ(Jobs(Meter), QStringList({"R CfgMeter!", "R Scale36!", "R SpecDays", "R LCD",
                                        "R VoltageMax!", "R VoltageMin!"}));
    // The script read asks for script 36 (0x24), the highest script number, on the same wire as
    // GetScriptCmd 36.
    EXPECT_EQ(WireCode(Meter.JobAt(1)->Command), QLatin1String("0A2464FF"));
}

TEST_F(WriteJobs, ReadParametersFollowsTheLimitVersion)
{
    // The eight reads every version gets. Among them only StatusInfo and CfgMeter ignore errors.
    const QStringList scalars = {"R Address", "R DST",  "R Fix",  "R StatusInfo!",
                                 "R Demand",  "R Date", "R Time", "R CfgMeter!"};
    // limits1 is added from version 1 on and limits2 only at version 2. Every limit read ignores
    // errors.
    const QStringList limits1 = {"R VoltageMax!", "R VoltageMaxSeconds!", "R ActivePowerMax!",
                                 "R ActivePowerMaxSeconds!"};
    const QStringList limits2 = {"R VoltageMin!", "R VoltageMinSeconds!", "R ActivePowerMaxCoef!",
                                 "R ActiveEnergyMax!", "R ActiveEnergyMaxCoef!"};
    const struct
    {
        int Version;
        QStringList Expected;
        const char* PowerWire;
    } cases[] = {
        {-1, scalars, nullptr},
        {1, scalars + limits1, "0F1F0000"},
        {2, scalars + limits1 + limits2, "0F230000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Version);
        Meter.ClearJobs();
        // Version -1 gets only the scalar reads and no limit reads.
        GenerateReadParametersCmd(Meter, c.Version);
        EXPECT_EQ(Jobs(Meter), c.Expected);
        if (c.PowerWire) {
            // Index 10 is ActivePowerMax, after the eight scalars, VoltageMax and
            // VoltageMaxSeconds. Version 1 reads it at "0F1F0000" and version 2 at "0F230000", the
            // same pair as the old/new flag of GetActivePowerMaxLimit in the catalogue.
            EXPECT_EQ(WireCode(Meter.JobAt(10)->Command), QLatin1String(c.PowerWire));
        }
    }
}

TEST_F(WriteJobs, ScalesReadMarksAndReadsTheUsedScripts)
{
    GenerateScalesJob1(Meter);
    // 38 jobs: SpecDays, Calendar and one marked read for each script from 1 to 36.
    ASSERT_EQ(Meter.JobCount(), 38);
    EXPECT_EQ(Jobs(Meter).mid(0, 3), QStringList({"R SpecDays", "R Calendar", "S Scale1"}));
    EXPECT_EQ(Meter.JobAt(37)->Command.Name, QLatin1String("Scale36"));
    // The LCD read is appended after the existing jobs and does not replace them.
    GenerateReadLCDJob(Meter);
    EXPECT_EQ(Jobs(Meter).last(), QLatin1String("R LCD"));
}

TEST_F(WriteJobs, SingleWritesCarryTheirTexts)
{
    GenerateAddressJob(Meter, "00000042");
    GenerateFillPasswordJob(Meter, "11111111");
    GenerateReadPasswordJob(Meter, "22222222");
    GenerateRemotePasswordJob(Meter, "33333333");
    GenerateDSTJob(Meter, 1);
    GenerateFixJob(Meter, 1523);
    GenerateConfigJob(Meter, 5, 2);
    GenerateWriteDemandJob(Meter, 15);
    // Each single builder appends exactly one write, in call order, and only RemotePassword and
    // CfgMeter ignore errors. DST 1 gives "01", Fix 1523 gives "1523", Config 5 in 2 bytes gives
    // "0005" and Demand 15 gives "15".
    EXPECT_EQ(Jobs(Meter),
              QStringList({"W Address(00000042)", "W FullPassword(11111111)",
                           "W ReadPassword(22222222)", "W RemotePassword(33333333)!", "W DST(01)",
                           "W Fix(1523)", "W CfgMeter(0005)!", "W Demand(15)"}));
}

// Date and time come from one instant taken when the date goes out (the
// session test runs them); the builder refuses an offset or a year the meter
// cannot be given.
TEST_F(WriteJobs, DateTimeRefusesWhatTheMeterCannotBeGiven)
{
    // A fixed instant is accepted in 2024 and 2099 and refused in 1999 and 2150. With instant 0
    // only the hour offset decides: ±12 is accepted, while 13 and 1000 are refused.
    const struct
    {
        const char* What;
        TWriteClock Clock;
        bool Accepted;
    } cases[] = {
        {"fixed 2024", {EncodeDateTime(2024, 12, 31, 22, 30, 5), {}, 0}, true},
        {"fixed 2099", {EncodeDateTime(2099, 12, 31, 23, 59, 59), {}, 0}, true},
        {"fixed 2150", {EncodeDateTime(2150, 1, 1, 0, 0, 0), {}, 0}, false},
        {"fixed 1999", {EncodeDateTime(1999, 12, 31, 0, 0, 0), {}, 0}, false},
        {"clock +12 h", {0, {}, 12}, true},
        {"clock -12 h", {0, {}, -12}, true},
        {"clock +13 h", {0, {}, 13}, false},
        {"clock +1000 h", {0, {}, 1000}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Meter.ClearJobs();
        // The return value and the job list agree. An accepted clock gives a Date write and then a
        // Time write, both with empty parameters at build time. A refused clock appends nothing.
        EXPECT_EQ(GenerateDateTimeJob(Meter, c.Clock), c.Accepted);
        if (c.Accepted)
            EXPECT_EQ(Jobs(Meter), QStringList({"W Date()", "W Time()"}));
        else
            EXPECT_EQ(Meter.JobCount(), 0);
    }
}

TEST_F(WriteJobs, LimitWritesFollowTheLimitVersion)
{
    const struct
    {
        int Version;
        QStringList Expected;
        const char* PowerWire;
    } cases[] = {
        {1, {"W ActivePowerMax(1388)!", "W ActivePowerMaxSeconds(0001)!"}, "0F1F0000"},
        {2,
         {"W ActivePowerMax(1388)!", "W ActivePowerMaxSeconds(0001)!", "W ActivePowerMaxCoef(32)!"},
         "0F230000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Version);
        Meter.ClearJobs();
        // 5000 goes out as "1388", and LimitOffSeconds and LimitOffCoef appear as "0001" and "32".
        // Version 2 adds the coefficient write and moves the power write to the other wire.
        EXPECT_TRUE(GenerateWriteActivePowerMaxLimit(Meter, 5000, LimitOffSeconds, LimitOffCoef,
                                                     c.Version));
        EXPECT_EQ(Jobs(Meter), c.Expected);
        EXPECT_EQ(WireCode(Meter.JobAt(0)->Command), QLatin1String(c.PowerWire));
    }
    // A meter without limit commands gets none.
    Meter.ClearJobs();
    // Version -1 gives false and appends no job.
    EXPECT_FALSE(GenerateWriteActivePowerMaxLimit(Meter, 5000, 1, 50, -1));
    // A limit is written whole or not at all: a value out of range refuses its group.
    EXPECT_FALSE(GenerateWriteVoltageMaxLimit(Meter, 250, 60));
    EXPECT_FALSE(GenerateWriteVoltageMaxLimit(Meter, 260, 5000));
    EXPECT_FALSE(GenerateWriteVoltageMinLimit(Meter, 180, 0));
    EXPECT_FALSE(GenerateWriteActiveEnergyMaxLimit(Meter, 70000, 90));
    EXPECT_FALSE(GenerateWriteActiveEnergyMaxLimit(Meter, 7000, 120));
    EXPECT_EQ(Meter.JobCount(), 0);
    // Each accepted group appends two jobs: its value write, then its seconds or coefficient
    // write. 260 gives "0104", 3600 gives "0E10", 180 gives "00B4", 1 gives "0001", 65000 gives
    // "00065000" in decimal and 99 gives "63".
    EXPECT_TRUE(GenerateWriteVoltageMaxLimit(Meter, 260, 3600));
    EXPECT_TRUE(GenerateWriteVoltageMinLimit(Meter, 180, 1));
    EXPECT_TRUE(GenerateWriteActiveEnergyMaxLimit(Meter, 65000, 99));
    EXPECT_EQ(Jobs(Meter),
              QStringList({"W VoltageMax(0104)!", "W VoltageMaxSeconds(0E10)!",
                           "W VoltageMin(00B4)!", "W VoltageMinSeconds(0001)!",
                           "W ActiveEnergyMax(00065000)!", "W ActiveEnergyMaxCoef(63)!"}));
}

// A document with three scripts of which only script 2 is in use.
TSBNFile ThreeScriptsSecondUsed()
{
    TSBNFile f;
    for (int i = 0; i < 3; ++i)
        f.SetScaleRecord(i, MakeScript({{EncodeTime(7 + i, 0, 0), uint8_t(1 + i)}}));
    f.SetCalendarLine(0, {EncodeDate(2024, 1, 1), 2, 2, 2});
    f.SetSpecDayLines(0, {EncodeDate(2024, 5, 9), 2});
    return f;
}

TEST_F(WriteJobs, ScriptWritesFollowUseCountAndFullWrite)
{
    const TSBNFile f = ThreeScriptsSecondUsed();
    // GetData(8) gives each script's text for eight lines, the form the write jobs carry.
    const QString s1 = f.GetScaleRecord(0).GetData(8), s2 = f.GetScaleRecord(1).GetData(8),
                  s3 = f.GetScaleRecord(2).GetData(8);
    const QString sd = QStringLiteral("W SpecDays(%1)").arg(f.SpecDayData());
    const QString cal = QStringLiteral("W Calendar(%1)").arg(f.CalendarData());
    const QString empty = wjobs::EmptyScriptData();

    // Before any check the meter holds no script as far as the writer knows:
    // a calendar naming a script it does not hold is not written either.
    EXPECT_FALSE(GenerateWriteScalesJob(Meter, f, true, TMeterCapabilities()));
    EXPECT_EQ(Meter.JobCount(), 0);

    Caps.DetectedScaleCount = 32;
    Meter.ClearJobs();
    // A non-full write sends only the scripts that are named (here script 2), then SpecDays, then
    // Calendar.
    GenerateWriteScalesJob(Meter, f, false, Caps);
    EXPECT_EQ(Jobs(Meter), QStringList({"W Scale2(" + s2 + ")", sd, cal}));

    Meter.ClearJobs();
    // A full write sends scripts 1 to 3 and fills scripts 4 to 32, up to DetectedScaleCount, with
    // the empty script text.
    GenerateWriteScalesJob(Meter, f, true, Caps);
    QStringList full = {"W Scale1(" + s1 + ")", "W Scale2(" + s2 + ")", "W Scale3(" + s3 + ")"};
    for (int n = 4; n <= 32; ++n)
        full << QStringLiteral("W Scale%1(%2)").arg(n).arg(empty);
    EXPECT_EQ(Jobs(Meter), full + QStringList({sd, cal}));

    // More scripts in the file than the meter holds: the rest is not written.
    Caps.DetectedScaleCount = 2;
    Meter.ClearJobs();
    GenerateWriteScalesJob(Meter, f, true, Caps);
    EXPECT_EQ(Jobs(Meter), QStringList({"W Scale1(" + s1 + ")", "W Scale2(" + s2 + ")", sd, cal}));

    // Fewer special days than the file uses: nothing of the group is written.
    TSBNFile many = f;
    // A special day at index 20 while the meter holds 16: the whole group is refused.
    many.SetSpecDayLines(20, {EncodeDate(2024, 6, 1), 1});
    Caps.DetectedSpecDayCount = 16;
    Meter.ClearJobs();
    EXPECT_FALSE(GenerateWriteScalesJob(Meter, many, false, Caps));
    EXPECT_EQ(Meter.JobCount(), 0);
    // The meter's list length is what goes out.
    Meter.ClearJobs();
    // With 16 detected, the SpecDays text is SpecDayData(16), the list cut to the meter's length.
    EXPECT_TRUE(GenerateWriteScalesJob(Meter, f, false, Caps));
    EXPECT_EQ(Jobs(Meter).at(1), QStringLiteral("W SpecDays(%1)").arg(f.SpecDayData(16)));
    Meter.ClearJobs();
    // Restoring the full special-day count brings back the default SpecDays text.
    // DetectedScaleCount is still 2 here.
    Caps.DetectedSpecDayCount = SpecDayLineCount;
    GenerateWriteScalesJob(Meter, f, true, Caps);
    EXPECT_EQ(Jobs(Meter), QStringList({"W Scale1(" + s1 + ")", "W Scale2(" + s2 + ")", sd, cal}));
}

TEST_F(WriteJobs, ScriptsNamedOnSaturdayOrSundayOnlyAreWrittenToo)
{
    TSBNFile f;
    for (int i = 0; i < 4; ++i)
        f.SetScaleRecord(i, MakeScript({{EncodeTime(0, 0, 0), 1}}));
    f.SetCalendarLine(3, {EncodeDate(2024, 3, 1), 1, 3, 4});
    GenerateWriteScalesJob(Meter, f, false, Caps);
    QStringList names;
    for (int i = 0; i < Meter.JobCount(); ++i)
        names << Meter.JobAt(i)->Command.Name;
    EXPECT_EQ(names, QStringList({"Scale1", "Scale3", "Scale4", "SpecDays", "Calendar"}));
}

TEST_F(WriteJobs, LcdWriteSendsTheDetectedNumberOfEntries)
{
    TSBNFile f;
    // Each entry is written as three two-digit decimal numbers: {1, 2, 10} gives "010210".
    f.SetFrameLines(0, {1, 2, 10});
    // Three detected entries mean three groups are sent, the unset ones as "000000".
    Caps.DetectedLCDFrameCount = 3;
    EXPECT_TRUE(GenerateWriteLCDJob(Meter, f, Caps));
    EXPECT_EQ(Jobs(Meter), QStringList({"W LCD(010210,000000,000000)"}));
    // An entry beyond the meter's sequence: not written.
    f.SetFrameLines(5, {1, 3, 4});
    Meter.ClearJobs();
    EXPECT_FALSE(GenerateWriteLCDJob(Meter, f, Caps));
    EXPECT_EQ(Meter.JobCount(), 0);
}

// A value that does not fit its field on the wire, or that the meter could
// not use, never becomes a job: the builder appends nothing and says so.
TEST_F(WriteJobs, BuildersRefuseValuesThatDoNotFit)
{
    // Caps is copied so that the case lambdas hold their own capability set.
    const TMeterCapabilities caps = Caps;
    // Returns a case that builds the three-script file, applies one edit and runs a non-full
    // script write.
    const auto scripts = [caps](std::function<void(TSBNFile&)> edit) {
        return [edit, caps](TElectricMeter& m) {
            TSBNFile f = ThreeScriptsSecondUsed();
            edit(f);
            return GenerateWriteScalesJob(m, f, false, caps);
        };
    };
    // Returns a case whose file holds only the given LCD entry, at index 2.
    const auto lcd = [caps](TFrameLine line) {
        return [line, caps](TElectricMeter& m) {
            TSBNFile f;
            f.SetFrameLines(2, line);
            return GenerateWriteLCDJob(m, f, caps);
        };
    };
    // Fix reads day*100 + hour: 124 is day 1 at hour 24, and 10001 is day 100.
    const struct
    {
        const char* What;
        std::function<bool(TElectricMeter&)> Build;
        bool Accepted;
    } cases[] = {
        {"fixation 31st 23 h", [](TElectricMeter& m) { return GenerateFixJob(m, 3123); }, true},
        {"fixation day 0", [](TElectricMeter& m) { return GenerateFixJob(m, 23); }, false},
        {"fixation day 32", [](TElectricMeter& m) { return GenerateFixJob(m, 3200); }, false},
        {"fixation hour 24", [](TElectricMeter& m) { return GenerateFixJob(m, 124); }, false},
        {"fixation day 100 (five digits)", [](TElectricMeter& m) { return GenerateFixJob(m, 10001); },
         false},
        {"script line 9 (the meter holds 8)", scripts([](TSBNFile& f) {
             TScaleRecord r = f.GetScaleRecord(1);
             // Index 8 is a ninth line, one more than the meter holds per script.
             r.ScaleLines[8] = {EncodeTime(22, 0, 0), 1};
             f.SetScaleRecord(1, r);
         }),
         false},
        {"calendar line with Saturday only", scripts([](TSBNFile& f) {
             // Naming a script only in the middle slot is refused. A line naming script 1 first is
             // accepted, as in ScriptsNamedOnSaturdayOrSundayOnlyAreWrittenToo.
             f.SetCalendarLine(5, {EncodeDate(2024, 6, 1), 0, 2, 0});
         }),
         false},
        {"averaging 60", [](TElectricMeter& m) { return GenerateWriteDemandJob(m, 60); }, true},
        {"averaging 0", [](TElectricMeter& m) { return GenerateWriteDemandJob(m, 0); }, false},
        {"averaging 100", [](TElectricMeter& m) { return GenerateWriteDemandJob(m, 100); }, false},
        {"DST 2", [](TElectricMeter& m) { return GenerateDSTJob(m, 2); }, false},
        {"configuration size 0", [](TElectricMeter& m) { return GenerateConfigJob(m, 5, 0); },
         false},
        {"password of 7", [](TElectricMeter& m) { return GenerateFillPasswordJob(m, "1234567"); },
         false},
        {"read password of 9",
         [](TElectricMeter& m) { return GenerateReadPasswordJob(m, "123456789"); }, false},
        {"remote password empty", [](TElectricMeter& m) { return GenerateRemotePasswordJob(m, ""); },
         false},
        {"address of 9", [](TElectricMeter& m) { return GenerateAddressJob(m, "123456789"); },
         false},
        {"scripts as they are", scripts([](TSBNFile&) {}), true},
        {"tariff 5", scripts([](TSBNFile& f) {
             f.SetScaleRecord(0, MakeScript({{EncodeTime(7, 0, 0), 5}}));
         }),
         false},
        {"tariff 100 in a script not written", scripts([](TSBNFile& f) {
             // Script 3 is named nowhere, so a non-full write would not send it, yet its bad
             // tariff still refuses the group.
             f.SetScaleRecord(2, MakeScript({{EncodeTime(7, 0, 0), 100}}));
         }),
         false},
        {"calendar names script 4 of 3", scripts([](TSBNFile& f) {
             f.SetCalendarLine(5, {EncodeDate(2024, 6, 1), 1, 4, 1});
         }),
         false},
        {"special day names script 9 of 3", scripts([](TSBNFile& f) {
             f.SetSpecDayLines(20, {EncodeDate(2024, 6, 1), 9});
         }),
         false},
        {"calendar names a script of an empty file", scripts([](TSBNFile& f) {
             // With no scripts left, the calendar still names script 2.
             f.ClearScales();
         }),
         false},
        {"LCD 99 99 99", lcd({99, 99, 99}), true},
        {"LCD menu 100", lcd({100, 1, 4}), false},
        {"LCD frame 100", lcd({1, 100, 4}), false},
        {"LCD seconds 100", lcd({1, 1, 100}), false},
    };
    // An accepted case must append at least one job, and a refused one none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Meter.ClearJobs();
        EXPECT_EQ(c.Build(Meter), c.Accepted);
        if (c.Accepted)
            EXPECT_GT(Meter.JobCount(), 0);
        else
            EXPECT_EQ(Meter.JobCount(), 0);
    }
}

} // namespace
