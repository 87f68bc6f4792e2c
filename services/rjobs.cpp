/*
 * Builds meter command descriptions from compact TCmdSpec rows through Make and MakeIndexed, and
 * queues read jobs on a TElectricMeter through AddRead. The archive job builders first work out a
 * depth from fromDate and now, either DayDepth or a month span, and then queue indexes from that
 * depth down to 0. GetOnlyParameters runs after the jobs are queued and answered. It walks the
 * meter's job list and collects the answers of the parameter-type commands. GetShortDate and
 * GetShortTime turn short digit strings into TDateTime values.
 */
#include "rjobs.h"

#include "AnswerKeys.h"
#include "ElectricMeter.h"
#include "ElectricMeterJobs.h"
#include "wTrans.h"

#include <cmath>
#include <memory>

namespace {

// One row per quantity: answer key, language-file key, built-in caption, four code numbers copied
// into cmd.Cmd in this order, access mode, device set, MaxParam (deepest archive index, 0 for
// plain quantities) and value type.
struct TCmdSpec
{
    QLatin1StringView Name;
    const char* CaptionKey;
    const char* Caption;
    int C, D, E, F;
    TMeterCommandMode Mcm;
    TMeterDevices Devices;
    int MaxParam;
    TMeterValueType ValueType;
};

// Gives both the language key and the built-in caption to Translate. Every command starts in CM_R
// with an empty Param and Timeout 0, so the builders that write or carry a parameter change those
// fields afterwards.
TMeterCommand Make(const TCmdSpec& s)
{
    TMeterCommand cmd;
    cmd.Name = s.Name;
    cmd.Value = Translate(QString::fromUtf8(s.CaptionKey), QString::fromUtf8(s.Caption));
    cmd.Param.clear();
    cmd.Mcm = s.Mcm;
    cmd.curMode = CM_R;
    cmd.Cmd = {s.C, s.D, s.E, s.F};
    cmd.Devices = s.Devices;
    cmd.MaxParam = s.MaxParam;
    cmd.Timeout = 0;
    cmd.ValueType = s.ValueType;
    return cmd;
}

// Indexed quantity: the decimal index ends both the key and the caption. The
// built-in captions carry their own spacing ("Архив по дням Aкт10", "Нагрузка
// активная 127"); a language file's text, whose end a file cannot keep blank,
// is parted from the index by a space ("Load profile active 127").
TMeterCommand MakeIndexed(const TCmdSpec& s, uint8_t n)
{
    TMeterCommand cmd = Make(s);
    cmd.Name += QString::number(n);
    // A Value equal to the built-in caption means no translation replaced it, so the index is
    // appended with no added space. "Архив по дням Aкт" with 10 gives "Архив по дням Aкт10", while
    // a translated "Load profile active" with 127 gives "Load profile active 127".
    if (cmd.Value != QString::fromUtf8(s.Caption) && !cmd.Value.endsWith(u' '))
        cmd.Value += u' ';
    cmd.Value += QString::number(n);
    return cmd;
}

// Short aliases that keep the table rows on few lines.
constexpr TMeterValueType EV = mvtEvent;
// A load-profile day holds 24 hourly or 48 half-hourly values: any other number
// would lay the values out on a clock of its own making.
const QList<int> LoadDayValueCounts = {24, 48};
// Commands of this type are the ones GetOnlyParameters collects into the parameter text.
constexpr TMeterValueType PAR = mvtParameter;

}  // namespace

TMeterCommand GetFixCmd(int param)
{
    TMeterCommand cmd = Make({AnswerKey::Fix, "CmdBillingPeriod", "Число/время фиксации", 0, 8, 6,
                              255, MCM_RW, DEVS_LINE, 0, EV});
    // "%.4d" pads to at least four digits, so 0 gives "0000" and 7 gives "0007".
    cmd.Param = QString::asprintf("%.4d", param);
    return cmd;
}

TMeterCommand GetAdressCmd(const QString& param)
{
    TMeterCommand cmd =
        Make({AnswerKey::Address, "CmdAddress", "Адрес", 96, 1, 1, 255, MCM_RW, DEVS_ALL, 0, PAR});
    cmd.Param = param;
    // Only the description's curMode becomes CM_W. AddRead still queues this command as a CM_R
    // job, because the job mode is a separate argument.
    cmd.curMode = CM_W;
    return cmd;
}

TMeterCommand GetModelCmd()
{
    return Make({AnswerKey::Model, "CmdModel", "Модель", 96, 1, 4, 255, MCM_RW, DEVS_ALL, 0, PAR});
}

TMeterCommand GetStatusCmd()
{
    return Make(
        {AnswerKey::Status, "CmdStatus", "Статус", 96, 5, 0, 255, MCM_RO, DEVS_LINE, 0, PAR});
}

TMeterCommand GetStatusInfoCmd()
{
    return Make({AnswerKey::StatusInfo, "CmdStatus", "Статус информации", 96, 10, 128, 255, MCM_RO,
                 DEVS_LINE, 0, PAR});
}

TMeterCommand GetTimeCmd(const QString& param)
{
    TMeterCommand cmd = Make({AnswerKey::Time, "CmdCurrentTime", "Текущее время", 0, 9, 1, 255,
                              MCM_RW, DEVS_LINE, 0, PAR});
    cmd.Param = param;
    return cmd;
}

TMeterCommand GetDateCmd(const QString& param)
{
    TMeterCommand cmd = Make({AnswerKey::Date, "CmdCurrentDate", "Текущая дата", 0, 9, 2, 255,
                              MCM_RW, DEVS_LINE, 0, PAR});
    cmd.Param = param;
    return cmd;
}

TMeterCommand GetActiveCmd()
{
    return Make({AnswerKey::Active, "CmdActive", "Активная энергия", 15, 8, 128, 255, MCM_RO,
                 DEVS_ALL, 0, EV});
}

TMeterCommand GetReactivePlusCmd()
{
    return Make({AnswerKey::ReactivePlus, "CmdReactivePlus", "Реактивная энергия +", 3, 8, 128, 255,
                 MCM_RO, DEVS_3PH, 0, EV});
}

TMeterCommand GetReactiveMinusCmd()
{
    return Make({AnswerKey::ReactiveMinus, "CmdReactiveMinus", "Реактивная энергия -", 4, 8, 128,
                 255, MCM_RO, DEVS_3PH, 0, EV});
}

// "Архив по дням Aкт" is spelt with a Latin capital A, as the language files expect.
TMeterCommand GetActiveDayCmd(uint8_t n)
{
    // The index n is also the fourth code number, and MaxParam 127 caps the depth DayDepth allows
    // for this series.
    return MakeIndexed({AnswerKey::ActiveDay, "CmdDayActive", "Архив по дням Aкт", 15, 128, 128, n,
                        MCM_RO, DEVS_DAY_ACTIVE, 127, EV},
                       n);
}

TMeterCommand GetReactivePlusDayCmd(uint8_t n)
{
    return MakeIndexed({AnswerKey::ReactivePlusDay, "CmdDayReactivePlus", "Архив по дням Реакт+", 3,
                        128, 128, n, MCM_RO, DEVS_DAY_REACTIVE, 127, EV},
                       n);
}

TMeterCommand GetReactiveMinusDayCmd(uint8_t n)
{
    return MakeIndexed({AnswerKey::ReactiveMinusDay, "CmdDayReactiveMinus", "Архив по дням Реакт-",
                        4, 128, 128, n, MCM_RO, DEVS_DAY_REACTIVE, 127, EV},
                       n);
}

// The old daily layout lives behind the month codes, 32 indexes up.
TMeterCommand GetActiveDayCmdOld(uint8_t n)
{
    // The code index is n + 32 while the key and caption keep n. n = 0 asks for index 32 and n =
    // 29 for 61. The old and new layouts therefore answer under the same names, ActiveDay0 and so
    // on.
    return MakeIndexed({AnswerKey::ActiveDay, "CmdDayActive", "Архив по дням Aкт", 15, 8, 128,
                        n + 32, MCM_RO, DEVS_DAY_OLD, 61, EV},
                       n);
}

TMeterCommand GetReactivePlusDayCmdOld(uint8_t n)
{
    return MakeIndexed({AnswerKey::ReactivePlusDay, "CmdDayReactivePlus", "Архив по дням Реакт+", 3,
                        8, 128, n + 32, MCM_RO, DEVS_DAY_OLD, 61, EV},
                       n);
}

TMeterCommand GetReactiveMinusDayCmdOld(uint8_t n)
{
    return MakeIndexed({AnswerKey::ReactiveMinusDay, "CmdDayReactiveMinus", "Архив по дням Реакт-",
                        4, 8, 128, n + 32, MCM_RO, DEVS_DAY_OLD, 61, EV},
                       n);
}

TMeterCommand GetLoadActiveCmd(uint8_t n)
{
    // The built-in caption ends in a space, so index 5 gives "Нагрузка активная 5". ValueCounts is
    // set after MakeIndexed because Make leaves it untouched.
    TMeterCommand cmd = MakeIndexed({AnswerKey::LoadActive, "CmdLoadActive", "Нагрузка активная ", 99, 1, 0, n,
                        MCM_RO, DEVS_LINE, 127, EV},
                       n);
    cmd.ValueCounts = LoadDayValueCounts;
    return cmd;
}

TMeterCommand GetLoadReactivePlusCmd(uint8_t n)
{
    TMeterCommand cmd = MakeIndexed({AnswerKey::LoadReactivePlus, "CmdLoadReactivePlus", "Нагрузка реактивная+ ",
                        99, 1, 1, n, MCM_RO, DEVS_3PH, 127, EV},
                       n);
    cmd.ValueCounts = LoadDayValueCounts;
    return cmd;
}

TMeterCommand GetLoadReactiveMinsCmd(uint8_t n)
{
    TMeterCommand cmd = MakeIndexed({AnswerKey::LoadReactiveMinus, "CmdLoadReactiveMinus",
                        "Нагрузка реактивная- ", 99, 1, 2, n, MCM_RO, DEVS_3PH, 127, EV},
                       n);
    cmd.ValueCounts = LoadDayValueCounts;
    return cmd;
}

TMeterCommand GetMonthActiveCmd(uint8_t n)
{
    return MakeIndexed({AnswerKey::MonthActive, "CmdMonthActive", "Архив по месяцам Акт", 15, 8,
                        128, n, MCM_RO, DEVS_LINE, 11, EV},
                       n);
}

TMeterCommand GetMonthReactivePCmd(uint8_t n)
{
    return MakeIndexed({AnswerKey::MonthReactivePlus, "CmdMonthReactivePlus",
                        "Архив по месяцам Реакт+", 3, 8, 128, n, MCM_RO, DEVS_3PH, 11, EV},
                       n);
}

TMeterCommand GetMonthReactiveMCmd(uint8_t n)
{
    return MakeIndexed({AnswerKey::MonthReactiveMinus, "CmdMonthReactiveMinus",
                        "Архив по месяцам Реакт-", 4, 8, 128, n, MCM_RO, DEVS_3PH, 11, EV},
                       n);
}

TMeterCommand GetEventPowerFailCmd(uint8_t n)
{
    // The block number n goes both into the fourth code and onto the key, so blocks 1 and 2 answer
    // under separate names.
    return MakeIndexed({AnswerKey::PowerFail, "CmdEventPowerFail", "Подача питания ", 99, 97, 1, n,
                        MCM_RO, DEVS_LINE, 0, EV},
                       n);
}

TMeterCommand GetEventParamWriteCmd(uint8_t n)
{
    return MakeIndexed({AnswerKey::ParamWrite, "CmdEventParamWrites", "Запись параметров ", 99, 98,
                        1, n, MCM_RO, DEVS_LINE, 0, EV},
                       n);
}

TMeterCommand GetEventDataTimeWriteCmd(uint8_t n)
{
    return MakeIndexed({AnswerKey::DataTimeWrite, "CmdEventDateTimeChange", "Запись даты/времени ",
                        99, 98, 2, n, MCM_RO, DEVS_LINE, 0, EV},
                       n);
}

TMeterCommand GetEventMeterRestartCmd()
{
    // No index: the fourth code is fixed at 1, and a single read covers this journal.
    return Make({AnswerKey::MeterRestart, "CmdEventMeterRestart", "Перезапуск счетчика", 99, 98, 4,
                 1, MCM_RO, DEVS_LINE, 0, EV});
}

TMeterCommand GetEventClearLoadCmd()
{
    return Make({AnswerKey::ClearLoad, "CmdEventClearLoad", "Очистка профиля нагрузки", 99, 98, 5,
                 1, MCM_RO, DEVS_LINE, 0, EV});
}

TMeterCommand GetEventClearMaxDemandCmd()
{
    return Make({AnswerKey::ClearMaxDemand, "CmdEventClearMaxDemand", "Очистка макс. потребления",
                 99, 98, 6, 1, MCM_RO, DEVS_LINE, 0, EV});
}

TMeterCommand GetEventCoverRemoveCmd(uint8_t n)
{
    // Make is used rather than MakeIndexed, so the block 1 and block 2 reads queued by
    // GenerateReadEventsJob carry the same Name.
    return Make({AnswerKey::CoverRemove, "CmdEventCoverRemove", "Снятие крышки", 99, 98, 7, n,
                 MCM_RO, DEVS_LINE, 0, EV});
}

TMeterCommand GetEventCaseRemoveCmd(uint8_t n)
{
    return Make({AnswerKey::CaseRemove, "CmdEventCaseRemove", "Снятие корпуса", 99, 98, 11, n,
                 MCM_RO, DEVS_LINE, 0, EV});
}

TMeterCommand GetCurrentCmd()
{
    return Make(
        {AnswerKey::Current, "CmdCurrent", "Current", 11, 7, 0, 255, MCM_RO, DEVS_1PH, 0, PAR});
}

TMeterCommand GetVoltageCmd()
{
    return Make(
        {AnswerKey::Voltage, "CmdVoltage", "Voltage", 12, 7, 0, 255, MCM_RO, DEVS_1PH, 0, PAR});
}

TMeterCommand GetPowerCmd()
{
    return Make({AnswerKey::Power, "CmdPower", "Power", 13, 7, 255, 255, MCM_RO, DEVS_1PH, 0, PAR});
}

TMeterCommand GetSupplyCmd()
{
    return Make(
        {AnswerKey::Supply, "CmdSupply", "Supply", 14, 7, 1, 255, MCM_RO, DEVS_LINE, 0, PAR});
}

TMeterCommand GetTemperatureCmd()
{
    return Make({AnswerKey::Temperature, "CmdTemp", "Температура", 96, 9, 0, 255, MCM_RO, DEVS_LINE,
                 0, PAR});
}

TMeterCommand GetCurActiveCmd()
{
    return Make({AnswerKey::CurActive, "CmdCurActive", "Тек. активная энергия", 16, 7, 0, 255,
                 MCM_RO, DEVS_1PH, 0, PAR});
}

TMeterCommand GetCurActive1Cmd()
{
    return Make({AnswerKey::CurActive1, "CmdCurActive1", "L1 Тек. активная энергия", 36, 7, 0, 255,
                 MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetCurActive2Cmd()
{
    return Make({AnswerKey::CurActive2, "CmdCurActive2", "L2 Тек. активная энергия", 56, 7, 0, 255,
                 MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetCurActive3Cmd()
{
    return Make({AnswerKey::CurActive3, "CmdCurActive3", "L3 Тек. активная энергия", 76, 7, 0, 255,
                 MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetCurrent1Cmd()
{
    return Make(
        {AnswerKey::Current1, "CmdCurrent1", "Current1", 31, 7, 0, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetCurrent2Cmd()
{
    return Make(
        {AnswerKey::Current2, "CmdCurrent2", "Current2", 51, 7, 0, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetCurrent3Cmd()
{
    return Make(
        {AnswerKey::Current3, "CmdCurrent3", "Current3", 71, 7, 0, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetVoltage1Cmd()
{
    return Make(
        {AnswerKey::Voltage1, "CmdVoltage1", "Voltage1", 32, 7, 0, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetVoltage2Cmd()
{
    return Make(
        {AnswerKey::Voltage2, "CmdVoltage2", "Voltage2", 52, 7, 0, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetVoltage3Cmd()
{
    return Make(
        {AnswerKey::Voltage3, "CmdVoltage3", "Voltage3", 72, 7, 0, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetPower1Cmd()
{
    return Make(
        {AnswerKey::Power1, "CmdPower1", "Power1", 33, 7, 255, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetPower2Cmd()
{
    return Make(
        {AnswerKey::Power2, "CmdPower2", "Power2", 53, 7, 255, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetPower3Cmd()
{
    return Make(
        {AnswerKey::Power3, "CmdPower3", "Power3", 73, 7, 255, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetReactivePower1PlusCmd()
{
    return Make({AnswerKey::ReactivePower1Plus, "CmdReactivePower1Plus", "ReactivePower1Plus", 23,
                 7, 1, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetReactivePower1MinusCmd()
{
    return Make({AnswerKey::ReactivePower1Minus, "CmdReactivePower1Minus", "ReactivePower1Minus",
                 24, 7, 1, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetReactivePower2PlusCmd()
{
    return Make({AnswerKey::ReactivePower2Plus, "CmdReactivePower2Plus", "ReactivePower2Plus", 43,
                 7, 1, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetReactivePower2MinusCmd()
{
    return Make({AnswerKey::ReactivePower2Minus, "CmdReactivePower2Minus", "ReactivePower2Minus",
                 44, 7, 1, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetReactivePower3PlusCmd()
{
    return Make({AnswerKey::ReactivePower3Plus, "CmdReactivePower3Plus", "ReactivePower3Plus", 63,
                 7, 1, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetReactivePower3MinusCmd()
{
    return Make({AnswerKey::ReactivePower3Minus, "CmdReactivePower3Minus", "ReactivePower3Minus",
                 64, 7, 1, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetRelayCmd(bool read, uint8_t state)
{
    // Param is filled on the read path too: state 0 gives "00" and 1 gives "01".
    TMeterCommand cmd = Make({AnswerKey::Relay, "CmdRelayState", "Состояние реле", 10, 0, 103, 255,
                              MCM_RW, DEVS_LINE, 0, EV});
    cmd.Param = QString::asprintf("%.2d", int(state));
    cmd.curMode = read ? CM_R : CM_W;
    return cmd;
}

TMeterCommand GetFailAnyPhase(uint8_t n)
{
    return MakeIndexed({AnswerKey::FailAnyPhase, "CmdFailAnyPhase",
                        "Отключение питания в любой фазе", 99, 97, 3, n, MCM_RO, DEVS_3PH, 0, EV},
                       n);
}

TMeterCommand GetLossAnyPhase(uint8_t n)
{
    return MakeIndexed({AnswerKey::LossAnyPhase, "CmdLossAnyPhase",
                        "Отключение питания при наличии тока в фазе", 99, 97, 2, n, MCM_RO,
                        DEVS_3PH, 0, EV},
                       n);
}

TMeterCommand GetChangeDirection(uint8_t n)
{
    return MakeIndexed({AnswerKey::ChangeDirection, "CmdChangeDir", "Изменение направления тока",
                        99, 98, 3, n, MCM_RO, DEVS_3PH, 0, EV},
                       n);
}

TMeterCommand GetUL1UL2()
{
    return Make(
        {AnswerKey::UL1UL2, "CmdUL1UL2", "U1-U2", 81, 7, 10, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetUL3UL1()
{
    return Make(
        {AnswerKey::UL3UL1, "CmdUL3UL1", "U3-U1", 81, 7, 20, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetUL2UL3()
{
    return Make(
        {AnswerKey::UL2UL3, "CmdUL2UL3", "U2-U3", 81, 7, 21, 255, MCM_RO, DEVS_3PH, 0, PAR});
}

TMeterCommand GetNumberCmd(const QString& param)
{
    TMeterCommand cmd = Make({AnswerKey::Number, "CmdSerialNumber", "! СЕРИЙНЫЙ НОМЕР", 96, 1, 0,
                              255, MCM_RO, DEVS_LINE, 0, PAR});
    cmd.Param = param;
    return cmd;
}

namespace {

void AddRead(TElectricMeter& meter, const TMeterCommand& cmd, bool ignoreErrors = false)
{
    // Every job is queued as CM_R whatever cmd.curMode holds. The ignore flag is set before
    // ownership of the job moves to the meter.
    auto job = std::make_unique<TMeterCmd>(cmd, CM_R);
    job->SetIgnoreErrors(ignoreErrors);
    meter.AddJob(std::move(job));
}

// Passed as ignoreErrors for the reads whose failure SetIgnoreErrors should tolerate.
constexpr bool IE = true;

// Depth of a day-indexed archive: index 0 is the latest day, so reaching back
// `days` whole days needs indexes days + 1 .. 0. A future fromDate gives a
// negative depth: nothing to read.
int64_t DayDepth(int64_t maxDepth, TDateTime fromDate, TDateTime now)
{
    // fromDate 0 means no limit: the full MaxParam depth.
    if (fromDate == 0)
        return maxDepth;
    // trunc drops the time of day. With now 45000.7 and fromDate 44997.2, days is 3 and the depth
    // is 4, so indexes 4..0 are read. A fromDate of tomorrow gives depth 0, which reads only index
    // 0. Two days ahead gives -1, and AddEnergySeries then queues nothing.
    const int64_t days = int64_t(std::trunc(now)) - int64_t(std::trunc(fromDate));
    return days + 1 < maxDepth ? days + 1 : maxDepth;
}

}  // namespace

void GenerateReadParamsJob(TElectricMeter& meter)
{
    // Queue order is read order. The IE reads are the model, status info, serial number,
    // temperature and the six per-phase reactive powers; failures of the other reads are not
    // ignored.
    AddRead(meter, GetAdressCmd(QString()));
    AddRead(meter, GetModelCmd(), IE);
    AddRead(meter, GetStatusInfoCmd(), IE);
    AddRead(meter, GetDateCmd(QString()));
    AddRead(meter, GetTimeCmd(QString()));
    AddRead(meter, GetNumberCmd(QString()), IE);
    AddRead(meter, GetCurActiveCmd());
    AddRead(meter, GetCurActive1Cmd());
    AddRead(meter, GetCurActive2Cmd());
    AddRead(meter, GetCurActive3Cmd());
    AddRead(meter, GetCurrentCmd());
    AddRead(meter, GetCurrent1Cmd());
    AddRead(meter, GetCurrent2Cmd());
    AddRead(meter, GetCurrent3Cmd());
    AddRead(meter, GetVoltageCmd());
    AddRead(meter, GetVoltage1Cmd());
    AddRead(meter, GetVoltage2Cmd());
    AddRead(meter, GetVoltage3Cmd());
    AddRead(meter, GetPowerCmd());
    AddRead(meter, GetPower1Cmd());
    AddRead(meter, GetPower2Cmd());
    AddRead(meter, GetPower3Cmd());
    AddRead(meter, GetSupplyCmd());
    AddRead(meter, GetTemperatureCmd(), IE);
    AddRead(meter, GetReactivePower1PlusCmd(), IE);
    AddRead(meter, GetReactivePower1MinusCmd(), IE);
    AddRead(meter, GetReactivePower2PlusCmd(), IE);
    AddRead(meter, GetReactivePower2MinusCmd(), IE);
    AddRead(meter, GetReactivePower3PlusCmd(), IE);
    AddRead(meter, GetReactivePower3MinusCmd(), IE);
    AddRead(meter, GetUL1UL2());
    AddRead(meter, GetUL2UL3());
    AddRead(meter, GetUL3UL1());
}

void GenerateReadCurrentJob(TElectricMeter& meter)
{
    // One read per energy register. None of them passes IE.
    AddRead(meter, GetActiveCmd());
    AddRead(meter, GetReactivePlusCmd());
    AddRead(meter, GetReactiveMinusCmd());
}

// Indices depth down to 0: the active value, then both reactive ones (IE).
void AddEnergySeries(TElectricMeter& meter, int64_t depth, TMeterCommand (*active)(uint8_t),
                     TMeterCommand (*plus)(uint8_t), TMeterCommand (*minus)(uint8_t))
{
    // A signed counter ends the loop below 0, which a uint8_t counter could not. The cast is safe
    // because depth never exceeds MaxParam (at most 127). Each index queues active, then plus,
    // then minus.
    for (int64_t n = depth; n >= 0; --n) {
        AddRead(meter, active(uint8_t(n)));
        AddRead(meter, plus(uint8_t(n)), IE);
        AddRead(meter, minus(uint8_t(n)), IE);
    }
}

void GenerateReadLoadActiveJob(TElectricMeter& meter, TDateTime fromDate, TDateTime now)
{
    // The meter's clock tells which half-hours of its date are measured yet.
    AddRead(meter, GetDateCmd(QString()));
    AddRead(meter, GetTimeCmd(QString()));
    // The depth comes from the command table's MaxParam rather than a repeated constant.
    AddEnergySeries(meter, DayDepth(GetLoadActiveCmd(0).MaxParam, fromDate, now),
                    GetLoadActiveCmd, GetLoadReactivePlusCmd, GetLoadReactiveMinsCmd);
}

void GenerateReadDaysJob(TElectricMeter& meter, TDateTime fromDate, TDateTime now)
{
    AddRead(meter, GetDateCmd(QString()));
    AddEnergySeries(meter, DayDepth(GetActiveDayCmd(0).MaxParam, fromDate, now), GetActiveDayCmd,
                    GetReactivePlusDayCmd, GetReactiveMinusDayCmd);
    // Both layouts are queued for the same span; the old one is capped at its own MaxParam of 61.
    AddEnergySeries(meter, DayDepth(GetActiveDayCmdOld(0).MaxParam, fromDate, now),
                    GetActiveDayCmdOld, GetReactivePlusDayCmdOld, GetReactiveMinusDayCmdOld);
}

void GenerateReadMonthJob(TElectricMeter& meter, TDateTime fromDate, TDateTime now)
{
    AddRead(meter, GetDateCmd(QString()));
    // The month archive's MaxParam, 11, is the deepest index.
    int64_t depth = GetMonthActiveCmd(0).MaxParam;
    if (fromDate != 0) {
        int y = 0, m = 0, d = 0;
        DecodeDate(now, y, m, d);
        // First day of now's month: now 45000.6 on day 15 gives 45000 + 1 - 15 = 44986. A fromDate
        // of 44900 is 86 days earlier, 86 / 30.4375 = 2.8 truncates to 2, and indexes 2, 1, 0 are
        // read.
        const double monthStart = std::trunc(now) + 1 - d;
        // Average month length; the span counts either way, so a future date
        // still reads the current month.
        const int64_t months = int64_t(std::trunc(std::fabs(monthStart - fromDate) / 30.4375));
        if (months < depth)
            depth = months;
    }
    // The fixation read comes before the month series and carries Param "0000".
    AddRead(meter, GetFixCmd(0));
    // Unlike the day and load series, the month reactive reads pass no IE, so their errors are not
    // ignored.
    for (int64_t n = depth; n >= 0; --n) {
        AddRead(meter, GetMonthActiveCmd(uint8_t(n)));
        AddRead(meter, GetMonthReactivePCmd(uint8_t(n)));
        AddRead(meter, GetMonthReactiveMCmd(uint8_t(n)));
    }
}

void GenerateReadEventsJob(TElectricMeter& meter)
{
    // Each journal is read as blocks 1 and 2. Only the cover, case and current-direction reads
    // pass IE.
    AddRead(meter, GetEventPowerFailCmd(1));
    AddRead(meter, GetEventPowerFailCmd(2));
    AddRead(meter, GetEventParamWriteCmd(1));
    AddRead(meter, GetEventParamWriteCmd(2));
    AddRead(meter, GetEventDataTimeWriteCmd(1));
    AddRead(meter, GetEventDataTimeWriteCmd(2));
    AddRead(meter, GetEventMeterRestartCmd());
    AddRead(meter, GetEventClearLoadCmd());
    AddRead(meter, GetEventClearMaxDemandCmd());
    AddRead(meter, GetEventCoverRemoveCmd(1), IE);
    AddRead(meter, GetEventCoverRemoveCmd(2), IE);
    AddRead(meter, GetEventCaseRemoveCmd(1), IE);
    AddRead(meter, GetEventCaseRemoveCmd(2), IE);
    AddRead(meter, GetFailAnyPhase(1));
    AddRead(meter, GetFailAnyPhase(2));
    AddRead(meter, GetLossAnyPhase(1));
    AddRead(meter, GetLossAnyPhase(2));
    AddRead(meter, GetChangeDirection(1), IE);
    AddRead(meter, GetChangeDirection(2), IE);
}

void GenerateRelayJob(TElectricMeter& meter, bool read, bool ignoreErrors, uint8_t state)
{
    // ignoreErrors applies only to the relay read. The status read always passes IE.
    if (read) {
        AddRead(meter, GetRelayCmd(true, 0), ignoreErrors);
        AddRead(meter, GetStatusCmd(), IE);
    } else {
        // Queued directly because AddRead always creates CM_R jobs. The write job gets no
        // SetIgnoreErrors call.
        meter.AddJob(std::make_unique<TMeterCmd>(GetRelayCmd(false, state), CM_W));
    }
}

std::optional<TDateTime> GetShortDate(const QString& text, TDateTime today)
{
    int year = 0, month = 0, day = 0;
    // Only the year is taken from today. The month comes from text positions 0–1 and the day from
    // positions 2–3: "0412" is 12 April of today's year, and "1332" fails TryEncodeDate and gives
    // nullopt.
    DecodeDate(today, year, month, day);
    TDateTime result = 0;
    if (!TryEncodeDate(year, GetTwoDigits(text, 0, 0), GetTwoDigits(text, 2, 0), result))
        return std::nullopt;
    return result;
}

std::optional<TDateTime> GetShortTime(const QString& text)
{
    TDateTime result = 0;
    // The hour comes from positions 0–1 and the minute from 2–3, so "0930" gives 9:30:00.
    if (!TryEncodeTime(GetTwoDigits(text, 0, 0), GetTwoDigits(text, 2, 0), 0, 0, result))
        return std::nullopt;
    return result;
}

TStringList GetOnlyParameters(const TElectricMeter& meter)
{
    const TStringList& answers = meter.Parameters();
    TStringList list;
    // The meter type line always comes first, before any job's answer.
    list.Add(QString(AnswerKey::MeterType) + QLatin1Char('=') +
             answers.Values(AnswerKey::MeterType));
    // Follows the job order, so each queued parameter job adds its own line and the lines appear
    // in the order GenerateReadParamsJob queued them.
    for (int i = 0; i < meter.JobCount(); ++i) {
        const TMeterCommand& cmd = meter.JobAt(i)->Command;
        if (cmd.ValueType == mvtParameter)
            list.Add(cmd.Name + QLatin1Char('=') + answers.Values(cmd.Name));
    }
    return list;
}
