#pragma once

// The writer's controller, without widgets: what a reading or writing action
// of the writer builds, the questions it asks before a session, the loop that
// writes the same settings to every address of the address list, and the
// interpretation of the answers into the current parameter file when the
// session ends. The window is a view on it (it answers the questions by
// asking a person and refills its editors from the file); sarnmeter drives it
// from the command line with the answers given as options.
//
// One session runs at a time. Every action ends with exactly one finished
// signal, also when it stops before a session (a question answered with
// cancel, a value outside its editor's range, a value the job builders
// refuse).
//
// A write works on a copy of the file, the boxes and the clock offset taken at
// the click. Every address gets two sessions: a check (its capabilities, and
// its own address compared with the one asked), then the write built from the
// copy for exactly that meter. A meter that cannot hold the file's settings
// gets none of them and its row names what it did not get.

#include "ElectricMeter.h"
#include "MeterModelCheck.h"
#include "WriteParse.h"
#include "sbnfile.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <initializer_list>
#include <optional>

class QTimer;
class TLCDFile;

// What the session that runs is interpreted as when it ends (FAction).
enum TWriteAction : int
{
    waWrite = 0,          // every write action: nothing to interpret
    waCheck = 1,          // DetectParams
    waReadParameters = 4, // the scalar settings and limits
    waReadScales = 5,     // scripts, calendar, special days
    waReadLCD = 7,        // LCD sequence
    waReadInfo = 8,       // ParseParams
    waReadAll = 9,        // all of 1, 4, 5 and 7
};

enum TWriteType
{
    wtNone,    // no address row is current, the meter address is empty
    wtCurrent, // the current row's address (empty when the list is empty)
    wtAll,     // every row in turn, from the first
};

// The result of an address row (RESULT of the window's address list).
inline constexpr int RowNotRun = 0;
inline constexpr int RowOk = 1;
// The row was not reached: the loop was cancelled before it.
inline constexpr int RowNotWritten = -1000;
// The meter does not know some of the row's commands, or cannot hold some of
// the settings (fewer slots, no such command): they were not written.
inline constexpr int RowUnsupported = -1001;
// The meter that answered is not the one asked (its address differs or it
// did not tell it): nothing was written to it.
inline constexpr int RowWrongMeter = -1002;
// The write was cancelled: the meter got some groups of settings (RowReason says which).
inline constexpr int RowCancelled = -1003;
// Anything else is the error code of the session or of the first job that the
// meter did not take (negative, TMeterErrorCode).

enum class TPasswordKind
{
    Full,
    Read,
    Remote
};

enum class TWriteToAllChoice
{
    All,     // Yes: every meter of the list
    Current, // No: only the current one
    Cancel,
};

// The questions an action asks; a window asks a person, a script passes its
// answers. A question without an answer takes the safe way: an unconfirmed
// password is never written, a write to several meters does not start.
struct TWritePrompts
{
    // The password typed again (DoConfirmPassword); nullopt: cancelled.
    std::function<std::optional<QString>(TPasswordKind kind, const QString& info)> ConfirmPassword;
    // Error box with Yes/No: true (Yes) skips that password and goes on.
    std::function<bool(const QString& text)> AskSkipPassword;
    // The question of ConfirmWrite when the address list has several rows.
    std::function<TWriteToAllChoice(const QString& text)> AskWriteToAll;
    // Unsaved changes before a read replaces them: false cancels the read.
    std::function<bool()> ConfirmSaveChanges;
    // An error box (input errors, session errors outside a write to all).
    std::function<void(const QString& text)> Error;
    // The model warning after a session.
    std::function<void(const QString& text)> Warning;
};

// What the window's boxes hold that the parameter file does not keep.
struct TWriteInputs
{
    QString NewAddress;     // edNewAddress
    QString FullPassword;   // edFullPassword
    QString ReadPassword;   // edReadPassword
    QString RemotePassword; // edRemotePassword
    bool FullWrite = false; // "Очистка неиспользуемых скриптов в счетчике"
    int ActivePowerCoef = 90; // seActivePowerMaxCoef
};

// What only the window knows when it asks what is enabled.
struct TWriteUiState
{
    bool PortValid = false;      // P: the chosen connection can be opened
    bool ModemConnection = false; // the connection is a modem
    bool ModemConnected = false;
    bool MeterActive = false;    // the meter component is busy (a dial, a hang-up)
    // The boxes hold 8 characters.
    bool NewAddress8 = false;
    bool FullPassword8 = false;
    bool ReadPassword8 = false;
    bool RemotePassword8 = false;
    // The grids have rows.
    bool HasScripts = false;      // script list
    bool HasScriptLines = false;  // lines of the selected script
    bool HasCalendar = false;
    bool HasLCD = false;
};

// What the window enables (one flag per meter action, and the file actions,
// editors and grids). From the click that starts a run to its end, including
// the pause between two addresses of a write to all, everything is false.
struct TWriteEnabled
{
    bool Check = false;
    bool ReadAll = false;
    bool ReadParameters = false;
    bool ReadScales = false;
    bool ReadLCD = false;
    bool ReadInfo = false;
    bool SaveAddress = false;
    bool SaveFullPassword = false;
    bool SaveReadPassword = false;
    bool SaveRemotePassword = false;
    bool SaveDst = false;
    bool SaveDateTime = false;
    bool SaveFixDateTime = false;
    bool SaveOptions = false;
    bool SaveMeasurePeriod = false;
    bool Demand = false; // the averaging box
    bool SaveVoltageMaxLimit = false;
    bool SaveActivePowerMaxLimit = false;
    bool SaveActiveEnergyMaxLimit = false;
    bool SaveScales = false;
    bool SaveLCD = false;
    bool SaveParameters = false;
    bool MeterWriteAll = false;
    // The limit check boxes (LimitAvail) and the energy limit's (LimitVersion 2).
    bool VoltageLimitBox = false;
    bool PowerLimitBox = false;
    bool EnergyLimitBox = false;
    // L: the pages of scripts, calendar, special days and LCD are shown.
    bool ProductLinePages = false;
    // New, open, save, save as, the connection dialog.
    bool FileActions = false;
    // Every editor of the parameters page and the address list's boxes.
    bool Editors = false;
    // The five grids and the address list, with their line actions.
    bool Grids = false;
};

// The groups of settings a cancel lets finish: the settings of a group refer
// to one another, so a meter gets all of a group or none.
enum TWriteGroup : unsigned
{
    wgAddress = 1u << 0,
    wgPasswords = 1u << 1,
    wgDateTime = 1u << 2, // date with time
    wgDst = 1u << 3,
    wgFix = 1u << 4,
    wgConfig = 1u << 5,
    wgDemand = 1u << 6,
    wgScales = 1u << 7, // scripts, special days and calendar
    wgLCD = 1u << 8,
    wgVoltage = 1u << 9, // each limit with its time and factor
    wgPower = 1u << 10,
    wgEnergy = 1u << 11,
};
// The names of the groups in groups, in the order above, joined by ", " (translated).
QString WriteGroupNames(unsigned groups);

// What a write action sends (the controller takes the snapshot from it).
struct TWriteRunPlan
{
    unsigned Parts = 0; // TWriteParts
    QList<std::pair<TPasswordKind, QString>> Passwords;
    bool WithAddress = false;
    // Write all: the configuration only where the meter has one.
    bool ConfigWhenAvail = false;
    // A single limit write: a meter without the limit's commands is an error
    // even when the limit is off (a write all skips a limit that is off).
    bool LimitsRequired = false;
};

class TWriteController : public QObject
{
    Q_OBJECT

public:
    // file: the current document (not owned; it must outlive the controller
    // or be replaced by SetFile); lcd: the LCD configurations (not owned, may
    // be null).
    explicit TWriteController(TSBNFile* file, const TLCDFile* lcd = nullptr,
                              QObject* parent = nullptr);
    ~TWriteController() override;

    TElectricMeter& Meter() { return *FMeter; }
    const TElectricMeter& Meter() const { return *FMeter; }
    void SetFile(TSBNFile* file) { FFile = file; }
    TSBNFile* File() const { return FFile; }
    void SetLCDFile(const TLCDFile* lcd) { FLCD = lcd; }
    void SetPrompts(TWritePrompts prompts) { FPrompts = std::move(prompts); }
    TWriteInputs& Inputs() { return FInputs; }
    // The clock "now" of the date-time interpretation (tests fix it).
    void SetClock(std::function<TDateTime()> clock) { FClock = std::move(clock); }
    // The pause between two addresses of a write to all, milliseconds.
    void SetAddressPause(int ms) { FAddressPause = ms; }
    // A check whose refused or unreadable capability reads do not end it (the
    // capability is then unknown); the window's check is not tolerant.
    void SetTolerantCheck(bool on) { FTolerantCheck = on; }
    // The answers of the last check, capabilities included.
    const TCheckAnswers& LastCheck() const { return FLastCheck; }

    // --- the address list (the window's memAddress) ---
    void SetAddresses(const QStringList& addresses, int currentRow = 0);
    const QStringList& Addresses() const { return FAddresses; }
    int CurrentRow() const { return FCurrentRow; }
    // RESULT of every row: RowNotRun, RowOk or an error (above).
    const QVector<int>& Results() const { return FResults; }
    // "ОК", "Ошибка" or empty, as the list shows RESULT.
    static QString ResultName(int result);
    // The reason of a row's error, empty for RowNotRun and RowOk.
    QString ResultText(int result) const;
    // Row by row (row of Addresses()): the result, its name as the list shows
    // it, and the reason of an error: the session's error text or what the
    // meter did not get (empty for a row not run or written completely). A
    // write to one meter records its result in the current row too.
    int RowResult(int row) const;
    QString RowResultName(int row) const;
    QString RowReason(int row) const;
    // The reason of the last action's failure (a refusal before a session, a
    // session error, what was not written); empty after success.
    const QString& LastReason() const { return FLastReason; }
    // The groups of settings the last write sent completely to the last meter.
    unsigned WrittenGroups() const { return FWrittenGroups; }

    // --- what is enabled ---
    // One verdict for every action, editor and grid of the window.
    TWriteEnabled Enabled(const TWriteUiState& ui) const;
    // A run is on: from the start of an action to its finished signal.
    bool RunActive() const { return FRunActive; }

    // --- the capabilities of the last checked meter ---
    const TMeterCapabilities& Capabilities() const { return FCaps; }
    void SetCapabilities(const TMeterCapabilities& caps) { FCaps = caps; }
    void SetLimitVersion(int version) { FCaps.LimitVersion = version; }

    // --- state ---
    TWriteAction Action() const { return FAction; }
    TWriteType WriteType() const { return FWriteType; }
    int Errors() const { return FErrors; }
    bool Checked() const { return FChecked; }
    bool ConfigAvail() const { return FConfigAvail; }
    int ConfigSize() const { return FConfigSize; }
    bool Cancelled() const { return FCancelled; }
    bool Busy() const { return FRunning; }
    // The outcome of the last address as a row result: for a write RowOk only
    // when every setting was taken; for a read RowOk when it ended without
    // error and every answer asked for was understood.
    int LastResult() const { return FLastResult; }
    // The Address answer of the last parameters read (edNewAddress).
    const QString& ReadAddress() const { return FReadAddress; }
    // The status bar's meter text of the last check, parameters or information read.
    const QString& StatusText() const { return FStatusText; }

    // --- reading actions (each runs on the current row's address) ---
    bool Check();
    bool ReadAll();
    bool ReadParameters();
    bool ReadScales();
    bool ReadLCD();
    bool ReadInfo();

    // --- single writes ---
    bool SaveAddress();
    bool SavePassword(TPasswordKind kind);
    bool SaveDst();
    bool SaveDateTime();
    bool SaveFixDateTime();
    bool SaveOptions();
    bool SaveMeasurePeriod();
    bool SaveVoltageMaxLimit();
    bool SaveActivePowerMaxLimit();
    bool SaveActiveEnergyMaxLimit();
    bool SaveScales();
    bool SaveLCD();
    // --- the two write-all actions ---
    bool SaveParameters(); // actSaveParameters
    bool MeterWriteAll();  // actMeterWriteAll
    // The above return whether a session started. When not, finished has been
    // emitted already, except while another action runs (busy): that call is
    // refused without a signal.

    // Cancels the run. The meter that is being written finishes the group of
    // settings that runs (the groups of TWriteGroup), then its session ends
    // with the closing break; addresses not reached are marked not written.
    // WrittenGroups() and LastReason() then say what the meter got. A read
    // stops after the answer it waits for. A second cancel of the same run
    // ends the session at once.
    void Cancel();

    // --- interpretation at the session's end (the parsers are WriteParse.h) ---
    void DetectParams();
    void ParseParams();
    void CheckMeter();

signals:
    // An action ended: ok when every session it ran ended without error and,
    // for a write, every address was written completely.
    void finished(TWriteAction action, bool ok);
    // One address of a write to all got its result.
    void rowFinished(int row, int result);
    // Session errors for the exchange log ("HH:NN:SS.zzz   text").
    void logLine(const QString& text);

private:
    using TBuild = std::function<bool(TElectricMeter&)>;
    struct TWriteRun;
    // What a write action sends, before the snapshot is taken.

    // Starts a reading action on the current row.
    bool StartRead(TWriteAction action, TBuild build, bool confirmChanges);
    // Checks the values, takes the snapshot, asks ConfirmWrite and starts the
    // run: for every address a check, then the write built from the snapshot
    // with that address's capabilities.
    bool StartWrite(TWriteRunPlan plan, bool askWriteToAll, bool currentOnly = false);
    bool StartSession();
    void StartAddress();
    void SetWriteType(TWriteType type);
    void SessionError(int code, bool ignore);
    void SessionEnded();
    void WriteSessionEnded();
    void CheckStageEnded();
    void WriteStageEnded();
    // The address of the run is done: its result and reason, then the next one.
    void AddressDone(int result, const QString& reason);
    void Interpret();
    bool InterpretRead(QString& reason);
    void NextAddress();
    void Finish(bool ok);
    // The write jobs of run for the meter its check described; false (and
    // notWritten naming the settings) when the meter cannot take them all.
    bool BuildWrite(TElectricMeter& meter, TWriteRun& run, QStringList& notWritten) const;
    // A cancel: the job that runs finishes with its group, then the session
    // ends with its closing break.
    void TrimToRunningGroup();
    // The write of the parameters after the new passwords of kinds are confirmed;
    // with scalesAndLCD the scales and the display entries are written too.
    bool StartWriteAll(std::initializer_list<TPasswordKind> kinds, bool scalesAndLCD);
    // Appends a password job after the write-all confirmation; false: the action stops.
    bool ConfirmPasswordForAll(TPasswordKind kind, QList<std::pair<TPasswordKind, QString>>& out);
    void ReportError(const QString& text);
    void SetMeterType();
    // Busy from the click: every action method starts with it.
    bool BeginAction(TWriteAction action);

    TElectricMeter* FMeter; // child
    TSBNFile* FFile;
    const TLCDFile* FLCD;
    TWritePrompts FPrompts;
    TWriteInputs FInputs;
    std::function<TDateTime()> FClock;
    TModelCheck FModelCheck;
    QTimer* FPause; // child; the pause between two addresses
    int FAddressPause = 100;

    QStringList FAddresses;
    QVector<int> FResults;
    int FCurrentRow = 0;

    TWriteAction FAction = waWrite;
    TWriteType FWriteType = wtNone;
    TBuild FBuild;
    int FErrors = 0;
    int FLastResult = RowNotRun;
    bool FChecked = false;
    bool FConfigAvail = false;
    int FConfigSize = 0;
    bool FCancelled = false;
    bool FOldChanged = false;
    bool FRunning = false;
    bool FAllOk = true;
    QString FReadAddress;
    QString FStatusText;

    TMeterCapabilities FCaps;
    bool FRunActive = false;
    QString FLastReason;
    QStringList FReasons; // per row
    unsigned FWrittenGroups = 0;
    std::unique_ptr<TWriteRun> FRun;
    int FCancelCount = 0;
    bool FTolerantCheck = false;
    TCheckAnswers FLastCheck;
    std::function<void()> FAfterPause;
};
