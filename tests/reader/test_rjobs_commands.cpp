// The reading command catalogue: every builder's key, caption, code, classes,
// depth and value type, checked against one table.

#include "rjobs.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Checks every command builder against one table: each TCase row names a builder, holds a lambda
// that calls it with fixed arguments, and lists the key, caption, code as WireCode prints it,
// access and current modes, device bits, highest index, value type and parameter the built command
// must have. The parameterised CommandCatalogue suite runs BuildsTheDescribedCommand once per row,
// with each instance named after its builder. Separate tests cover the indexed codes over their
// whole range, the padding of the Fix parameter, and the short date and time conversions, which
// give an empty optional on input they cannot read.
struct TCase
{
    const char* Builder;
    std::function<TMeterCommand()> Build;
    const char* Name;
    const char* Caption;
    const char* Wire;
    TMeterCommandMode Mcm;
    TMeterCurrentMode Mode;
    uint16_t Devices;
    int MaxParam;
    TMeterValueType Type;
    const char* Param;
};

// Expected device sets as raw bits, compared with Devices.ToBits(); the day builders' rows use
// literal bit sets instead.
constexpr uint16_t LINE = 0x0016, ALL = 0x0116, PH1 = 0x0002, PH3 = 0x0014;

// GetRelayCmd has a read row and a write row that differ only in current mode and parameter; the
// indexed builders are called at sample indexes, some at the top of their series (127, 61, 11).
const TCase kCases[] = {
    {"GetFixCmd", [] { return GetFixCmd(7); }, "Fix", "Число/время фиксации", "000806FF", MCM_RW, CM_R, LINE, 0, mvtEvent, "0007"},
    {"GetAdressCmd", [] { return GetAdressCmd("123"); }, "Address", "Адрес", "600101FF", MCM_RW, CM_W, ALL, 0, mvtParameter, "123"},
    {"GetModelCmd", [] { return GetModelCmd(); }, "Model", "Модель", "600104FF", MCM_RW, CM_R, ALL, 0, mvtParameter, ""},
    {"GetStatusCmd", [] { return GetStatusCmd(); }, "Status", "Статус", "600500FF", MCM_RO, CM_R, LINE, 0, mvtParameter, ""},
    {"GetStatusInfoCmd", [] { return GetStatusInfoCmd(); }, "StatusInfo", "Статус информации", "600A80FF", MCM_RO, CM_R, LINE, 0, mvtParameter, ""},
    {"GetTimeCmd", [] { return GetTimeCmd("120000"); }, "Time", "Текущее время", "000901FF", MCM_RW, CM_R, LINE, 0, mvtParameter, "120000"},
    {"GetDateCmd", [] { return GetDateCmd(""); }, "Date", "Текущая дата", "000902FF", MCM_RW, CM_R, LINE, 0, mvtParameter, ""},
    {"GetActiveCmd", [] { return GetActiveCmd(); }, "Active", "Активная энергия", "0F0880FF", MCM_RO, CM_R, ALL, 0, mvtEvent, ""},
    {"GetReactivePlusCmd", [] { return GetReactivePlusCmd(); }, "ReactivePlus", "Реактивная энергия +", "030880FF", MCM_RO, CM_R, PH3, 0, mvtEvent, ""},
    {"GetReactiveMinusCmd", [] { return GetReactiveMinusCmd(); }, "ReactiveMinus", "Реактивная энергия -", "040880FF", MCM_RO, CM_R, PH3, 0, mvtEvent, ""},
    {"GetActiveDayCmd", [] { return GetActiveDayCmd(10); }, "ActiveDay10", "Архив по дням Aкт10", "0F80800A", MCM_RO, CM_R, 0x0006, 127, mvtEvent, ""},
    {"GetReactivePlusDayCmd", [] { return GetReactivePlusDayCmd(127); }, "Reactive+Day127", "Архив по дням Реакт+127", "0380807F", MCM_RO, CM_R, 0x0004, 127, mvtEvent, ""},
    {"GetReactiveMinusDayCmd", [] { return GetReactiveMinusDayCmd(0); }, "Reactive-Day0", "Архив по дням Реакт-0", "04808000", MCM_RO, CM_R, 0x0004, 127, mvtEvent, ""},
    {"GetActiveDayCmdOld", [] { return GetActiveDayCmdOld(0); }, "ActiveDay0", "Архив по дням Aкт0", "0F088020", MCM_RO, CM_R, 0x0010, 61, mvtEvent, ""},
    {"GetReactivePlusDayCmdOld", [] { return GetReactivePlusDayCmdOld(61); }, "Reactive+Day61", "Архив по дням Реакт+61", "0308805D", MCM_RO, CM_R, 0x0010, 61, mvtEvent, ""},
    {"GetReactiveMinusDayCmdOld", [] { return GetReactiveMinusDayCmdOld(5); }, "Reactive-Day5", "Архив по дням Реакт-5", "04088025", MCM_RO, CM_R, 0x0010, 61, mvtEvent, ""},
    {"GetLoadActiveCmd", [] { return GetLoadActiveCmd(127); }, "LoadActive127", "Нагрузка активная 127", "6301007F", MCM_RO, CM_R, LINE, 127, mvtEvent, ""},
    {"GetLoadReactivePlusCmd", [] { return GetLoadReactivePlusCmd(1); }, "LoadReactive+1", "Нагрузка реактивная+ 1", "63010101", MCM_RO, CM_R, PH3, 127, mvtEvent, ""},
    {"GetLoadReactiveMinsCmd", [] { return GetLoadReactiveMinsCmd(2); }, "LoadReactive-2", "Нагрузка реактивная- 2", "63010202", MCM_RO, CM_R, PH3, 127, mvtEvent, ""},
    {"GetMonthActiveCmd", [] { return GetMonthActiveCmd(11); }, "MonthActive11", "Архив по месяцам Акт11", "0F08800B", MCM_RO, CM_R, LINE, 11, mvtEvent, ""},
    {"GetMonthReactivePCmd", [] { return GetMonthReactivePCmd(3); }, "MonthReactive+3", "Архив по месяцам Реакт+3", "03088003", MCM_RO, CM_R, PH3, 11, mvtEvent, ""},
    {"GetMonthReactiveMCmd", [] { return GetMonthReactiveMCmd(0); }, "MonthReactive-0", "Архив по месяцам Реакт-0", "04088000", MCM_RO, CM_R, PH3, 11, mvtEvent, ""},
    {"GetEventPowerFailCmd", [] { return GetEventPowerFailCmd(2); }, "PowerFail2", "Подача питания 2", "63610102", MCM_RO, CM_R, LINE, 0, mvtEvent, ""},
    {"GetEventParamWriteCmd", [] { return GetEventParamWriteCmd(1); }, "ParamWrite1", "Запись параметров 1", "63620101", MCM_RO, CM_R, LINE, 0, mvtEvent, ""},
    {"GetEventDataTimeWriteCmd", [] { return GetEventDataTimeWriteCmd(2); }, "DataTimeWrite2", "Запись даты/времени 2", "63620202", MCM_RO, CM_R, LINE, 0, mvtEvent, ""},
    {"GetEventMeterRestartCmd", [] { return GetEventMeterRestartCmd(); }, "MeterRestart", "Перезапуск счетчика", "63620401", MCM_RO, CM_R, LINE, 0, mvtEvent, ""},
    {"GetEventClearLoadCmd", [] { return GetEventClearLoadCmd(); }, "ClearLoad", "Очистка профиля нагрузки", "63620501", MCM_RO, CM_R, LINE, 0, mvtEvent, ""},
    {"GetEventClearMaxDemandCmd", [] { return GetEventClearMaxDemandCmd(); }, "ClearMaxDemand", "Очистка макс. потребления", "63620601", MCM_RO, CM_R, LINE, 0, mvtEvent, ""},
    {"GetEventCoverRemoveCmd", [] { return GetEventCoverRemoveCmd(2); }, "CoverRemove", "Снятие крышки", "63620702", MCM_RO, CM_R, LINE, 0, mvtEvent, ""},
    {"GetEventCaseRemoveCmd", [] { return GetEventCaseRemoveCmd(1); }, "CaseRemove", "Снятие корпуса", "63620B01", MCM_RO, CM_R, LINE, 0, mvtEvent, ""},
    {"GetCurrentCmd", [] { return GetCurrentCmd(); }, "Current", "Current", "0B0700FF", MCM_RO, CM_R, PH1, 0, mvtParameter, ""},
    {"GetVoltageCmd", [] { return GetVoltageCmd(); }, "Voltage", "Voltage", "0C0700FF", MCM_RO, CM_R, PH1, 0, mvtParameter, ""},
    {"GetPowerCmd", [] { return GetPowerCmd(); }, "Power", "Power", "0D07FFFF", MCM_RO, CM_R, PH1, 0, mvtParameter, ""},
    {"GetSupplyCmd", [] { return GetSupplyCmd(); }, "Supply", "Supply", "0E0701FF", MCM_RO, CM_R, LINE, 0, mvtParameter, ""},
    {"GetTemperatureCmd", [] { return GetTemperatureCmd(); }, "Temperature", "Температура", "600900FF", MCM_RO, CM_R, LINE, 0, mvtParameter, ""},
    {"GetCurActiveCmd", [] { return GetCurActiveCmd(); }, "CurActive", "Тек. активная энергия", "100700FF", MCM_RO, CM_R, PH1, 0, mvtParameter, ""},
    {"GetCurActive1Cmd", [] { return GetCurActive1Cmd(); }, "CurActive1", "L1 Тек. активная энергия", "240700FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetCurActive2Cmd", [] { return GetCurActive2Cmd(); }, "CurActive2", "L2 Тек. активная энергия", "380700FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetCurActive3Cmd", [] { return GetCurActive3Cmd(); }, "CurActive3", "L3 Тек. активная энергия", "4C0700FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetCurrent1Cmd", [] { return GetCurrent1Cmd(); }, "Current1", "Current1", "1F0700FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetCurrent2Cmd", [] { return GetCurrent2Cmd(); }, "Current2", "Current2", "330700FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetCurrent3Cmd", [] { return GetCurrent3Cmd(); }, "Current3", "Current3", "470700FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetVoltage1Cmd", [] { return GetVoltage1Cmd(); }, "Voltage1", "Voltage1", "200700FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetVoltage2Cmd", [] { return GetVoltage2Cmd(); }, "Voltage2", "Voltage2", "340700FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetVoltage3Cmd", [] { return GetVoltage3Cmd(); }, "Voltage3", "Voltage3", "480700FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetPower1Cmd", [] { return GetPower1Cmd(); }, "Power1", "Power1", "2107FFFF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetPower2Cmd", [] { return GetPower2Cmd(); }, "Power2", "Power2", "3507FFFF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetPower3Cmd", [] { return GetPower3Cmd(); }, "Power3", "Power3", "4907FFFF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetReactivePower1PlusCmd", [] { return GetReactivePower1PlusCmd(); }, "ReactivePower1Plus", "ReactivePower1Plus", "170701FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetReactivePower1MinusCmd", [] { return GetReactivePower1MinusCmd(); }, "ReactivePower1Minus", "ReactivePower1Minus", "180701FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetReactivePower2PlusCmd", [] { return GetReactivePower2PlusCmd(); }, "ReactivePower2Plus", "ReactivePower2Plus", "2B0701FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetReactivePower2MinusCmd", [] { return GetReactivePower2MinusCmd(); }, "ReactivePower2Minus", "ReactivePower2Minus", "2C0701FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetReactivePower3PlusCmd", [] { return GetReactivePower3PlusCmd(); }, "ReactivePower3Plus", "ReactivePower3Plus", "3F0701FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetReactivePower3MinusCmd", [] { return GetReactivePower3MinusCmd(); }, "ReactivePower3Minus", "ReactivePower3Minus", "400701FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetRelayCmd(read)", [] { return GetRelayCmd(true, 0); }, "Relay", "Состояние реле", "0A0067FF", MCM_RW, CM_R, LINE, 0, mvtEvent, "00"},
    {"GetRelayCmd(write)", [] { return GetRelayCmd(false, 1); }, "Relay", "Состояние реле", "0A0067FF", MCM_RW, CM_W, LINE, 0, mvtEvent, "01"},
    {"GetFailAnyPhase", [] { return GetFailAnyPhase(1); }, "FailAnyPhase1", "Отключение питания в любой фазе1", "63610301", MCM_RO, CM_R, PH3, 0, mvtEvent, ""},
    {"GetLossAnyPhase", [] { return GetLossAnyPhase(2); }, "LossAnyPhase2", "Отключение питания при наличии тока в фазе2", "63610202", MCM_RO, CM_R, PH3, 0, mvtEvent, ""},
    {"GetChangeDirection", [] { return GetChangeDirection(2); }, "ChangeDirection2", "Изменение направления тока2", "63620302", MCM_RO, CM_R, PH3, 0, mvtEvent, ""},
    {"GetUL1UL2", [] { return GetUL1UL2(); }, "UL1UL2", "U1-U2", "51070AFF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetUL3UL1", [] { return GetUL3UL1(); }, "UL3UL1", "U3-U1", "510714FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetUL2UL3", [] { return GetUL2UL3(); }, "UL2UL3", "U2-U3", "510715FF", MCM_RO, CM_R, PH3, 0, mvtParameter, ""},
    {"GetNumberCmd", [] { return GetNumberCmd(""); }, "Number", "! СЕРИЙНЫЙ НОМЕР", "600100FF", MCM_RO, CM_R, LINE, 0, mvtParameter, ""},
};

// An empty fixture: the cases share no state and reach their row through GetParam().
class CommandCatalogue : public ::testing::TestWithParam<TCase>
{
};

TEST_P(CommandCatalogue, BuildsTheDescribedCommand)
{
    const TCase& c = GetParam();
    // Build runs inside the test, so each case constructs its command afresh.
    const TMeterCommand cmd = c.Build();
    EXPECT_EQ(cmd.Name, QString::fromUtf8(c.Name));
    // Without a language file Translate gives the Russian default.
    EXPECT_EQ(cmd.Value, QString::fromUtf8(c.Caption));
    // WireCode prints the four code bytes as eight uppercase hex digits; GetActiveDayCmd(10) ends
    // in "0A", its index.
    EXPECT_EQ(WireCode(cmd), QString::fromUtf8(c.Wire));
    EXPECT_EQ(cmd.Mcm, c.Mcm);
    EXPECT_EQ(cmd.curMode, c.Mode);
    // ToBits gives the device set in the same bit form as the constants above.
    EXPECT_EQ(cmd.Devices.ToBits(), c.Devices);
    // MaxParam is the top index of an indexed series: 127 for new days and loads, 61 for old days,
    // 11 for months, and 0 for every non-indexed command.
    EXPECT_EQ(cmd.MaxParam, c.MaxParam);
    EXPECT_EQ(cmd.ValueType, c.Type);
    // Only the Fix, address, time and relay rows expect a non-empty parameter; GetDateCmd("") and
    // GetNumberCmd("") keep theirs empty.
    EXPECT_EQ(cmd.Param, QString::fromUtf8(c.Param));
    // No builder in the table sets a timeout of its own.
    EXPECT_EQ(cmd.Timeout, 0);
}

INSTANTIATE_TEST_SUITE_P(AllBuilders, CommandCatalogue, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                             std::string s = info.param.Builder;
                             std::string out;
                             for (char ch : s)
                                 if (std::isalnum(static_cast<unsigned char>(ch)))
                                     out += ch;
                             return out;
                         });

TEST(CommandCatalogue, IndexedCodesRunOverTheWholeDepth)
{
    // Last byte of the code follows the index (old day layout 32 higher); key follows it in decimal.
    for (int n : {0, 9, 10, 61, 127}) {
        // Cmd[3] is the last code byte; for the new layout it equals the index.
        EXPECT_EQ(GetActiveDayCmd(uint8_t(n)).Cmd[3], n);
        EXPECT_EQ(GetLoadActiveCmd(uint8_t(n)).Name, QStringLiteral("LoadActive%1").arg(n));
        // The old layout only reaches index 61.
        if (n <= 61) {
            // Index 5 gives 37, which is the "25" ending the old Reactive- row of the table.
            EXPECT_EQ(GetActiveDayCmdOld(uint8_t(n)).Cmd[3], n + 32);
            // Both layouts build the same key for the same index.
            EXPECT_EQ(GetActiveDayCmdOld(uint8_t(n)).Name, GetActiveDayCmd(uint8_t(n)).Name);
        }
    }
}

TEST(CommandCatalogue, FixParamIsFourDigits)
{
    // Zero-padded to four digits: 0 gives "0000", and 1234 already has four.
    EXPECT_EQ(GetFixCmd(0).Param, "0000");
    EXPECT_EQ(GetFixCmd(1234).Param, "1234");
}

TEST(ShortConversions, DateInTodaysYear)
{
    // The year is taken from the second argument, never from the string.
    const TDateTime today = EncodeDate(2023, 6, 15);
    // The string is month then day: 29 February exists in the leap year 2024, so the same "0229"
    // fails against 2023 two lines below.
    EXPECT_EQ(GetShortDate("0229", EncodeDate(2024, 1, 1)), EncodeDate(2024, 2, 29));
    EXPECT_EQ(GetShortDate("1231", today), EncodeDate(2023, 12, 31));
    EXPECT_FALSE(GetShortDate("0229", today).has_value());
    // Month 13 does not exist.
    EXPECT_FALSE(GetShortDate("1301", today).has_value());
    EXPECT_FALSE(GetShortDate("xx01", today).has_value());  // month defaults to 0
    // An empty string gives no date.
    EXPECT_FALSE(GetShortDate("", today).has_value());
}

TEST(ShortConversions, TimeFromHoursAndMinutes)
{
    // Hours then minutes, with seconds always 0.
    EXPECT_EQ(GetShortTime("2359"), EncodeTime(23, 59, 0));
    EXPECT_EQ(GetShortTime("07"), EncodeTime(7, 0, 0));  // missing minute defaults to 0
    // Hours stop at 23 and minutes at 59.
    EXPECT_FALSE(GetShortTime("2400").has_value());
    EXPECT_FALSE(GetShortTime("1260").has_value());
}

}  // namespace
