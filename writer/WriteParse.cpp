/*
 * Turns a meter's answers, a TStringList of values under AnswerKey names, into capabilities,
 * settings, tariff scripts, seasons, special days and LCD frames. Every value is checked for shape
 * (digits, base, length) before it is converted, and the keys that could not be used are collected
 * in a list rather than stopping the parse. ParseParameterAnswers takes a limit version and a
 * config flag of the kind ParseCheckAnswers puts in Caps.LimitVersion and ConfigAvail.
 * ParseScalesAnswer and ParseLCDAnswer first clear their parts of the TSBNFile and then refill
 * them from list entries.
 */
#include "WriteParse.h"

#include "AnswerKeys.h"
#include "ElectricMeterJobs.h"
#include "rjobs.h"

#include <array>
#include <cmath>

namespace {

// True only for a non-empty text of ASCII digits; with base 16 the letters A to F in either case
// also pass, and any other base accepts decimal digits only.
bool AllDigits(const QString& text, int base)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        const bool digit = c >= u'0' && c <= u'9';
        const bool hex = (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
        if (!digit && !(base == 16 && hex))
            return false;
    }
    return true;
}

// The answer under key as a number of exactly digits digits (any when 0) in base.
std::optional<qint64> Number(const TStringList& a, QLatin1StringView key, int base, int digits = 0)
{
    if (a.IndexOfName(key) < 0)
        return std::nullopt;
    const QString v = a.Values(key).trimmed();
    // The twelve-character cap keeps the value well inside qint64 (12 hex digits are 48 bits). A
    // minus sign fails AllDigits, so results are never negative. Example: "00FF" in base 16 with 4
    // digits gives 255, while "0FF" gives nullopt.
    if (!AllDigits(v, base) || (digits != 0 && v.size() != digits) || v.size() > 12)
        return std::nullopt;
    return v.toLongLong(nullptr, base);
}

// Reads two decimal characters at pos. A short entry or a non-digit gives 0 from toInt. Example:
// Two("123456", 4) is 56.
int Two(const QString& entry, int pos)
{
    return entry.mid(pos, 2).toInt(nullptr, 10);
}

// A list answer: its entries, or nullopt when it is missing, refused or one
// entry is not size digits.
std::optional<QStringList> Entries(const TStringList& a, const QString& key, int size)
{
    if (a.IndexOfName(key) < 0)
        return std::nullopt;
    const QString v = a.Values(key);
    // The refusal check runs before the split. An empty answer is an empty list, not a failure.
    if (IsRefusalAnswer(v))
        return std::nullopt;
    if (v.isEmpty())
        return QStringList();
    const QStringList entries = v.split(u',');
    for (const QString& e : entries)
        if (e.size() != size || !AllDigits(e, 10))
            return std::nullopt;
    return entries;
}

// Also true for an empty entry. All-zero entries mark unused slots and are skipped by the callers.
bool IsZero(const QString& entry)
{
    return std::all_of(entry.begin(), entry.end(), [](QChar c) { return c == u'0'; });
}

} // namespace

bool IsRefusalAnswer(const QString& answer)
{
    // Any answer containing ERROR counts, "ERROR-1" included.
    return answer.contains(QLatin1String("ERROR"));
}

TCheckAnswers ParseCheckAnswers(const TStringList& a, TMeterModelType model,
                                const TMeterCapabilities& base)
{
    TCheckAnswers r;
    r.Caps = base;
    if (a.IndexOfName(AnswerKey::Address) >= 0 && !IsRefusalAnswer(a.Values(AnswerKey::Address)))
        r.Address = a.Values(AnswerKey::Address);
    const QString type = a.Values(AnswerKey::MeterType);
    // Only mmtSarnKT with a meter type of at least two characters goes further. The others keep
    // Caps as base, and only mmtSarn counts as checked.
    if (type.size() < 2 || model != mmtSarnKT) {
        r.Checked = model == mmtSarn;
        return r;
    }
    r.Checked = true;
    r.ProductLine = true;
    // A list's count: the entries of its answer (0 for an empty answer); a refused
    // or malformed list leaves the count unknown (-1).
    const auto count = [&](QLatin1StringView key, int size, bool& known) {
        // -2 is kept apart from the -1 of a malformed list, so an unasked list leaves the base
        // count untouched.
        if (a.IndexOfName(key) < 0)
            return -2; // not asked: keep base
        const std::optional<QStringList> e = Entries(a, key, size);
        known = e.has_value();
        if (!known)
            r.Unknown << key;
        return known ? int(e->size()) : -1;
    };
    const int days = count(AnswerKey::SpecDays, 6, r.SpecDaysKnown);
    if (days != -2)
        r.Caps.DetectedSpecDayCount = days;
    else
        r.SpecDaysKnown = base.DetectedSpecDayCount >= 0;
    const int lcd = count(AnswerKey::LCD, 6, r.LCDKnown);
    if (lcd != -2)
        r.Caps.DetectedLCDFrameCount = lcd;
    else
        r.LCDKnown = base.DetectedLCDFrameCount >= 0;
    // A meter without script 36 refuses it: it holds 32.
    const QString scale36 = AnswerKey::Indexed(AnswerKey::Scale, METER_SCRIPT_COUNT);
    if (a.IndexOfName(scale36) >= 0)
        r.Caps.DetectedScaleCount = IsRefusalAnswer(a.Values(scale36)) ? 32 : METER_SCRIPT_COUNT;
    // Error 1 is the meter's "no such command": the capability is absent. Any
    // other refusal, or an answer not understood, leaves it unknown.
    const auto lacks = [](const QString& v) { return v.trimmed() == QLatin1String("ERROR-1"); };
    if (a.IndexOfName(AnswerKey::CfgMeter) >= 0) {
        const QString cfg = a.Values(AnswerKey::CfgMeter);
        // An even length of at most 8 hex digits is 1 to 4 whole bytes. Example: "00A1" gives
        // ConfigSize 2 and ConfigValue 161.
        if (!IsRefusalAnswer(cfg) && !cfg.isEmpty() && cfg.size() % 2 == 0 && cfg.size() <= 8 &&
            AllDigits(cfg, 16)) {
            r.ConfigAvail = true;
            r.ConfigSize = int(cfg.size() / 2);
            r.ConfigValue = cfg.toLongLong(nullptr, 16);
        } else if (!lacks(cfg)) {
            r.Unknown << AnswerKey::CfgMeter;
        }
    }
    // The limit commands: none when the maximum voltage is lacking, the old
    // set when only the minimum is.
    const bool hasMax = a.IndexOfName(AnswerKey::VoltageMax) >= 0;
    const bool hasMin = a.IndexOfName(AnswerKey::VoltageMin) >= 0;
    const auto wellFormed = [&](QLatin1StringView key) {
        return Number(a, key, 16, 4).has_value();
    };
    // Results: maximum lacking gives -1. With both asked, a malformed maximum is unknown, a
    // lacking minimum gives 1, a well-formed minimum gives 2, and anything else is unknown. When
    // the minimum was not asked, the base version stays.
    if (hasMax && lacks(a.Values(AnswerKey::VoltageMax))) {
        r.Caps.LimitVersion = -1;
    } else if (hasMax && hasMin) {
        if (!wellFormed(AnswerKey::VoltageMax))
            r.Unknown << AnswerKey::VoltageMax;
        else if (lacks(a.Values(AnswerKey::VoltageMin)))
            r.Caps.LimitVersion = 1;
        else if (wellFormed(AnswerKey::VoltageMin))
            r.Caps.LimitVersion = 2;
        else
            r.Unknown << AnswerKey::VoltageMin;
    }
    return r;
}

std::optional<TMeterClock> ParseDateTime(const QString& date, const QString& time, TDateTime now)
{
    // Date is six digits read as year (plus 2000), month, day; time is hour, minute, second.
    // TryEncodeDateTime refuses impossible values such as month 13.
    if (date.size() != 6 || time.size() != 6 || !AllDigits(date, 10) || !AllDigits(time, 10))
        return std::nullopt;
    TDateTime meter = 0;
    if (!TryEncodeDateTime(2000 + Two(date, 0), Two(date, 2), Two(date, 4), Two(time, 0),
                           Two(time, 2), Two(time, 4), 0, meter))
        return std::nullopt;
    const TDateParts n = DecodeDateTime(now);
    // The reference drops the seconds of now. The offset is meter time minus reference in hours,
    // rounded. Example: 90 minutes ahead gives 2, and 150 minutes also gives 2.
    const TDateTime reference = EncodeDateTime(n.Year, n.Month, n.Day, n.Hour, n.Minute, 0);
    const double hours = double(DateTimeToMSecs(meter) - DateTimeToMSecs(reference)) / 3600000.0;
    // Halves go to the even hour (the default rounding mode of the floating point unit).
    return TMeterClock{meter, int(std::nearbyint(hours))};
}

void ParseLimitAnswers(const TStringList& a, int version, TParameterAnswers& out)
{
    // VoltageMin and ActiveEnergy are left as they were here.
    if (version != 1 && version != 2) {
        // A meter without limit commands has these two limits off.
        out.VoltageMax = TLimitRecord{false, 0, 0, 0};
        out.ActivePower = TLimitRecord{false, 0, 0, 0};
        return;
    }
    // A missing or malformed value is recorded in Failed and read as 0. Since a limit is on only
    // when its value is above 0, a failed read switches it off.
    const auto number = [&](QLatin1StringView key, int base, int digits) -> int {
        const std::optional<qint64> v = Number(a, key, base, digits);
        if (!v) {
            out.Failed << key;
            return 0;
        }
        return int(*v);
    };
    const int volts = number(AnswerKey::VoltageMax, 16, 4);
    const int voltSeconds = number(AnswerKey::VoltageMaxSeconds, 16, 4);
    const int power = number(AnswerKey::ActivePowerMax, 16, 4);
    const int powerSeconds = number(AnswerKey::ActivePowerMaxSeconds, 16, 4);
    out.VoltageMax = TLimitRecord{volts > 0, volts, voltSeconds, 0};
    out.ActivePower = TLimitRecord{power > 0, power, powerSeconds, 0};
    if (version != 2)
        return;
    const int minVolts = number(AnswerKey::VoltageMin, 16, 4);
    const int minSeconds = number(AnswerKey::VoltageMinSeconds, 16, 4);
    const int powerCoef = number(AnswerKey::ActivePowerMaxCoef, 16, 2);
    const int energy = number(AnswerKey::ActiveEnergyMax, 10, 8);
    const int energyCoef = number(AnswerKey::ActiveEnergyMaxCoef, 16, 2);
    // The minimum shares the check box of the maximum.
    out.VoltageMin = TLimitRecord{volts > 0, minVolts, minSeconds, 0};
    // ActivePower was assigned just above, so the dereference has a value.
    out.ActivePower->CoefIndication = powerCoef;
    out.ActiveEnergy = TLimitRecord{energy > 0, energy, 0, energyCoef};
}

TParameterAnswers ParseParameterAnswers(const TStringList& a, int limitVersion, bool configAvail,
                                        TDateTime now)
{
    TParameterAnswers r;
    if (a.IndexOfName(AnswerKey::Address) < 0 || IsRefusalAnswer(a.Values(AnswerKey::Address)))
        r.Failed << AnswerKey::Address;
    else
        r.Address = a.Values(AnswerKey::Address);
    const std::optional<qint64> dst = Number(a, AnswerKey::DST, 10);
    // Only 0 or 1 is accepted; Number has already rejected signs.
    if (!dst || *dst > 1)
        r.Failed << AnswerKey::DST;
    else
        r.Dst = *dst != 0;
    const std::optional<qint64> fix = Number(a, AnswerKey::Fix, 10, 4);
    // Four digits read as day then hour. Example: "1507" is day 15, hour 7. The day must be 1 to
    // 31 and the hour 0 to 23.
    if (!fix || *fix / 100 < 1 || *fix / 100 > 31 || *fix % 100 > 23)
        r.Failed << AnswerKey::Fix;
    else
        r.Fix = {uint8_t(*fix / 100), uint8_t(*fix % 100)};
    const std::optional<qint64> demand = Number(a, AnswerKey::Demand, 10);
    if (!demand || *demand < 1 || *demand > 60)
        r.Failed << AnswerKey::Demand;
    else
        r.Demand = uint8_t(*demand);
    r.Clock = ParseDateTime(a.Values(AnswerKey::Date), a.Values(AnswerKey::Time), now);
    if (!r.Clock)
        r.Failed << AnswerKey::Date << AnswerKey::Time;
    if (configAvail) {
        const std::optional<qint64> cfg = Number(a, AnswerKey::CfgMeter, 16);
        const QString text = a.Values(AnswerKey::CfgMeter);
        // No digit count is given here, so the odd-length check keeps the value to whole bytes.
        // ConfigByte is the low byte; "01A2" gives 0xA2.
        if (!cfg || text.size() % 2 != 0) {
            r.Failed << AnswerKey::CfgMeter;
        } else {
            r.ConfigValue = *cfg;
            r.ConfigByte = uint8_t(*cfg & 0xFF);
        }
    }
    // Runs last and appends its own failures to the same Failed list.
    ParseLimitAnswers(a, limitVersion, r);
    return r;
}

QStringList ParseScalesAnswer(const TStringList& a, TDateTime today, TSBNFile& file)
{
    QStringList failed;
    // All three parts are cleared first, so a refused list leaves its part empty rather than
    // stale.
    file.ClearScales();
    file.ClearCalendar();
    file.ClearSpecDays();
    // Indexed by script number 1 to METER_SCRIPT_COUNT; slot 0 is unused. Only scripts referenced
    // by a special day or season are read further down.
    std::array<bool, METER_SCRIPT_COUNT + 1> used{};
    const auto script = [&](int n, QLatin1StringView key) {
        // An out-of-range script becomes 0, and its key is listed once however many entries fail.
        if (n < 1 || n > METER_SCRIPT_COUNT) {
            if (!failed.contains(key))
                failed << key;
            return uint8_t(0);
        }
        used[size_t(n)] = true;
        return uint8_t(n);
    };
    const auto date = [&](const QString& e, QLatin1StringView key) -> std::optional<TDateTime> {
        const std::optional<TDateTime> d = GetShortDate(e.left(4), today);
        if (!d && !failed.contains(key))
            failed << key;
        return d;
    };
    if (const auto days = Entries(a, AnswerKey::SpecDays, 6)) {
        // Entries past the line count are ignored. Position k is kept, so skipped zero entries
        // leave gaps in the lines.
        for (int k = 0; k < std::min<int>(days->size(), SpecDayLineCount); ++k) {
            const QString& e = (*days)[k];
            if (IsZero(e))
                continue;
            if (const auto d = date(e, AnswerKey::SpecDays))
                file.SetSpecDayLines(k, {*d, script(Two(e, 4), AnswerKey::SpecDays)});
        }
    } else {
        failed << AnswerKey::SpecDays;
    }
    if (const auto seasons = Entries(a, AnswerKey::Calendar, 10)) {
        for (int k = 0; k < std::min<int>(seasons->size(), CalendarLineCount); ++k) {
            const QString& e = (*seasons)[k];
            if (IsZero(e))
                continue;
            // Ten digits: four of date, then the work-day, Saturday and Sunday scripts, two digits
            // each. Example: "0103010203" holds scripts 1, 2 and 3. The scripts are checked and
            // marked used even when the date fails, but the line is set only with a date.
            const auto d = date(e, AnswerKey::Calendar);
            const uint8_t work = script(Two(e, 4), AnswerKey::Calendar);
            const uint8_t sat = script(Two(e, 6), AnswerKey::Calendar);
            const uint8_t sun = script(Two(e, 8), AnswerKey::Calendar);
            if (d)
                file.SetCalendarLine(k, {*d, work, sat, sun});
        }
    } else {
        failed << AnswerKey::Calendar;
    }
    // Script n is stored at index n - 1. A referenced script whose list fails is only listed as
    // failed.
    for (int n = 1; n <= METER_SCRIPT_COUNT; ++n) {
        if (!used[size_t(n)])
            continue;
        const QString key = AnswerKey::Indexed(AnswerKey::Scale, n);
        const std::optional<QStringList> lines = Entries(a, key, 6);
        if (!lines) {
            failed << key;
            continue;
        }
        TScaleRecord record;
        for (int j = 0; j < std::min<int>(lines->size(), ScaleLineCount); ++j) {
            const QString& e = (*lines)[j];
            // Six digits: four of time, then a tariff. 0 marks an empty line and 1 to 4 are valid.
            // Example: "073002" is tariff 2 at the time read from "0730".
            const int tariff = Two(e, 4);
            if (tariff == 0)
                continue; // an empty line
            const std::optional<TDateTime> time = GetShortTime(e.left(4));
            if (tariff > 4 || !time) {
                if (!failed.contains(key))
                    failed << key;
                continue;
            }
            record.ScaleLines[size_t(j)] = {*time, uint8_t(tariff)};
        }
        // The record is stored even when some of its lines failed; those lines keep their
        // defaults.
        file.SetScaleRecord(n - 1, record);
    }
    // As the editors do when they are refilled: the scripts packed, references renumbered.
    file.RepackScales();
    return failed;
}

QStringList ParseLCDAnswer(const TStringList& a, TSBNFile& file)
{
    // A missing or refused list returns only its key and leaves the LCD empty.
    file.ClearLCD();
    const std::optional<QStringList> entries = Entries(a, AnswerKey::LCD, 6);
    if (!entries)
        return {AnswerKey::LCD};
    // Each entry is split into three two-digit numbers; "011203" gives 1, 12, 3. Zero entries are
    // skipped, and the line keeps its position.
    for (int k = 0; k < std::min<int>(entries->size(), FrameLineCount); ++k) {
        const QString& e = (*entries)[k];
        if (!IsZero(e))
            file.SetFrameLines(k, {uint8_t(Two(e, 0)), uint8_t(Two(e, 2)), uint8_t(Two(e, 4))});
    }
    return {};
}
