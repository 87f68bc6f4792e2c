#pragma once

// The tables behind the writer's editors, without widgets: the script list
// and the lines of the selected script, the season calendar, the special
// days, the LCD sequence with the menus and frames of the chosen meter type,
// and the address list. They are kept in step with the current parameter
// file in both directions: every posted or deleted row is stored into the
// file at once (FileTo... refills the tables from it), except while the
// tables are being refilled (AutoUpdate).
//
// Scripts are referred to by the ID of their list row; the list is refilled
// whenever the file renumbers its scripts, so that IDs equal the script
// numbers (NUM) after every refill.
//
// New rows go through the Append... functions: a table at its row limit
// refuses them silently (false, LastError empty). The limits hold for what a
// person adds; a refill shows every row the file holds. Every other refusal, and
// a row that cannot go into the file (an invalid date; the row stays in its
// table), comes through editError with the reason naming the row, which the
// window shows (once: the pages leave it to the window), and LastError.

#include "MemTable.h"
#include "sbnfile.h"

#include <QObject>
#include <QString>

class TLCDFile;
struct TConfig;

// Fields of memScales (the script list, ordered by NAME).
enum TScalesField : int { scID = 0, scNAME, scNUM, scCount };
// Fields of memScale (the lines of the selected script, ordered by TIME).
enum TScaleLineField : int { slID = 0, slSCALE_ID, slTIME, slSCALE, slCount };
// Fields of memCalendar (ordered by DATE as text). WORK, SAT, SUN: script IDs.
enum TCalendarField : int { clID = 0, clDATE, clWORK, clSAT, clSUN, clCount };
// Fields of memSpecDays (ordered by DATE as text). DATEGEN: the date this year (calculated).
enum TSpecDayField : int { sdID = 0, sdDATE, sdSCALE, sdDATEGEN, sdCount };
// Fields of memLCD (ordered by ORDER). FRAME: the ID of a frame row;
// FRAMECODE keeps the file's frame code for a line whose frame the chosen
// meter type does not list, so that the line goes back into the file as it came.
enum TLCDField : int { lcID = 0, lcMENU, lcFRAME, lcSECS, lcORDER, lcFRAMECODE, lcCount };
// Fields of memMenus (ID = CODE).
enum TMenuField : int { mnID = 0, mnCODE, mnNAME, mnFULLNAME, mnCount };
// Fields of memFrames and memCopyFrames (ID: a running number across the meter type).
enum TFrameField : int { frCODE = 0, frNAME, frMENUCODE, frID, frFULLNAME, frCount };
// Fields of memAddress. REASON: why the row's last write failed or was not
// complete (empty for a row not written or written completely).
enum TAddressField : int { adADDRESS = 0, adRESULT, adRESULTNAME, adREASON, adCount };

// Row limits (a new row past them is refused without a message).
inline constexpr int MaxScaleRows = 36;
inline constexpr int MaxScaleLineRows = 8;
inline constexpr int MaxCalendarRows = 12;
inline constexpr int MaxSpecDayRows = 32;
inline constexpr int MaxLCDRows = 16;

// The four tariffs of a script line.
inline constexpr int TariffCount = 4;

class TWriteEditors : public QObject
{
    Q_OBJECT
public:
    explicit TWriteEditors(QObject* parent = nullptr);
    ~TWriteEditors() override;

    // The current file (owned by the window). Replacing it does not refill the
    // tables: the window calls FileToGrids (or the single FileTo... functions).
    void SetFile(TSBNFile* file) { FFile = file; }
    TSBNFile* File() const { return FFile; }

    // The LCD configuration file the meter-type box lists (not owned; may be null).
    void SetLCDFile(const TLCDFile* lcd) { FLCD = lcd; }
    const TLCDFile* LCDFile() const { return FLCD; }
    // Applies a meter type: the menu and frame tables are refilled from it and
    // the file's MeterType becomes its name. Null empties nothing and returns false.
    bool ApplyLCDConfig(const TConfig* config);
    // The same by name (Latin letters compared without case); false when the
    // LCD file has no such meter type.
    bool ApplyMeterType(const QString& name);

    // True while the tables are refilled from the file: nothing is written
    // back. The window sets it too while it refills its other editors.
    bool AutoUpdate() const { return FAutoUpdate; }
    void SetAutoUpdate(bool on) { FAutoUpdate = on; }

    // --- the tables ---
    TMemTable memScales{QStringLiteral("memScales")};
    TMemTable memScale{QStringLiteral("memScale")};
    TMemTable memCalendar{QStringLiteral("memCalendar")};
    TMemTable memSpecDays{QStringLiteral("memSpecDays")};
    TMemTable memLCD{QStringLiteral("memLCD")};
    TMemTable memMenus{QStringLiteral("memMenus")};
    TMemTable memFrames{QStringLiteral("memFrames")};
    TMemTable memCopyFrames{QStringLiteral("memCopyFrames")};
    TMemTable memAddress{QStringLiteral("memAddress")};

    // --- new rows and deletions (what the pages' actions do) ---
    // A new script "№ NN" (file: an empty script in its place).
    bool AppendScale();
    // Deletes the current script: its file record is cleared, the file's
    // scripts repacked and the script list, calendar and special days refilled.
    // A script the calendar or the special days use is not deleted (error set).
    bool DeleteScale();
    // A new line of the selected script (a script is added first when none exists).
    bool AppendScaleLine();
    bool DeleteScaleLine();
    bool AppendCalendar();
    bool DeleteCalendar();
    bool AppendSpecDay();
    bool DeleteSpecDay();
    bool AppendLCD();
    bool DeleteLCD();
    bool AppendAddress();
    bool DeleteAddress();
    // The generic line actions on any of the tables above.
    bool AppendRow(TMemTable& table);
    bool DeleteRow(TMemTable& table);

    // --- file to tables ---
    // All of the below, under AutoUpdate.
    void FileToGrids();
    void FileToScaleGrids();
    void FileToCalendarGrid();
    void FileToSpecDayGrid();
    void FileToLCDGrid();
    void FileToAddress();

    // --- tables to file (each false with LastError set when refused) ---
    // The lines of the selected script into its file record.
    bool ScaleGridToFile();
    bool CalendarGridToFile();
    bool SpecDayGridToFile();
    bool LCDGridToFile();
    void AddressToFile();

    // Whether the scripts fit the meter (at most MaxScaleRows scripts of at
    // most MaxScaleLineRows lines); false with the reason naming those that do not. A write of the
    // scripts must not start until this holds.
    bool ScalesFit(QString& error) const;
    // Whether every calendar and special-day row holds a whole "дд.мм" date
    // of this year; false with the reason naming the grid, the row and its
    // text. The rows of a refused date are not in the file: a write of the
    // scripts must not start until this holds.
    bool DatesValid(QString& error) const;
    // The number of lines of a script (by its list row ID) that the file holds.
    int LinesOfScale(int64_t scaleId) const;
    // The file's record of a script by its list row ID (empty when unknown).
    TScaleRecord ScaleRecordOf(int64_t scaleId) const;
    // More lines than a meter takes (MaxScaleLineRows): the list marks it.
    bool ScaleTooLong(int64_t scaleId) const;
    // The list row ID of the script with this number (NUM); a number no
    // script has is returned as it is (IDs equal numbers after a refill).
    int64_t ScaleIdOfNum(int num) const;
    // The number of the script with this list row ID (the ID itself when none).
    int NumOfScaleId(int64_t id) const;

    // The frame pick list (memCopyFrames) offers the frames of one menu: of
    // the current LCD row's menu (0 when it has none).
    void FilterFrames(int64_t menuCode);
    void FilterFramesOfCurrentLCD();

    // The address list as the label above it reads.
    QString AddressCaption() const;

    const QString& LastError() const { return FLastError; }

signals:
    // A row could not go into the file (the row stays in its table); text names the row.
    void editError(const QString& text);
    // The tables were refilled from the file.
    void gridsRefilled();
    // A script's lines went into the file (its bar in the lists changes).
    void scriptsChanged();
    // The number of address rows changed (the label follows it).
    void addressCountChanged(int count);

private:
    void CreateTables();
    void Fail(const QString& text);
    // The refusal of the date of row pos (grid order) of memCalendar or memSpecDays.
    QString BadDateText(const TMemTable& table, int pos) const;
    bool DeleteCurrentScale();
    void FollowScale();
    bool CanWrite() const { return FFile && !FAutoUpdate; }

    TSBNFile* FFile = nullptr;
    const TLCDFile* FLCD = nullptr;
    bool FAutoUpdate = false;
    QString FLastError;
    int64_t FShownScaleId = -2; // the script whose lines memScale shows
    int64_t FNextScaleId = 1;
    int64_t FNextLineId = 1;
    int64_t FNextCalendarId = 1;
    int64_t FNextSpecDayId = 1;
    int64_t FNextLCDId = 1;
};
