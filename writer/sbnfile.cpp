/*
 * Loads, checks and writes the parameter file, and turns its records into the texts the meter
 * receives. A load reads a regular, bounded file into a copy of the object, lets Parse fill that
 * copy from the header, the fixed-size records and the fields each newer version adds, and
 * replaces the object only if every check passes. A save always writes the current version with
 * every field, in the order Parse reads them. The setters mark the file changed, most of them only
 * when the value differs. RepackScales closes the gaps in the script list and renumbers the
 * calendar and special-day references to match.
 */
#include "sbnfile.h"

#include "ByteStream.h"
#include "wTrans.h"
#include "ElectricMeterJobsCommands.h"
#include "password.h"

#include <QIODevice>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The load errors with their translation keys.
constexpr TTextKey kErrorSignature{"FileNotSupported", u"Данный тип файла не поддерживается."};
constexpr TTextKey kErrorVersion{
    "FileVersionNewer",
    u"Версия загружаемого файла более поздняя, чем поддерживается. Обновите программное обеспечение."};
constexpr TTextKey kErrorDamaged{
    "SBNDamaged",
    u"Файл параметризации повреждён или неполон: его содержимое не соответствует формату."};

} // namespace

const char16_t* const SBNErrorSignature = kErrorSignature.Text;
const char16_t* const SBNErrorVersion = kErrorVersion.Text;
const char16_t* const SBNErrorDamaged = kErrorDamaged.Text;

namespace {

// The file must begin with these 17 bytes; both LoadFromFile and Parse compare against them.
const char Signature[17] = {'S', 'a', 'r', 'n', ' ',  'S',  'B',  'N', ' ',
                            'F', 'i', 'l', 'e', '\r', '\n', 0x1B, 0x1B};
// The 17 signature bytes followed by the int32 version, read at offset 17.
constexpr int HeaderSize = 21;
constexpr int ScaleLineSize = 9;
constexpr int CalendarLineSize = 11;
constexpr int SpecDayLineSize = 9;
// A limit record of versions 3 to 5: the enabled byte, the value and the seconds, with no
// coefficient (1 + 4 + 4).
constexpr int OldLimitSize = 9;

// The date-times a file may carry: the years 1 to 9999 of the calendar. A
// value outside (or not a number) can only come from a damaged file.
bool SaneDate(TDateTime v)
{
    // The bounds are strict, and the finiteness test also rejects NaN and infinities, which plain
    // comparisons would let through.
    return std::isfinite(v) && v > -693594.0 && v < 2958466.0;
}

// Pads to at least two digits, so 7 gives "07". A value of 100 or more gives three digits, which
// is why FitsTextForms refuses such files.
QString Dec2(int v)
{
    return QString::number(v).rightJustified(2, u'0');
}

// --- record codecs: put writes the record's bytes, get reads them ------------

void PutI32(char* p, int32_t v)
{
    qToLittleEndian<qint32>(v, p);
}

int32_t GetI32(const char* p)
{
    return qFromLittleEndian<qint32>(p);
}

// Thirteen bytes: the enabled byte at 0, then the value, the seconds and the coefficient as
// little-endian int32 at 1, 5 and 9.
void Put(char* p, const TLimitRecord& r)
{
    p[0] = char(r.Enabled ? 1 : 0);
    PutI32(p + 1, r.Value);
    PutI32(p + 5, r.Seconds);
    PutI32(p + 9, r.CoefIndication);
}

TLimitRecord GetLimit(const char* p)
{
    return {p[0] != 0, GetI32(p + 1), GetI32(p + 5), GetI32(p + 9)};
}

// Thirteen bytes: the by-user byte, the 8-byte date-time at 1 and the time zone at 9.
void Put(char* p, const TDateTimeRecord& r)
{
    p[0] = char(r.ByUser ? 1 : 0);
    PutF64(p + 1, r.DateTime);
    PutI32(p + 9, r.Timezone);
}

TDateTimeRecord GetDateTimeRecord(const char* p)
{
    TDateTimeRecord r;
    r.ByUser = p[0] != 0;
    r.DateTime = F64(p + 1);
    r.Timezone = GetI32(p + 9);
    return r;
}

void Put(char* p, const TFixDate& r)
{
    p[0] = char(r.Day);
    p[1] = char(r.Hour);
}

// Nine bytes per line: the 8-byte time, then the tariff byte.
void Put(char* p, const TScaleLine& l)
{
    PutF64(p, l.Time);
    p[8] = char(l.Tariff);
}

void Put(char* p, const TScaleRecord& r)
{
    for (int i = 0; i < ScaleLineCount; ++i)
        Put(p + i * ScaleLineSize, r.ScaleLines[size_t(i)]);
}

// Reads ScaleLineCount lines, stepping p by ScaleLineSize each time. The caller must supply at
// least ScaleRecordSize bytes.
TScaleRecord GetScale(const char* p)
{
    TScaleRecord r;
    for (int i = 0; i < ScaleLineCount; ++i, p += ScaleLineSize)
        r.ScaleLines[size_t(i)] = {F64(p), uint8_t(p[8])};
    return r;
}

void Put(char* p, const TCalendarLine& l)
{
    PutF64(p, l.Date);
    p[8] = char(l.ScaleWork);
    p[9] = char(l.ScaleSat);
    p[10] = char(l.ScaleSun);
}

void Put(char* p, const TCalendarRecord& r)
{
    for (int i = 0; i < CalendarLineCount; ++i)
        Put(p + i * CalendarLineSize, r.Lines[size_t(i)]);
}

// Eleven bytes per line: the 8-byte date, then the script numbers for workdays, Saturdays and
// Sundays.
TCalendarRecord GetCalendar(const char* p)
{
    TCalendarRecord r;
    for (int i = 0; i < CalendarLineCount; ++i, p += CalendarLineSize)
        r.Lines[size_t(i)] = {F64(p), uint8_t(p[8]), uint8_t(p[9]), uint8_t(p[10])};
    return r;
}

void Put(char* p, const TSpecDayLine& l)
{
    PutF64(p, l.Date);
    p[8] = char(l.Scale);
}

void Put(char* p, const TSpecDayRecord& r)
{
    for (int i = 0; i < SpecDayLineCount; ++i)
        Put(p + i * SpecDayLineSize, r.Lines[size_t(i)]);
}

TSpecDayRecord GetSpecDays(const char* p)
{
    TSpecDayRecord r;
    for (int i = 0; i < SpecDayLineCount; ++i, p += SpecDayLineSize)
        r.Lines[size_t(i)] = {F64(p), uint8_t(p[8])};
    return r;
}

void Put(char* p, const TFrameLine& l)
{
    p[0] = char(l.Menu);
    p[1] = char(l.Frame);
    p[2] = char(l.Secs);
}

void Put(char* p, const TFrameRecord& r)
{
    for (int i = 0; i < FrameLineCount; ++i)
        Put(p + i * 3, r.Lines[size_t(i)]);
}

// Three bytes per line: menu, frame and seconds.
TFrameRecord GetFrames(const char* p)
{
    TFrameRecord r;
    for (int i = 0; i < FrameLineCount; ++i, p += 3)
        r.Lines[size_t(i)] = {uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2])};
    return r;
}

// Records are compared as the file holds them, byte for byte.
template <int Size, typename T> bool SameBytes(const T& a, const T& b)
{
    // Size must cover every byte that Put writes for T, or the buffers overflow. Comparing the
    // stored bytes means two dates are equal exactly when their bits are.
    char x[Size], y[Size];
    Put(x, a);
    Put(y, b);
    return std::memcmp(x, y, Size) == 0;
}

template <int Size, typename T> void AppendRecord(QByteArray& out, const T& r)
{
    char b[Size];
    Put(b, r);
    out.append(b, Size);
}

} // namespace

// ---------------------------------------------------------------- text forms

QString TDateTimeRecord::GetDateData() const
{
    // A clock not set by the user gives an empty text for both the date and the time.
    return ByUser ? FormatDateTime(QStringLiteral("yymmdd"), DateTime) : QString();
}

QString TDateTimeRecord::GetTimeData() const
{
    return ByUser ? FormatDateTime(QStringLiteral("hhnnss"), DateTime) : QString();
}

QString TFixDate::GetData() const
{
    // Day and hour as two digits each, so the default day 1, hour 0 gives "0100".
    return Dec2(Day) + Dec2(Hour);
}

// Each of the first size lines becomes time plus tariff, so 07:30 on tariff 2 gives "073002", and
// the entries are joined by commas. Lines with tariff 0 are written too.
QString TScaleRecord::GetData(uint8_t size) const
{
    QStringList entries;
    const int n = std::min<int>(size, ScaleLineCount);
    for (int i = 0; i < n; ++i) {
        const TScaleLine& l = ScaleLines[size_t(i)];
        entries << FormatDateTime(QStringLiteral("hhnn"), l.Time) + Dec2(l.Tariff);
    }
    return entries.join(u',');
}

// A script counts as empty when no line has a tariff, whatever its times.
bool TScaleRecord::IsEmptyRecord() const
{
    return std::all_of(ScaleLines.begin(), ScaleLines.end(),
                       [](const TScaleLine& l) { return l.Tariff == 0; });
}

QString TCalendarRecord::GetData() const
{
    QStringList entries;
    for (const TCalendarLine& l : Lines) {
        // An unused line (no workday script) is written as ten zeros, the same width as an active
        // entry (mmdd plus three numbers), so the entries that follow keep their positions.
        if (l.ScaleWork != 0)
            entries << FormatDateTime(QStringLiteral("mmdd"), l.Date) + Dec2(l.ScaleWork) +
                           Dec2(l.ScaleSat) + Dec2(l.ScaleSun);
        else
            entries << QStringLiteral("0000000000");
    }
    return entries.join(u',');
}

QString TSpecDayRecord::GetData(uint8_t size) const
{
    QStringList entries;
    const int n = std::min<int>(size, SpecDayLineCount);
    for (int i = 0; i < n; ++i) {
        const TSpecDayLine& l = Lines[size_t(i)];
        // An unused day is written as six zeros, the width of mmdd plus a script number.
        if (l.Scale != 0)
            entries << FormatDateTime(QStringLiteral("mmdd"), l.Date) + Dec2(l.Scale);
        else
            entries << QStringLiteral("000000");
    }
    return entries.join(u',');
}

QString TFrameRecord::GetData(uint8_t size) const
{
    QStringList entries;
    const int n = std::min<int>(size, FrameLineCount);
    for (int i = 0; i < n; ++i) {
        const TFrameLine& l = Lines[size_t(i)];
        // A line with no display time is written as zeros of the same six-character width as an
        // active entry.
        if (l.Secs != 0)
            entries << Dec2(l.Menu) + Dec2(l.Frame) + Dec2(l.Secs);
        else
            entries << QStringLiteral("000000");
    }
    return entries.join(u',');
}

TDateTime SpecDayInYear(TDateTime date, int year)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(date, y, m, d);
    // A 29 February moved into a non-leap year becomes the 28th, so 2024-02-29 moved to 2025 gives
    // 2025-02-28.
    if (m == 2 && d == 29 && !QDate::isLeapYear(year))
        d = 28;
    return EncodeDate(year, m, d);
}

// ---------------------------------------------------------------- TSBNFile

QString TSBNFile::NewFileName()
{
    return Translate(QStringLiteral("NewSBNFile"), QStringLiteral("Новый файл параметризации"));
}

TSBNFile::TSBNFile(const QString& fileName) : FFileName(fileName)
{
    // A new file starts fixing on day 1 at hour 0, with a clock not set by the user that reads the
    // present moment, and a measuring period of 30.
    FFixDate = {1, 0};
    FDateTime = {false, Now(), 0};
    FMeasurePeriod = 30;
}

std::unique_ptr<TSBNFile> TSBNFile::Load(const QString& fileName, QString& error)
{
    auto f = std::make_unique<TSBNFile>(fileName);
    if (!f->LoadFromFile(fileName, error))
        return nullptr;
    return f;
}

bool TSBNFile::LoadFromFile(const QString& fileName, QString& error)
{
    // What cannot be a parameter file is refused before it is read: a FIFO or a
    // device, a file without the signature, one larger than any parameter file.
    QFile file;
    if (!OpenRegularFile(fileName, file, error))
        return false;
    // peek leaves the bytes in the device for ReadBoundedBytes. A file shorter than the signature
    // is compared only over what it has, and Parse then refuses it as damaged.
    const QByteArray head = file.peek(sizeof Signature);
    if (std::memcmp(head.constData(), Signature, size_t(head.size())) != 0) {
        error = Translate(kErrorSignature);
        return false;
    }
    QByteArray bytes;
    if (!ReadBoundedBytes(fileName, file, SBNMaxFileSize, bytes, error) ||
        !LoadFromBytes(bytes, error))
        return false;
    // The name changes only after a load succeeds; a failed load keeps the old name.
    FFileName = fileName;
    return true;
}

bool TSBNFile::LoadFromStream(QIODevice& stream, QString& error)
{
    return LoadFromBytes(stream.readAll(), error);
}

bool TSBNFile::LoadFromBytes(const QByteArray& bytes, QString& error)
{
    // All parsing happens on a copy, so a refused file leaves this object exactly as it was.
    TSBNFile next(*this);
    next.ResetBeforeLoad();
    const QString failure = next.Parse(bytes);
    if (!failure.isEmpty()) {
        error = failure;
        return false;
    }
    next.FChanged = false;
    next.FIsNew = false;
    // The special days are moved into the current year on every load, whatever year was stored.
    next.MoveSpecDaysToYear(QDate::currentDate().year());
    *this = std::move(next);
    return true;
}

// Clears the scripts and the meter type, connection, address and password fields, so a version
// that lacks them loads them empty, with port number -1. Fields not cleared here keep the copy's
// values unless the file supplies them.
void TSBNFile::ResetBeforeLoad()
{
    FScaleRecords.clear();
    FMeterType.clear();
    FPhoneNumber.clear();
    FModemInit.clear();
    FTCPAddress.clear();
    FPortPath.clear();
    FPassword.clear();
    FConnectionType = 0;
    FPortNumber = -1;
    FStorePassword = false;
    FAddress.Clear();
}

QString TSBNFile::Parse(const QByteArray& bytes)
{
    TByteReader r(bytes.constData(), size_t(bytes.size()));
    // The signature is compared only over the bytes present; a shorter input then fails the Take
    // below as damaged.
    const size_t head = std::min<size_t>(size_t(bytes.size()), sizeof Signature);
    if (std::memcmp(bytes.constData(), Signature, head) != 0)
        return Translate(kErrorSignature);
    const char* p = r.Take(HeaderSize);
    if (!p)
        return Translate(kErrorDamaged);
    const int32_t version = GetI32(p + 17);
    if (version > SBNFileVersion)
        return Translate(kErrorVersion);
    if (version < 1)
        return Translate(kErrorDamaged);
    // A version newer than SBNFileVersion, or below 1, stops the load before any field of the copy
    // is set.
    FVersion = version;

    FConfigByte = r.U8();
    FTimeZoneChange = r.U8() != 0;
    if (const char* d = r.Take(DateTimeRecordSize))
        FDateTime = GetDateTimeRecord(d);
    if (const char* d = r.Take(FixDateSize))
        FFixDate = {uint8_t(d[0]), uint8_t(d[1])};
    // The writer stores the count as a byte's worth; anything else is damage.
    const int32_t n = r.I32();
    // The Need covers the n scripts and the zero record after them in one check, so the Takes in
    // the loop below cannot come up short. For example, n = 3 needs 4 × ScaleRecordSize bytes.
    if (!r.Ok() || n < 0 || n > 255 || !r.Need(uint64_t(n + 1) * ScaleRecordSize))
        return Translate(kErrorDamaged);
    FScaleRecords.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i)
        FScaleRecords[size_t(i)] = GetScale(r.Take(ScaleRecordSize));
    r.Take(ScaleRecordSize); // the zero record after the scripts
    if (const char* d = r.Take(CalendarRecordSize))
        FCalendar = GetCalendar(d);
    if (const char* d = r.Take(SpecDayRecordSize))
        FSpecDay = GetSpecDays(d);
    if (const char* d = r.Take(FrameRecordSize))
        FFrame = GetFrames(d);

    // Files before version 2 have no measuring period and get the default of 30.
    FMeasurePeriod = version >= 2 ? r.U8() : 30;
    // Up to version 2 only the enabled flags of the four limits are cleared; their other values
    // stay as they were in the copy.
    if (version <= 2) {
        FActivePowerMaxLimit.Enabled = false;
        FVoltageMinLimit.Enabled = false;
        FVoltageMaxLimit.Enabled = false;
        FActiveEnergyMaxLimit.Enabled = false;
    } else if (version <= 5) {
        // Two old records (enabled, value, seconds) for maximum power and voltage.
        if (const char* d = r.Take(2 * OldLimitSize)) {
            // These old records carry no coefficient, so each gets a coefficient of 90. The
            // minimum voltage and energy limits are not in these versions and keep their previous
            // values.
            FActivePowerMaxLimit = {d[0] != 0, GetI32(d + 1), GetI32(d + 5), 90};
            d += OldLimitSize;
            FVoltageMaxLimit = {d[0] != 0, GetI32(d + 1), GetI32(d + 5), 90};
        }
    } else if (const char* d = r.Take(4 * LimitRecordSize)) {
        // Four full records, in the order power maximum, voltage minimum, voltage maximum, energy
        // maximum; SaveToBytes writes them in the same order.
        FActivePowerMaxLimit = GetLimit(d);
        FVoltageMinLimit = GetLimit(d + LimitRecordSize);
        FVoltageMaxLimit = GetLimit(d + 2 * LimitRecordSize);
        FActiveEnergyMaxLimit = GetLimit(d + 3 * LimitRecordSize);
    }
    if (version >= 4)
        FMeterType = r.Str();
    if (version >= 5) {
        FModemInit = r.Str();
        FPhoneNumber = r.Str();
        FTCPAddress = r.Str();
        FConnectionType = r.I32();
        FPortNumber = r.I32();
        FPortPath = r.Str();
    }
    if (version >= 7) {
        FAddress.SetText(r.Str());
        FPassword.clear();
        // The password follows only when the store flag is set; SaveToBytes keeps the same
        // condition.
        FStorePassword = r.U8() != 0;
        if (FStorePassword)
            FPassword = r.Str();
    }
    if (version >= 8) {
        FImeiMode = r.U8() != 0;
        FImei = r.Str();
    }
    if (version >= 9) {
        FMemo = r.Str();
        FParameters = r.Str();
        FPhases = r.U8();
    }
    // This single check after all the reads catches a short read anywhere above, including a Take
    // that returned null and so was skipped.
    if (!r.Ok())
        return Translate(kErrorDamaged);

    // Every stored date must lie in the range SaneDate accepts: the clock, each script line's
    // time, the calendar dates and the special-day dates.
    bool sane = SaneDate(FDateTime.DateTime);
    for (const TScaleRecord& s : FScaleRecords)
        for (const TScaleLine& l : s.ScaleLines)
            sane = sane && SaneDate(l.Time);
    for (const TCalendarLine& l : FCalendar.Lines)
        sane = sane && SaneDate(l.Date);
    for (const TSpecDayLine& l : FSpecDay.Lines)
        sane = sane && SaneDate(l.Date);
    // The modem settings reach the modem as they stand: a stored number or
    // initialisation string that would make it do more than dial is damage.
    if (!IsValidPhoneNumber(FPhoneNumber) || !IsValidModemInit(FModemInit))
        sane = false;
    // A file that passes the reads but breaks any of these checks is refused as damaged as a
    // whole.
    if (!sane || !FitsTextForms())
        return Translate(kErrorDamaged);
    return QString();
}

// Every number that the parameter texts write as two decimal digits is below
// 100: a third digit would shift every later entry of the text the meter
// receives. The writer never stores more, so a file that does is damaged.
bool TSBNFile::FitsTextForms() const
{
    // Covers every number written as two digits in GetData, GetData and the LCD lines, plus the
    // measuring period.
    constexpr int Limit = 100;
    bool fits = FFixDate.Day < Limit && FFixDate.Hour < Limit && FMeasurePeriod < Limit;
    for (const TScaleRecord& s : FScaleRecords)
        for (const TScaleLine& l : s.ScaleLines)
            fits = fits && l.Tariff < Limit;
    for (const TCalendarLine& l : FCalendar.Lines)
        fits = fits && l.ScaleWork < Limit && l.ScaleSat < Limit && l.ScaleSun < Limit;
    for (const TSpecDayLine& l : FSpecDay.Lines)
        fits = fits && l.Scale < Limit;
    for (const TFrameLine& l : FFrame.Lines)
        fits = fits && l.Menu < Limit && l.Frame < Limit && l.Secs < Limit;
    return fits;
}

// Only the year changes; month and day stay the same, except 29 February in a non-leap year, which
// becomes the 28th.
void TSBNFile::MoveSpecDaysToYear(int year)
{
    for (TSpecDayLine& l : FSpecDay.Lines)
        l.Date = SpecDayInYear(l.Date, year);
}

QByteArray TSBNFile::SaveToBytes() const
{
    const qsizetype n = qsizetype(FScaleRecords.size());
    QByteArray out;
    // The capacity is only an estimate: two bytes per UTF-16 unit of each string, plus room per
    // address. It does not limit what is appended.
    out.reserve(680 + n * ScaleRecordSize +
                2 * (FMeterType.size() + FModemInit.size() + FPhoneNumber.size() +
                     FTCPAddress.size() + FPortPath.size() + FPassword.size() + FImei.size() +
                     FMemo.size() + FParameters.size()) +
                64 + qsizetype(FAddress.Count()) * 24);
    out.append(Signature, sizeof Signature);
    // A save always writes the current version and every field that version carries, so saving an
    // older file upgrades it.
    AppendI32(out, SBNFileVersion);
    out.append(char(FConfigByte));
    out.append(char(FTimeZoneChange ? 1 : 0));
    AppendRecord<DateTimeRecordSize>(out, FDateTime);
    AppendRecord<FixDateSize>(out, FFixDate);
    AppendI32(out, int32_t(n % 256));
    for (const TScaleRecord& s : FScaleRecords)
        AppendRecord<ScaleRecordSize>(out, s);
    // The zero record that Parse skips after the scripts.
    out.append(ScaleRecordSize, '\0');
    AppendRecord<CalendarRecordSize>(out, FCalendar);
    AppendRecord<SpecDayRecordSize>(out, FSpecDay);
    AppendRecord<FrameRecordSize>(out, FFrame);
    out.append(char(FMeasurePeriod));
    AppendRecord<LimitRecordSize>(out, FActivePowerMaxLimit);
    AppendRecord<LimitRecordSize>(out, FVoltageMinLimit);
    AppendRecord<LimitRecordSize>(out, FVoltageMaxLimit);
    AppendRecord<LimitRecordSize>(out, FActiveEnergyMaxLimit);
    AppendStr(out, FMeterType);
    AppendStr(out, FModemInit);
    AppendStr(out, FPhoneNumber);
    AppendStr(out, FTCPAddress);
    AppendI32(out, FConnectionType);
    AppendI32(out, FPortNumber);
    AppendStr(out, FPortPath);
    AppendStr(out, FAddress.Text());
    // Only the encrypted password is held and written, never the plain text.
    out.append(char(FStorePassword ? 1 : 0));
    if (FStorePassword)
        AppendStr(out, FPassword);
    out.append(char(FImeiMode ? 1 : 0));
    AppendStr(out, FImei);
    AppendStr(out, FMemo);
    AppendStr(out, FParameters);
    out.append(char(FPhases));
    return out;
}

// Refuses modem settings that Parse would reject, so a file this writes can always be loaded
// again.
bool TSBNFile::SaveToStream(QIODevice& stream, QString& error)
{
    // What the loader would refuse as damaged is not written.
    if (const QString bad = ModemSettingsError(FPhoneNumber, FModemInit); !bad.isEmpty()) {
        error = bad;
        return false;
    }
    if (!WriteAllBytes(stream, SaveToBytes(), error))
        return false;
    // Only a successful write clears the changed and new flags and sets the version to the one
    // just written. A failed write leaves them unchanged.
    FChanged = false;
    FIsNew = false;
    FVersion = SBNFileVersion;
    return true;
}

bool TSBNFile::SaveToFile(const QString& fileName, QString& error)
{
    // What the loader would refuse as damaged is not written.
    if (const QString bad = ModemSettingsError(FPhoneNumber, FModemInit); !bad.isEmpty()) {
        error = bad;
        return false;
    }
    // Unlike SaveToStream, a successful save here also takes on the new file name.
    if (!SaveBytesToFile(fileName, SaveToBytes(), error))
        return false;
    FChanged = false;
    FIsNew = false;
    FVersion = SBNFileVersion;
    FFileName = fileName;
    return true;
}

// ---------------------------------------------------------------- scripts and lines

TScaleRecord TSBNFile::GetScaleRecord(int idx) const
{
    // An index outside the list gives an empty script, not an error.
    if (idx < 0 || idx >= int(FScaleRecords.size()))
        return TScaleRecord();
    return FScaleRecords[size_t(idx)];
}

void TSBNFile::SetScaleRecord(int idx, const TScaleRecord& r)
{
    // Indices up to MaxScaleRecords - 1 are accepted; setting one past the end fills the gap with
    // empty scripts.
    if (idx < 0 || idx >= MaxScaleRecords)
        return;
    if (idx >= int(FScaleRecords.size()))
        FScaleRecords.resize(size_t(idx) + 1);
    TScaleRecord& s = FScaleRecords[size_t(idx)];
    // The changed flag is set only when the stored bytes really differ.
    if (!SameBytes<ScaleRecordSize>(s, r)) {
        s = r;
        FChanged = true;
    }
}

TCalendarLine TSBNFile::GetCalendarLine(int idx) const
{
    return idx >= 0 && idx < CalendarLineCount ? FCalendar.Lines[size_t(idx)] : TCalendarLine();
}

void TSBNFile::SetCalendarLine(int idx, const TCalendarLine& line)
{
    if (idx < 0 || idx >= CalendarLineCount)
        return;
    TCalendarLine& l = FCalendar.Lines[size_t(idx)];
    if (!SameBytes<CalendarLineSize>(l, line)) {
        l = line;
        FChanged = true;
    }
}

TSpecDayLine TSBNFile::GetSpecDayLines(int idx) const
{
    return idx >= 0 && idx < SpecDayLineCount ? FSpecDay.Lines[size_t(idx)] : TSpecDayLine();
}

void TSBNFile::SetSpecDayLines(int idx, const TSpecDayLine& line)
{
    if (idx < 0 || idx >= SpecDayLineCount)
        return;
    TSpecDayLine& l = FSpecDay.Lines[size_t(idx)];
    if (!SameBytes<SpecDayLineSize>(l, line)) {
        l = line;
        FChanged = true;
    }
}

TFrameLine TSBNFile::GetFrameLines(int idx) const
{
    return idx >= 0 && idx < FrameLineCount ? FFrame.Lines[size_t(idx)] : TFrameLine();
}

void TSBNFile::SetFrameLines(int idx, const TFrameLine& line)
{
    if (idx < 0 || idx >= FrameLineCount)
        return;
    TFrameLine& l = FFrame.Lines[size_t(idx)];
    if (!SameBytes<3>(l, line)) {
        l = line;
        FChanged = true;
    }
}

QString TSBNFile::SpecDayData(int count) const
{
    // The count is clamped to the line range, so -1 gives an empty text and a count beyond the
    // array gives every line.
    return FSpecDay.GetData(uint8_t(std::clamp(count, 0, SpecDayLineCount)));
}

QString TSBNFile::FrameData(int count) const
{
    return FFrame.GetData(uint8_t(std::clamp(count, 0, FrameLineCount)));
}

// Moves script i into the lowest empty place below it; returns where it is now.
// An empty script stays where it is: moving it would make the references to
// it name the script that later fills its place.
int TSBNFile::MoveRecord(int i)
{
    // Because this returns i for an empty script, RepackScales sees no move and renumbers nothing
    // for it.
    if (FScaleRecords[size_t(i)].IsEmptyRecord())
        return i;
    for (int j = 0; j < i; ++j) {
        if (FScaleRecords[size_t(j)].IsEmptyRecord()) {
            FScaleRecords[size_t(j)] = FScaleRecords[size_t(i)];
            FScaleRecords[size_t(i)] = TScaleRecord();
            return j;
        }
    }
    return i;
}

void TSBNFile::ChangeScales(int from, int to)
{
    // Script numbers in the calendar and special days count from 1, and 0 means no script, so a
    // script at index i is referred to as i + 1.
    auto change = [&](uint8_t& number) {
        if (number == from)
            number = uint8_t(to);
    };
    for (TCalendarLine& l : FCalendar.Lines) {
        change(l.ScaleWork);
        change(l.ScaleSat);
        change(l.ScaleSun);
    }
    for (TSpecDayLine& l : FSpecDay.Lines)
        change(l.Scale);
}

void TSBNFile::RepackScales()
{
    const int count = int(FScaleRecords.size());
    // Example: scripts [A, empty, C]. A and the empty one stay put, C moves to index 1, and
    // references to 3 become 2. The trailing empty record is then cut, leaving [A, C].
    for (int i = 0; i < count; ++i) {
        const int a = MoveRecord(i);
        if (a != i)
            ChangeScales(i + 1, a + 1);
    }
    // After the loop above, every non-empty script sits before the empty ones, so cutting at each
    // empty index from the top removes only empty records.
    for (int k = count - 1; k >= 0; --k)
        if (FScaleRecords[size_t(k)].IsEmptyRecord())
            FScaleRecords.resize(size_t(k));
}

// ---------------------------------------------------------------- settings

#define SBN_SETTER(Name, Field, Type)                                                              \
    void TSBNFile::Set##Name(Type v)                                                               \
    {                                                                                              \
        if (Field != v) {                                                                          \
            Field = v;                                                                             \
            FChanged = true;                                                                       \
        }                                                                                          \
    }
// These setters mark the file changed only when the new value differs from the stored one. The
// group that follows (address, limits, IMEI, parameters) marks it changed on every call, even when
// the value is the same.
SBN_SETTER(StorePassword, FStorePassword, bool)
SBN_SETTER(TimeZoneChange, FTimeZoneChange, bool)
SBN_SETTER(ConfigByte, FConfigByte, uint8_t)
SBN_SETTER(MeasurePeriod, FMeasurePeriod, uint8_t)
SBN_SETTER(MeterType, FMeterType, const QString&)
SBN_SETTER(ModemInit, FModemInit, const QString&)
SBN_SETTER(PhoneNumber, FPhoneNumber, const QString&)
SBN_SETTER(TCPAddress, FTCPAddress, const QString&)
SBN_SETTER(PortPath, FPortPath, const QString&)
SBN_SETTER(Memo, FMemo, const QString&)
SBN_SETTER(ConnectionType, FConnectionType, int32_t)
SBN_SETTER(PortNumber, FPortNumber, int32_t)
SBN_SETTER(Phases, FPhases, uint8_t)
#undef SBN_SETTER

#define SBN_ALWAYS(Name, Field, Type)                                                              \
    void TSBNFile::Set##Name(Type v)                                                               \
    {                                                                                              \
        Field = v;                                                                                 \
        FChanged = true;                                                                           \
    }
SBN_ALWAYS(Address, FAddress, const TStringList&)
SBN_ALWAYS(VoltageMinLimit, FVoltageMinLimit, const TLimitRecord&)
SBN_ALWAYS(VoltageMaxLimit, FVoltageMaxLimit, const TLimitRecord&)
SBN_ALWAYS(ActivePowerMaxLimit, FActivePowerMaxLimit, const TLimitRecord&)
SBN_ALWAYS(ActiveEnergyMaxLimit, FActiveEnergyMaxLimit, const TLimitRecord&)
SBN_ALWAYS(ImeiMode, FImeiMode, bool)
SBN_ALWAYS(Imei, FImei, const QString&)
SBN_ALWAYS(Parameters, FParameters, const QString&)
#undef SBN_ALWAYS

void TSBNFile::SetDateTime(const TDateTimeRecord& v)
{
    // The clock is compared by its stored bytes, as in SameBytes.
    if (!SameBytes<DateTimeRecordSize>(FDateTime, v)) {
        FDateTime = v;
        FChanged = true;
    }
}

void TSBNFile::SetFixDate(const TFixDate& v)
{
    if (!SameBytes<FixDateSize>(FFixDate, v)) {
        FFixDate = v;
        FChanged = true;
    }
}

QString TSBNFile::Password() const
{
    // FPassword holds the text encrypted with ParameterPasswordKey; this returns it decrypted.
    return proc_decr(FPassword, ParameterPasswordKey);
}

void TSBNFile::SetPassword(const QString& plain)
{
    // The encrypted forms are compared, so the changed flag is set only when the stored text would
    // differ.
    const QString s = proc_encr(plain, ParameterPasswordKey);
    if (s != FPassword) {
        FPassword = s;
        FChanged = true;
    }
}
