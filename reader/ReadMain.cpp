/*
 * Builds the reader's main window as a view over a TReadController: the window owns the grid
 * models, actions and session view, forwards reading, relay and file commands to the controller,
 * and redraws itself from the controller's signals. The constructor wires the session view before
 * the window's own listeners, installs the questions the controller asks (relay confirmation,
 * other meter, model warning), parses the command line and opens the file it names, or else a new
 * document. A finished reading is handled in two turns: meterEndJobs refreshes the relay button,
 * chart and actions at once, then queues ReportSessionEnd, which shows the error, rethrows a
 * failed interpretation into the error box and emits sessionFinished.
 */
#include "ReadMain.h"
#include "ReadMainImages.h"

#include "DiagrammFrame.h"
#include "ExchangeLog.h"
#include "Icons.h"
#include "LoadChart.h"
#include "MemTableModel.h"
#include "PortScanner.h"
#include "WindowParts.h"
#include "about.h"
#include "connection.h"
#include "process.h"
#include "sbdfile.h"
#include "wTrans.h"
#include "wTransFormat.h"
#include "wTransForm.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QLockFile>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <iterator>
#include <exception>
#include <utility>

using namespace ReadMainParts;


// ------------------------------------------------------------------ window

TfrmMain::TfrmMain(const QStringList& arguments, QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    // meter points at the controller's meter, so every meter signal connected below belongs to the
    // controller's session.
    meter = &FController->Meter();

    // 1. A system that does not speak Russian gets the English texts.
    if (QLocale::system().language() != QLocale::Russian)
        SetCurLang(QStringLiteral("eng"));

    // Each grid model views one table of FData; they are made before CreateLayout, which runs
    // next.
    FCurrentModel = std::make_unique<TMemTableModel>(FData.memCurrent);
    FDayModel = std::make_unique<TMemTableModel>(FData.memDay);
    FMonthModel = std::make_unique<TMemTableModel>(FData.memMonth);
    FLoadModel = std::make_unique<TMemTableModel>(FData.memLoad);
    FEventModel = std::make_unique<TMemTableModel>(FData.memEvent);

    CreateActions();
    CreateLayout();
    CreateMenus();
    CreateGridMenu();

    // The session's view: cursor, progress, launcher progress, exchange log,
    // dial clock and phone list. Made before the window's own listeners, so
    // that a call's progress is closed before the window acts on the line.
    FSession = new TSessionView(*meter, *memLog, *edPhone, this);
    // Connection, CancelSession and Log are the session view's callbacks into the window and the
    // controller; cancelling goes through the controller so the reading still ends with its
    // finished signal.
    FSession->Connection = [this] { return Connection(); };
    FSession->CancelSession = [this] { FController->Cancel(); };
    FSession->Log = [this](const QString& text) { AppendLog(text); };
    // Set here for the first texts and set again in step 8, once the language is known.
    FSession->Exchange = Tr("InOut", QStringLiteral("Обмен со счетчиком\r\n"));
    // A modem going up or down only refreshes the actions; the handler runs through Guarded, which
    // hands an error text to ShowError.
    connect(FSession, &TSessionView::modemChanged, this, [this](bool connected) {
        Guarded(connected ? "ModemConnect" : "ModemDisconnect",
                [this, connected] { connected ? meterModemConnect() : meterModemDisconnect(); });
    });

    // The scanner asks whether the meter's port is in use; a change in the ports refreshes the
    // port label and the enabled actions.
    FPortScanner = new TPortScanner([this] { return meter->PortActive(); }, this);
    connect(FPortScanner, &TPortScanner::portsChanged, this, [this] {
        Guarded("PortScan", [this] {
            UpdatePortInfo();
            UpdateActions();
        });
    });

    // The session's signals and the controller's: the window is one of their listeners.
    connect(meter, &TElectricMeter::started, this,
            [this] { Guarded("StartJobs", [this] { meterStartJobs(); }); });
    TReadController* c = FController.get();
    connect(c, &TReadController::started, this, [this] { UpdateActions(); });
    connect(c, &TReadController::sessionError, this, [this](const QString& text, bool ignore) {
        Guarded("MeterError", [&] { meterMeterError(text, ignore); });
    });
    connect(c, &TReadController::interpreting, this,
            [this] { Guarded("EndJobs", [this] { meterEndingJobs(); }); });
    connect(c, &TReadController::phasesChanged, this, [this](int phases) { SetPhases(phases); });
    connect(c, &TReadController::parametersRead, this, &TfrmMain::ShowParameters);
    connect(c, &TReadController::badAnswer, this, [this](const QString& text) { AppendLog(text); });
    // The controller's ok flag is not used: meterEndJobs and ReportSessionEnd decide from the
    // error text and InterpretFailure.
    connect(c, &TReadController::finished, this,
            [this](TReadAction action, bool, const QString& error) {
                Guarded("EndJobs", [&] { meterEndJobs(action, error); });
            });
    TReadQuestions questions;
    questions.ConfirmRelaySwitch = [this](int newState) {
        // A misclick must not cut a customer's supply: "No" is the default answer.
        QString question = FormatArgs(
            newState == RelayOpen
                ? Tr("RelayOpenConfirm", QStringLiteral("Разомкнуть реле счетчика %s?"))
                : Tr("RelayCloseConfirm", QStringLiteral("Замкнуть реле счетчика %s?")),
            {FController->Document().Address().trimmed()});
        // With an empty address the filled question would read "... ?"; the replace closes the gap
        // before the question mark.
        return Ask(QMessageBox::Question, question.replace(QStringLiteral(" ?"), QStringLiteral("?")),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    // A Yes here may start a new document for the meter, and the answers then go into it.
    questions.AcceptOtherMeter = [this](const QString& reason) { return AcceptOtherMeter(reason); };
    // The warning only informs: its answer is not used.
    questions.Warning = [this](const QString& text) {
        Ask(QMessageBox::Warning, text, QMessageBox::Ok);
    };
    FController->SetQuestions(std::move(questions));

    // 4. The events grid shows the event texts.
    ApplyGridColumns(*FEventModel, FData);
    // 5.
    SetPhases(1);

    // 6. The command line.
    FCommandLine = ParseCommandLine(arguments);
    // The registry flag and the file name are kept apart because the destructor and step 9 need
    // them after parsing.
    FUseRegistry = FCommandLine.UseRegistry;
    FCommandLineFile = FCommandLine.FileName;
    if (FCommandLine.English)
        SetCurLang(QStringLiteral("eng"));
    // 7.
    if (FUseRegistry)
        ReadSettingsFromRegistry();
    // 8. The texts that the form's translation does not reach are translated
    // here too, once the language is known ("/ENG" comes after step 2).
    try {
        TranslateForm(this);
        FSession->Exchange = Tr("InOut", QStringLiteral("Обмен со счетчиком\r\n"));
        for (TMemTableModel* m : {FCurrentModel.get(), FDayModel.get(), FMonthModel.get(),
                                  FLoadModel.get(), FEventModel.get()})
            TranslateGridColumns(*m);
        FDiagramm->TranslateTexts();
    } catch (const std::exception& e) {
        // A translation that throws does not stop the window from starting; it only goes to the
        // debug output, and the texts not yet reached stay untranslated.
        qWarning("%s", e.what());
    }
    SelectQtTranslation();
    // The progress dialog translates its own texts, in the language chosen by now.
    frmProcess = FSession->Progress();
    // The first tab is shown first; UpdateActions moves off it later if the meter model hides it.
    pcMain->setCurrentIndex(0);
    // The ports are scanned at once, before UpdatePortInfo, UpdateActions and FirstActivate ask
    // whether the connection is ready.
    FPortScanner->ScanNow();
    // The file commands, in the language chosen by now.
    TDocumentFiles files;
    files.SaveQuestion = Tr("SaveConfirm", QStringLiteral("Данные были изменены. Записать изменения?"));
    files.OpenCaption = Tr("OpenDataCaption", QStringLiteral("Открыть файл с данными"));
    files.SaveCaption = Tr("SaveDataCaption", QStringLiteral("Записать файл с данными"));
    files.Filter = DataFileFilter();
    files.Suffix = QStringLiteral("sbd");
    files.Changed = [this] { return IsChanged(); };
    files.IsNew = [this] { return FController->Document().IsNew(); };
    files.FileName = [this] { return FController->Document().FileName(); };
    files.New = [this] { NewDataFile(); };
    // A successful open also clears the status bar's meter line, since it described the previous
    // document's meter.
    files.Open = [this](const QString& name) {
        if (!OpenDataFile(name))
            return false;
        labStatusMeter->clear();
        return true;
    };
    files.Save = [this](const QString& name) { return SaveDataFile(name); };
    // The file commands are built with the texts translated by now; they reach the document only
    // through these callbacks.
    FFiles = std::make_unique<TDocumentCommands>(FPrompts, this, std::move(files));
    FFiles->ConnectActions(actFileNew, actFileOpen, actFileSave, actFileSaveAs,
                           [this](const char* where, const std::function<void()>& handler) {
                               Guarded(where, handler);
                           });
    // 9.
    if (!FCommandLineFile.isEmpty() && QFileInfo::exists(FCommandLineFile) &&
               OpenDataFile(FCommandLineFile)) {
    } else {
        // A named file that is missing or fails to open (OpenDataFile shows its error) falls back
        // to a new document, so the window starts with an archive either way.
        NewDataFile();
    }
    // 10.
    meter->SetAutoClearUnusedJobs(true);
    RebuildReportMenu();
    // The relay state is unknown until it is read; this also gives the button its read caption.
    SetRelayEnabled(RelayUnknown);
    UpdatePortInfo();
    UpdateActions();
    UpdateCaption();
}

TfrmMain::~TfrmMain()
{
    // The session and the controller end after the widgets: nothing of theirs
    // reaches the window any more.
    FController->disconnect(this);
    meter->disconnect(this);
    meter->disconnect(FSession);
    // Settings are written back only when they were read from the registry at start.
    if (FUseRegistry)
        WriteSettingsToRegistry();
}

void TfrmMain::SetPrompts(const TReadMainPrompts& prompts)
{
    FPrompts = prompts;
}

// ------------------------------------------------------------------ settings

TKeptWindow TfrmMain::KeptWindow(TReadLink& link)
{
    namespace S = ReadSettings;
    // The kept window points at the copy's type, port number and path, so the settings code can
    // read into them and write from them.
    TKeptWindow kept{
        this,  &link.Type, &link.PortNumber, &link.PortPath,
        meter, edPhone,    FDiagramm,        qobject_cast<QSplitter*>(centralWidget()),
        {}};
    // Each group box's collapsed state is stored under its own settings key.
    kept.Groups = {
        {S::ConnCollapsed, grpConn}, {S::ReadCollapsed, grpRead}, {S::FileCollapsed, grpFile}};
    return kept;
}

void TfrmMain::ReadSettingsFromRegistry()
{
    const std::unique_ptr<QSettings> s = OpenProgramSettings(ReadSettings::Application);
    // The connection is the document's: read into a copy, then given to it
    // (which hands it to the meter).
    TReadLink link = FLink;
    // Read into a copy, not FLink, and then handed to SetLink, so that document and meter take the
    // link together.
    const TKeptWindow kept = KeptWindow(link);
    ReadWindowSettings(*s, kept);
    // The modem init and TCP address are taken back from the meter, which the settings reader
    // filled through the kept window.
    link.ModemInit = meter->ModemInitialization();
    link.TcpAddress = meter->TCPAddress();
    // The phone box, filled from the settings, has given the document its number.
    link.Phone = FLink.Phone;
    FController->SetLink(link);
    // Split is null when the central widget is not a splitter (qobject_cast), and then no panel
    // width is read.
    if (kept.Split)
        ReadPanelWidth(*s, *kept.Split);
}

void TfrmMain::WriteSettingsToRegistry()
{
    // A copy, because KeptWindow takes a writable link; writing the settings only reads it.
    TReadLink link = FLink;
    WriteWindowSettings(*OpenProgramSettings(ReadSettings::Application), KeptWindow(link));
}

// ------------------------------------------------------------------ activation

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Queued, so the first activation runs after the show is done and any connection dialog opens
    // over a visible window.
    if (FIsFirstActivate)
        QMetaObject::invokeMethod(this, &TfrmMain::FirstActivate, Qt::QueuedConnection);
}

void TfrmMain::FirstActivate()
{
    // A second queued call (a second show before the first ran) does nothing.
    if (!FIsFirstActivate)
        return;
    FIsFirstActivate = false;
    // Without a usable connection the connection dialog opens at once.
    if (!ConnectionReady())
        Guarded("Connection", [this] { actConnectionExecute(); });
}

// ------------------------------------------------------------------ prompts

QMessageBox::StandardButton TfrmMain::Ask(QMessageBox::Icon icon, const QString& text,
                                          QMessageBox::StandardButtons buttons,
                                          QMessageBox::StandardButton defaultButton)
{
    return AskBox(FPrompts, this, icon, text, buttons, defaultButton);
}

QString TfrmMain::AskFileName(bool save, const QString& caption, const QString& fileName,
                              const QString& filter, const QString& defaultSuffix)
{
    return ::AskFileName(FPrompts, this, save, caption, fileName, filter, defaultSuffix);
}

void TfrmMain::ShowError(const QString& text)
{
    Ask(QMessageBox::Critical, text, QMessageBox::Ok);
}

void TfrmMain::Guarded(const char* where, const std::function<void()>& handler)
{
    ::Guarded(where, handler, [this](const QString& text) { ShowError(text); });
}

// ------------------------------------------------------------------ properties

QString TfrmMain::MeterType() const
{
    // The meter type is the status bar's text, not a value kept apart.
    return labStatusMeter->text();
}

void TfrmMain::SetRelayEnabled(int state)
{
    // The tables keep the relay state; the window only derives the button from it.
    FData.SetRelayEnabled(state);
    // The caption says what the next click does: read, or switch the relay.
    QString hint;
    QString caption = Tr("RelayReadCaption", QStringLiteral("Прочитать состояние реле"));
    TReadImage image = imgRelayUnknown;
    // RelayClosed gives the open caption and the closed image, so the button names the next
    // switch; RelayNone and any unknown state keep the read caption and the unknown image.
    switch (state) {
    case RelayNone:
        hint = Tr("NoRelay", QStringLiteral("Реле не обнаружено."));
        break;
    case RelayOpen:
        hint = Tr("RelayOpen", QStringLiteral("Реле разомкнуто. Нажмите чтобы замкнуть."));
        caption = Tr("RelayCloseCaption", QStringLiteral("Замкнуть реле"));
        image = imgRelayOpen;
        break;
    case RelayClosed:
        hint = Tr("RelayClosed", QStringLiteral("Реле замкнуто. Нажмите чтобы разомкнуть."));
        caption = Tr("RelayOpenCaption", QStringLiteral("Разомкнуть реле"));
        image = imgRelayClosed;
        break;
    default:
        hint = Tr("UnkownRelay", QStringLiteral("Состояние реле неизвестно..."));
        break;
    }
    actReadRelay->setText(caption);
    actReadRelay->setToolTip(hint);
    actReadRelay->setStatusTip(hint);
    actReadRelay->setIcon(ReadIcon(image));
    // The chosen image's code is kept in the action's data as well.
    actReadRelay->setData(int(image));
}

int TfrmMain::VisibleLoadCount() const
{
    return chartLoad->VisibleLoadCount();
}

void TfrmMain::SetVisibleLoadCount(int n)
{
    chartLoad->SetVisibleLoadCount(n);
}

double TfrmMain::VertScale() const
{
    return chartLoad->VertScale();
}

void TfrmMain::SetVertScale(double x)
{
    chartLoad->SetVertScale(x);
}

bool TfrmMain::IsChanged() const
{
    // Changed when the archive's settings or the tables changed; with no archive only the tables
    // count.
    return (FCurrentFile && FCurrentFile->Changed()) || FData.FileChanged();
}

void TfrmMain::SetPhases(int phases)
{
    // The phase count goes into the tables first, since ThreePhase and ApplyGridColumns read it
    // there; the events grid is not rebuilt here.
    FData.SetPhases(uint8_t(phases));
    const bool three = FData.ThreePhase();
    for (TMemTableModel* m :
         {FCurrentModel.get(), FDayModel.get(), FMonthModel.get(), FLoadModel.get()})
        ApplyGridColumns(*m, FData);
    // The chart knows only one or three phases.
    chartLoad->SetPhases(three ? 3 : 1);
}

// ------------------------------------------------------------------ connection

void TfrmMain::SetConnection(TConnectionType type, int portNumber, const QString& portPath,
                             const QString& tcpAddress, const QString& modemInit)
{
    // The link is changed on a copy and set as a whole, so the document and the meter take it
    // together.
    TReadLink link = FLink;
    link.Type = int(type);
    link.PortNumber = portNumber;
    link.PortPath = portPath;
    link.TcpAddress = tcpAddress;
    link.ModemInit = modemInit;
    FController->SetLink(link);
    // The port label, caption and actions then follow the new link.
    UpdatePortInfo();
    UpdateCaption();
    UpdateActions();
}

TConnectionSettings TfrmMain::Connection() const
{
    return TConnectionSettings{FConnectionType, FPortNumber, FPortPath, meter->TCPAddress()};
}

bool TfrmMain::ConnectionReady() const
{
    return ::ConnectionReady(Connection(), FPortScanner->Ports());
}

void TfrmMain::UpdatePortInfo()
{
    // A negative port number (-1, none chosen) goes to the meter as 0.
    meter->SetPort(uint8_t(std::max(FPortNumber, 0)));
    meter->SetPortPath(FPortPath);
    meter->SetConnectionType(TConnectionType(FConnectionType));
    ShowPortLabel(*labPort, Connection(), ConnectionReady());
    // The retry count is set to zero each time the port information is refreshed.
    meter->SetMaxRetryJobCount(0);
}

QString TfrmMain::ConnectionText() const
{
    // TCP gives the name and the address; a port number below zero with no path gives the name
    // alone; otherwise the path, or the number's text when there is no path, then ", " and the
    // name.
    const QString name = ConnectionName(FConnectionType);
    if (FConnectionType == ctTCP)
        return name + u' ' + meter->TCPAddress();
    const QString port = FPortPath.isEmpty() ? PortNumberText(FPortNumber, FPortPath) : FPortPath;
    return FPortNumber < 0 && FPortPath.isEmpty() ? name : port + QStringLiteral(", ") + name;
}

void TfrmMain::ScanAllPorts()
{
    FPortScanner->Rescan();
}

void TfrmMain::actConnectionExecute()
{
    // The dialog edits copies; a cancelled dialog changes nothing.
    int port = FPortNumber;
    int type = FConnectionType;
    QString path = FPortPath;
    QString imei = meter->IMEI();
    // IMEI mode starts as on when either the meter or the document has it.
    bool imeiMode = meter->ImeiMode() || FLink.ImeiMode;
    QString tcp = meter->TCPAddress();
    QString modemInit = meter->ModemInitialization();
    if (!AskConnection(FPrompts, this, port, type, path, imei, imeiMode, tcp, modemInit))
        return;
    TReadLink link = FLink;
    link.Imei = imei;
    link.ImeiMode = imeiMode;
    // The IMEI settings are set first; SetConnection then copies FLink again for the type, port,
    // TCP address and modem init.
    FController->SetLink(link);
    // A type outside 0..3 from the dialog is clamped, as the document clamps it.
    SetConnection(TConnectionType(std::clamp(type, 0, 3)), port, path, tcp, modemInit);
}

// ------------------------------------------------------------------ enabling

void TfrmMain::UpdateActions()
{
    // The button's text and icon say what a click does: hang up while the line is up, dial
    // otherwise.
    const bool modemUp = meter->ModemConnected();
    actDisConnect->setText(modemUp ? Tr("Disconnect", QStringLiteral("Отключиться"))
                                   : Tr("Connect", QStringLiteral("Подключиться")));
    actDisConnect->setIcon(ReadIcon(modemUp ? imgDisconnect : imgConnect));
    const bool ready = ConnectionReady();
    const bool busy = FController->Busy();
    // While a modem line is up the window keeps its document's connection:
    // another archive or connection would strand the call. While a reading
    // runs its answers belong to this document and this connection.
    actConnection->setEnabled(!meter->PortActive() && !modemUp && FController->Action() == raIdle);
    actFileNew->setEnabled(!modemUp && !busy);
    actFileOpen->setEnabled(!modemUp && !busy);
    // With a modem link the phone controls stay usable while the meter is not active, so a number
    // can be dialled; any other link needs a ready port and an up line.
    bool remote;
    if (FConnectionType == ctModem)
        remote = !meter->MeterActive() || (ready && modemUp);
    else
        remote = ready && modemUp;
    // Dialling or hanging up also needs a number in the phone box.
    actDisConnect->setEnabled(remote && !edPhone->currentText().isEmpty());
    edPhone->setEnabled(remote && !modemUp);
    labPhone->setEnabled(remote && !modemUp);

    // Reading needs a ready connection and no reading or session of the meter's own running.
    const bool canRead = ready && !busy;
    for (QAction* a : {actReadAll, actReadParameters, actReadRelay, actReadCurrent, actReadDays})
        a->setEnabled(canRead);
    // Meters of the family outside the product line keep only their totals.
    const TMeterModelType model = meter->MeterModel().ModelType;
    // An undetected model counts as the product line, so every tab shows before the first reading.
    const bool line = model == mmtNotDetected || model == mmtSarnKT;
    for (QWidget* tab : {tabInfo, tabLoad, tabEvents, tabMonths}) {
        const int index = pcMain->indexOf(tab);
        pcMain->setTabVisible(index, line);
    }
    // When the current tab has just been hidden, the next visible one to the right, wrapping
    // round, becomes current; with five tabs, the third current and hidden, and the fourth
    // visible, the fourth is chosen.
    if (!pcMain->isTabVisible(pcMain->currentIndex())) {
        for (int i = 0; i < pcMain->count(); ++i) {
            const int next = (pcMain->currentIndex() + i) % pcMain->count();
            if (pcMain->isTabVisible(next)) {
                pcMain->setCurrentIndex(next);
                break;
            }
        }
    }
    // Load, months and events also need a meter of the product line.
    for (QAction* a : {actReadLoad, actReadMonths, actReadEvents})
        a->setEnabled(canRead && line);
}

void TfrmMain::UpdateCaption()
{
    // The title carries the archive's name without its last suffix and a star when changed, e.g.
    // "SarnRead [meter] *" for meter.sbd.
    const QString name =
        FCurrentFile ? QFileInfo(FCurrentFile->FileName()).completeBaseName() : QString();
    setWindowTitle(QStringLiteral("SarnRead [%1] %2")
                       .arg(name, IsChanged() ? QStringLiteral("*") : QString()));
}

// ------------------------------------------------------------------ reading

void TfrmMain::RunRead(TReadAction action)
{
    // The result is not used; the window follows the controller's signals instead.
    FController->Read(action);
}

void TfrmMain::actReadRelayExecute()
{
    FController->ReadRelay();
}

void TfrmMain::AppendLog(const QString& text)
{
    memLog->AppendLine(text);
}

void TfrmMain::meterStartJobs()
{
    FSession->SessionStarted();
    UpdateActions();
}

void TfrmMain::meterMeterError(const QString& text, bool ignore)
{
    FSession->LogError(text);
    // An ignored error is only logged; the session goes on.
    if (ignore)
        return;
    FSession->EndWait();
    // A reading's error is shown after its end has reached every listener
    // (ReportSessionEnd); an error outside a reading (a dial) at once, though
    // not from inside the session's own event.
    if (FController->Action() == raIdle) {
        const QString error = FormatArgs(
            Tr("ErrorBegin", QStringLiteral("Возникла ошибка со следующим описанием:\r%s")), {text});
        QMetaObject::invokeMethod(this, [this, error] { ShowError(error); }, Qt::QueuedConnection);
    }
}

void TfrmMain::meterEndingJobs()
{
    // The progress shows the processing text while the controller interprets the answers.
    FSession->Progress()->Update(-1, -1,
                                 Tr("Processing", QStringLiteral("Идет обработка информации...")));
    FSession->SessionEnded();
    // The tables are refilled: the chart follows no row meanwhile.
    chartLoad->SetAutoUpdate(true);
}

void TfrmMain::meterEndJobs(int action, const QString& error)
{
    // Auto update goes off again now the tables are refilled; meterEndingJobs switched it on.
    chartLoad->SetAutoUpdate(false);
    const QList<TReadQuantity>& interpreted = FController->Interpreted();
    // The button follows the relay state the tables now hold, whether or not this reading read it.
    SetRelayEnabled(FData.RelayEnabled());
    // What the relay button does next, where the user looks after the reading.
    if (interpreted.contains(rqRelay))
        labStatusHint->setText(actReadRelay->toolTip());
    // A failed interpretation may have left some of the profile's rows.
    if (interpreted.contains(rqLoad) || FController->InterpretFailure()) {
        RefreshChartScale();
        chartLoad->FillLoadChart();
        // A rebuilt chart shows one day again: so do its buttons.
        actGraphHorzDay->setChecked(true);
    }
    UpdateActions();
    UpdateCaption();
    // The end is reported in a later turn of the event loop, after every listener of finished has
    // run; the failure is captured now, since the next reading clears it.
    QMetaObject::invokeMethod(
        this,
        [this, action, error, failure = FController->InterpretFailure()] {
            ReportSessionEnd(action, error, failure);
        },
        Qt::QueuedConnection);
}

void TfrmMain::ShowParameters(const TParamsInfo& info)
{
    labStatusMeter->setText(info.StatusText);
    FDiagramm->SetPhases(FData.Phases());
    FDiagramm->SetParameters(&info.Parameters);
}

void TfrmMain::ReportSessionEnd(int action, const QString& error, std::exception_ptr failure)
{
    // Ends with raIdle (a dial or hang-up) show no box here; meterMeterError showed their error
    // already.
    if (action != raIdle && !error.isEmpty())
        ShowError(FormatArgs(
            Tr("ErrorBegin", QStringLiteral("Возникла ошибка со следующим описанием:\r%s")),
            {error}));
    if (failure)
        Guarded("EndJobs", [&] { std::rethrow_exception(failure); });
    emit sessionFinished(action);
}

bool TfrmMain::AcceptOtherMeter(const QString& reason)
{
    const QString question =
        reason + QStringLiteral("\r\r") +
        Tr("NewFileForMeter", QStringLiteral("Начать для этого счетчика новый файл данных?"));
    // Both the question and the save prompt must agree; No or a cancelled save keeps the old
    // document, and the controller then does not read into it.
    if (Ask(QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No) !=
            QMessageBox::Yes ||
        !QuerySave())
        return false;
    // Auto update is on while the tables are replaced, as in NewDataFile and OpenDataFile.
    chartLoad->SetAutoUpdate(true);
    FController->NewFileForMeter();
    chartLoad->SetAutoUpdate(false);
    labStatusMeter->clear();
    SetRelayEnabled(RelayUnknown);
    ShowDocument();
    UpdateCaption();
    return true;
}

// ------------------------------------------------------------------ modem

void TfrmMain::actDisConnectExecute()
{
    // The number dialled is the document's.
    if (FConnectionType == ctModem && !meter->ModemConnected() && FCurrentFile)
        FCurrentFile->SetPhoneNumber(edPhone->currentText());
    // The actions are refreshed only when DialOrHangUp returns true.
    if (FSession->DialOrHangUp())
        UpdateActions();
}

void TfrmMain::meterModemConnect()
{
    UpdateActions();
}

void TfrmMain::meterModemDisconnect()
{
    UpdateActions();
}

// ------------------------------------------------------------------ log

void TfrmMain::actLogSaveExecute()
{
    memLog->SaveAs(FPrompts, Tr("SaveLogCaption", QStringLiteral("Записать историю обмена")),
                   Tr("LogFileFilter", QStringLiteral("Текстовые файлы (*.txt);;Все файлы (*)")));
}

// ------------------------------------------------------------------ documents

bool TfrmMain::QuerySave()
{
    return FFiles->QuerySave();
}

void TfrmMain::NewDataFile()
{
    chartLoad->SetAutoUpdate(true);
    FController->NewFile();
    chartLoad->SetAutoUpdate(false);
    labStatusMeter->clear();
    SetRelayEnabled(RelayUnknown);
    ShowDocument();
    UpdateCaption();
}

bool TfrmMain::OpenDataFile(const QString& fileName, QString* errorOut)
{
    TReadOpenOptions options;
    // Tells Open whether the archive's port is present now; a missing one leaves the current port.
    options.PortPresent = PortAvailable;
    // A live modem call keeps the connection it runs on.
    options.KeepLink = meter->ModemConnected();
    QString error;
    chartLoad->SetAutoUpdate(true);
    // Auto update is on only while the controller replaces the tables.
    const bool opened = FController->OpenFile(fileName, error, options);
    chartLoad->SetAutoUpdate(false);
    if (!opened) {
        // The document in the window stays as it was.
        if (errorOut)
            *errorOut = error;
        else
            ShowError(error);
        return false;
    }
    ShowDocument();
    // An opened archive's relay state is unknown until it is read.
    SetRelayEnabled(RelayUnknown);
    UpdateActions();
    UpdateCaption();
    return true;
}

void TfrmMain::ShowDocument()
{
    const TReadDocument& doc = FController->Document();
    // Needs an archive: reached only after a successful new document or open.
    const TSBDFile& f = *doc.File();
    SetPhases(f.Phases());
    {
        // The signals are blocked so that putting the document's values into the boxes does not
        // fire their change handlers.
        const QSignalBlocker a(edAddress), p(edPassword), b(actSavePassword), c(edPhone);
        edAddress->setText(doc.Address());
        edPassword->setText(doc.Password());
        actSavePassword->setChecked(doc.StorePassword());
        edPhone->setEditText(FLink.Phone);
    }
    FDiagramm->SetPhases(FData.Phases());
    FDiagramm->SetNote(f.Memo());
    FDiagramm->SetParametersText(f.Parameters());
    // Each table's cursor goes back to its first row before the chart is filled.
    for (TMemTable* t :
         {&FData.memCurrent, &FData.memDay, &FData.memMonth, &FData.memLoad, &FData.memEvent})
        t->First();
    RefreshChartScale();
    chartLoad->FillLoadChart();
    actGraphHorzDay->setChecked(true);
    UpdatePortInfo();
}

void TfrmMain::RefreshChartScale()
{
    // Only with the maximum scale chosen does the scale follow the largest load; otherwise the
    // chosen scale stays.
    if (actGraphVertMax->isChecked())
        chartLoad->SetVertScale(FData.MaxLoad());
}

bool TfrmMain::SaveDataFile(const QString& fileName, QString* errorOut)
{
    // With no archive there is nothing to save: false, and no error is shown.
    if (!FCurrentFile)
        return false;
    LockCursor();
    // The diagram's note goes into the archive before SaveFileAs writes it.
    FCurrentFile->SetMemo(FDiagramm->Note());
    QString error;
    const bool ok = FController->SaveFileAs(fileName, error);
    UnlockCursor();
    if (!ok) {
        // A failure without its own text still gets the general save error.
        if (error.isEmpty())
            error = Tr("SaveError", QStringLiteral("Ошибка сохранения файла."));
        if (errorOut)
            *errorOut = error;
        else
            ShowError(error);
        return false;
    }
    UpdateCaption();
    return true;
}

// ------------------------------------------------------------------ closing

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // An up modem line needs a Yes before closing; unsaved changes then get the save question, and
    // a refusal of either keeps the window open.
    if (meter->ModemConnected() &&
        Ask(QMessageBox::Question,
            Tr("ConfirmConnected",
               QStringLiteral("Установлено модемное соединение. Продолжить закрытие?")),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    if (!QuerySave()) {
        event->ignore();
        return;
    }
    event->accept();
}
