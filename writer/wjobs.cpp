/*
 * Builds the meter commands that the writer reads and writes, and turns them into jobs queued on a
 * TElectricMeter. Each wjobs builder fills one TMeterCommand with an answer key, a translated
 * caption, a four-number code, modes and a parameter text. The value builders check their number,
 * format it as fixed-width hex or decimal, and return false with an empty parameter when it is out
 * of range. The Generate functions append jobs in the order the meter should run them; some add
 * all of a group or none. Script, special-day and LCD writes are checked first against the
 * document (TSBNFile) and the meter's TMeterCapabilities, and the date and time jobs share one
 * TClockStamp.
 */
#include "wjobs.h"

#include "AnswerKeys.h"
#include "ElectricMeter.h"
#include "ElectricMeterJobs.h"
#include "rjobs.h"
#include "wTrans.h"

#include <QStringList>

#include <QElapsedTimer>
#include <QTimeZone>

#include <algorithm>
#include <memory>
#include <optional>

namespace wjobs {

namespace {

// Sets every field the writer relies on, so a description reused or zeroed by the caller ends up
// the same. ValueType is always mvtEvent, and Devices defaults to DEVS_LINE.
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
    // Only the code and the device classes come from the shared description; its name, mode and
    // parameter are replaced by the writer's.
    Fill(cmd, name, caption, shared.Cmd, mcm, mode, param, shared.Devices);
}

// Upper-case hex, padded on the left with zeros to the given width. For example, Hex(255, 4) gives
// "00FF". A wider value is not cut, so callers check ranges first.
QString Hex(uint32_t value, int digits)
{
    return QString::number(value, 16).toUpper().rightJustified(digits, u'0');
}

// Decimal, padded on the left with zeros. For example, Dec(7, 2) gives "07".
QString Dec(uint32_t value, int digits)
{
    return QString::number(value).rightJustified(digits, u'0');
}

bool InRange(qint64 value, qint64 low, qint64 high)
{
    return value >= low && value <= high;
}

// Param of a value builder: text when ok, else empty; returns ok.
bool SetParam(TMeterCommand& cmd, bool ok, const QString& text)
{
    // A refused value leaves Param empty rather than keeping an earlier text, so a failed builder
    // never carries a stale value.
    cmd.Param = ok ? text : QString();
    return ok;
}

bool SecondsParam(TMeterCommand& cmd, int seconds)
{
    // The range is 1 to 3600 seconds, written as four hex digits. For example, 3600 gives "0E10",
    // while 0 is refused.
    const bool ok = InRange(seconds, 1, 3600);
    return SetParam(cmd, ok, ok ? Hex(uint32_t(seconds), 4) : QString());
}

bool CoefParam(TMeterCommand& cmd, int percent)
{
    // The range is 50 to 99 percent, written as two hex digits. For example, 75 gives "4B".
    const bool ok = InRange(percent, 50, 99);
    return SetParam(cmd, ok, ok ? Hex(uint32_t(percent), 2) : QString());
}

// The caller decides whether the value is valid; the value is then written as four hex digits.
bool WordParam(TMeterCommand& cmd, bool ok, int value)
{
    return SetParam(cmd, ok, ok ? Hex(uint32_t(value), 4) : QString());
}

} // namespace

// The password text goes out unchanged. GenerateFillPasswordJob and the other password generators
// accept only eight characters.
void GetPassFullCmd(TMeterCommand& cmd, const QString& text)
{
    Fill(cmd, AnswerKey::FullPassword,
         Translate(QStringLiteral("WCmdFullPassword"), QStringLiteral("Пароль на полный доступ")),
         {96, 1, 2, 255}, MCM_WO, CM_W, text);
}

void GetPassReadCmd(TMeterCommand& cmd, const QString& text)
{
    Fill(cmd, AnswerKey::ReadPassword,
         Translate(QStringLiteral("WCmdReadPassword"), QStringLiteral("Пароль для чтения")),
         {96, 1, 3, 255}, MCM_WO, CM_W, text);
}

void GetPassRemoteCmd(TMeterCommand& cmd, const QString& text)
{
    Fill(cmd, AnswerKey::RemotePassword,
         Translate(QStringLiteral("WCmdRemotePassword"),
                   QStringLiteral("Пароль для удаленного доступа")),
         {96, 1, 6, 255}, MCM_WO, CM_W, text);
}

void GetScriptCmd(TMeterCommand& cmd, int n, const QString& text)
{
    // The shared builder is run with an empty text only to obtain its code, devices and caption
    // for script n.
    TMeterCommand shared;
    ::GetScriptCmd(shared, n, QString());
    FillShared(cmd, shared, AnswerKey::Indexed(AnswerKey::Scale, n), shared.Value, MCM_RW, CM_R,
               text);
}

// The mode stays MCM_RO with CM_R. GenerateReadParametersCmd adds this job without a mode of its
// own.
void GetStatusInfoCmd(TMeterCommand& cmd)
{
    FillShared(cmd, ::GetStatusInfoCmd(), AnswerKey::StatusInfo,
               Translate(QStringLiteral("WCmdStatusInfo"), QStringLiteral("Статус информации")),
               MCM_RO, CM_R, QString());
}

void GetCalendarCmd(TMeterCommand& cmd, const QString& text)
{
    Fill(cmd, AnswerKey::Calendar,
         Translate(QStringLiteral("WCmdCalendar"), QStringLiteral("Календарь")), {13, 0, 0, 255},
         MCM_RW, CM_R, text);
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

bool GetDemandCmd(TMeterCommand& cmd, int minutes)
{
    Fill(cmd, AnswerKey::Demand,
         Translate(QStringLiteral("WCmdDemand"), QStringLiteral("Интервал усреднения")),
         {0, 8, 0, 255}, MCM_RW, CM_R, QString());
    // The averaging interval is 1 to 60 minutes, written as two decimal digits. For example, 30
    // gives "30".
    const bool ok = InRange(minutes, 1, 60);
    return SetParam(cmd, ok, ok ? Dec(uint32_t(minutes), 2) : QString());
}

bool GetDSTCmd(TMeterCommand& cmd, int value)
{
    Fill(cmd, AnswerKey::DST,
         Translate(QStringLiteral("WCmdDST"), QStringLiteral("Перевод времени")), {0, 8, 2, 255},
         MCM_RW, CM_R, QString());
    // Only 0 or 1 is accepted, written as "00" or "01".
    const bool ok = value == 0 || value == 1;
    return SetParam(cmd, ok, ok ? Hex(uint32_t(value), 2) : QString());
}

bool GetFixCmd(TMeterCommand& cmd, int value)
{
    FillShared(cmd, ::GetFixCmd(value), AnswerKey::Fix,
               Translate(QStringLiteral("WCmdFix"), QStringLiteral("Число/время фиксации")), MCM_RW,
               CM_R, QString());
    // DDHH: a day of the month and an hour of the day.
    const bool ok = value >= 0 && InRange(value / 100, 1, 31) && InRange(value % 100, 0, 23);
    // The check on value / 100 and value % 100 tests DDHH as a single number. For example, 1500
    // gives day 15, hour 0, text "1500"; 115 gives "0115", day 1 at 15 h; 3124 is refused because
    // hour 24 is out of range.
    return SetParam(cmd, ok, ok ? Dec(uint32_t(value), 4) : QString());
}

void GetAdressCmd(TMeterCommand& cmd, const QString& text)
{
    FillShared(cmd, ::GetAdressCmd(text), AnswerKey::Address,
               Translate(QStringLiteral("WCmdAddress"), QStringLiteral("Адрес")), MCM_RW, CM_W,
               text);
}

void GetTimeCmd(TMeterCommand& cmd, const QString& text)
{
    FillShared(cmd, ::GetTimeCmd(text), AnswerKey::Time,
               Translate(QStringLiteral("WCmdTime"), QStringLiteral("Текущее время")), MCM_RW, CM_R,
               text);
}

void GetDateCmd(TMeterCommand& cmd, const QString& text)
{
    FillShared(cmd, ::GetDateCmd(text), AnswerKey::Date,
               Translate(QStringLiteral("WCmdDate"), QStringLiteral("Текущая дата")), MCM_RW, CM_R,
               text);
}

bool GetConfigCmd(TMeterCommand& cmd, qint64 value, uint8_t size)
{
    Fill(cmd, AnswerKey::CfgMeter,
         Translate(QStringLiteral("WCmdCfgMeter"), QStringLiteral("Конфигурация счетчика")),
         {21, 0, 4, 255}, MCM_RW, CM_R, QString());
    // size is a byte count from 1 to 4, and value must fit in that many bytes. It is written as 2
    // × size hex digits. For example, size 2 and 0x1234 give "1234", while size 1 and 256 are
    // refused.
    const bool ok = InRange(size, 1, 4) && InRange(value, 0, (qint64(1) << (8 * size)) - 1);
    return SetParam(cmd, ok, ok ? Hex(uint32_t(value), 2 * size) : QString());
}

bool GetVoltageMaxLimit(TMeterCommand& cmd, int volts)
{
    Fill(cmd, AnswerKey::VoltageMax,
         Translate(QStringLiteral("WCmdVoltageMax"), QStringLiteral("Лимит напряжения (max)")),
         {12, 35, 0, 0}, MCM_RW, CM_R, QString());
    // 0 is accepted as well as 253 to 420 volts. For example, 253 gives "00FD".
    return WordParam(cmd, volts == 0 || InRange(volts, 253, 420), volts);
}

bool GetVoltageMaxSeconds(TMeterCommand& cmd, int seconds)
{
    Fill(cmd, AnswerKey::VoltageMaxSeconds,
         Translate(QStringLiteral("WCmdVoltageMaxSeconds"),
                   QStringLiteral("Время лимита напряжения (max)")),
         {12, 44, 0, 0}, MCM_RW, CM_R, QString());
    return SecondsParam(cmd, seconds);
}

bool GetVoltageMinLimit(TMeterCommand& cmd, int volts)
{
    Fill(cmd, AnswerKey::VoltageMin,
         Translate(QStringLiteral("WCmdVoltageMin"), QStringLiteral("Лимит напряжения (min)")),
         {12, 31, 0, 0}, MCM_RW, CM_R, QString());
    // 0 to 207 volts, as four hex digits.
    return WordParam(cmd, InRange(volts, 0, 207), volts);
}

bool GetVoltageMinSeconds(TMeterCommand& cmd, int seconds)
{
    Fill(cmd, AnswerKey::VoltageMinSeconds,
         Translate(QStringLiteral("WCmdVoltageMinSeconds"),
                   QStringLiteral("Время лимита напряжения (min)")),
         {12, 43, 0, 0}, MCM_RW, CM_R, QString());
    return SecondsParam(cmd, seconds);
}

bool GetActivePowerMaxLimit(TMeterCommand& cmd, int watts, bool oldCode)
{
    Fill(cmd, AnswerKey::ActivePowerMax,
         Translate(QStringLiteral("WCmdActivePowerMax"),
                   QStringLiteral("Лимит активной мощности (max)")),
         {15, oldCode ? 31 : 35, 0, 0}, MCM_RW, CM_R, QString());
    return WordParam(cmd, InRange(watts, 0, 65000), watts);
}

bool GetActivePowerMaxCoef(TMeterCommand& cmd, int percent)
{
    Fill(cmd, AnswerKey::ActivePowerMaxCoef,
         Translate(QStringLiteral("WCmdActivePowerMaxCoef"),
                   QStringLiteral("Коэффициент активной мощности реакции подсветкой (max)")),
         {15, 38, 0, 0}, MCM_RW, CM_R, QString());
    return CoefParam(cmd, percent);
}

bool GetActivePowerMaxSeconds(TMeterCommand& cmd, int seconds)
{
    Fill(cmd, AnswerKey::ActivePowerMaxSeconds,
         Translate(QStringLiteral("WCmdActivePowerMaxSeconds"),
                   QStringLiteral("Время лимита активной мощности (max)")),
         {15, 44, 0, 0}, MCM_RW, CM_R, QString());
    return SecondsParam(cmd, seconds);
}

bool GetActiveEnergyMaxLimit(TMeterCommand& cmd, int kwh)
{
    Fill(cmd, AnswerKey::ActiveEnergyMax,
         Translate(QStringLiteral("WCmdActiveEnergyMax"),
                   QStringLiteral("Лимит активной энергии (max)")),
         {0, 5, 2, 255}, MCM_RW, CM_R, QString());
    // Unlike the other limits, the energy limit is written in decimal with eight digits. For
    // example, 1500 gives "00001500".
    const bool ok = InRange(kwh, 0, 65000);
    return SetParam(cmd, ok, ok ? Dec(uint32_t(kwh), 8) : QString());
}

bool GetActiveEnergyCoef(TMeterCommand& cmd, int percent)
{
    Fill(cmd, AnswerKey::ActiveEnergyMaxCoef,
         Translate(QStringLiteral("WCmdActiveEnergyMaxCoef"),
                   QStringLiteral("Коэффициент активной энергии реакции подсветкой (max)")),
         {15, 38, 0, 1}, MCM_RW, CM_R, QString());
    return CoefParam(cmd, percent);
}

QString EmptyScriptData()
{
    // This is the parameter text of a script whose lines all hold tariff 0, taken over its first
    // eight lines.
    return TScaleRecord().GetData(8);
}

} // namespace wjobs

namespace {

// Appends one job made from a zeroed description that build fills.
template <typename Build>
void Add(TElectricMeter& meter, TMeterCurrentMode mode, bool ignoreErrors, Build build)
{
    // The description starts zeroed with mvtEvent, and the build callback then fills it.
    TMeterCommand cmd;
    cmd.ValueType = mvtEvent;
    build(cmd);
    TMeterCmd* job = meter.AddJob(std::make_unique<TMeterCmd>(cmd, mode));
    // The ignore-errors flag is set on the job after it is queued; AddJob returns the job it took.
    job->SetIgnoreErrors(ignoreErrors);
}

constexpr bool IE = true;

// The script numbers that the entries of a special-day or calendar text name:
// characters 5-6 (and with week, 7-8 and 9-10) of every entry that reads as a
// positive decimal number as a whole.
void MarkUsed(const QString& data, bool week, std::array<bool, METER_SCRIPT_COUNT + 1>& used)
{
    // Each comma-separated entry counts only when the whole entry reads as a positive decimal
    // number. An empty calendar line "0000000000" reads as 0 and is skipped.
    for (const QString& entry : data.split(u',')) {
        bool ok = false;
        const qlonglong v = entry.toLongLong(&ok, 10);
        if (!ok || v <= 0)
            continue;
        bool numberOk = false;
        // The script number sits at characters 5-6 of every entry. For example, the special-day
        // entry "122505" marks script 5. The calendar entry "0301010203" marks scripts 1, 2 and 3.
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
        // Numbers outside 1..METER_SCRIPT_COUNT are dropped, so they cannot index past the array.
        for (int n : numbers)
            if (n >= 1 && n <= METER_SCRIPT_COUNT)
                used[size_t(n)] = true;
    }
}

// The instant of a date-time write, shared by its date and time jobs.
struct TClockStamp
{
    // This is where the instant comes from: a fixed date-time, a clock callback, or Now() plus
    // OffsetHours.
    TWriteClock Source;
    // Empty until the first job of the pair runs; both jobs then read the same instant.
    std::optional<QDateTime> At; // the instant, fixed when the date goes out
    QElapsedTimer Since;         // since At
};

// The parts are taken as UTC, so adding seconds or milliseconds later is plain arithmetic with no
// local daylight-saving shifts.
QDateTime ToQDateTime(TDateTime value)
{
    const TDateParts p = DecodeDateTime(value);
    return QDateTime(QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second, p.MSec),
                     Qt::UTC);
}

// A date or time write whose value is the run's instant, taken when the date
// goes out. The time is that instant plus the time since, but never past the
// end of the date's day: across midnight the meter gets the last second of
// the date it got and runs into the new day by itself, rather than the new
// day's time on the old date.
class TWriteClockJob : public TMeterCmd
{
public:
    TWriteClockJob(const TMeterCommand& cmd, std::shared_ptr<TClockStamp> stamp, bool date)
        : TMeterCmd(cmd, CM_W), FStamp(std::move(stamp)), FDate(date)
    {
    }

    int Run() override
    {
        TClockStamp& s = *FStamp;
        // The date job always takes a fresh instant. The time job takes one only if no date job
        // has set At before it.
        if (FDate || !s.At) {
            // A nonzero Fixed wins; otherwise the Clock callback is used when one is set, and
            // Now() when it is not.
            const TDateTime base = s.Source.Fixed != 0 ? s.Source.Fixed
                                   : s.Source.Clock    ? s.Source.Clock()
                                                       : Now();
            QDateTime at = ToQDateTime(base);
            // The hour offset applies only to a clock reading; a fixed date-time is written as it
            // stands.
            if (s.Source.Fixed == 0)
                at = at.addSecs(qint64(s.Source.OffsetHours) * 3600);
            s.At = at;
            s.Since.start();
        }
        QDateTime value = *s.At;
        if (FDate) {
            // The date goes out as two-digit year, month and day. GenerateDateTimeJob therefore
            // limits fixed years to 2000-2099.
            SetParam(value.toString(QStringLiteral("yyMMdd")));
        } else {
            if (s.Source.Fixed == 0) {
                // For example, a date sent at 23:59:58 and a time sent 3 s later give 00:00:01 of
                // the next day. That is after dayEnd, so the time becomes 23:59:59.
                const QDateTime moved = value.addMSecs(s.Since.elapsed());
                const QDateTime dayEnd(value.date(), QTime(23, 59, 59), Qt::UTC);
                value = moved > dayEnd ? dayEnd : moved;
            }
            // With a fixed date-time, no elapsed time is added, and the time is the fixed time.
            SetParam(value.toString(QStringLiteral("HHmmss")));
        }
        return TMeterCmd::Run();
    }

private:
    std::shared_ptr<TClockStamp> FStamp;
    bool FDate;
};

// Every line of the file's scripts names a tariff 1..4 (or none) within the
// lines a script holds, every script number of the calendar and the special
// days is one the file holds (the meter would switch to a script that is not
// there), and the meter holds every script and special day the file uses.
bool ScalesFit(const TSBNFile& file, const TMeterCapabilities& caps)
{
    for (int i = 0; i < file.ScaleCount(); ++i) {
        const TScaleRecord r = file.GetScaleRecord(i);
        for (int j = 0; j < ScaleLineCount; ++j) {
            const TScaleLine& l = r.ScaleLines[size_t(j)];
            // A tariff above 4 is refused. So is any nonzero tariff on a line from ScriptLinesSent
            // onward, because the script text covers only those lines.
            if (l.Tariff > 4 || (l.Tariff != 0 && j >= ScriptLinesSent))
                return false;
        }
    }
    // A script number counts as held only if both the file (up to METER_SCRIPT_COUNT) and the
    // checked meter have it. Before any check DetectedScaleCount is 0, so every used number fails.
    const int count = std::min(file.ScaleCount(), METER_SCRIPT_COUNT);
    const auto held = [&](uint8_t n) { return n <= count && n <= caps.DetectedScaleCount; };
    for (const TCalendarLine& l : file.Calendar().Lines) {
        // A calendar line is either fully empty or names all three day-type scripts; a partly
        // filled line is refused.
        const bool empty = l.ScaleWork == 0 && l.ScaleSat == 0 && l.ScaleSun == 0;
        if (!empty && !(l.ScaleWork != 0 && l.ScaleSat != 0 && l.ScaleSun != 0 &&
                        held(l.ScaleWork) && held(l.ScaleSat) && held(l.ScaleSun)))
            return false;
    }
    for (int k = 0; k < SpecDayLineCount; ++k) {
        const TSpecDayLine& l = file.SpecDays().Lines[size_t(k)];
        if (l.Scale == 0)
            continue;
        // A used special day must also fall within the meter's entries. With DetectedSpecDayCount
        // -1, before a check, any used line fails.
        if (!held(l.Scale) || k >= caps.DetectedSpecDayCount)
            return false;
    }
    return true;
}

} // namespace

int UsedSpecDays(const TSBNFile& file)
{
    int used = 0;
    for (int k = 0; k < SpecDayLineCount; ++k)
        if (file.SpecDays().Lines[size_t(k)].Scale != 0)
            used = k + 1;
    return used;
}

int UsedLCDEntries(const TSBNFile& file)
{
    int used = 0;
    for (int k = 0; k < FrameLineCount; ++k) {
        const TFrameLine& l = file.Frames().Lines[size_t(k)];
        // A frame line counts as used when any of its three fields is nonzero.
        if (l.Secs != 0 || l.Menu != 0 || l.Frame != 0)
            used = k + 1;
    }
    return used;
}

void GenerateCheckJobs(TElectricMeter& meter, bool tolerant)
{
    // Every job here ignores errors except the special-day and LCD reads, which follow tolerant.
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetConfigCmd(c, 0, 1); });
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetScriptCmd(c, 36, QString()); });
    Add(meter, CM_R, tolerant, [](TMeterCommand& c) { wjobs::GetSpecDayCmd(c, QString()); });
    Add(meter, CM_R, tolerant, [](TMeterCommand& c) { wjobs::GetLCDCmd(c, QString()); });
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetVoltageMaxLimit(c, 0); });
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetVoltageMinLimit(c, 0); });
}

void GenerateReadAddressJob(TElectricMeter& meter)
{
    Add(meter, CM_R, IE, [](TMeterCommand& c) { wjobs::GetAdressCmd(c, QString()); });
}

// version takes the LimitVersion values. With -1 no limit is read. With 1 the first group is read
// on the old power code. With 2 everything is read on the new code.
void GenerateReadParametersCmd(TElectricMeter& meter, int version)
{
    // The address, DST, fixation, demand, date and time reads stop the run on error; the status,
    // configuration and limit reads ignore errors.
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
    // The special days and the calendar are read first, then one TMeterScaleCmd for every script
    // number from 1 to METER_SCRIPT_COUNT.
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
    // An address of 1 to 8 characters is accepted; anything else queues nothing and returns false.
    if (newAddress.isEmpty() || newAddress.size() > 8)
        return false;
    Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetAdressCmd(c, newAddress); });
    return true;
}

bool GenerateFillPasswordJob(TElectricMeter& meter, const QString& password)
{
    // Every password generator accepts exactly eight characters. Only the remote password job
    // ignores errors.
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

namespace {

// Appends the jobs that build fills, all or none: false when one of the
// descriptions refuses its value.
bool AddAll(TElectricMeter& meter, bool ignoreErrors,
            std::initializer_list<std::function<bool(TMeterCommand&)>> builds)
{
    // All descriptions are built before any job is queued, so a refused value leaves the meter's
    // queue untouched.
    QList<TMeterCommand> commands;
    for (const auto& build : builds) {
        TMeterCommand cmd;
        cmd.ValueType = mvtEvent;
        if (!build(cmd))
            return false;
        commands.append(cmd);
    }
    for (const TMeterCommand& cmd : commands)
        meter.AddJob(std::make_unique<TMeterCmd>(cmd, CM_W))->SetIgnoreErrors(ignoreErrors);
    return true;
}

} // namespace

bool GenerateDSTJob(TElectricMeter& meter, int value)
{
    return AddAll(meter, false, {[&](TMeterCommand& c) { return wjobs::GetDSTCmd(c, value); }});
}

bool GenerateFixJob(TElectricMeter& meter, int value)
{
    return AddAll(meter, false, {[&](TMeterCommand& c) { return wjobs::GetFixCmd(c, value); }});
}

bool GenerateDateTimeJob(TElectricMeter& meter, const TWriteClock& clock)
{
    // A fixed date-time must be valid and lie in 2000-2099, the years a two-digit date can carry.
    // Without a fixed date-time, the offset must be within ±12 hours.
    if (clock.Fixed != 0) {
        if (!IsValidDateTime(clock.Fixed))
            return false;
        const int year = DecodeDateTime(clock.Fixed).Year;
        if (year < 2000 || year > 2099)
            return false;
    } else if (clock.OffsetHours < -12 || clock.OffsetHours > 12) {
        return false;
    }
    // The stamp is shared, so the time job sees the instant the date job fixed and the time
    // elapsed since then.
    auto stamp = std::make_shared<TClockStamp>();
    stamp->Source = clock;
    TMeterCommand date, time;
    date.ValueType = time.ValueType = mvtEvent;
    wjobs::GetDateCmd(date, QString());
    wjobs::GetTimeCmd(time, QString());
    // The date job must be queued before the time job, because the date job fixes the instant the
    // time job builds on.
    meter.AddJob(std::make_unique<TWriteClockJob>(date, stamp, true));
    meter.AddJob(std::make_unique<TWriteClockJob>(time, stamp, false));
    return true;
}

bool GenerateConfigJob(TElectricMeter& meter, qint64 value, int size)
{
    // The size is checked here as an int before it is narrowed to uint8_t; a narrowed 257 would
    // otherwise become 1.
    if (size < 1 || size > 4)
        return false;
    return AddAll(meter, IE,
                  {[&](TMeterCommand& c) { return wjobs::GetConfigCmd(c, value, uint8_t(size)); }});
}

bool GenerateWriteDemandJob(TElectricMeter& meter, int minutes)
{
    return AddAll(meter, false,
                  {[&](TMeterCommand& c) { return wjobs::GetDemandCmd(c, minutes); }});
}

bool GenerateWriteScalesJob(TElectricMeter& meter, const TSBNFile& file, bool fullWrite,
                            const TMeterCapabilities& caps)
{
    // A failed check queues nothing. A meter whose special-day count is still unknown (-1) is
    // refused as well.
    if (!ScalesFit(file, caps) || caps.DetectedSpecDayCount < 0)
        return false;
    std::array<bool, METER_SCRIPT_COUNT + 1> used{};
    // The special-day text is cut to the meter's entry count; ScalesFit has already refused used
    // lines beyond that count.
    const QString specDays = file.SpecDayData(caps.DetectedSpecDayCount);
    const QString calendar = file.CalendarData();
    MarkUsed(specDays, false, used);
    MarkUsed(calendar, true, used);
    // Scripts are written up to the smaller of the file's count and the meter's. For example, 5
    // file scripts on a 32-script meter write scripts 1-5.
    const int detected = std::clamp(caps.DetectedScaleCount, 0, METER_SCRIPT_COUNT);
    const int count = std::min<int>(file.ScaleRecordsCount(), detected);
    for (int i = 0; i < count; ++i) {
        // Without fullWrite, only the scripts named in the special-day or calendar text are sent.
        // For example, if the calendar uses scripts 1 and 2 and a special day uses 5, then only
        // scripts 1, 2 and 5 are written.
        if (!fullWrite && !(i + 1 <= METER_SCRIPT_COUNT && used[size_t(i + 1)]))
            continue;
        const QString data = file.GetScaleRecord(i).GetData(ScriptLinesSent);
        Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetScriptCmd(c, i + 1, data); });
    }
    // A full write also clears the meter's scripts beyond the file's count. In the example above,
    // scripts 6-32 receive the empty script text.
    if (fullWrite)
        for (int i = count; i < detected; ++i)
            Add(meter, CM_W, false,
                [&](TMeterCommand& c) { wjobs::GetScriptCmd(c, i + 1, wjobs::EmptyScriptData()); });
    // The special days and the calendar are queued after every script they may name.
    Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetSpecDayCmd(c, specDays); });
    Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetCalendarCmd(c, calendar); });
    return true;
}

bool GenerateWriteLCDJob(TElectricMeter& meter, const TSBNFile& file,
                         const TMeterCapabilities& caps)
{
    // Each field of a frame entry is written as two digits, so any value above 99 refuses the
    // whole LCD write.
    for (const TFrameLine& l : file.Frames().Lines)
        if (l.Menu > 99 || l.Frame > 99 || l.Secs > 99)
            return false;
    // The LCD frame count must be known from a check, and the used frame lines must fit within it.
    if (caps.DetectedLCDFrameCount < 0 || UsedLCDEntries(file) > caps.DetectedLCDFrameCount)
        return false;
    const QString frames = file.FrameData(caps.DetectedLCDFrameCount);
    Add(meter, CM_W, false, [&](TMeterCommand& c) { wjobs::GetLCDCmd(c, frames); });
    return true;
}

bool GenerateWriteVoltageMaxLimit(TElectricMeter& meter, int volts, int seconds)
{
    return AddAll(meter, IE,
                  {[&](TMeterCommand& c) { return wjobs::GetVoltageMaxLimit(c, volts); },
                   [&](TMeterCommand& c) { return wjobs::GetVoltageMaxSeconds(c, seconds); }});
}

bool GenerateWriteVoltageMinLimit(TElectricMeter& meter, int volts, int seconds)
{
    return AddAll(meter, IE,
                  {[&](TMeterCommand& c) { return wjobs::GetVoltageMinLimit(c, volts); },
                   [&](TMeterCommand& c) { return wjobs::GetVoltageMinSeconds(c, seconds); }});
}

bool GenerateWriteActivePowerMaxLimit(TElectricMeter& meter, int watts, int seconds, int coef,
                                      int version)
{
    // Power limits exist only for LimitVersion 1 or 2. Version 1 uses the old code and has no
    // coefficient; version 2 uses the new code and adds the coefficient.
    if (version != 1 && version != 2)
        return false;
    if (version == 1)
        return AddAll(
            meter, IE,
            {[&](TMeterCommand& c) { return wjobs::GetActivePowerMaxLimit(c, watts, true); },
             [&](TMeterCommand& c) { return wjobs::GetActivePowerMaxSeconds(c, seconds); }});
    return AddAll(meter, IE,
                  {[&](TMeterCommand& c) { return wjobs::GetActivePowerMaxLimit(c, watts, false); },
                   [&](TMeterCommand& c) { return wjobs::GetActivePowerMaxSeconds(c, seconds); },
                   [&](TMeterCommand& c) { return wjobs::GetActivePowerMaxCoef(c, coef); }});
}

bool GenerateWriteActiveEnergyMaxLimit(TElectricMeter& meter, int kwh, int coef)
{
    return AddAll(meter, IE,
                  {[&](TMeterCommand& c) { return wjobs::GetActiveEnergyMaxLimit(c, kwh); },
                   [&](TMeterCommand& c) { return wjobs::GetActiveEnergyCoef(c, coef); }});
}
