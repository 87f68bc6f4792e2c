#include "wjobs.h"

#include "AnswerKeys.h"
#include "ElectricMeter.h"
#include "ElectricMeterJobs.h"
#include "rjobs.h"

#include <QStringList>

#include <algorithm>

namespace wjobs {

namespace {

void Fill(TMeterCommand& cmd, QAnyStringView name, const QString& caption,
          std::array<int32_t, 4> code, TMeterCommandMode mcm, TMeterCurrentMode mode,
          const QString& param, TMeterDevices devices = DEVS_LINE)
{
    cmd.Name = name.toString();
    cmd.Value = caption;
    cmd.Param = param;
    cmd.Mcm = mcm;
    cmd.curMode = mode;
    cmd.Cmd = code;
    cmd.Devices = devices;
    cmd.ValueType = mvtEvent;
}

// A command of the shared reading catalogue (or of the session's auto-detection)
// under the writer's caption: key, code and device classes as the shared builder has them.
void FillShared(TMeterCommand& cmd, const TMeterCommand& shared, QAnyStringView name,
                const QString& caption, TMeterCommandMode mcm, TMeterCurrentMode mode,
                const QString& param)
{
    Fill(cmd, name, caption, shared.Cmd, mcm, mode, param, shared.Devices);
}

QString Hex(uint32_t value, int digits)
{
    return QString::number(value, 16).toUpper().rightJustified(digits, u'0');
}

QString Dec(uint32_t value, int digits)
{
    return QString::number(value).rightJustified(digits, u'0');
}

QString Seconds(int seconds)
{
    return Hex(uint32_t(std::clamp(seconds, 1, 3600)), 4);
}

QString Coef(int percent)
{
    return Hex(uint32_t(std::clamp(percent, 50, 99)), 2);
}

QString Word(int value)
{
    return Hex(uint16_t(value), 4);
}

} // namespace

void GetPassFullCmd(TMeterCommand& cmd, const QString& text)
{
    Fill(cmd, AnswerKey::FullPassword, QStringLiteral("Пароль на полный доступ"), {96, 1, 2, 255},
         MCM_WO, CM_W, text);
}

void GetPassReadCmd(TMeterCommand& cmd, const QString& text)
{
    Fill(cmd, AnswerKey::ReadPassword, QStringLiteral("Пароль для чтения"), {96, 1, 3, 255}, MCM_WO,
         CM_W, text);
}

void GetPassRemoteCmd(TMeterCommand& cmd, const QString& text)
{
    Fill(cmd, AnswerKey::RemotePassword, QStringLiteral("Пароль для удаленного доступа"),
         {96, 1, 6, 255}, MCM_WO, CM_W, text);
}

void GetScriptCmd(TMeterCommand& cmd, int n, const QString& text)
{
    TMeterCommand shared;
    ::GetScriptCmd(shared, n, QString());
    FillShared(cmd, shared, AnswerKey::Indexed(AnswerKey::Scale, n), shared.Value, MCM_RW, CM_R,
               text);
}

void GetStatusInfoCmd(TMeterCommand& cmd)
{
    FillShared(cmd, ::GetStatusInfoCmd(), AnswerKey::StatusInfo,
               QStringLiteral("Статус информации"), MCM_RO, CM_R, QString());
}

void GetCalendarCmd(TMeterCommand& cmd, const QString& text)
{
    Fill(cmd, AnswerKey::Calendar, QStringLiteral("Календарь"), {13, 0, 0, 255}, MCM_RW, CM_R,
         text);
}

void GetSpecDayCmd(TMeterCommand& cmd, const QString& text)
{
    TMeterCommand shared;
    ::GetSpecDayCmd(shared, QString());
    FillShared(cmd, shared, AnswerKey::SpecDays, shared.Value, MCM_RW, CM_R, text);
}

void GetLCDCmd(TMeterCommand& cmd, const QString& text)
{
    TMeterCommand shared;
    ::GetLCDCmd(shared, QString());
    FillShared(cmd, shared, AnswerKey::LCD, shared.Value, MCM_RW, CM_R, text);
}

void GetDemandCmd(TMeterCommand& cmd, int minutes)
{
    Fill(cmd, AnswerKey::Demand, QStringLiteral("Интервал усреднения"), {0, 8, 0, 255}, MCM_RW,
         CM_R, Dec(uint8_t(minutes), 2));
}

void GetDSTCmd(TMeterCommand& cmd, int value)
{
    Fill(cmd, AnswerKey::DST, QStringLiteral("Перевод времени"), {0, 8, 2, 255}, MCM_RW, CM_R,
         Hex(uint8_t(value), 2));
}

void GetFixCmd(TMeterCommand& cmd, int value)
{
    FillShared(cmd, ::GetFixCmd(value), AnswerKey::Fix, QStringLiteral("Число/время фиксации"),
               MCM_RW, CM_R, Dec(uint32_t(std::max(value, 0)), 4));
}

void GetAdressCmd(TMeterCommand& cmd, const QString& text)
{
    FillShared(cmd, ::GetAdressCmd(text), AnswerKey::Address, QStringLiteral("Адрес"), MCM_RW, CM_W,
               text);
}

void GetTimeCmd(TMeterCommand& cmd, const QString& text)
{
    FillShared(cmd, ::GetTimeCmd(text), AnswerKey::Time, QStringLiteral("Текущее время"), MCM_RW,
               CM_R, text);
}

void GetDateCmd(TMeterCommand& cmd, const QString& text)
{
    FillShared(cmd, ::GetDateCmd(text), AnswerKey::Date, QStringLiteral("Текущая дата"), MCM_RW,
               CM_R, text);
}

void GetConfigCmd(TMeterCommand& cmd, int value, uint8_t size)
{
    Fill(cmd, AnswerKey::CfgMeter, QStringLiteral("Конфигурация счетчика"), {21, 0, 4, 255}, MCM_RW,
         CM_R, Hex(uint8_t(value), 2 * size));
}

void GetVoltageMaxLimit(TMeterCommand& cmd, int volts)
{
    Fill(cmd, AnswerKey::VoltageMax, QStringLiteral("Лимит напряжения (max)"), {12, 35, 0, 0},
         MCM_RW, CM_R, Word(volts));
}

void GetVoltageMaxSeconds(TMeterCommand& cmd, int seconds)
{
    Fill(cmd, AnswerKey::VoltageMaxSeconds, QStringLiteral("Время лимита напряжения (max)"),
         {12, 44, 0, 0}, MCM_RW, CM_R, Seconds(seconds));
}

void GetVoltageMinLimit(TMeterCommand& cmd, int volts)
{
    Fill(cmd, AnswerKey::VoltageMin, QStringLiteral("Лимит напряжения (min)"), {12, 31, 0, 0},
         MCM_RW, CM_R, Word(volts));
}

void GetVoltageMinSeconds(TMeterCommand& cmd, int seconds)
{
    Fill(cmd, AnswerKey::VoltageMinSeconds, QStringLiteral("Время лимита напряжения (min)"),
         {12, 43, 0, 0}, MCM_RW, CM_R, Seconds(seconds));
}

void GetActivePowerMaxLimit(TMeterCommand& cmd, int watts, bool oldCode)
{
    Fill(cmd, AnswerKey::ActivePowerMax, QStringLiteral("Лимит активной мощности (max)"),
         {15, oldCode ? 31 : 35, 0, 0}, MCM_RW, CM_R, Word(watts));
}

void GetActivePowerMaxCoef(TMeterCommand& cmd, int percent)
{
    Fill(cmd, AnswerKey::ActivePowerMaxCoef,
         QStringLiteral("Коэффициент активной мощности реакции подсветкой (max)"), {15, 38, 0, 0},
         MCM_RW, CM_R, Coef(percent));
}

void GetActivePowerMaxSeconds(TMeterCommand& cmd, int seconds)
{
    Fill(cmd, AnswerKey::ActivePowerMaxSeconds,
         QStringLiteral("Время лимита активной мощности (max)"), {15, 44, 0, 0}, MCM_RW, CM_R,
         Seconds(seconds));
}

void GetActiveEnergyMaxLimit(TMeterCommand& cmd, int kwh)
{
    Fill(cmd, AnswerKey::ActiveEnergyMax, QStringLiteral("Лимит активной энергии (max)"),
         {0, 5, 2, 255}, MCM_RW, CM_R, Dec(uint16_t(kwh), 8));
}

void GetActiveEnergyCoef(TMeterCommand& cmd, int percent)
{
    Fill(cmd, AnswerKey::ActiveEnergyMaxCoef,
         QStringLiteral("Коэффициент активной энергии реакции подсветкой (max)"), {15, 38, 0, 1},
         MCM_RW, CM_R, Coef(percent));
}

QString EmptyScriptData()
{
    return TScaleRecord().GetData(8);
}

} // namespace wjobs

namespace {

// Appends one job made from a zeroed description that build fills.
template <typename Build>
void Add(TElectricMeter& meter, TMeterCurrentMode mode, bool ignoreErrors, Build build)
{
    TMeterCommand cmd;
    cmd.ValueType = mvtEvent;
    build(cmd);
    TMeterCmd* job = meter.AddJob(std::make_unique<TMeterCmd>(cmd, mode));
    job->SetIgnoreErrors(ignoreErrors);
}

constexpr bool IE = true;

// The script numbers that the entries of a special-day or calendar text name:
// characters 5-6 (and with week, 7-8 and 9-10) of every entry that reads as a
// positive decimal number as a whole.
void MarkUsed(const QString& data, bool week, std::array<bool, METER_SCRIPT_COUNT + 1>& used)
{
    for (const QString& entry : data.split(u',')) {
        bool ok = false;
        const qlonglong v = entry.toLongLong(&ok, 10);
        if (!ok || v <= 0)
            continue;
        bool numberOk = false;
        const int first = entry.mid(4, 2).toInt(&numberOk, 10);
        if (!numberOk)
            continue;
        QList<int> numbers{first};
        if (week) {
            bool okSat = false, okSun = false;
            const int sat = entry.mid(6, 2).toInt(&okSat, 10);
            const int sun = entry.mid(8, 2).toInt(&okSun, 10);
            if (okSat)
                numbers << sat;
            if (okSun)
                numbers << sun;
        }
        for (int n : numbers)
            if (n >= 1 && n <= METER_SCRIPT_COUNT)
                used[size_t(n)] = true;
    }
}

// Every line of the file's scripts names a tariff 1..4 (or none), and every
// script number of the calendar and the special days is one the file holds
// (the meter would switch to a script that is not there).
bool ScalesFit(const TSBNFile& file)
{
    for (int i = 0; i < file.ScaleCount(); ++i)
        for (const TScaleLine& l : file.GetScaleRecord(i).ScaleLines)
            if (l.Tariff > 4)
                return false;
    const int count = std::min(file.ScaleCount(), METER_SCRIPT_COUNT);
    const auto held = [&](uint8_t n) { return n <= count; };
    for (const TCalendarLine& l : file.Calendar().Lines)
        if (l.ScaleWork != 0 && !(held(l.ScaleWork) && held(l.ScaleSat) && held(l.ScaleSun)))
            return false;
    for (const TSpecDayLine& l : file.SpecDays().Lines)
        if (!held(l.Scale))
            return false;
    return true;
}

} // namespace

void GenerateCheckJobs(TElectricMeter& meter)
{
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetConfigCmd(c, 0, 1); });
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetScriptCmd(c, 36, QString()); });
    Add(meter, CM_R, false, [](TMeterCommand& c) { wjobs::GetSpecDayCmd(c, QString()); });
    Add(meter, CM_R, false, [](TMeterCommand& c) { wjobs::GetLCDCmd(c, QString()); });
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetVoltageMaxLimit(c, 0); });
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetVoltageMinLimit(c, 0); });
}

void GenerateReadParametersCmd(TElectricMeter& meter)
{
    Add(meter, CM_R, false, [](TMeterCommand& c) { wjobs::GetAdressCmd(c, QString()); });
    Add(meter, CM_R, false, [](TMeterCommand& c) { wjobs::GetDSTCmd(c, 0); });
    Add(meter, CM_R, false, [](TMeterCommand& c) { wjobs::GetFixCmd(c, 0); });
    {
        // The status keeps the mode of its description.
        TMeterCommand cmd;
        cmd.ValueType = mvtEvent;
        wjobs::GetStatusInfoCmd(cmd);
        meter.AddJob(std::make_unique<TMeterCmd>(cmd))->SetIgnoreErrors(IE);
    }
    Add(meter, CM_R, false, [](TMeterCommand& c) { wjobs::GetDemandCmd(c, 0); });
    Add(meter, CM_R, false, [](TMeterCommand& c) { wjobs::GetDateCmd(c, QString()); });
    Add(meter, CM_R, false, [](TMeterCommand& c) { wjobs::GetTimeCmd(c, QString()); });
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetConfigCmd(c, 0, 1); });
    const int version = MeterCapabilities().LimitVersion;
    if (version == -1)
        return;
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetVoltageMaxLimit(c, 0); });
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetVoltageMaxSeconds(c, 0); });
    Add(meter, CM_R, IE,
        [&](TMeterCommand& c) { wjobs::GetActivePowerMaxLimit(c, 0, version == 1); });
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetActivePowerMaxSeconds(c, 0); });
    if (version != 2)
        return;
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetVoltageMinLimit(c, 0); });
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetVoltageMinSeconds(c, 0); });
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetActivePowerMaxCoef(c, 0); });
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetActiveEnergyMaxLimit(c, 0); });
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetActiveEnergyCoef(c, 0); });
}

void GenerateScalesJob1(TElectricMeter& meter)
{
    Add(meter, CM_R, false, [](TMeterCommand& c) { wjobs::GetSpecDayCmd(c, QString()); });
    Add(meter, CM_R, false, [](TMeterCommand& c) { wjobs::GetCalendarCmd(c, QString()); });
    for (int n = 1; n <= METER_SCRIPT_COUNT; ++n)
        meter.AddJob(std::make_unique<TMeterScaleCmd>(uint8_t(n)));
}

void GenerateReadLCDJob(TElectricMeter& meter)
{
    Add(meter, CM_R, false, [](TMeterCommand& c) { wjobs::GetLCDCmd(c, QString()); });
}

bool GenerateAddressJob(TElectricMeter& meter, const QString& newAddress)
{
    if (newAddress.isEmpty() || newAddress.size() > 8)
        return false;
    Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetAdressCmd(c, newAddress); });
    return true;
}

bool GenerateFillPasswordJob(TElectricMeter& meter, const QString& password)
{
    if (password.size() != 8)
        return false;
    Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetPassFullCmd(c, password); });
    return true;
}

bool GenerateReadPasswordJob(TElectricMeter& meter, const QString& password)
{
    if (password.size() != 8)
        return false;
    Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetPassReadCmd(c, password); });
    return true;
}

bool GenerateRemotePasswordJob(TElectricMeter& meter, const QString& password)
{
    if (password.size() != 8)
        return false;
    Add(meter, CM_W, IE, [&](TMeterCommand& c) { wjobs::GetPassRemoteCmd(c, password); });
    return true;
}

bool GenerateDSTJob(TElectricMeter& meter, int value)
{
    if (value != 0 && value != 1)
        return false;
    Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetDSTCmd(c, value); });
    return true;
}

bool GenerateFixJob(TElectricMeter& meter, int value)
{
    // DDHH: a day of the month and an hour of the day.
    const int day = value / 100, hour = value % 100;
    if (value < 0 || day < 1 || day > 31 || hour > 23)
        return false;
    Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetFixCmd(c, value); });
    return true;
}

void GenerateDateTimeJob(TElectricMeter& meter, TDateTime dateTime)
{
    QString date, time;
    if (dateTime != 0) {
        date = FormatDateTime(QStringLiteral("yymmdd"), dateTime);
        time = FormatDateTime(QStringLiteral("hhnnss"), dateTime);
    }
    Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetDateCmd(c, date); });
    Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetTimeCmd(c, time); });
}

bool GenerateConfigJob(TElectricMeter& meter, int value, int size)
{
    if (size < 1 || size > 4 || value < 0 || value > 255)
        return false;
    Add(meter, CM_W, IE, [&](TMeterCommand& c) { wjobs::GetConfigCmd(c, value, uint8_t(size)); });
    return true;
}

bool GenerateWriteDemandJob(TElectricMeter& meter, int minutes)
{
    if (minutes < 1 || minutes > 60)
        return false;
    Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetDemandCmd(c, minutes); });
    return true;
}

bool GenerateWriteScalesJob(TElectricMeter& meter, const TSBNFile& file, bool fullWrite)
{
    if (!ScalesFit(file))
        return false;
    std::array<bool, METER_SCRIPT_COUNT + 1> used{};
    const QString specDays = file.SpecDayData();
    const QString calendar = file.CalendarData();
    MarkUsed(specDays, false, used);
    MarkUsed(calendar, true, used);
    const int detected = MeterCapabilities().DetectedScaleCount;
    const int count = std::min<int>(file.ScaleRecordsCount(), detected);
    for (int i = 0; i < count; ++i) {
        if (!fullWrite && !(i + 1 <= METER_SCRIPT_COUNT && used[size_t(i + 1)]))
            continue;
        const QString data = file.GetScaleRecord(i).GetData(8);
        Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetScriptCmd(c, i + 1, data); });
    }
    if (fullWrite)
        for (int i = count; i < detected; ++i)
            Add(meter, CM_W, false,
                [&](TMeterCommand& c) { wjobs::GetScriptCmd(c, i + 1, wjobs::EmptyScriptData()); });
    Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetSpecDayCmd(c, specDays); });
    Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetCalendarCmd(c, calendar); });
    return true;
}

bool GenerateWriteLCDJob(TElectricMeter& meter, const TSBNFile& file)
{
    for (const TFrameLine& l : file.Frames().Lines)
        if (l.Secs != 0 && (l.Menu > 99 || l.Frame > 99 || l.Secs > 99))
            return false;
    const QString frames = file.FrameData();
    Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetLCDCmd(c, frames); });
    return true;
}

void GenerateWriteVoltageMaxLimit(TElectricMeter& meter, int volts, int seconds)
{
    Add(meter, CM_W, IE, [&](TMeterCommand& c) { wjobs::GetVoltageMaxLimit(c, volts); });
    Add(meter, CM_W, IE, [&](TMeterCommand& c) { wjobs::GetVoltageMaxSeconds(c, seconds); });
}

void GenerateWriteVoltageMinLimit(TElectricMeter& meter, int volts, int seconds)
{
    Add(meter, CM_W, IE, [&](TMeterCommand& c) { wjobs::GetVoltageMinLimit(c, volts); });
    Add(meter, CM_W, IE, [&](TMeterCommand& c) { wjobs::GetVoltageMinSeconds(c, seconds); });
}

void GenerateWriteActivePowerMaxLimit(TElectricMeter& meter, int watts, int seconds, int coef)
{
    const int version = MeterCapabilities().LimitVersion;
    Add(meter, CM_W, IE,
        [&](TMeterCommand& c) { wjobs::GetActivePowerMaxLimit(c, watts, version == 1); });
    Add(meter, CM_W, IE, [&](TMeterCommand& c) { wjobs::GetActivePowerMaxSeconds(c, seconds); });
    if (version == 2)
        Add(meter, CM_W, IE, [&](TMeterCommand& c) { wjobs::GetActivePowerMaxCoef(c, coef); });
}

void GenerateWriteActiveEnergyMaxLimit(TElectricMeter& meter, int kwh, int coef)
{
    Add(meter, CM_W, IE, [&](TMeterCommand& c) { wjobs::GetActiveEnergyMaxLimit(c, kwh); });
    Add(meter, CM_W, IE, [&](TMeterCommand& c) { wjobs::GetActiveEnergyCoef(c, coef); });
}
