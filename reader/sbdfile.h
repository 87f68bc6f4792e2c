#pragma once

// The reading archive file (".sbd"): everything read from one meter with its
// connection settings. TSBDFile holds the file's content in memory and reads
// and writes it; the document's tables hold the readings between opening and
// saving (SaveTablesToFile / LoadTablesFromFile copy between the two).
//
// Layout (little-endian; reals are 8-byte IEEE doubles; date-times count days
// since 30.12.1899): signature "Sarn SBD File" CR LF ESC ESC, int32 version,
// then int32 count + records for current (128 bytes), month (128), day (128),
// load (32) and event lines (78; 13 without the note in version 1), then
// byte phases, address, memo, byte store-password, [scrambled password],
// and from version 3 modem init, phone, TCP address, int32 connection type,
// int32 port number, port path; from 4 parameters; from 5 byte IMEI mode and
// IMEI. A string is int32 n followed by n UTF-16LE code units (n <= 0: empty).
//
// Loading never trusts a count beyond the data that is there: a truncated or
// inconsistent file, one with bytes after its last item, or one holding a value
// the tables cannot hold (not finite, out of range) is refused with a fixed text
// and the object is left as it was. A FIFO, a device or a file larger than
// SBDMaxFileSize is refused before anything is read. Saving goes to a temporary file beside the target that replaces the
// target only when completely written.

#include "DateTimeUtil.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;
class QLockFile;
class TReaderData;

// One load-profile value (32 bytes in the file).
struct TDataLine
{
    TDateTime DateTime = 0; // end of the interval
    double Active = 0;
    double ReactivePlus = 0;  // 0 for single-phase meters
    double ReactiveMinus = 0; // 0 for single-phase meters
    bool operator==(const TDataLine&) const = default;
};

// One row of current readings, of the daily or the monthly archive (128 bytes).
// Element 0 is the total, 1..4 the tariffs.
struct TCurDataLine
{
    TDateTime DateTime = 0;
    double Active[5] = {};
    double ReactivePlus[5] = {};
    double ReactiveMinus[5] = {};
    bool operator==(const TCurDataLine&) const = default;
};

// One event (78 bytes in the file). The note is kept as the file holds it:
// up to 64 characters of the Windows-1251 code page.
struct TEventLine
{
    TDateTime DateTime = 0;
    uint8_t EventType = 0;
    int32_t Reserv = 0;
    QByteArray Note; // at most 64 bytes, Windows-1251

    QString NoteText() const;
    // Converts to Windows-1251 (characters it lacks become "?") and cuts to 64.
    void SetNoteText(const QString& text);
    bool operator==(const TEventLine&) const = default;
};

// Text <-> Windows-1251 bytes.
QByteArray ToCp1251(const QString& text);
QString FromCp1251(const QByteArray& bytes);

inline constexpr int SBDFileVersion = 5;
// The largest file taken for an archive. A century of half-hour load values
// (56 MB) with a reading every half-hour (224 MB), days, months and journals
// stays far below it; the reader holds a file in memory several times over
// while opening it, so a larger file is refused before it is read.
inline constexpr qint64 SBDMaxFileSize = qint64(1) << 30;
inline constexpr int SBDNoteLength = 64;

// The loader's refusals (fixed texts).
extern const char16_t* const SBDErrorSignature; // not an archive file
extern const char16_t* const SBDErrorVersion;   // written by a later version
extern const char16_t* const SBDErrorDamaged;   // truncated or inconsistent

class TSBDFile
{
public:
    // A new, empty file named Translate("NewFile", "Новый файл данных").
    TSBDFile();
    // Loads a file into a new object; nullptr (and error set) when it is refused.
    static std::unique_ptr<TSBDFile> Load(const QString& fileName, QString& error);

    // Read the whole file; on failure error holds the reason and this object is unchanged.
    bool LoadFromFile(const QString& fileName, QString& error);
    bool LoadFromStream(QIODevice& stream, QString& error);
    bool LoadFromBytes(const QByteArray& bytes, QString& error);

    // Write version 5. SaveToFile replaces the target only after a complete
    // write (the old file survives any failure) and then takes the name.
    bool SaveToFile(const QString& fileName, QString& error);
    bool SaveToStream(QIODevice& stream, QString& error);
    // The bytes SaveToStream would write (changes no state).
    QByteArray SaveToBytes() const;

    const QString& FileName() const { return FFileName; }
    // The format version the content was read from (5 for a new or saved file).
    int Version() const { return FVersion; }
    bool IsNew() const { return FIsNew; }
    // Settings changed since load, save or ResetChange (the arrays never count).
    bool Changed() const { return FChanged; }
    void ResetChange() { FChanged = false; }

    const QString& Address() const { return FAddress; }
    void SetAddress(const QString& v);
    // The password in plain text (held scrambled).
    QString Password() const;
    void SetPassword(const QString& plain);
    // The scrambled text as stored in the file.
    const QString& ScrambledPassword() const { return FPassword; }
    bool StorePassword() const { return FStorePassword; }
    void SetStorePassword(bool v);
    uint8_t Phases() const { return FPhases; }
    void SetPhases(uint8_t v) { FPhases = v; }
    const QString& Memo() const { return FMemo; }
    void SetMemo(const QString& v);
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
    const QString& Parameters() const { return FParameters; }
    void SetParameters(const QString& v);
    bool ImeiMode() const { return FImeiMode; }
    void SetImeiMode(bool v);
    const QString& Imei() const { return FImei; }
    void SetImei(const QString& v);

    // The arrays. Length and line setters never touch Changed.
    std::vector<TCurDataLine>& Currents() { return FCurrents; }
    std::vector<TCurDataLine>& Months() { return FMonths; }
    std::vector<TCurDataLine>& Days() { return FDays; }
    std::vector<TDataLine>& Loads() { return FLoads; }
    std::vector<TEventLine>& Events() { return FEvents; }
    const std::vector<TCurDataLine>& Currents() const { return FCurrents; }
    const std::vector<TCurDataLine>& Months() const { return FMonths; }
    const std::vector<TCurDataLine>& Days() const { return FDays; }
    const std::vector<TDataLine>& Loads() const { return FLoads; }
    const std::vector<TEventLine>& Events() const { return FEvents; }
    int CurrentsCount() const { return int(FCurrents.size()); }
    int MonthsCount() const { return int(FMonths.size()); }
    int DaysCount() const { return int(FDays.size()); }
    int LoadsCount() const { return int(FLoads.size()); }
    int EventsCount() const { return int(FEvents.size()); }
    void SetCurrentsLength(int n) { FCurrents.resize(size_t(std::max(n, 0))); }
    void SetMonthsLength(int n) { FMonths.resize(size_t(std::max(n, 0))); }
    void SetDaysLength(int n) { FDays.resize(size_t(std::max(n, 0))); }
    void SetLoadsLength(int n) { FLoads.resize(size_t(std::max(n, 0))); }
    void SetEventsLength(int n) { FEvents.resize(size_t(std::max(n, 0))); }
    // Empties the five arrays; settings stay.
    void ClearAll();

private:
    QString FFileName;
    int FVersion = 5;
    bool FIsNew = true;
    bool FChanged = false;

    QString FAddress;
    QString FPassword; // scrambled
    bool FStorePassword = false;
    uint8_t FPhases = 1;
    QString FMemo;
    QString FModemInit;
    QString FPhoneNumber;
    QString FTCPAddress;
    int32_t FConnectionType = 0;
    int32_t FPortNumber = -1;
    QString FPortPath;
    QString FParameters;
    bool FImeiMode = false;
    QString FImei;

    std::vector<TCurDataLine> FCurrents;
    std::vector<TCurDataLine> FMonths;
    std::vector<TCurDataLine> FDays;
    std::vector<TDataLine> FLoads;
    std::vector<TEventLine> FEvents;
};

// The password scrambling of the archive file (password.h) with its 12-character key.
QString ScramblePassword(const QString& plain);
// The inverse: the plain text up to the first NUL.
QString UnscramblePassword(const QString& scrambled);

// --- The copy between the document's tables and the file -------------------

// Replaces the file's arrays with the rows of the five tables, each walked
// from its first row; notes converted to Windows-1251 and cut to 64
// characters. The reactive columns are copied whatever the phase count (the
// parsers fill them for three-phase meters only), so a save never drops
// values the file held.
void SaveTablesToFile(TReaderData& data, TSBDFile& file);
// Applies the file's phases to the document, replaces the tables' rows with
// the file's lines (views notified once per table), and recomputes the
// latest day, month and load dates and MaxLoad from them. The file's arrays
// are left as they are (the caller empties them with ClearAll).
void LoadTablesFromFile(const TSBDFile& file, TReaderData& data);

// Appends the file's lines to the tables (after the rows they hold), as
// LoadTablesFromFile fills them; the latest dates and MaxLoad are left alone.
void AppendTablesFromFile(const TSBDFile& file, TReaderData& data);

// The tables of an archive file in their order there.
enum class TSBDTable { Currents, Months, Days, Loads, Events };

// Walks the lines of one table of an archive file without holding the file: the
// whole file is checked first as Load checks it (false and the loader's text when
// it is refused), then read again, and handle gets the table's lines a batch at a
// time, as a file that holds only them and the archive's phases (a table without
// lines is handed on once, empty). counted, when
// given, learns the number of lines before the second reading and may stop it
// (returning false). ordered is false, and nothing handed on, when the lines do
// not come in the order of the table's index (DT; for events DT and code): only
// the whole file loaded gives such a table as the window shows it.
bool ForEachArchiveLine(const QString& fileName, TSBDTable table, size_t batch,
                        const std::function<bool(size_t lines)>& counted,
                        const std::function<void(const TSBDFile& part)>& handle, bool& ordered,
                        QString& error);

// The connection settings to restore from an opened file (not for a new file).
// The port is restored only when a port with that path is present now.
struct TSBDConnection
{
    QString TCPAddress;
    QString PhoneNumber;
    QString ModemInit;
    bool ImeiMode = false;
    QString Imei;
    int32_t ConnectionType = 0;
    bool PortRestored = false; // PortNumber and PortPath are valid only when true
    int32_t PortNumber = -1;
    QString PortPath;
};
using TPortPresent = std::function<bool(const QString& path)>;
// Whether a serial port with this device path exists on this computer now
// (compared without regard to letter case).
bool SerialPortPresent(const QString& path);
TSBDConnection ConnectionFromFile(const TSBDFile& file,
                                  const TPortPresent& portPresent = SerialPortPresent);

// The document's save path (window and unattended poll): tables into the
// file's arrays, the file written, the arrays emptied again; FileChanged
// cleared on success. The window sets the settings (memo, address, ...) on
// the file before.
bool SaveDocument(TReaderData& data, TSBDFile& file, const QString& fileName, QString& error);
// The document's new-file path: an empty TSBDFile named "Новый файл данных",
// the tables emptied (dates and MaxLoad reset), FileChanged cleared and the
// relay state unknown. Connection settings of the window are not touched.
std::unique_ptr<TSBDFile> NewDocument(TReaderData& data);
// The document's open path: the file is loaded into a new object first, so a
// refused file leaves data untouched (nullptr returned, error set). On
// success the tables are filled, the returned file's arrays emptied, FileChanged
// cleared and the relay state set to unknown.
std::unique_ptr<TSBDFile> OpenDocument(const QString& fileName, TReaderData& data, QString& error);

// The lock of an archive (a lock file beside it) that a window or a poll holds
// for as long as its document is open from that file, so that two of them
// never both read, change and save one archive. Waits up to waitMs for a
// holder to let go; a lock whose holder died is taken over. nullptr and
// error (naming the holder) when it cannot be had. In a folder where no file
// can be created the returned lock is not held: nothing can save there either.
std::unique_ptr<QLockFile> LockArchive(const QString& fileName, int waitMs, QString& error);
