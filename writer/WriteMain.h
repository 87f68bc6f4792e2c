#pragma once

// TfrmMain: the writer's main window. It shows the current parameter file in
// its editors and keeps both in step: every edit is stored into the file at
// once (the caption follows the file's changed flag), and the editors are
// refilled whenever the file is replaced. Around the editors it holds the
// program's shell: the command line, the settings, the file actions, the
// caption and the status bar. The meter sessions run through the writer's
// controller (WriteController.h), which owns the meter component.

#include "EnumPorts.h"
#include "Prompts.h"
#include "WindowSettings.h"
#include "WriteCheck.h"
#include "sbnfile.h"

#include <QMainWindow>
#include <QMessageBox>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QTableView;
class QTimeEdit;
class QTimer;
class QToolButton;
class TDBGrid;
class TElectricMeter;
class TLCDFile;
class TAddressPanel;
class TCalendarPage;
class TLCDPage;
class TTerminalPage;
class TScalesPage;
class TSpecDaysPage;
class TWriteController;
class TGridMenu;
struct TWritePrompts;
class TWriteEditors;
class TWritePage;
class TframeDiagramm;
class TExchangeLog;
class TDialTimer;
class TPortScanner;
class TTaskBar;

// Keys of the writer's settings (organisation "BRAVIK", application
// "SARNWRITE", group "Main"): the keys both programs share and the writer's own.
namespace WriteSettings {
using namespace SettingsKeys;
inline constexpr char Application[] = "SARNWRITE";
inline constexpr char WriteCollapsed[] = "writeCollapsed";
// The column layouts of the LCD grid and the address grid.
inline constexpr char GridLCD[] = "gridLCD";
inline constexpr char GridAddress[] = "gridAddress";
inline constexpr int PanelDefault = 200;
} // namespace WriteSettings

// The fixation date as the window handles it: DD * 100 + HH.
// The text of the fixation box for a value ("%.4d": day, then hour) in the
// window's language ("01 числа в 00 час." in Russian); the value it stands
// for is the same in every language.
QString FixDateText(int value);
// The fixation box's input mask for the layout of FixDateText.
QString FixDateInputMask();

// The fixation box read field by field from its text as shown (a blank place
// as '_' or ' '): the day in the layout's first two-place field, the hour in
// its second (places 1-2 and 12-13 of the Russian layout). A field is
// two digits, or a blank and a digit (the mask lets the first place stay
// empty); a digit followed by a blank is a field typed only in part and is
// refused rather than guessed, as is an empty field or a value outside day
// 1-31, hour 0-23. Error: the field, what it holds and the allowed range.
struct TFixDateRead
{
    bool Ok = false;
    int Day = 0;
    int Hour = 0;
    QString Error;
};
TFixDateRead ReadFixDateText(const QString& shown);
// DD * 100 + HH of a fixation text; -1 when it is refused (above).
int FixDateValue(const QString& shown);

// Appends a line with the time and text to the exception log
// (TfrmMain::ExceptionLogFile); false when it could not be written.
bool AppendExceptionLog(const QString& text);

class TfrmMain : public QMainWindow
{
    Q_OBJECT
public:
    // arguments: the command line without the program ("/NOREG", a file name);
    // prompts: answers to the questions of the start-up too (tests).
    explicit TfrmMain(const QStringList& arguments = QStringList(),
                      const TPrompts& prompts = {}, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Replaces the prompts (tests); any member left empty keeps the real dialog.
    void SetPrompts(const TPrompts& prompts) { FPrompts = prompts; }
    // Answers the password confirmation instead of the dialog (tests): the
    // text typed again, nullopt for cancel. Empty: the dialog.
    using TPasswordPrompt = std::function<std::optional<QString>(const QString& info)>;
    void SetPasswordPrompt(TPasswordPrompt prompt) { FPasswordPrompt = std::move(prompt); }

    // --- Properties ---
    TSBNFile* CurrentFile() const { return FCurrentFile.get(); }
    QString FileName() const { return FCurrentFile->FileName(); }
    TWriteController& Controller() const { return *FController; }
    TWriteEditors& Editors() const { return *FEditors; }
    TElectricMeter* Meter() const { return meter; }
    const TLCDFile* LCDFile() const { return FLCDFile.get(); }
    bool UseRegistry() const { return FUseRegistry; }
    // 1 or 3; any other value is taken as 1.
    int Phases() const { return FPhases; }
    void SetPhases(int phases);
    // DD * 100 + HH of the fixation box, -1 while the box holds no valid day
    // and hour (ReadFixDateText); the file takes a value set here as one
    // typed (except while refilling).
    int FixDateTime() const;
    void SetFixDateTime(int value);
    // The fixation box read as above.
    TFixDateRead ReadFixDate() const;
    // The configuration check boxes; setting also stores the byte in the file.
    uint8_t ConfigByte() const;
    void SetConfigByte(uint8_t value);
    // The user date plus the time of day of the user time.
    TDateTime UserDateTime() const;
    // The limit commands of the last checked meter (-1: none).
    int LimitVersion() const;
    void SetLimitVersion(int version);
    bool LimitAvail() const { return LimitVersion() != -1; }
    // The meter type chosen in the LCD editor's box (empty: none).
    QString MeterType() const;
    bool Checked() const { return FChecked; }
    bool ConfigAvail() const { return FConfigAvail; }
    int ConfigSize() const { return FConfigSize; }

    // --- Documents ---
    // Asks whether to save unsaved changes; false when the caller must stop
    // (cancelled, or the save did not happen).
    bool ConfirmSaveChanges();
    void NewFile();
    // False (error shown) when the file is refused; the window keeps its document.
    bool OpenFile(const QString& fileName);
    bool SaveFile(const QString& fileName);
    // Loads an LCD configuration file and lists its meter types; an unreadable
    // file is reported and leaves the box empty. False when it was not loaded.
    bool LoadLCDFile(const QString& fileName);

    // The information page shows a reading's answers (empty: no data).
    void ShowInformation(const QString& parameters);
    // The shown file into the editors and back.
    void FileToControls(bool isNew);
    // An edit of one box of the parameters page goes into the file: that
    // box's own field only, so that a file's value outside a box's range
    // (shown as the nearest value the box has) is replaced only when that
    // box itself is edited; until then a write names it and does not start.
    void StoreEdit(const QObject* box);
    // Raises a maximum voltage above 0 and below 64 to 64 (before a voltage limit is written).
    void NormalizeVoltageMax();

    void UpdateCaption();
    void UpdateActions();

    // What a write of parts (WriteCheck.h) would refuse: the fixation box, the
    // date rows, the scripts, the file's values, the boxes and the addresses
    // (the whole list, or the current address for a write to it alone).
    // Empty: the write may start.
    TWriteProblems WriteProblems(unsigned parts);

    // --- Connection ---
    // Whether the connection can be used (a present port, or a TCP address).
    bool PortValid() const;
    // Enumerates the ports again, then shows the connection (ApplyConnection).
    void ScanAllPorts();
    // The connection set as the connection dialog would (tests, start-up).
    void SetConnection(int connectionType, int portNumber, const QString& portPath,
                       const QString& tcpAddress);
    int ConnectionType() const { return FConnectionType; }
    // The exception log of this program: errors that escaped a handler.
    static QString ExceptionLogFile();

    // --- Components (named as on the form) ---
    TElectricMeter* meter = nullptr;
    QAction *actFileNew = nullptr, *actFileOpen = nullptr, *actFileSave = nullptr,
            *actFileSaveAs = nullptr, *actExit = nullptr, *actAbout = nullptr;
    QAction *actConnection = nullptr, *actDisConnect = nullptr;
    QAction *actLineAdd = nullptr, *actLineDel = nullptr, *actSavePassword = nullptr;
    // The meter actions (reading and writing).
    QAction *actCheck = nullptr, *actMeterReadAll = nullptr, *actReadParameters = nullptr,
            *actReadScales = nullptr, *actReadLCD = nullptr, *actReadInfo = nullptr,
            *actMeterWriteAll = nullptr, *actSaveParameters = nullptr, *actSaveAddress = nullptr,
            *actSaveFullPassword = nullptr, *actSaveReadPassword = nullptr,
            *actSaveRemotePassword = nullptr, *actSaveDst = nullptr, *actSaveDateTime = nullptr,
            *actSaveFixDateTime = nullptr, *actSaveOptions = nullptr,
            *actSaveMeasurePeriod = nullptr, *actSaveVoltageMaxLimit = nullptr,
            *actSaveActivePowerMaxLimit = nullptr, *actSaveActiveEnergyMaxLimit = nullptr,
            *actSaveScales = nullptr, *actSaveLCD = nullptr;

    QScrollArea* panLeft = nullptr;
    QToolButton *grpFile = nullptr, *grpConn = nullptr, *grpRead = nullptr, *grpWrite = nullptr;
    QLabel* labPort = nullptr;
    QLabel* labPhone = nullptr;
    QComboBox* edPhone = nullptr;
    QLineEdit* edPassword = nullptr;
    QCheckBox* cbSavePassword = nullptr;

    QTabWidget* pcMain = nullptr;
    QWidget *tabParameters = nullptr, *tabInfo = nullptr, *tabScales = nullptr,
            *tabCalendar = nullptr, *tabSpecDays = nullptr, *tabLCD = nullptr,
            *tabTerminal = nullptr, *tabLog = nullptr;
    TframeDiagramm* FDiagramm = nullptr;
    // The grid pages and the address list of the side panel.
    TScalesPage* pageScales = nullptr;
    TCalendarPage* pageCalendar = nullptr;
    TSpecDaysPage* pageSpecDays = nullptr;
    TLCDPage* pageLCD = nullptr;
    // The page "Терминал": a terminal on a serial port of its own.
    TTerminalPage* pageTerminal = nullptr;
    TAddressPanel* panAddress = nullptr;
    // The pop-up menu of every grid (the line and edit actions).
    TGridMenu* pmGrid = nullptr;
    // The information page's read button bar.
    QToolButton* butReadInfo = nullptr;
    // Over the information table while it has no rows: its empty text.
    QLabel* labNoInfo = nullptr;

    // The parameters page.
    QLineEdit *edNewAddress = nullptr, *edFullPassword = nullptr, *edReadPassword = nullptr,
              *edRemotePassword = nullptr;
    QComboBox* cbDST = nullptr;
    QCheckBox *CheckBox1 = nullptr, *CheckBox2 = nullptr, *CheckBox3 = nullptr,
              *CheckBox4 = nullptr, *CheckBox5 = nullptr, *CheckBox6 = nullptr;
    QRadioButton *rbUserDateTime = nullptr, *rbSystemDateTime = nullptr;
    QDateEdit* edUserDate = nullptr;
    QTimeEdit* edUserTime = nullptr;
    QSpinBox* edTimeZone = nullptr;
    QTimer* timerDateTime = nullptr;
    QLineEdit* edFixDate = nullptr;
    QSpinBox* seDemand = nullptr;
    QCheckBox *cbVoltageMaxLimit = nullptr, *cbActivePowerMaxLimit = nullptr,
              *cbActiveEnergyMaxLimit = nullptr;
    QSpinBox *seVoltageMin = nullptr, *seVoltageMax = nullptr, *seVoltageMaxSeconds = nullptr;
    QSpinBox *seActivePowerMax = nullptr, *seActivePowerMaxSeconds = nullptr,
             *seActivePowerMaxCoef = nullptr;
    QSpinBox *seActiveEnergyMaxLimit = nullptr, *seActiveEnergyMaxCoef = nullptr;

    // The exchange log page.
    TExchangeLog* memLog = nullptr;
    QCheckBox* cbDebug = nullptr;
    QAction *actLogCopy = nullptr, *actLogSave = nullptr, *actLogClear = nullptr;
    TDialTimer* dialTimer = nullptr;

    QLabel* labStatusMeter = nullptr; // status panel 0
    QLabel* labStatusHint = nullptr;  // status panel 1

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateActions();
    void CreateLayout();
    QWidget* CreateParametersPage();
    void CreateMenus();
    void ReadSettingsFromRegistry();
    void WriteSettingsToRegistry();
    void FirstActivate();

    void actFileNewExecute();
    void actFileOpenExecute();
    bool actFileSaveExecute();
    bool actFileSaveAsExecute();
    void actLineAddExecute();
    void actLineDelExecute();
    // The grid that has the focus (or holds the focused editor); null when none.
    TDBGrid* FocusedGrid() const;
    void UpdateLineActions();
    // A grid's rows changed: the caption, the line actions, the line grid's enabling.
    void GridsChanged();

    // A date-time mode was chosen (also from FileToControls).
    void DateTimeModeClicked();
    void timerDateTimeTimer();
    // A limit's check box was clicked: its editors, its write action, the file.
    void LimitClicked(QCheckBox* box);
    void UpdateLimitControls();
    void ApplyConnection();
    // An edit stored into the file: the caption follows its changed flag.
    void Stored();

    void ShowError(const QString& text);
    // The meter side of the window (WriteMainMeter.cpp).
    void CreateMeterLink();
    void CreateLogPage();
    TWritePrompts WritePrompts();
    // The window's boxes and address list handed to the controller before an action.
    void PrepareAction();
    // Runs a meter action of the controller after PrepareAction; a write
    // (parts of WriteCheck.h not 0) only when CheckBeforeWrite lets it.
    void RunAction(const std::function<bool(TWriteController&)>& action, unsigned parts);
    // Every value the parts would send, of the file, the boxes and the
    // address list, against the editors' ranges; false (the problems shown,
    // each naming its field and range) when a value would not go as it stands.
    bool CheckBeforeWrite(unsigned parts);
    void ControllerFinished(int action, bool ok);
    void RowFinished(int row, int result);
    // The results and reasons of a write into the address list.
    void SyncResults();
    // The status bar's text after a write: the meter's address and result,
    // or the count of rows written, with the reason of a failure.
    QString WriteStatusText() const;
    // The editors refilled from the file after an interpretation.
    void FileToEditors(int action);
    void ShowPageIfHidden();
    void actConnectionExecute();
    void actDisConnectExecute();
    void actLogSaveExecute();
    void meterStartJobs();
    void meterEndJobs();
    void meterModemConnect();
    void meterModemDisconnect();
    void AddPhone();
    void AppendLog(const QString& text);
    void LockCursor();
    void UnlockCursor();
    // Runs a handler at an event's edge: an escaping error is reported, not lost.
    void Guarded(const char* where, const std::function<void()>& handler);

    std::unique_ptr<TSBNFile> FCurrentFile;
    std::unique_ptr<TLCDFile> FLCDFile;
    TWriteController* FController = nullptr; // child; owns the meter component
    TWriteEditors* FEditors = nullptr;        // child; the tables of the grid pages
    std::vector<TWritePage*> FPages;          // the grid pages and the address panel
    TPrompts FPrompts;
    std::optional<TPortList> FPortList;
    TPortScanner* FPortScanner = nullptr;
    TTaskBar* FTaskBar = nullptr;
    TPasswordPrompt FPasswordPrompt;
    int FCursorLocks = 0;

    int FPortNumber = -1;
    QString FPortPath;
    int FConnectionType = 0;
    int FPhases = 1;
    bool FChecked = false;
    bool FAutoUpdate = false;
    bool FConfigAvail = false;
    int FConfigSize = 0;
    bool FUseRegistry = true;
    bool FIsFirstActivate = true;
    QString FCommandLineFile;
};
