#pragma once

// Date-times as the archive files and the tables keep them: a double counting
// days since 30 December 1899, the fraction being the time of day. The values
// are naive wall-clock readings of the meter or of the computer; every
// conversion here is plain calendar arithmetic (never a time zone and never
// the Unix epoch), so a daylight-saving change can never shift a reading.
//
// Times are resolved to the millisecond: decoding rounds the day fraction to
// the nearest millisecond, so 0.99999999999 of a day decodes as the next
// midnight rather than 23:59:59.999.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <cstdint>

using TDateTime = double;

inline constexpr double MSecsPerDay = 86400000.0;
inline constexpr int64_t MSecsPerDayInt = 86400000;

// The calendar the conversions serve: 1 January 0001 to the end of 31 December 9999.
// Any double outside it (and NaN or an infinity) converts as 0, 30.12.1899 00:00, so that
// no conversion ever overflows; IsValidDateTime tells such values apart.
inline constexpr double MinDateTime = -693593.0;      // 0001-01-01 00:00
inline constexpr double MaxDateTimeLimit = 2958466.0; // 10000-01-01 00:00, excluded
bool IsValidDateTime(TDateTime value);

// The date part 1..9999 valid per the Gregorian calendar; false otherwise.
bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int min, int sec, int msec);

// False (and result untouched) when the date or time is not valid.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& result);
// 0 when the date (or time) is not valid.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec = 0);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec = 0);

struct TDateParts
{
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, MSec = 0;
    bool operator==(const TDateParts&) const = default;
};

// Splits a date-time into calendar fields (the fraction rounded to the millisecond).
TDateParts DecodeDateTime(TDateTime value);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);

// Whole days (truncated toward zero, as the archive format does) and the time of day.
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// Calendar steps. IncMonth keeps the time of day and clips the day to the
// length of the target month (31 January + 1 month = 28/29 February).
TDateTime IncMonth(TDateTime value, int months);
TDateTime IncDay(TDateTime value, int days);
TDateTime IncMinute(TDateTime value, int64_t minutes);
// The first day of value's month, at midnight.
TDateTime StartOfMonth(TDateTime value);

// Number of whole milliseconds since 30.12.1899 00:00 (rounded); the tables use
// it as the exact comparison key of a date-time.
int64_t DateTimeToMSecs(TDateTime value);
TDateTime MSecsToDateTime(int64_t msecs);

// Conversions to and from Qt's calendar types by their fields only.
QDate DateTimeToQDate(TDateTime value);
QTime DateTimeToQTime(TDateTime value);
// A QDateTime carrying the same wall-clock fields, with no time zone attached
// (Qt::UTC is used only as a zone-free container; nothing is converted).
QDateTime DateTimeToQDateTime(TDateTime value);
TDateTime QDateToDateTime(const QDate& date);
// The wall-clock fields of dt (date() and time(), whatever its time zone setting).
TDateTime QDateTimeToDateTime(const QDateTime& dt);

// The computer's local wall clock now, and today at midnight.
TDateTime Now();
TDateTime Today();

// Formats with the pattern letters of our display formats:
// yyyy, yy (year), mm, m (month), dd, d (day), hh, h (hour), nn, n (minute),
// ss, s (second), zzz (milliseconds); any other character is copied.
// Examples: "dd.mm.yy hh:nn", "dd.mm.yyyy hh:nn:ss".
QString FormatDateTime(const QString& pattern, TDateTime value);
// "yyyy-MM-ddTHH:mm:ss.zzz" (local, no zone suffix).
QString DateTimeToIso(TDateTime value);
// Parses the text DateTimeToIso writes (also without ".zzz" or without the time);
// false when it is not such a text.
bool IsoToDateTime(const QString& text, TDateTime& result);

// --- Numbers and short date-times of meter answers ----------------------------
// Answers write numbers with "." as the decimal point whatever the user's
// locale, dates as YYMMDD and date-times as YYMMDDhhmmss (years 2000 + YY).

// Text to number with "." as decimal separator and no digit grouping; false
// (value untouched) when it is not a finite number.
bool TryGetFloat(const QString& text, double& value);
// The same with 0 when it is not a number.
double GetFloat(const QString& text);
// Text to integer; 0 when it is not a number.
int GetInt(const QString& text);

// The two characters at pos (0-based) as a decimal number; def when they are
// missing or not a number.
int GetTwoDigits(const QString& text, int pos, int def);

// YYMMDDhhmmss as a date-time. "00" in the year gives 0 (no date); a field
// that is missing or not a number takes the value of `now`; a combination that
// is no valid date and time gives 0.
// seconds >= 0 replaces the text's seconds field.
TDateTime GetShortDateTime(const QString& text, TDateTime now = Now(), int seconds = -1);
// YYMMDDhhmm with the seconds given (see GetShortDateTime).
TDateTime GetShortDateTime2(const QString& text, int seconds, TDateTime now = Now());

// --- Decimals of display formats ----------------------------------------------
// Every number that a field, a model column or the information table shows
// with a fixed count of decimals goes through these, so that one value reads
// the same everywhere.

// The decimals of a display format such as "0.00", "#,##0.000" or "0.": the
// digit places ("0" or "#") after its point; 0 without a point; def when the
// format is empty.
int DisplayFormatDecimals(const QString& format, int def);
// value with `decimals` places (0..20), "." as the point and no grouping,
// rounded half away from zero on the value's shortest decimal form: 2.675
// shows as "2.68" although the nearest double lies just below 2.675. A value
// that rounds to zero shows without a sign.
QString FormatDecimals(double value, int decimals);
// The shown value as a number (the double nearest to FormatDecimals' text).
double RoundDecimals(double value, int decimals);
