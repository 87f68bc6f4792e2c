/*
 * Converts the day-count doubles to and from calendar fields, millisecond counts, Qt date types
 * and text, and reads and formats the numbers of meter answers. Split is the common way in: it
 * turns a value outside the calendar into day 0 and separates a rounded day and millisecond, which
 * DecodeDateTime, TimeOf, IncMonth and DateTimeToMSecs build on, while Join and MSecsToDateTime
 * rebuild a double with the same sign convention. Encoding goes through the Try functions, whose
 * checks the plain Encode functions turn into 0. FormatDecimals rounds on the shortest decimal
 * digits of a double, and RoundDecimals reads that text back.
 */
#include "DateTimeUtil.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {

// Julian day number of 30 December 1899, day 0 of TDateTime.
constexpr qint64 JulianDayOfZero = 2415019;

bool IsLeap(int year)
{
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not, since it divides by 100 but not
    // by 400.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1..12, as the table is indexed by month - 1; IsValidDate checks the month
    // before calling, and IncMonth returns before calling when the year leaves 1..9999.
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// Day number and millisecond of the day; for negative values the archive
// convention is kept: the integral part is the day, the fraction's magnitude the time.
void Split(TDateTime value, qint64& day, qint64& msec)
{
    // Values outside the calendar, NaN and infinities split as day 0 at midnight, so every decoder
    // built on Split reads them as 30.12.1899 00:00.
    if (!IsValidDateTime(value)) {
        day = 0;
        msec = 0;
        return;
    }
    if (value >= 0) {
        // Rounding the whole value to milliseconds lets a fraction that rounds up carry into the
        // day: 1.5 gives day 1 and msec 43200000, and 0.99999999999 gives day 1 and msec 0.
        const qint64 total = std::llround(value * MSecsPerDay);
        day = total / MSecsPerDayInt;
        msec = total % MSecsPerDayInt;
    } else {
        // -1.25 splits into day -1 and msec 21600000 (06:00 on 29.12.1899); -0.5 truncates to day
        // 0 and splits like 0.5.
        const double whole = std::trunc(value);
        day = qint64(whole);
        msec = std::llround(std::fabs(value - whole) * MSecsPerDay);
        // The magnitude can round up to a whole day: -1.99999999999 gives msec 86400000, which
        // becomes msec 0 of day -2.
        if (msec >= MSecsPerDayInt) {
            msec -= MSecsPerDayInt;
            --day;
        }
    }
}

TDateTime Join(qint64 day, qint64 msec)
{
    // Inverse of Split: a negative day subtracts the time, so day -1 with 21600000 ms gives -1.25
    // again.
    if (day >= 0)
        return double(day) + double(msec) / MSecsPerDay;
    return double(day) - double(msec) / MSecsPerDay;
}

QString Pad(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

} // namespace

bool IsValidDateTime(TDateTime value)
{
    // A negative value keeps its time of day in the fraction's magnitude, so the first day's
    // times lie between MinDateTime - 1 and MinDateTime.
    return std::isfinite(value) && value > MinDateTime - 1 && value < MaxDateTimeLimit;
}

bool IsValidDate(int year, int month, int day)
{
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

bool IsValidTime(int hour, int min, int sec, int msec)
{
    return hour >= 0 && hour < 24 && min >= 0 && min < 60 && sec >= 0 && sec < 60 && msec >= 0 &&
           msec < 1000;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result)
{
    if (!IsValidDate(year, month, day))
        return false;
    // Days are counted from the Julian day of 30.12.1899: 1 January 1900 gives 2, and 1 January
    // 0001 gives MinDateTime.
    result = double(QDate(year, month, day).toJulianDay() - JulianDayOfZero);
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result)
{
    if (!IsValidTime(hour, min, sec, msec))
        return false;
    // Counted in whole milliseconds before the one division: 12:30:00.000 is 45000000 ms,
    // 0.5208333... of a day.
    result = double(((qint64(hour) * 60 + min) * 60 + sec) * 1000 + msec) / MSecsPerDay;
    return true;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& result)
{
    TDateTime d = 0, t = 0;
    if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t))
        return false;
    // A date before 30.12.1899 takes the time as the magnitude of its fraction: 29.12.1899 06:00
    // is -1 - 0.25 = -1.25; day 0 counts as non-negative and adds.
    result = d >= 0 ? d + t : d - t;
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime r = 0;
    return TryEncodeDate(year, month, day, r) ? r : 0;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime r = 0;
    return TryEncodeTime(hour, min, sec, msec, r) ? r : 0;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec)
{
    TDateTime r = 0;
    return TryEncodeDateTime(year, month, day, hour, min, sec, msec, r) ? r : 0;
}

TDateParts DecodeDateTime(TDateTime value)
{
    qint64 day = 0, msec = 0;
    Split(value, day, msec);
    TDateParts p;
    const QDate d = QDate::fromJulianDay(day + JulianDayOfZero);
    if (d.isValid()) {
        p.Year = d.year();
        p.Month = d.month();
        p.Day = d.day();
    }
    // msec is below 86400000, so Hour stays 0..23: 45296789 ms gives 12, 34, 56 and 789.
    p.Hour = int(msec / 3600000);
    p.Minute = int(msec / 60000 % 60);
    p.Second = int(msec / 1000 % 60);
    p.MSec = int(msec % 1000);
    return p;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    const TDateParts p = DecodeDateTime(value);
    year = p.Year;
    month = p.Month;
    day = p.Day;
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec)
{
    const TDateParts p = DecodeDateTime(value);
    hour = p.Hour;
    min = p.Minute;
    sec = p.Second;
    msec = p.MSec;
}

TDateTime DateOf(TDateTime value)
{
    // Truncation toward zero keeps the day of a negative value (-1.25 gives -1); unlike Split it
    // does not round the fraction or turn finite values outside the calendar into 0.
    return std::isfinite(value) ? std::trunc(value) : 0;
}

TDateTime TimeOf(TDateTime value)
{
    qint64 day = 0, msec = 0;
    Split(value, day, msec);
    return double(msec) / MSecsPerDay;
}

TDateTime IncMonth(TDateTime value, int months)
{
    qint64 day = 0, msec = 0;
    Split(value, day, msec);
    const TDateParts p = DecodeDateTime(Join(day, 0));
    // Months are counted from year 0 so that division finds the new year and month: January 2024
    // plus 13 gives 24301, year 2025, month 2.
    qint64 m = qint64(p.Year) * 12 + (p.Month - 1) + months;
    const int year = int(m / 12);
    const int month = int(m % 12) + 1;
    // A step that leaves years 1..9999 returns the value unchanged; this also covers a negative
    // count, whose remainder would give a month below 1.
    if (year < 1 || year > 9999)
        return value;
    // The day is clipped to the target month, so 31 January 2024 plus one month gives 29 February
    // 2024.
    const int d = std::min(p.Day, DaysInMonth(year, month));
    const TDateTime date = EncodeDate(year, month, d);
    return Join(qint64(date), msec);
}

TDateTime IncDay(TDateTime value, int days)
{
    return value + days;
}

TDateTime IncMinute(TDateTime value, int64_t minutes)
{
    // Beyond the calendar either way (the bound keeps the product from overflowing).
    constexpr int64_t span = int64_t(MaxDateTimeLimit - MinDateTime + 1) * 24 * 60;
    if (minutes > span || minutes < -span)
        return 0;
    // The sum goes through the millisecond key in both directions: 0.5 (12:00) plus 90 minutes is
    // 43200000 + 5400000 ms, which gives 0.5625, 13:30.
    return MSecsToDateTime(DateTimeToMSecs(value) + minutes * 60000);
}

TDateTime StartOfMonth(TDateTime value)
{
    const TDateParts p = DecodeDateTime(value);
    return EncodeDate(p.Year, p.Month, 1);
}

int64_t DateTimeToMSecs(TDateTime value)
{
    qint64 day = 0, msec = 0;
    Split(value, day, msec);
    // -1.25 gives -86400000 - 21600000 = -108000000, and MSecsToDateTime maps that back to -1.25.
    return day >= 0 ? day * MSecsPerDayInt + msec : day * MSecsPerDayInt - msec;
}

TDateTime MSecsToDateTime(int64_t msecs)
{
    if (msecs >= 0)
        return Join(msecs / MSecsPerDayInt, msecs % MSecsPerDayInt);
    return Join(-((-msecs) / MSecsPerDayInt), (-msecs) % MSecsPerDayInt);
}

QDate DateTimeToQDate(TDateTime value)
{
    const TDateParts p = DecodeDateTime(value);
    return QDate(p.Year, p.Month, p.Day);
}

QTime DateTimeToQTime(TDateTime value)
{
    const TDateParts p = DecodeDateTime(value);
    return QTime(p.Hour, p.Minute, p.Second, p.MSec);
}

QDateTime DateTimeToQDateTime(TDateTime value)
{
    return QDateTime(DateTimeToQDate(value), DateTimeToQTime(value), Qt::UTC);
}

TDateTime QDateToDateTime(const QDate& date)
{
    if (!date.isValid())
        return 0;
    return double(date.toJulianDay() - JulianDayOfZero);
}

TDateTime QDateTimeToDateTime(const QDateTime& dt)
{
    if (!dt.isValid())
        return 0;
    const QTime t = dt.time();
    TDateTime r = 0;
    TryEncodeDateTime(dt.date().year(), dt.date().month(), dt.date().day(), t.hour(), t.minute(),
                      t.second(), t.msec(), r);
    return r;
}

TDateTime Now()
{
    return QDateTimeToDateTime(QDateTime::currentDateTime());
}

TDateTime Today()
{
    return QDateToDateTime(QDate::currentDate());
}

QString FormatDateTime(const QString& pattern, TDateTime value)
{
    const TDateParts p = DecodeDateTime(value);
    QString out;
    out.reserve(pattern.size() + 8);
    const int n = int(pattern.size());
    int i = 0;
    // Length of the run of c from i, letters compared in lower case; at least 1, because
    // pattern.at(i) itself matches, so the loop always advances.
    auto run = [&](QChar c) {
        int k = i;
        while (k < n && pattern.at(k).toLower() == c)
            ++k;
        return k - i;
    };
    // Each run gives one field, whatever its length: "dd.mm.yy hh:nn" on 5 March 2024 09:07 gives
    // "05.03.24 09:07", and "dddd" gives the day once.
    while (i < n) {
        const QChar c = pattern.at(i).toLower();
        const int len = run(c);
        switch (c.unicode()) {
        case 'y':
            out += len >= 3 ? Pad(p.Year, 4) : Pad(p.Year % 100, 2);
            break;
        case 'm':
            out += len >= 2 ? Pad(p.Month, 2) : QString::number(p.Month);
            break;
        case 'd':
            out += len >= 2 ? Pad(p.Day, 2) : QString::number(p.Day);
            break;
        case 'h':
            out += len >= 2 ? Pad(p.Hour, 2) : QString::number(p.Hour);
            break;
        case 'n':
            out += len >= 2 ? Pad(p.Minute, 2) : QString::number(p.Minute);
            break;
        case 's':
            out += len >= 2 ? Pad(p.Second, 2) : QString::number(p.Second);
            break;
        case 'z':
            out += len >= 3 ? Pad(p.MSec, 3) : QString::number(p.MSec);
            break;
        default:
            out += pattern.mid(i, len);
            break;
        }
        i += len;
    }
    return out;
}

QString DateTimeToIso(TDateTime value)
{
    return FormatDateTime(QStringLiteral("yyyy-mm-ddThh:nn:ss.zzz"), value);
}

bool IsoToDateTime(const QString& text, TDateTime& result)
{
    const QString t = text.trimmed();
    // The text's length alone picks the format, 23, 19 or 10 characters; the first length match
    // decides, with no fallback to another format.
    for (const char* fmt : {"yyyy-MM-ddTHH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd"}) {
        const QString f = QString::fromLatin1(fmt);
        if (t.size() != f.size())
            continue;
        const QDate d = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
        if (!d.isValid())
            return false;
        QTime tm(0, 0);
        if (t.size() > 10) {
            tm = QTime::fromString(t.mid(11), f.mid(11));
            if (!tm.isValid() || t.at(10) != QLatin1Char('T'))
                return false;
        }
        return TryEncodeDateTime(d.year(), d.month(), d.day(), tm.hour(), tm.minute(), tm.second(),
                                 tm.msec(), result);
    }
    return false;
}

bool TryGetFloat(const QString& text, double& value)
{
    // QString::toDouble reads "." as the decimal point and, unlike QLocale::c(),
    // takes no digit-group commas: "1,234" is no number rather than 1234.
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

double GetFloat(const QString& text)
{
    double v = 0;
    return TryGetFloat(text, v) ? v : 0.0;
}

int GetInt(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

int GetTwoDigits(const QString& text, int pos, int def)
{
    bool ok = false;
    const int v = text.mid(pos, 2).toInt(&ok);
    return ok ? v : def;
}

TDateTime GetShortDateTime(const QString& text, TDateTime now, int seconds)
{
    if (text.left(2) == QLatin1String("00"))
        return 0;
    const TDateParts cur = DecodeDateTime(now);
    // Missing fields take now's values: "240305" read at 10:20:30 gives 5 March 2024 10:20:30.
    const int year = GetTwoDigits(text, 0, cur.Year % 100) + 2000;
    TDateTime result = 0;
    if (!TryEncodeDateTime(year, GetTwoDigits(text, 2, cur.Month), GetTwoDigits(text, 4, cur.Day),
                           GetTwoDigits(text, 6, cur.Hour), GetTwoDigits(text, 8, cur.Minute),
                           seconds >= 0 ? seconds : GetTwoDigits(text, 10, cur.Second), 0, result))
        return 0;
    return result;
}

TDateTime GetShortDateTime2(const QString& text, int seconds, TDateTime now)
{
    return GetShortDateTime(text, now, seconds);
}

int DisplayFormatDecimals(const QString& format, int def)
{
    if (format.isEmpty())
        return def;
    const qsizetype dot = format.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return 0;
    int decimals = 0;
    // Only 0 and # after the point count: "0.00 kWh" gives 2 and "0." gives 0.
    for (qsizetype i = dot + 1; i < format.size(); ++i)
        if (format.at(i) == QLatin1Char('0') || format.at(i) == QLatin1Char('#'))
            ++decimals;
    return decimals;
}

QString FormatDecimals(double value, int decimals)
{
    if (!std::isfinite(value))
        return QString::number(value);
    decimals = std::clamp(decimals, 0, 20);
    // The shortest decimal form that reads back as value: d.ddde±x.
    char buf[64];
    const auto r =
        std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    const std::string sci(buf, r.ptr);
    const size_t e = sci.find('e');
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::stoi(sci.substr(e + 1));

    // digits[i] has the weight 10^(exponent - i); keep those down to 10^-decimals.
    const int keep = exponent + 1 + decimals;
    std::string kept; // value * 10^decimals, truncated, as decimal digits
    bool up = false;
    // 2.675 gives digits "2675" and exponent 0, so at two places keep = 3, kept is "267" and the
    // next digit 5 rounds up; keep below 0, as for 0.004 at one place, keeps nothing and the value
    // rounds to zero.
    if (keep >= 0) {
        kept = digits.substr(0, size_t(std::min<int>(keep, int(digits.size()))));
        kept.append(size_t(keep) - kept.size(), '0');
        up = size_t(keep) < digits.size() && digits[size_t(keep)] >= '5';
    }
    // The carry runs left through nines: 9.996 at two places gives "999", then "000" and a new
    // leading 1, "1000", shown as "10.00".
    if (up) {
        int i = int(kept.size()) - 1;
        while (i >= 0 && kept[size_t(i)] == '9')
            kept[size_t(i--)] = '0';
        if (i < 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[size_t(i)];
    }
    // Zero-fills so that at least one digit stands before the point: 0.05 at one place rounds up
    // to kept "1", padded to "01", shown as "0.1".
    if (kept.size() < size_t(decimals) + 1)
        kept.insert(0, size_t(decimals) + 1 - kept.size(), '0');
    // A negative value that rounds to all zeros, such as -0.004 at one place, is shown as "0.0"
    // without a sign.
    const bool zero = kept.find_first_not_of('0') == std::string::npos;
    std::string text = kept.substr(0, kept.size() - size_t(decimals));
    const size_t lead = text.find_first_not_of('0');
    text = lead == std::string::npos ? std::string("0") : text.substr(lead);
    if (decimals > 0)
        text += '.' + kept.substr(kept.size() - size_t(decimals));
    if (value < 0 && !zero)
        text.insert(text.begin(), '-');
    return QString::fromLatin1(text);
}

double RoundDecimals(double value, int decimals)
{
    if (!std::isfinite(value))
        return value;
    return FormatDecimals(value, decimals).toDouble();
}
