#pragma once

// The writer's document, the parameter file (".sbn"): one meter configuration
// with the tariff scripts, season calendar, special days, LCD sequence, the
// scalar settings and limits, the connection used last, the address list for
// writing to many meters, an optionally stored password, a memo and the meter
// information last read. The records also give the parameter texts that the
// write jobs send (wjobs.h).
//
// Layout of version 9 (little-endian, records packed, date-times as 8-byte
// doubles counting days since 30.12.1899; N = number of scripts):
//   0    17   signature "Sarn SBN File" CR LF ESC ESC
//   17   4    int32 version
//   21   1    configuration byte          22  1   time-zone change (DST rule)
//   23   13   date-time record            36  2   fixation date
//   38   4    int32 N (modulo 256), then N scripts of 117 bytes and one zero script
//   159+117N  calendar (132), special days (288), LCD sequence (48)
//   627+117N  averaging minutes (1), four limits of 13 bytes (power max,
//             voltage min, voltage max, energy max)
//   680+117N  strings meter type, modem init, phone, TCP address; int32
//             connection type; int32 port number; string port path; string
//             address list (each address followed by CR LF); byte store
//             password; [scrambled password]; byte IMEI mode; strings IMEI,
//             memo, parameters; byte phases.
// A string is int32 n and n UTF-16LE code units (n <= 0: empty). Versions 1
// to 8 carry fewer fields (see the loader).
//
// Loading parses the whole file into a separate object first: a truncated or
// inconsistent file is refused with a fixed text and the document keeps its
// content. Saving writes a temporary file beside the target that replaces it
// only when completely written.

#include "DateTimeUtil.h"
#include "StringList.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QIODevice;

// --- The capabilities of a checked meter ------------------------------------------
// Found by the check of one meter; the writer's controller keeps those of the
// last check and those of each address of a write, and hands them to the job
// builders and the text forms.
struct TMeterCapabilities
{
    // -1 no limit commands; 1 maximum voltage and maximum active power on the
    // old power code (D = 31); 2 every limit, power code D = 35.
    int LimitVersion = -1;
    // Tariff scripts the meter holds: 32 or 36; 0 before any check.
    int DetectedScaleCount = 0;
    // Entries of the meter's special-day and LCD answers; -1 before any check.
    int DetectedSpecDayCount = -1;
    int DetectedLCDFrameCount = -1;
};

// --- Records ---------------------------------------------------------------------

inline constexpr int ScaleLineCount = 13;
inline constexpr int CalendarLineCount = 12;
inline constexpr int SpecDayLineCount = 32;
inline constexpr int FrameLineCount = 16;
// Record sizes in the file.
inline constexpr int LimitRecordSize = 13;
inline constexpr int DateTimeRecordSize = 13;
inline constexpr int FixDateSize = 2;
inline constexpr int ScaleRecordSize = 117;
inline constexpr int CalendarRecordSize = 132;
inline constexpr int SpecDayRecordSize = 288;
inline constexpr int FrameRecordSize = 48;

struct TLimitRecord
{
    bool Enabled = false;
    int32_t Value = 0;
    int32_t Seconds = 0;
    int32_t CoefIndication = 0; // percent
    bool operator==(const TLimitRecord&) const = default;
};

struct TDateTimeRecord
{
    bool ByUser = false; // a fixed date-time; otherwise the PC clock plus Timezone hours
    TDateTime DateTime = 0;
    int32_t Timezone = 0;
    // "YYMMDD" / "HHNNSS" of DateTime when ByUser, else empty.
    QString GetDateData() const;
    QString GetTimeData() const;
};

struct TFixDate
{
    uint8_t Day = 0;
    uint8_t Hour = 0;
    // "DDHH"
    QString GetData() const;
};

struct TScaleLine
{
    TDateTime Time = 0; // switching time of day
    uint8_t Tariff = 0; // 0: empty line
};

// One tariff script (script i of the document is script i + 1 of the meter).
struct TScaleRecord
{
    std::array<TScaleLine, ScaleLineCount> ScaleLines{};
    // Entries "HHNNTT" of the first min(size, 13) lines joined by ",".
    QString GetData(uint8_t size) const;
    // Every line's tariff is 0.
    bool IsEmptyRecord() const;
};

struct TCalendarLine
{
    TDateTime Date = 0;    // season start (month and day matter)
    uint8_t ScaleWork = 0; // 0: empty line
    uint8_t ScaleSat = 0;
    uint8_t ScaleSun = 0;
};

struct TCalendarRecord
{
    std::array<TCalendarLine, CalendarLineCount> Lines{};
    // 12 entries "MMDDWWSSUU" joined by ","; an empty line gives "0000000000".
    QString GetData() const;
};

struct TSpecDayLine
{
    TDateTime Date = 0;
    uint8_t Scale = 0; // 0: empty line
};

struct TSpecDayRecord
{
    std::array<TSpecDayLine, SpecDayLineCount> Lines{};
    // Entries "MMDDSS" of the first min(size, 32) lines joined by ",".
    QString GetData(uint8_t size) const;
};

struct TFrameLine
{
    uint8_t Menu = 0;
    uint8_t Frame = 0;
    uint8_t Secs = 0; // 0: empty line
};

struct TFrameRecord
{
    std::array<TFrameLine, FrameLineCount> Lines{};
    // Entries "MMFFSS" of the first min(size, 16) lines joined by ",".
    QString GetData(uint8_t size) const;
};

// The loader's refusals (fixed texts).
extern const char16_t* const SBNErrorSignature; // not a parameter file
extern const char16_t* const SBNErrorVersion;   // written by a later version
extern const char16_t* const SBNErrorDamaged;   // truncated or inconsistent

inline constexpr int SBNFileVersion = 9;
// No parameter file comes near this size (255 scripts take 30 KB; the rest are short
// texts): a larger file is refused before it is read.
inline constexpr qint64 SBNMaxFileSize = qint64(64) << 20;
// The file stores the script count in a byte's worth: at most 255 scripts.
inline constexpr int MaxScaleRecords = 255;

class TSBNFile
{
public:
    // isNew: an empty document named fileName (usually NewFileName()); the
    // clock mode is the PC clock, fixation on the 1st at 00 h, averaging 30
    // minutes. Not new: use Load / LoadFromFile instead.
    explicit TSBNFile(const QString& fileName = NewFileName());
    // The name of a document that was never saved: "Новый файл параметризации".
    static QString NewFileName();
    // Loads a file into a new document; nullptr (and error set) when refused.
    static std::unique_ptr<TSBNFile> Load(const QString& fileName, QString& error);

    // Read a whole file. On failure error holds the reason and the document is
    // unchanged. Fields the file's version does not carry keep their values.
    bool LoadFromFile(const QString& fileName, QString& error);
    bool LoadFromStream(QIODevice& stream, QString& error);
    bool LoadFromBytes(const QByteArray& bytes, QString& error);

    // Write version 9. SaveToFile replaces the target only after a complete
    // write (the old file survives any failure) and then takes the name.
    bool SaveToFile(const QString& fileName, QString& error);
    bool SaveToStream(QIODevice& stream, QString& error);
    // The bytes SaveToStream would write (changes no state).
    QByteArray SaveToBytes() const;

    const QString& FileName() const { return FFileName; }
    // The version the content was read from (9 for a new or saved document).
    int Version() const { return FVersion; }
    bool Changed() const { return FChanged; }
    bool IsNew() const { return FIsNew; }
    void ResetChange() { FChanged = false; }

    // --- scripts, calendar, special days, LCD sequence ---
    uint8_t ScaleRecordsCount() const { return uint8_t(FScaleRecords.size()); }
    int ScaleCount() const { return int(FScaleRecords.size()); }
    // Script idx, or an empty script when idx is beyond the list.
    TScaleRecord GetScaleRecord(int idx) const;
    // Appends empty scripts until idx exists, then stores r there; an idx the
    // file cannot hold (MaxScaleRecords and above) is ignored.
    void SetScaleRecord(int idx, const TScaleRecord& r);
    TCalendarLine GetCalendarLine(int idx) const;
    void SetCalendarLine(int idx, const TCalendarLine& line);
    TSpecDayLine GetSpecDayLines(int idx) const;
    void SetSpecDayLines(int idx, const TSpecDayLine& line);
    TFrameLine GetFrameLines(int idx) const;
    void SetFrameLines(int idx, const TFrameLine& line);
    const TCalendarRecord& Calendar() const { return FCalendar; }
    const TSpecDayRecord& SpecDays() const { return FSpecDay; }
    const TFrameRecord& Frames() const { return FFrame; }

    // Parameter texts; count entries (the meter's list, at most 32 special
    // days and 16 frames; the file's lines beyond count are not in the text).
    QString CalendarData() const { return FCalendar.GetData(); }
    QString SpecDayData(int count = SpecDayLineCount) const;
    QString FrameData(int count = FrameLineCount) const;

    // Keeps the scripts packed: an empty script before a used one is filled
    // by moving the later one down (calendar and special days follow it), and
    // empty scripts at the end are dropped.
    void RepackScales();
    // The clear operations do not mark the document changed.
    void ClearScales() { FScaleRecords.clear(); }
    void ClearCalendar() { FCalendar = TCalendarRecord(); }
    void ClearSpecDays() { FSpecDay = TSpecDayRecord(); }
    void ClearLCD() { FFrame = TFrameRecord(); }

    // --- settings ---
    const TStringList& Address() const { return FAddress; }
    void SetAddress(const TStringList& v);
    // The password in plain text (held scrambled).
    QString Password() const;
    void SetPassword(const QString& plain);
    const QString& ScrambledPassword() const { return FPassword; }
    bool StorePassword() const { return FStorePassword; }
    void SetStorePassword(bool v);
    bool TimeZoneChange() const { return FTimeZoneChange; }
    void SetTimeZoneChange(bool v);
    const TDateTimeRecord& DateTime() const { return FDateTime; }
    void SetDateTime(const TDateTimeRecord& v);
    const TFixDate& FixDate() const { return FFixDate; }
    void SetFixDate(const TFixDate& v);
    uint8_t ConfigByte() const { return FConfigByte; }
    void SetConfigByte(uint8_t v);
    uint8_t MeasurePeriod() const { return FMeasurePeriod; }
    void SetMeasurePeriod(uint8_t v);
    const QString& MeterType() const { return FMeterType; }
    void SetMeterType(const QString& v);
    const QString& ModemInit() const { return FModemInit; }
    void SetModemInit(const QString& v);
    const QString& PhoneNumber() const { return FPhoneNumber; }
    void SetPhoneNumber(const QString& v);
    const QString& TCPAddress() const { return FTCPAddress; }
    void SetTCPAddress(const QString& v);
    int32_t ConnectionType() const { return FConnectionType; } // TConnectionType ordinal
    void SetConnectionType(int32_t v);
    int32_t PortNumber() const { return FPortNumber; } // -1: none
    void SetPortNumber(int32_t v);
    const QString& PortPath() const { return FPortPath; }
    void SetPortPath(const QString& v);
    // The limits, ImeiMode, Imei and Parameters mark the document changed on
    // every assignment; the other setters only when the value differs.
    const TLimitRecord& VoltageMinLimit() const { return FVoltageMinLimit; }
    void SetVoltageMinLimit(const TLimitRecord& v);
    const TLimitRecord& VoltageMaxLimit() const { return FVoltageMaxLimit; }
    void SetVoltageMaxLimit(const TLimitRecord& v);
    const TLimitRecord& ActivePowerMaxLimit() const { return FActivePowerMaxLimit; }
    void SetActivePowerMaxLimit(const TLimitRecord& v);
    const TLimitRecord& ActiveEnergyMaxLimit() const { return FActiveEnergyMaxLimit; }
    void SetActiveEnergyMaxLimit(const TLimitRecord& v);
    bool ImeiMode() const { return FImeiMode; }
    void SetImeiMode(bool v);
    const QString& Imei() const { return FImei; }
    void SetImei(const QString& v);
    const QString& Memo() const { return FMemo; }
    void SetMemo(const QString& v);
    const QString& Parameters() const { return FParameters; }
    void SetParameters(const QString& v);
    uint8_t Phases() const { return FPhases; }
    void SetPhases(uint8_t v);

private:
    // Parses bytes into this object (a copy of the document); false when refused.
    QString Parse(const QByteArray& bytes);
    void ResetBeforeLoad();
    // Every two-digit field of the parameter texts holds a value below 100.
    bool FitsTextForms() const;
    void MoveSpecDaysToYear(int year);
    int MoveRecord(int i);
    void ChangeScales(int from, int to);

    QString FFileName;
    int FVersion = SBNFileVersion;
    bool FChanged = false;
    bool FTimeZoneChange = false;
    TDateTimeRecord FDateTime;
    TFixDate FFixDate;
    std::vector<TScaleRecord> FScaleRecords;
    TCalendarRecord FCalendar;
    TSpecDayRecord FSpecDay;
    TFrameRecord FFrame;
    bool FIsNew = true;
    uint8_t FConfigByte = 0;
    uint8_t FMeasurePeriod = 30;
    TLimitRecord FVoltageMaxLimit;
    TLimitRecord FVoltageMinLimit;
    QString FMeterType;
    QString FPhoneNumber;
    QString FModemInit;
    QString FTCPAddress;
    int32_t FPortNumber = 0;
    int32_t FConnectionType = 0;
    QString FPortPath;
    TLimitRecord FActivePowerMaxLimit;
    TLimitRecord FActiveEnergyMaxLimit;
    bool FStorePassword = false;
    TStringList FAddress;
    QString FPassword; // scrambled
    QString FImei;
    bool FImeiMode = false;
    QString FMemo;
    QString FParameters;
    uint8_t FPhases = 0;
};

// A special day's date moved into year: the same month and day; 29 February
// in a year that is not a leap year becomes 28 February.
TDateTime SpecDayInYear(TDateTime date, int year);
