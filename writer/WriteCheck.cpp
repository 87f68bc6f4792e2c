/*
 * Checks the values a write would send against the WriteRange limits and collects one
 * TWriteProblem per offending value, so the whole list can be shown at once. A TProblems instance
 * gathers the problems in the order they are found. CheckParameterFile walks the file's parts
 * selected by the bitmask and hands limits, scripts and LCD rows to their own helpers.
 * CheckWriteInputs covers the window's boxes and CheckAddressList the address strings. CheckWrite
 * joins all of them, and WriteProblemsText turns the result into one message.
 */
#include "WriteCheck.h"

#include "ElectricMeterJobs.h"
#include "WriteController.h"
#include "sbnfile.h"
#include "wTransFormat.h"

namespace {

// Formats an inclusive range for a message, for example Range(253, 420) gives "253…420".
QString Range(int low, int high)
{
    return QStringLiteral("%1…%2").arg(low).arg(high);
}

// Accumulates problems in the order the checks run; each entry pairs the field name with a whole
// sentence that already names that field.
struct TProblems
{
    TWriteProblems List;

    // "<field>: <value> is outside <range>."
    void OutOfRange(const QString& field, qint64 value, const QString& range)
    {
        // FormatArgs fills the pattern's three %s in order with the field, the value as a decimal
        // number and the range text.
        List.append({field, FormatArgs(Tr("WriteCheckRange",
                                          QStringLiteral("%s: значение %s вне допустимого "
                                                         "диапазона %s.")),
                                       {field, QString::number(value), range})});
    }
    // Both bounds are allowed: with 1 and 31, a value of 0 or 32 is reported and 1 or 31 passes.
    // The qint64 value is compared without being narrowed first.
    void Check(const QString& field, qint64 value, int low, int high)
    {
        if (value < low || value > high)
            OutOfRange(field, value, Range(low, high));
    }
    // For problems that are not a plain range: the text follows the field name and a colon.
    void Add(const QString& field, const QString& text)
    {
        List.append({field, FormatArgs(QStringLiteral("%s: %s"), {field, text})});
    }
};

// Gives the field's name for messages by passing the key and the UTF-16 name, as a QString, to Tr.
QString Field(const char* key, const char16_t* name)
{
    return Tr(key, QString::fromUtf16(name));
}

// True for an empty string. Only the ASCII characters 0 to 9 count as digits, so a digit from any
// other script makes it false.
bool Digits(const QString& text)
{
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Each limit group is checked only when its bit is in parts and its record is enabled; a disabled
// limit's numbers are never looked at.
void CheckLimits(const TSBNFile& file, unsigned parts, TProblems& p)
{
    using namespace WriteRange;
    if (parts & wpVoltage) {
        const TLimitRecord& max = file.VoltageMaxLimit();
        const TLimitRecord& min = file.VoltageMinLimit();
        // A limit switched off goes out as "off": its stored numbers are not sent.
        if (max.Enabled) {
            const QString field =
                Field("WriteFieldVoltageMax", u"Лимит(ы) напряжения: максимум (В)");
            // 0 switches the maximum off, as the editor's hint says.
            if (max.Value != 0 && (max.Value < VoltageMaxLow || max.Value > VoltageMaxHigh))
                p.OutOfRange(field, max.Value,
                             QStringLiteral("0, ") + Range(VoltageMaxLow, VoltageMaxHigh));
            // The minimum's own Enabled flag is not read: the minimum and both times are checked
            // whenever the maximum is on.
            p.Check(Field("WriteFieldVoltageMin", u"Лимит(ы) напряжения: минимум (В)"), min.Value,
                    VoltageMinLow, VoltageMinHigh);
            // The shared time of the voltage limits is the one stored in the maximum's record.
            p.Check(Field("WriteFieldVoltageSeconds", u"Лимит(ы) напряжения: время (сек)"),
                    max.Seconds, SecondsLow, SecondsHigh);
            // The minimum's own time, kept from a meter that was read; 0: the maximum's.
            if (min.Seconds != 0)
                p.Check(Field("WriteFieldVoltageMinSeconds",
                              u"Лимит(ы) напряжения: время минимума (сек)"),
                        min.Seconds, SecondsLow, SecondsHigh);
        }
    }
    if (parts & wpPower) {
        const TLimitRecord& power = file.ActivePowerMaxLimit();
        if (power.Enabled) {
            // The power coefficient is not in the file; CheckWrite checks the window's box for it.
            p.Check(Field("WriteFieldPower", u"Лимит активной мощности (Вт)"), power.Value,
                    PowerLow, PowerHigh);
            p.Check(Field("WriteFieldPowerSeconds", u"Лимит активной мощности: время (сек)"),
                    power.Seconds, SecondsLow, SecondsHigh);
        }
    }
    if (parts & wpEnergy) {
        const TLimitRecord& energy = file.ActiveEnergyMaxLimit();
        if (energy.Enabled) {
            p.Check(Field("WriteFieldEnergy", u"Лимит активной энергии (кВт*ч)"), energy.Value,
                    EnergyLow, EnergyHigh);
            // The energy limit carries its own coefficient in CoefIndication, checked against the
            // same percent range as the power coefficient.
            p.Check(Field("WriteFieldEnergyCoef", u"Лимит активной энергии: коэффициент (%)"),
                    energy.CoefIndication, CoefLow, CoefHigh);
        }
    }
}

// Checks the script count, the lines of every script, and every calendar and special-day row that
// refers to a script.
void CheckScales(const TSBNFile& file, TProblems& p)
{
    using namespace WriteRange;
    const int scripts = file.ScaleCount();
    const QString scriptsField = Field("WriteFieldScripts", u"Тарифные расписания");
    // Too many scripts is reported once, and every script's lines are still checked after that.
    if (scripts > METER_SCRIPT_COUNT)
        p.OutOfRange(scriptsField, scripts, Range(0, METER_SCRIPT_COUNT));
    for (int i = 0; i < scripts; ++i) {
        const TScaleRecord r = file.GetScaleRecord(i);
        const QString field = FormatArgs(Tr("WriteFieldScript", QStringLiteral("Скрипт № %s")),
                                         {QString::number(i + 1)});
        for (int j = 0; j < ScaleLineCount; ++j) {
            const TScaleLine& l = r.ScaleLines[size_t(j)];
            // A line whose tariff is 0 is empty and is skipped, so empty lines past the meter's
            // limit are never reported.
            if (l.Tariff == 0)
                continue;
            // j counts from 0: with ScriptLines at 8, the ninth line (j = 8) is the first one
            // reported, and the message numbers it j + 1.
            if (j >= WriteRange::ScriptLines)
                p.Add(field, FormatArgs(Tr("WriteCheckScriptLines",
                                           QStringLiteral("строка %s: в скрипте счетчика не "
                                                          "более %s строк.")),
                                        {QString::number(j + 1),
                                         QString::number(WriteRange::ScriptLines)}));
            if (l.Tariff < TariffLow || l.Tariff > TariffHigh)
                p.OutOfRange(field + QStringLiteral(", ") + Field("WriteFieldTariff", u"№ тарифа"),
                             l.Tariff, Range(TariffLow, TariffHigh));
            // A time of day must satisfy 0 ≤ Time < 1.0: 1.0, a negative value or one that
            // IsValidDateTime rejects is reported.
            if (!IsValidDateTime(l.Time) || l.Time < 0 || l.Time >= 1.0)
                p.Add(field, FormatArgs(Tr("WriteCheckScriptTime",
                                           QStringLiteral("строка %s: время не является "
                                                          "временем суток.")),
                                        {QString::number(j + 1)}));
        }
    }
    // A reference names a script of the file.
    const auto reference = [&](const QString& field, int n) {
        // Scripts are numbered from 1, so 0 or any number above the file's script count is
        // reported.
        if (n < 1 || n > scripts)
            p.Add(field, FormatArgs(Tr("WriteCheckScriptRef",
                                       QStringLiteral("ссылка на скрипт %s, а в файле "
                                                      "скриптов: %s.")),
                                    {QString::number(n), QString::number(scripts)}));
    };
    const auto validDate = [&](const QString& field, TDateTime date) {
        // A day needs a whole part of at least 1; a value below 1.0 holds only a time of day.
        if (!IsValidDateTime(date) || date < 1.0)
            p.Add(field, Tr("WriteCheckDate", QStringLiteral("дата не является днем года.")));
    };
    for (int k = 0; k < CalendarLineCount; ++k) {
        const TCalendarLine l = file.GetCalendarLine(k);
        // A row counts as used when any of its three references is non-zero. Each reference is
        // then checked, so a 0 beside a used one is reported: Work 2, Sat 0 adds one problem.
        if (l.ScaleWork == 0 && l.ScaleSat == 0 && l.ScaleSun == 0)
            continue;
        const QString field =
            FormatArgs(Tr("WriteFieldCalendarRow", QStringLiteral("Календарь, строка %s")),
                       {QString::number(k + 1)});
        validDate(field, l.Date);
        for (int n : {int(l.ScaleWork), int(l.ScaleSat), int(l.ScaleSun)})
            reference(field, n);
    }
    // A special-day row is unused while its script reference is 0.
    for (int k = 0; k < SpecDayLineCount; ++k) {
        const TSpecDayLine l = file.GetSpecDayLines(k);
        if (l.Scale == 0)
            continue;
        const QString field =
            FormatArgs(Tr("WriteFieldSpecDayRow", QStringLiteral("Специальные дни, строка %s")),
                       {QString::number(k + 1)});
        validDate(field, l.Date);
        reference(field, l.Scale);
    }
}

void CheckLCD(const TSBNFile& file, TProblems& p)
{
    // Checks each used LCD row for codes wider than two decimal digits.
    for (int k = 0; k < FrameLineCount; ++k) {
        const TFrameLine l = file.GetFrameLines(k);
        // A row whose menu, frame and seconds are all 0 is unused, and nothing is checked in it.
        if (l.Secs == 0 && l.Menu == 0 && l.Frame == 0)
            continue;
        const QString field = FormatArgs(Tr("WriteFieldLCDRow", QStringLiteral("ЖКИ, строка %s")),
                                         {QString::number(k + 1)});
        // At most one problem per row: the first of Menu, Frame and Secs that exceeds LCDCodeHigh
        // is reported, then the loop stops.
        for (int v : {int(l.Menu), int(l.Frame), int(l.Secs)})
            if (v > WriteRange::LCDCodeHigh) {
                p.OutOfRange(field, v, Range(0, WriteRange::LCDCodeHigh));
                break;
            }
    }
}

} // namespace

// Problems come out in this function's order: date and time, fixation, demand, limits, scripts,
// LCD.
TWriteProblems CheckParameterFile(const TSBNFile& file, unsigned parts)
{
    using namespace WriteRange;
    TProblems p;
    if (parts & wpDateTime) {
        const TDateTimeRecord& dt = file.DateTime();
        // A user-given date is judged only by its year; without one, the clock offset in hours is
        // checked instead.
        if (dt.ByUser) {
            const QString field = Field("WriteFieldUserDate", u"Время и дата: пользовательские");
            if (!IsValidDateTime(dt.DateTime)) {
                p.Add(field, Tr("WriteCheckDateTime",
                                QStringLiteral("дата и время не являются моментом времени.")));
            } else {
                const TDateParts parts = DecodeDateTime(dt.DateTime);
                p.Check(field, parts.Year, YearLow, YearHigh);
            }
        } else {
            p.Check(Field("WriteFieldTimeZone", u"Время и дата: смещение (час)"), dt.Timezone,
                    TimeZoneLow, TimeZoneHigh);
        }
    }
    // The fixation day and hour are checked separately, so both can be reported.
    if (parts & wpFix) {
        p.Check(Field("WriteFieldFixDay", u"Дата и время фиксации показаний: число"),
                file.FixDate().Day, FixDayLow, FixDayHigh);
        p.Check(Field("WriteFieldFixHour", u"Дата и время фиксации показаний: час"),
                file.FixDate().Hour, FixHourLow, FixHourHigh);
    }
    if (parts & wpDemand)
        p.Check(Field("WriteFieldDemand", u"Интервал усреднения макс мощности (мин)"),
                file.MeasurePeriod(), DemandLow, DemandHigh);
    CheckLimits(file, parts, p);
    if (parts & wpScales)
        CheckScales(file, p);
    if (parts & wpLCD)
        CheckLCD(file, p);
    return p.List;
}

// Checks the new address and the three new passwords, each only when its bit is in parts.
TWriteProblems CheckWriteInputs(const TWriteInputs& inputs, unsigned parts)
{
    TProblems p;
    const auto eightDigits = [&](const QString& field, const QString& text) {
        // An empty box passes. Otherwise the box needs exactly PasswordLength characters, all of
        // them digits: "1234567" and "1234567a" are both reported.
        if (!text.isEmpty() && (text.size() != WriteRange::PasswordLength || !Digits(text)))
            p.Add(field,
                  Tr("WriteCheckEightDigits", QStringLiteral("нужно 8 цифр (или пустое поле).")));
    };
    if (parts & wpAddress)
        eightDigits(Field("WriteFieldNewAddress", u"Новый адрес счетчика"), inputs.NewAddress);
    if (parts & wpPasswords) {
        eightDigits(Field("WriteFieldFullPassword", u"Пароль для полного доступа"),
                    inputs.FullPassword);
        eightDigits(Field("WriteFieldReadPassword", u"Пароль для только для чтения"),
                    inputs.ReadPassword);
        eightDigits(Field("WriteFieldRemotePassword", u"Пароль для удаленного доступа"),
                    inputs.RemotePassword);
    }
    return p.List;
}

// Checks each address; each bad entry gives one problem, numbered from 1.
TWriteProblems CheckAddressList(const QStringList& addresses)
{
    TProblems p;
    const QString field = Field("WriteFieldAddressList", u"Адрес(а)");
    for (int i = 0; i < addresses.size(); ++i) {
        const QString& a = addresses[i];
        // An empty entry passes only as the single entry of the list; in a list of two, an empty
        // entry is reported.
        if (a.isEmpty() && addresses.size() == 1)
            continue; // the meter on the line, whatever its address
        // An entry is bad when it is empty, longer than AddressMaxLength, or contains a character
        // outside printable ASCII 0x20–0x7E or any of / ? ! ( ). "12 34" passes, because a space
        // is 0x20.
        bool bad = a.isEmpty() || a.size() > WriteRange::AddressMaxLength;
        for (QChar c : a)
            bad = bad || c.unicode() < 0x20 || c.unicode() > 0x7E || c == u'/' || c == u'?' ||
                  c == u'!' || c == u'(' || c == u')';
        if (bad)
            p.Add(field, FormatArgs(Tr("WriteCheckAddress",
                                       QStringLiteral("строка %s: \"%s\" — адрес счетчика "
                                                      "состоит из 1…8 символов.")),
                                    {QString::number(i + 1), a}));
    }
    return p.List;
}

// The power coefficient is checked only when the power part is sent with its limit on. Addresses
// are checked only with wpAddressList.
TWriteProblems CheckWrite(const TSBNFile& file, const TWriteInputs& inputs,
                          const QStringList& addresses, unsigned parts)
{
    TWriteProblems out = CheckParameterFile(file, parts);
    out += CheckWriteInputs(inputs, parts);
    // The power coefficient is the window's box, sent with a power limit that is on.
    if ((parts & wpPower) && file.ActivePowerMaxLimit().Enabled) {
        TProblems p;
        p.Check(Field("WriteFieldPowerCoef", u"Лимит активной мощности: коэффициент (%)"),
                inputs.ActivePowerCoef, WriteRange::CoefLow, WriteRange::CoefHigh);
        out += p.List;
    }
    if (parts & wpAddressList)
        out += CheckAddressList(addresses);
    return out;
}

// The heading is always the first line, so even an empty list gives one line.
QString WriteProblemsText(const TWriteProblems& problems)
{
    QStringList lines{Tr("WriteCheckHeading",
                         QStringLiteral("Запись не начата: значения вне допустимых пределов."))};
    for (const TWriteProblem& p : problems)
        lines << p.Text;
    return lines.join(QLatin1Char('\n'));
}
