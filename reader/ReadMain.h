#pragma once

// TfrmMain: the reader's main window, a view on its read controller
// (ReadController.h). The controller holds the meter session and the document
// (the tables and the archive file), builds the jobs of each reading and
// interprets the answers; the window asks the person, shows the progress, the
// exchange and the errors, refreshes its grids when a reading ends, and keeps
// the settings. Protocol, parsing and file formats live in the core and the
// data layer; the window only calls them.

#include "CommandLine.h"
#include "ConnectionInfo.h"
#include "DBGrid.h"
#include "DocumentCommands.h"
#include "ElectricMeter.h"
#include "EnumPorts.h"
#include "ReadController.h"
#include "ExchangeLog.h"
#include "Prompts.h"
#include "ReaderData.h"
#include "ReaderParse.h"
#include "ReportEngine.h"
#include "SessionView.h"
#include "WindowSettings.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QLockFile;
class QSplitter;
class QTabWidget;
class QTextDocument;
class QToolButton;
class TLoadChart;
class TMemTableModel;
class TSBDFile;
class TfrmProcess;
class TPortScanner;
class TframeDiagramm;
class TfrmReportDesigner;

// Keys of the reader's settings (organisation "BRAVIK", application
// "SARNREAD", group "Main"): those both programs keep, and the reader's own.
namespace ReadSettings {
using namespace SettingsKeys;
inline constexpr char Application[] = "SARNREAD";
// The address error reports are mailed to (empty: the user fills it in).
inline constexpr char SupportMail[] = "SupportMail";
} // namespace ReadSettings

// Questions and dialogs the window asks the user; tests answer them instead.
struct TReadMainPrompts : TPrompts
{
    // The period of a report before its preview; false when cancelled.
    std::function<bool(const QString& title, TReportPeriod& period)> ReportPeriod;
    // The preview of a laid-out report (modal).
    std::function<void(const TReportPages& report, const QString& title)> ReportPreview;
    // The designer, on the window's rendering of a template (modal).
    std::function<void(TfrmReportDesigner& designer)> ReportDesigner;
};

class TfrmMain : public QMainWindow
{
    Q_OBJECT
public:
    // arguments: the command line without the program ("/NOREG", a file name).
    explicit TfrmMain(const QStringList& arguments = QStringList(), QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Replaces the prompts (tests); any member left empty keeps the real dialog.
    void SetPrompts(const TReadMainPrompts& prompts);

    // --- Properties ---
    TSBDFile* CurrentFile() const { return FCurrentFile.get(); }
    TReaderData& Data() { return FData; }
    TReadController& Controller() { return *FController; }
    TElectricMeter* Meter() const { return meter; }
    QString MeterType() const;
    double MaxLoad() const { return FData.MaxLoad(); }
    bool UseRegistry() const { return FUseRegistry; }
    int RelayEnabled() const { return FData.RelayEnabled(); }
    void SetRelayEnabled(int state);
    int VisibleLoadCount() const;
    void SetVisibleLoadCount(int n);
    double VertScale() const;
    void SetVertScale(double x);
    int Action() const { return FController->Action(); }
    int Phases() const { return FData.Phases(); }
    bool IsChanged() const;

    // The connection as the connection dialog sets it.
    void SetConnection(TConnectionType type, int portNumber, const QString& portPath,
                       const QString& tcpAddress, const QString& modemInit = QString());
    TConnectionType ConnectionType() const { return TConnectionType(FConnectionType); }
    int PortNumber() const { return FPortNumber; }
    QString PortPath() const { return FPortPath; }
    bool ConnectionReady() const;
    // The link as the log and the poll's messages name it: "TCP host:port" or
    // "device, type".
    QString ConnectionText() const;

    // --- Documents ---
    // Asks whether to save changes; false when the caller must stop.
    bool QuerySave();
    void NewDataFile();
    // False (and the document unchanged) when the file is refused. With error
    // given, the reason goes there instead of an error box.
    bool OpenDataFile(const QString& fileName, QString* error = nullptr);
    bool SaveDataFile(const QString& fileName, QString* error = nullptr);

    // The command line the window was started with (a poll runs without any
    // window: ArchivePoll.h).
    const TCommandLine& CommandLine() const { return FCommandLine; }

    void UpdateActions();
    void UpdatePortInfo();
    void UpdateCaption();
    void SetPhases(int phases);
    // Enumerates the ports again, off the event loop, once the reports of a
    // plug-in have settled (every call within the delay restarts it); not while
    // the port is open for a session or a modem call, but after it closes.
    void ScanAllPorts();

    // --- Reports (ReadMainReports.cpp) ---
    // Lists the templates of the report folders in the report menu; the menu
    // is hidden when there is none.
    void RebuildReportMenu();
    // Full paths of the templates, in menu order (an item's tag is 100 + index).
    const QStringList& ReportList() const { return FReportList; }
    // The report of the template at list index tag - 100: period, render, preview.
    void miShowReport(int tag);
    void actDesignReportExecute();
    // The data the reports read: the window's tables, note and copyright.
    TReportSources ReportSources();

    // --- Components (named as on the form) ---
    TElectricMeter* meter = nullptr;
    QAction *actFileNew = nullptr, *actFileOpen = nullptr, *actFileSave = nullptr,
            *actFileSaveAs = nullptr, *actGenerateCommandLine = nullptr, *actExit = nullptr;
    QAction *actConnection = nullptr, *actDisConnect = nullptr;
    QAction *actReadAll = nullptr, *actReadParameters = nullptr, *actReadCurrent = nullptr,
            *actReadLoad = nullptr, *actReadDays = nullptr, *actReadMonths = nullptr,
            *actReadEvents = nullptr, *actReadRelay = nullptr, *actReadAutoPoll = nullptr;
    QAction *actSavePassword = nullptr, *actLogCopy = nullptr, *actLogSave = nullptr,
            *actLogClear = nullptr;
    QAction *actGraphVertAuto = nullptr, *actGraphVertMax = nullptr, *actGraphHorzDay = nullptr,
            *actGraphHorzWeek = nullptr, *actGraphHorzMonth = nullptr;
    QAction* actAbout = nullptr;
    // The grids' pop-up menu: the grid's table opened in the spreadsheet, or saved as CSV.
    QMenu* GridMenu = nullptr;
    QAction *EditExportGrid1 = nullptr, *actExportCsv = nullptr;
    QAction* actDesignReport = nullptr;
    QMenu* mnuReports = nullptr;

    QWidget* panLeft = nullptr;
    QToolButton *grpConn = nullptr, *grpRead = nullptr, *grpFile = nullptr;
    QLabel* labPort = nullptr;
    QLineEdit* edAddress = nullptr;
    QLineEdit* edPassword = nullptr;
    QLabel* labPhone = nullptr;
    QComboBox* edPhone = nullptr;
    QCheckBox* cbDebug = nullptr;

    QTabWidget* pcMain = nullptr;
    QWidget *tabInfo = nullptr, *tabCurrent = nullptr, *tabDays = nullptr, *tabMonths = nullptr,
            *tabLoad = nullptr, *tabEvents = nullptr, *tabLog = nullptr;
    TframeDiagramm* FDiagramm = nullptr;
    TDBGrid *gridCurrent = nullptr, *gridDays = nullptr, *gridMonths = nullptr, *gridLoad = nullptr,
            *gridEvents = nullptr;
    QSplitter* splLoad = nullptr;
    TLoadChart* chartLoad = nullptr;
    TExchangeLog* memLog = nullptr;
    // The progress of the window's sessions (a child, shown while one runs).
    TfrmProcess* frmProcess = nullptr;
    // The view of the meter session: cursor, progress, log, dial and phones.
    TSessionView* Session() const { return FSession; }
    QLabel* labStatusMeter = nullptr; // status panel 0
    QLabel* labStatusHint = nullptr;  // status panel 1

    // The grids' pop-up menu at pos (in the grid's viewport); its actions work on that grid.
    void ShowGridMenu(QTableView* grid, const QPoint& pos);
    // The grid the menu was opened on, else the focused grid; null when neither.
    QTableView* ExportGrid() const;
    // Writes the grid's visible columns and all rows to a workbook in the temporary
    // folder and opens it with the desktop's application (ReadMainExport.cpp).
    void EditExportGrid1Execute();
    void actExportCsvExecute();

signals:
    // A session ended, its answers were interpreted (or nothing ran) and its
    // error, if any, was shown; queued after the session's own end.
    void sessionFinished(int action);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateActions();
    void CreateLayout();
    void CreateMenus();
    void CreateGridMenu();
    QString GridTitle(const QTableView* grid) const;
    void OpenExported(const QString& fileName);
    // The parts of the window whose state both programs keep (WindowSettings.h).
    // What both programs keep, with the connection read into and written from link.
    TKeptWindow KeptWindow(TReadLink& link);
    void ReadSettingsFromRegistry();
    void WriteSettingsToRegistry();
    void FirstActivate();

    // Actions.
    void actConnectionExecute();
    void actDisConnectExecute();
    void RunRead(TReadAction action);
    void actReadRelayExecute();
    // After the session's end has reached every listener: its error box (or
    // the report of a failed interpretation), then sessionFinished.
    void ReportSessionEnd(int action, const QString& error, std::exception_ptr failure);
    void actLogSaveExecute();

    // Session and controller events.
    void meterStartJobs();
    // The session ended: progress, log and cursor, before the answers are interpreted.
    void meterEndingJobs();
    // The controller interpreted the answers (or nothing): the views follow.
    void meterEndJobs(int action, const QString& error);
    void ShowParameters(const TParamsInfo& info);
    void meterMeterError(const QString& text, bool ignore);
    void meterModemConnect();
    void meterModemDisconnect();
    // The connection the window holds, for the shared connection helpers.
    TConnectionSettings Connection() const;

    // Shows the document the controller holds now: its meter, link, note,
    // information and tables.
    void ShowDocument();
    // A meter that does not fit the document: asks whether to start a new
    // document for it (keeping its address, password and link); true when
    // one was started.
    bool AcceptOtherMeter(const QString& reason);
    void RefreshChartScale();
    void LockCursor() { FSession->LockCursor(); }
    void UnlockCursor() { FSession->UnlockCursor(); }
    void AppendLog(const QString& text);
    void ShowError(const QString& text);
    QMessageBox::StandardButton Ask(QMessageBox::Icon icon, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    // A save dialog adds defaultSuffix to a name typed without one.
    QString AskFileName(bool save, const QString& caption, const QString& fileName,
                        const QString& filter, const QString& defaultSuffix = QString());
    // Runs a handler at an event's edge: an escaping error is shown, not lost.
    void Guarded(const char* where, const std::function<void()>& handler);

    // The command line of an unattended poll of the document (ReadMainPoll.cpp).
    void actGenerateCommandLineExecute();

    QStringList FReportList;
    // The designer's last template, offered again the next time it opens.
    QString FDesignerTitle, FDesignerText;

    TCommandLine FCommandLine;
    // The meter and the document: declared before every view of them, so that
    // they outlive the models and the widgets that observe the tables.
    std::unique_ptr<TReadController> FController = std::make_unique<TReadController>();
    TReaderData& FData = FController->Data();
    std::unique_ptr<TSBDFile>& FCurrentFile = FController->FileRef();
    // The document's link, read here; it is set through the controller.
    const TReadLink& FLink = FController->Document().Link();
    const int& FConnectionType = FLink.Type;
    const int& FPortNumber = FLink.PortNumber;
    const QString& FPortPath = FLink.PortPath;
    std::unique_ptr<TMemTableModel> FCurrentModel, FDayModel, FMonthModel, FLoadModel, FEventModel;
    // The central widget with the grids, the chart and the diagram: owned
    // here (not by the window's base) so that it goes before the models and
    // the document.
    std::unique_ptr<QWidget> FCentral;
    TReadMainPrompts FPrompts;
    // New, open, save and save as with their questions and dialogs.
    std::unique_ptr<TDocumentCommands> FFiles;

    bool FUseRegistry = true;
    bool FIsFirstActivate = true;
    QString FCommandLineFile;

    TPortScanner* FPortScanner = nullptr;
    TSessionView* FSession = nullptr;
    QActionGroup* FVertGroup = nullptr;
    QActionGroup* FHorzGroup = nullptr;
    QPointer<QTableView> FMenuGrid;
};
