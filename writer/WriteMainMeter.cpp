// TfrmMain's meter side: the reading and writing actions run through the
// writer's controller, the questions it asks as dialogs, the write to every
// address of the list, the connection and the modem call, the exchange log,
// and the exception log of errors that escaped a handler.

#include "WriteMain.h"

#include "ConnectionInfo.h"
#include "DBGrid.h"
#include "DiagrammFrame.h"
#include "ElectricMeter.h"
#include "ElectricMeterJobsCommands.h"
#include "ExchangeLog.h"
#include "Icons.h"
#include "PasswordDialog.h"
#include "PortScanner.h"
#include "SessionView.h"
#include "WriteCheck.h"
#include "WriteController.h"
#include "WriteEditors.h"
#include "WritePages.h"
#include "process.h"
#include "wTrans.h"
#include "wTransFormat.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextStream>
#include <QTime>
#include <QToolBar>
#include <QVBoxLayout>

// ------------------------------------------------------------------ set-up

void TfrmMain::CreateMeterLink()
{
    // The log page has to be built first, because the session view below takes memLog by reference
    // and memLog stays null until CreateLogPage has run.
    CreateLogPage();
    // The session's view: cursor, progress, launcher progress, exchange log,
    // dial clock and phone list.
    FSession = new TSessionView(*meter, *memLog, *edPhone, this);
    // The connection is read again on each call, from the window's fields and the meter's TCP
    // address, so a later SetConnection is seen without setting this callback again.
    FSession->Connection = [this] {
        return TConnectionSettings{FConnectionType, FPortNumber, FPortPath, meter->TCPAddress()};
    };
    // A session cancelled from the view is cancelled through the controller, which runs the
    // sessions.
    FSession->CancelSession = [this] { FController->Cancel(); };
    // Tr's text for the key MeterExchange (the Russian text is its default), followed by a CR-LF
    // pair.
    FSession->Exchange =
        Tr("MeterExchange", QStringLiteral("Обмен со счетчиком")) + QStringLiteral("\r\n");
    FSession->ErrorSeparator = QStringLiteral("   ");
    // A modem connecting or dropping changes which actions are allowed, so the enabling is worked
    // out again; Guarded reports any error that escapes.
    connect(FSession, &TSessionView::modemChanged, this,
            [this] { Guarded("ModemConnect", [this] { UpdateActions(); }); });

    // Each meter callback runs inside Guarded under its own name, so an error that escapes the
    // handler is reported under that name and does not pass into the meter component's event.
    meter->OnStartJobs = [this](TElectricMeter*) {
        Guarded("StartJobs", [this] { meterStartJobs(); });
    };
    meter->OnEndJobs = [this](TElectricMeter*) { Guarded("EndJobs", [this] { meterEndJobs(); }); };
    // The controller reports the errors of its sessions; an error of the
    // window's own dial or hang-up is reported here.
    meter->OnMeterError = [this](TElectricMeter*, int code, bool ignore) {
        Guarded("MeterError", [=, this] {
            // While the controller runs an action it reports that action's errors itself, so
            // returning here keeps one error from being logged and shown twice.
            if (FController->Busy())
                return;
            const QString text = GetMeterErrorMessage(code, meter->PortError());
            // The error is logged even when ignore is set; only an error that is not ignored ends
            // the wait, refreshes the actions and raises the message box.
            FSession->LogError(text);
            if (ignore)
                return;
            FSession->EndWait();
            UpdateActions();
            // The template holds a C-style %s, which replace swaps for the meter's message text.
            const QString error =
                Tr("ErrorBegin", QStringLiteral("Возникла ошибка со следующим описанием:\r%s"))
                    .replace(QStringLiteral("%s"), text);
            // Not from inside the meter's own event.
            QMetaObject::invokeMethod(this, [this, error] { ShowError(error); },
                                      Qt::QueuedConnection);
        });
    };

    // The controller gets its dialogs once, at set-up; the callbacks read FPrompts and
    // FPasswordPrompt only when they are called, so a later SetPrompts or SetPasswordPrompt still
    // applies.
    FController->SetPrompts(WritePrompts());
    // finished carries the action and whether it succeeded; ControllerFinished uses both to refill
    // the editors and set the status bar.
    connect(FController, &TWriteController::finished, this, [this](TWriteAction action, bool ok) {
        Guarded("EndAction", [=, this] { ControllerFinished(action, ok); });
    });
    // Each finished row of a write to the list updates the result column and moves the grid's
    // current row to that meter.
    connect(FController, &TWriteController::rowFinished, this, [this](int row, int result) {
        Guarded("RowFinished", [=, this] { RowFinished(row, result); });
    });
    // Controller log lines go straight into the exchange log; this handler is not wrapped in
    // Guarded.
    connect(FController, &TWriteController::logLine, this,
            [this](const QString& text) { AppendLog(text); });

    // Each action with the parts of the settings it sends (0: a read).
    const struct
    {
        // The action that starts the run; its object name is the name that Guarded reports.
        QAction* Action;
        // A member function pointer converts into this std::function and is called with the
        // controller as its object; the three password writes bind their kind in a lambda instead.
        std::function<bool(TWriteController&)> Run;
        // WriteCheck.h bits of what the action sends; 0 makes RunAction skip CheckBeforeWrite.
        // With wpAddressList the check covers every address of the list; actSaveAddress lacks it,
        // so only the current address is checked.
        unsigned Parts;
    } actions[] = {
        {actCheck, &TWriteController::Check, 0},
        {actMeterReadAll, &TWriteController::ReadAll, 0},
        {actReadParameters, &TWriteController::ReadParameters, 0},
        {actReadScales, &TWriteController::ReadScales, 0},
        {actReadLCD, &TWriteController::ReadLCD, 0},
        {actReadInfo, &TWriteController::ReadInfo, 0},
        {actMeterWriteAll, &TWriteController::MeterWriteAll, wpAll},
        {actSaveParameters, &TWriteController::SaveParameters,
         wpAll & ~(wpScales | wpLCD)},
        {actSaveAddress, &TWriteController::SaveAddress, wpAddress},
        {actSaveFullPassword,
         [](TWriteController& c) { return c.SavePassword(TPasswordKind::Full); },
         wpPasswords | wpAddressList},
        {actSaveReadPassword,
         [](TWriteController& c) { return c.SavePassword(TPasswordKind::Read); },
         wpPasswords | wpAddressList},
        {actSaveRemotePassword,
         [](TWriteController& c) { return c.SavePassword(TPasswordKind::Remote); },
         wpPasswords | wpAddressList},
        {actSaveDst, &TWriteController::SaveDst, wpDst | wpAddressList},
        {actSaveDateTime, &TWriteController::SaveDateTime, wpDateTime | wpAddressList},
        {actSaveFixDateTime, &TWriteController::SaveFixDateTime, wpFix | wpAddressList},
        {actSaveOptions, &TWriteController::SaveOptions, wpConfig | wpAddressList},
        {actSaveMeasurePeriod, &TWriteController::SaveMeasurePeriod, wpDemand | wpAddressList},
        {actSaveVoltageMaxLimit, &TWriteController::SaveVoltageMaxLimit,
         wpVoltage | wpAddressList},
        {actSaveActivePowerMaxLimit, &TWriteController::SaveActivePowerMaxLimit,
         wpPower | wpAddressList},
        {actSaveActiveEnergyMaxLimit, &TWriteController::SaveActiveEnergyMaxLimit,
         wpEnergy | wpAddressList},
        {actSaveScales, &TWriteController::SaveScales, wpScales | wpAddressList},
        {actSaveLCD, &TWriteController::SaveLCD, wpLCD | wpAddressList},
    };
    // The object name is converted to Latin-1 once and captured by value, so constData() points
    // into the lambda's own copy and stays valid each time the handler runs.
    for (const auto& a : actions) {
        const QByteArray where = a.Action->objectName().toLatin1();
        connect(a.Action, &QAction::triggered, this, [this, where, run = a.Run, parts = a.Parts] {
            Guarded(where.constData(), [this, run, parts] { RunAction(run, parts); });
        });
    }
    // Connect and dial are wired apart from the table because they do not go through RunAction and
    // its write checks.
    connect(actConnection, &QAction::triggered, this,
            [this] { Guarded("Connection", [this] { actConnectionExecute(); }); });
    connect(actDisConnect, &QAction::triggered, this,
            [this] { Guarded("DisConnect", [this] { actDisConnectExecute(); }); });
    // The boxes the enabling depends on.
    const TParametersPage& page = *pageParameters;
    // UpdateActions tests these texts for eight characters, so every keystroke runs it again to
    // enable or disable the matching writes.
    for (QLineEdit* e :
         {page.edNewAddress, page.edFullPassword, page.edReadPassword, page.edRemotePassword})
        connect(e, &QLineEdit::textChanged, this, [this] { UpdateActions(); });
    // Whether dialling is allowed depends on the phone text, and what may be written depends on
    // how many addresses there are.
    connect(edPhone, &QComboBox::editTextChanged, this, [this] { UpdateActions(); });
    connect(FEditors, &TWriteEditors::addressCountChanged, this, [this] { UpdateActions(); });

    // The scanner gets a callable that reports whether the meter's port is active; its results
    // come back through portsChanged.
    FPortScanner = new TPortScanner([this] { return meter->PortActive(); }, this);
    connect(FPortScanner, &TPortScanner::portsChanged, this, [this] {
        Guarded("PortScan", [this] {
            // The last list is kept in FPortList, which PortValid checks against; the connection
            // display and the enabling are then refreshed from it.
            FPortList = FPortScanner->Ports();
            ApplyConnection();
            UpdateActions();
        });
    });
}

void TfrmMain::CreateLogPage()
{
    actLogCopy = new QAction(QStringLiteral("Копировать"), this);
    actLogCopy->setObjectName(QStringLiteral("actLogCopy"));
    actLogCopy->setToolTip(QStringLiteral("Копировать всю историю в буфер обмена"));
    actLogSave = new QAction(QStringLiteral("В файл..."), this);
    actLogSave->setObjectName(QStringLiteral("actLogSave"));
    actLogSave->setToolTip(QStringLiteral("Сохранить историю обмена в текстовый файл..."));
    actLogClear = new QAction(QStringLiteral("Очистить"), this);
    actLogClear->setObjectName(QStringLiteral("actLogClear"));
    actLogClear->setToolTip(QStringLiteral("Очистить историю обмена"));
    actLogCopy->setIcon(ActionIcon(QStringLiteral("copy"), QStringLiteral("edit-copy")));
    actLogSave->setIcon(ActionIcon(QStringLiteral("save-as"), QStringLiteral("document-save-as")));
    actLogClear->setIcon(ActionIcon(QStringLiteral("clear"), QStringLiteral("edit-clear")));
    // Each log action's status tip is set to its tool tip, so the status bar shows the same hint.
    for (QAction* a : {actLogCopy, actLogSave, actLogClear})
        a->setStatusTip(a->toolTip());

    memLog = new TExchangeLog(tabLog);
    memLog->setObjectName(QStringLiteral("memLog"));
    // With ActionsContextMenu the log's right-click menu lists exactly the actions added to it, so
    // the menu and the tool bar offer the same three actions.
    memLog->setContextMenuPolicy(Qt::ActionsContextMenu);
    memLog->addActions({actLogCopy, actLogSave, actLogClear});
    auto* bar = new QToolBar(tabLog);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(16, 16));
    bar->addActions({actLogCopy, actLogSave, actLogClear});
    cbDebug = new QCheckBox(QStringLiteral("Отладочный вывод"), tabLog);
    cbDebug->setObjectName(QStringLiteral("cbDebug"));
    bar->addSeparator();
    bar->addWidget(cbDebug);
    // tabLog must already have a layout. The bar is added before the log, so the bar sits above
    // it.
    tabLog->layout()->addWidget(bar);
    tabLog->layout()->addWidget(memLog);

    connect(actLogCopy, &QAction::triggered, this, [this] { memLog->CopyAll(); });
    connect(actLogSave, &QAction::triggered, this,
            [this] { Guarded("LogSave", [this] { actLogSaveExecute(); }); });
    connect(actLogClear, &QAction::triggered, this, [this] { memLog->clear(); });
    // The check box switches the meter's debug output on or off each time it is toggled.
    connect(cbDebug, &QCheckBox::toggled, this, [this](bool on) { meter->SetDebugOutput(on); });
}

TWritePrompts TfrmMain::WritePrompts()
{
    TWritePrompts p;
    // A test prompt set through SetPasswordPrompt takes priority. Otherwise the dialog fills
    // password, and a cancelled dialog gives nullopt. The password kind is not used here.
    p.ConfirmPassword = [this](TPasswordKind, const QString& info) -> std::optional<QString> {
        if (FPasswordPrompt)
            return FPasswordPrompt(info);
        QString password;
        if (!DoConfirmPassword(password, info, this))
            return std::nullopt;
        return password;
    };
    // Only Yes means the password is skipped; any other answer counts as No.
    p.AskSkipPassword = [this](const QString& text) {
        return AskBox(FPrompts, this, QMessageBox::Critical, text,
                      QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    // Yes writes to every address, No to the current one only; any other result, such as a closed
    // box, counts as Cancel.
    p.AskWriteToAll = [this](const QString& text) {
        switch (AskBox(FPrompts, this, QMessageBox::Question, text,
                       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
        case QMessageBox::Yes:
            return TWriteToAllChoice::All;
        case QMessageBox::No:
            return TWriteToAllChoice::Current;
        default:
            return TWriteToAllChoice::Cancel;
        }
    };
    // The controller asks through the window's own save confirmation, so a run can save unsaved
    // changes first or stop.
    p.ConfirmSaveChanges = [this] { return ConfirmSaveChanges(); };
    // While the port is active the error waits in the event queue until the current event returns;
    // with the port closed it is shown at once.
    p.Error = [this](const QString& text) {
        // A session's error is shown once its event has returned.
        if (meter->PortActive())
            QMetaObject::invokeMethod(this, [this, text] { ShowError(text); },
                                      Qt::QueuedConnection);
        else
            ShowError(text);
    };
    // A warning is always queued, so the controller's call returns before the box appears; the
    // button pressed is not used.
    p.Warning = [this](const QString& text) {
        QMetaObject::invokeMethod(
            this, [this, text] { AskBox(FPrompts, this, QMessageBox::Warning, text, QMessageBox::Ok); },
            Qt::QueuedConnection);
    };
    return p;
}

// ------------------------------------------------------------------ actions

void TfrmMain::PrepareAction()
{
    // Rows still in edit belong to the list that is written.
    panAddress->PostEdits();
    // Addresses are read in display order (RowAt maps a position to a row) and trimmed. RecNo
    // counts from 1, so a RecNo of 3 gives index 2; a RecNo of 0 or less gives index 0.
    TMemTable& t = FEditors->memAddress;
    QStringList addresses;
    for (int pos = 0; pos < t.RecordCount(); ++pos)
        addresses << t.StringAt(t.RowAt(pos), adADDRESS).trimmed();
    FController->SetAddresses(addresses, std::max(0, t.RecNo() - 1));
    // The boxes are copied into the controller's inputs on every run, so a write sends what the
    // boxes show when the action is clicked.
    TWriteInputs& in = FController->Inputs();
    in.NewAddress = pageParameters->edNewAddress->text();
    in.FullPassword = pageParameters->edFullPassword->text();
    in.ReadPassword = pageParameters->edReadPassword->text();
    in.RemotePassword = pageParameters->edRemotePassword->text();
    in.FullWrite = pageScales->cbFullWrite->isChecked();
    in.ActivePowerCoef = pageParameters->seActivePowerMaxCoef->value();
    // CheckPhone: a modem session calls the number of the box.
    meter->SetPhone(FConnectionType == ctModem ? edPhone->currentText() : QString());
    // The meter password is taken from the side panel's box before every action.
    meter->SetMeterPassword(edPassword->text());
}

void TfrmMain::RunAction(const std::function<bool(TWriteController&)>& action, unsigned parts)
{
    // A click while the controller or the meter is busy is dropped, not queued.
    if (FController->Busy() || meter->MeterActive())
        return;
    // This has to come before the check, because WriteProblems reads the addresses and inputs that
    // PrepareAction gives the controller.
    PrepareAction();
    if (parts != 0 && !CheckBeforeWrite(parts))
        return;
    // A long log is emptied before a run, never between its sessions: the
    // outcome of every address of a write to all stays in it.
    memLog->TrimForSession();
    // The return value is not used; the outcome arrives later through finished and
    // ControllerFinished.
    action(*FController);
    // The enabling and caption are refreshed right after the start, so the actions are already off
    // while the run goes on.
    UpdateActions();
    UpdateCaption();
}

TWriteProblems TfrmMain::WriteProblems(unsigned parts)
{
    TWriteProblems problems;
    // What the boxes show and the file does not hold.
    if (parts & wpFix) {
        // The file's fixation value is skipped when the box is refused, so the same field is not
        // reported twice.
        const TFixDateRead fix = pageParameters->ReadFixDate();
        if (!fix.Ok) {
            problems << TWriteProblem{
                Tr("WriteFixDateBox", QStringLiteral("Дата и время фиксации показаний")), fix.Error};
            parts &= ~unsigned(wpFix); // the file's value is the box's, named above
        }
    }
    // A script write also needs valid date rows and scales that fit; each failure adds a problem
    // with no field name, carrying the editors' own message.
    if (parts & wpScales) {
        QString error;
        if (!FEditors->DatesValid(error))
            problems << TWriteProblem{QString(), error};
        if (!FEditors->ScalesFit(error))
            problems << TWriteProblem{QString(), error};
    }
    TWriteController& c = *FController;
    QStringList addresses = c.Addresses();
    // Without wpAddressList only the current row's address is checked. Example: rows A, B, C with
    // current row 1 give {B}; value() gives an empty string for a row outside the list.
    if (!(parts & wpAddressList))
        addresses = QStringList{addresses.value(c.CurrentRow())};
    // wpAddressList is always added here, so CheckWrite checks every address it is given: the
    // whole list, or the single address chosen above.
    problems += CheckWrite(*FCurrentFile, c.Inputs(), addresses, parts | wpAddressList);
    return problems;
}

bool TfrmMain::CheckBeforeWrite(unsigned parts)
{
    // Rows still in edit belong to what is written; a row the grid refuses
    // has been reported by it.
    if (parts & (wpScales | wpLCD))
        for (TWritePage* page : FPages)
            if (!page->PostEdits())
                return false;
    // The problems are gathered only after the edits are posted, so pending grid values are
    // included; all of them appear together in one error.
    const TWriteProblems problems = WriteProblems(parts);
    if (problems.isEmpty())
        return true;
    ShowError(WriteProblemsText(problems));
    return false;
}

void TfrmMain::meterStartJobs()
{
    // A long log is emptied before a run (RunAction), never between its sessions.
    FSession->SessionStarted(false);
    UpdateActions();
    // Only a write to all clears and follows the result column; AutoUpdate is switched on for
    // these table edits and set back to its earlier value afterwards.
    if (FController->WriteType() == wtAll) {
        TMemTable& t = FEditors->memAddress;
        const bool was = FEditors->AutoUpdate();
        FEditors->SetAutoUpdate(true);
        // A new run starts with an empty result column.
        if (FController->CurrentRow() == 0)
            for (int pos = 0; pos < t.RecordCount(); ++pos) {
                // RecNo counts from 1, so position pos is record pos + 1. A row is edited only
                // when its result or reason differs, and only if Edit succeeds.
                t.SetRecNo(pos + 1);
                if ((t.AsInteger(adRESULT) != RowNotRun || !t.AsString(adREASON).isEmpty()) &&
                    t.Edit()) {
                    t.SetInteger(adRESULT, RowNotRun);
                    t.SetString(adREASON, QString());
                    t.Post();
                }
            }
        // The current row follows the meter being written.
        t.SetRecNo(FController->CurrentRow() + 1);
        FEditors->SetAutoUpdate(was);
    }
    UpdateCaption();
}

void TfrmMain::meterEndJobs()
{
    // The view is told the session ended, and then the enabling is worked out again.
    FSession->SessionEnded();
    UpdateActions();
}

void TfrmMain::RowFinished(int row, int result)
{
    // The row's result is read back from the controller by SyncResults, not taken from this
    // argument.
    Q_UNUSED(result);
    SyncResults();
    // The current row follows the meter being written.
    TMemTable& t = FEditors->memAddress;
    // A row index outside the table leaves the current row unchanged.
    if (row >= 0 && row < t.RecordCount())
        t.SetRecNo(row + 1);
}

void TfrmMain::SyncResults()
{
    // The rows the controller has a result for (every row of a write to all,
    // the current row of a write to one meter) show it with its reason; the
    // rest keep theirs.
    TMemTable& t = FEditors->memAddress;
    const TWriteController& c = *FController;
    // A list that changed size since PrepareAction would make positions point at the wrong rows,
    // so nothing is synced.
    if (c.Addresses().size() != t.RecordCount())
        return;
    const bool was = FEditors->AutoUpdate();
    FEditors->SetAutoUpdate(true);
    const int current = t.RecNo();
    for (int pos = 0; pos < t.RecordCount(); ++pos) {
        const int result = c.RowResult(pos);
        const QString reason = c.RowReason(pos);
        const TRowId row = t.RowAt(pos);
        // Rows with RowNotRun keep what they show, and rows already showing the same result and
        // reason are skipped, so only rows that differ are edited.
        if (result == RowNotRun ||
            (t.IntegerAt(row, adRESULT) == result && t.StringAt(row, adREASON) == reason))
            continue;
        t.SetRecNo(pos + 1);
        if (t.Edit()) {
            t.SetInteger(adRESULT, result);
            t.SetString(adREASON, reason);
            t.Post();
        }
    }
    // The user's current row is put back after the loop has moved through the table.
    t.SetRecNo(current);
    FEditors->SetAutoUpdate(was);
}

QString TfrmMain::WriteStatusText() const
{
    const TWriteController& c = *FController;
    const QString reason = c.LastReason();
    const int rows = int(c.Addresses().size());
    QString head;
    // More than one row with a result means a write to the list. Example: results {Ok, failed,
    // NotRun} over 3 rows give 3 - 1 = 2, so the text reads "OK 1 of 3".
    if (c.Results().size() - c.Results().count(RowNotRun) > 1) {
        // A write to the list: how many rows were written.
        const int ok = int(c.Results().count(RowOk));
        head = Tr("WriteStatusList", QStringLiteral("Запись: ОК %1 из %2")).arg(ok).arg(rows);
    } else {
        // A single write names the current row's address; with no address the text has no address
        // part.
        const QString address = c.Addresses().value(c.CurrentRow());
        // With no reason the OK result's name is used, otherwise the name of result -1; any reason
        // is added in parentheses at the end.
        const QString name = reason.isEmpty() ? TWriteController::ResultName(RowOk)
                                              : TWriteController::ResultName(-1);
        head = address.isEmpty()
                   ? Tr("WriteStatusOne", QStringLiteral("Запись: %1")).arg(name)
                   : Tr("WriteStatusAddress", QStringLiteral("Запись в %1: %2")).arg(address, name);
    }
    return reason.isEmpty() ? head : QStringLiteral("%1 (%2)").arg(head, reason);
}

void TfrmMain::ControllerFinished(int action, bool ok)
{
    // Whatever happened to the session, nothing of it holds the window now.
    FSession->EndWait();
    // The check state is copied from the controller after every action, whether it succeeded or
    // not.
    FChecked = FController->Checked();
    FConfigAvail = FController->ConfigAvail();
    FConfigSize = FController->ConfigSize();
    // Only a successful action other than a write refills the editors; a write never does.
    if (ok && action != waWrite)
        FileToEditors(action);
    if (action == waWrite) {
        // The row and the status bar say how the write ended, and why not.
        SyncResults();
        labStatusMeter->setText(WriteStatusText());
        labStatusMeter->setToolTip(FController->LastReason());
    } else if (!FController->StatusText().isEmpty()) {
        labStatusMeter->setText(FController->StatusText());
        labStatusMeter->setToolTip(QString());
    }
    pageParameters->UpdateLimitControls();
    UpdateActions();
    UpdateCaption();
}

void TfrmMain::FileToEditors(int action)
{
    TSBNFile& f = *FCurrentFile;
    // The refill shows what the interpretation stored; it changes nothing of
    // the file, so the changed mark stays as the interpretation left it.
    const bool changed = f.Changed();
    // FAutoUpdate is saved and restored rather than cleared, so an outer caller that had set it
    // keeps it.
    const bool was = FAutoUpdate;
    FAutoUpdate = true;
    FEditors->SetAutoUpdate(true);
    switch (action) {
    // A check refreshes only the meter type on the LCD page; an information read fills the
    // information page.
    case waCheck:
        pageLCD->ShowFileMeterType();
        break;
    case waReadInfo:
        ShowInformation(f.Parameters());
        break;
    default: {
        if (action == waReadParameters || action == waReadAll) {
            // The boxes the file does not keep survive the refill.
            const TParametersPage& page = *pageParameters;
            // The password boxes are saved around FileToControls(true) and put back afterwards;
            // the new-address box shows the address the controller read.
            const QString full = page.edFullPassword->text(), read = page.edReadPassword->text(),
                          remote = page.edRemotePassword->text();
            FileToControls(true);
            pageParameters->edFullPassword->setText(full);
            pageParameters->edReadPassword->setText(read);
            pageParameters->edRemotePassword->setText(remote);
            pageParameters->edNewAddress->setText(FController->ReadAddress());
            // The file's phase count is applied; SetPhases takes any value other than 1 or 3 as 1.
            SetPhases(f.Phases());
        }
        // A full read refills all three groups below; each single read refills only its own.
        if (action == waReadScales || action == waReadAll) {
            FEditors->FileToScaleGrids();
            FEditors->FileToCalendarGrid();
            FEditors->FileToSpecDayGrid();
        }
        if (action == waReadLCD || action == waReadAll) {
            pageLCD->ShowFileMeterType();
            FEditors->FileToLCDGrid();
        }
        // The page of what was read is shown.
        if (action == waReadParameters)
            pcMain->setCurrentWidget(tabParameters);
        else if (action == waReadScales)
            pcMain->setCurrentWidget(tabScales);
        else if (action == waReadLCD)
            pcMain->setCurrentWidget(tabLCD);
        break;
    }
    }
    FEditors->SetAutoUpdate(false);
    FAutoUpdate = was;
    // An unchanged file is marked unchanged again. A changed file whose flag the refill cleared is
    // marked changed again by storing its parameters into itself.
    if (!changed)
        f.ResetChange();
    else if (!f.Changed())
        f.SetParameters(f.Parameters()); // the refill must not hide unsaved changes
    // Caption, line actions and line-grid enabling follow the refilled rows.
    GridsChanged();
}

// ------------------------------------------------------------------ enabling

void TfrmMain::UpdateActions()
{
    const bool modem = FConnectionType == ctModem;
    const bool modemUp = meter->ModemConnected();
    // An address or password box counts as filled only when it holds exactly eight characters.
    auto eight = [](const QLineEdit* e) { return e->text().size() == 8; };
    TWriteUiState ui;
    ui.PortValid = PortValid();
    ui.ModemConnection = modem;
    ui.ModemConnected = modemUp;
    ui.MeterActive = meter->MeterActive();
    ui.NewAddress8 = eight(pageParameters->edNewAddress);
    ui.FullPassword8 = eight(pageParameters->edFullPassword);
    ui.ReadPassword8 = eight(pageParameters->edReadPassword);
    ui.RemotePassword8 = eight(pageParameters->edRemotePassword);
    // Each table's emptiness decides whether its read or write can be offered.
    ui.HasScripts = !FEditors->memScales.IsEmpty();
    ui.HasScriptLines = !FEditors->memScale.IsEmpty();
    ui.HasCalendar = !FEditors->memCalendar.IsEmpty();
    ui.HasLCD = !FEditors->memLCD.IsEmpty();
    // One verdict for everything: from the click that starts a run to its
    // end (the pause between two addresses and a link still coming up
    // included) it is all off.
    const TWriteEnabled e = FController->Enabled(ui);

    // Each meter action takes its own flag from the single verdict; the list names the same
    // actions as the table in CreateMeterLink.
    const std::pair<QAction*, bool> meterActions[] = {
        {actCheck, e.Check},
        {actMeterReadAll, e.ReadAll},
        {actReadParameters, e.ReadParameters},
        {actReadScales, e.ReadScales},
        {actReadLCD, e.ReadLCD},
        {actReadInfo, e.ReadInfo},
        {actSaveAddress, e.SaveAddress},
        {actSaveFullPassword, e.SaveFullPassword},
        {actSaveReadPassword, e.SaveReadPassword},
        {actSaveRemotePassword, e.SaveRemotePassword},
        {actSaveDst, e.SaveDst},
        {actSaveDateTime, e.SaveDateTime},
        {actSaveFixDateTime, e.SaveFixDateTime},
        {actSaveOptions, e.SaveOptions},
        {actSaveMeasurePeriod, e.SaveMeasurePeriod},
        {actSaveVoltageMaxLimit, e.SaveVoltageMaxLimit},
        {actSaveActivePowerMaxLimit, e.SaveActivePowerMaxLimit},
        {actSaveActiveEnergyMaxLimit, e.SaveActiveEnergyMaxLimit},
        {actSaveScales, e.SaveScales},
        {actSaveLCD, e.SaveLCD},
        {actSaveParameters, e.SaveParameters},
        {actMeterWriteAll, e.MeterWriteAll},
    };
    for (const auto& [action, on] : meterActions)
        action->setEnabled(on);
    pageParameters->seDemand->setEnabled(e.Demand);
    pageParameters->cbVoltageMaxLimit->setEnabled(e.VoltageLimitBox);
    pageParameters->cbActivePowerMaxLimit->setEnabled(e.PowerLimitBox);
    pageParameters->cbActiveEnergyMaxLimit->setEnabled(e.EnergyLimitBox);

    // The document: files, editors and grids.
    for (QAction* a : {actFileNew, actFileOpen, actFileSave, actFileSaveAs})
        a->setEnabled(e.FileActions);
    // The parameters page, the password box, the save-password box and the diagram's memo all
    // follow the Editors flag.
    pageParameters->widget()->setEnabled(e.Editors);
    for (QWidget* w : std::initializer_list<QWidget*>{edPassword, cbSavePassword, FDiagramm->memo})
        w->setEnabled(e.Editors);
    actSavePassword->setEnabled(e.Editors);
    for (TWritePage* page : FPages)
        page->setEnabled(e.Grids);

    // The product line's pages.
    for (QWidget* page : {tabScales, tabCalendar, tabSpecDays, tabLCD})
        pcMain->setTabVisible(pcMain->indexOf(page), e.ProductLinePages);
    // Hiding the product-line tabs may hide the current page, so another visible page is chosen.
    ShowPageIfHidden();

    // The connection controls.
    actConnection->setEnabled(e.FileActions && !meter->PortActive());
    // On a modem connection, D is true while no meter session runs, or while a valid port has its
    // modem up; on other connections it needs both a valid port and a modem that is up.
    const bool P = ui.PortValid;
    const bool D = modem ? (!meter->MeterActive() || (P && modemUp)) : (P && modemUp);
    // Dialling or hanging up also needs a phone number in the box.
    actDisConnect->setEnabled(D && !edPhone->currentText().isEmpty());
    // The text and the icon follow the modem state: hang up while it is connected, dial while it
    // is not.
    actDisConnect->setText(modemUp ? Tr("Disconnect", QStringLiteral("Отключиться"))
                                   : Tr("Connect", QStringLiteral("Подключиться")));
    actDisConnect->setIcon(ActionIcon(modemUp ? QStringLiteral("disconnect") : QStringLiteral("connect")));
    // The phone can be edited only before the modem connects, and only while the editors are
    // enabled.
    edPhone->setEnabled(D && !modemUp && e.Editors);
    labPhone->setEnabled(D && !modemUp);
    // The log's copy, save and clear actions are off while the meter is active.
    const bool idle = !meter->MeterActive();
    for (QAction* a : {actLogCopy, actLogSave, actLogClear})
        a->setEnabled(idle);
    UpdateLineActions();
}

void TfrmMain::ShowPageIfHidden()
{
    const int current = pcMain->currentIndex();
    // A negative index means there are no tabs; a visible current tab needs nothing.
    if (current < 0 || pcMain->isTabVisible(current))
        return;
    // Searches forward from the current tab, wrapping round, so the current tab is tried last.
    // Example: 8 tabs with 2 to 5 hidden and 2 current select tab 6; with none visible nothing
    // changes.
    for (int i = 1; i <= pcMain->count(); ++i) {
        const int next = (current + i) % pcMain->count();
        if (pcMain->isTabVisible(next)) {
            pcMain->setCurrentIndex(next);
            return;
        }
    }
}

// ------------------------------------------------------------------ connection

bool TfrmMain::PortValid() const
{
    // ConnectionReady judges the window's fields against the last scanned list; FPortList stays
    // nullopt until the first scan reports.
    return ConnectionReady(
        TConnectionSettings{FConnectionType, FPortNumber, FPortPath, meter->TCPAddress()},
        FPortList);
}

// Rescan returns at once; portsChanged later stores the list and calls ApplyConnection.
void TfrmMain::ScanAllPorts()
{
    // Enumerated off the event loop; the list is taken when it is ready.
    FPortScanner->Rescan();
}

void TfrmMain::SetConnection(int connectionType, int portNumber, const QString& portPath,
                             const QString& tcpAddress)
{
    // The type is clamped to 0 to 3 (5 gives 3, -1 gives 0); the port number and path are stored
    // as given.
    FConnectionType = std::clamp(connectionType, 0, 3);
    FPortNumber = portNumber;
    FPortPath = portPath;
    meter->SetTCPAddress(tcpAddress);
    // The settings also go into the file, so they are saved with the document and the caption can
    // show it as changed.
    TSBNFile& f = *FCurrentFile;
    f.SetTCPAddress(tcpAddress);
    f.SetPortNumber(portNumber);
    f.SetPortPath(portPath);
    f.SetConnectionType(FConnectionType);
    ApplyConnection();
    UpdateCaption();
    UpdateActions();
}

void TfrmMain::actConnectionExecute()
{
    // The current values are the dialog's starting values; AskConnection changes them through
    // references.
    int port = FPortNumber;
    int type = FConnectionType;
    QString path = FPortPath;
    QString imei = meter->IMEI();
    bool imeiMode = meter->ImeiMode();
    QString tcp = meter->TCPAddress();
    QString modemInit = meter->ModemInitialization();
    // A cancelled dialog leaves the meter, the file and the window unchanged.
    if (!AskConnection(FPrompts, this, port, type, path, imei, imeiMode, tcp, modemInit))
        return;
    // IMEI, IMEI mode and modem initialisation go to both the meter and the file; SetConnection
    // then stores the rest and refreshes the display.
    meter->SetIMEI(imei);
    meter->SetImeiMode(imeiMode);
    meter->SetModemInitialization(modemInit);
    FCurrentFile->SetImei(imei);
    FCurrentFile->SetImeiMode(imeiMode);
    FCurrentFile->SetModemInit(modemInit);
    SetConnection(type, port, path, tcp);
}

void TfrmMain::actDisConnectExecute()
{
    // The number dialled is the document's.
    if (FConnectionType == ctModem && !meter->ModemConnected())
        FCurrentFile->SetPhoneNumber(edPhone->currentText());
    // When DialOrHangUp returns false, the enabling and caption are not refreshed here.
    if (!FSession->DialOrHangUp())
        return;
    UpdateActions();
    UpdateCaption();
}

// ------------------------------------------------------------------ logs

void TfrmMain::AppendLog(const QString& text)
{
    // Every controller log line goes through here into the log widget.
    memLog->AppendLine(text);
}

void TfrmMain::actLogSaveExecute()
{
    // The title and file filter come from Tr; the save dialog is passed FPrompts.
    memLog->SaveAs(FPrompts, Tr("SaveLogCaption", QStringLiteral("Записать историю обмена")),
                   Tr("LogFileFilter", QStringLiteral("Текстовые файлы (*.txt);;Все файлы (*)")));
}

QString TfrmMain::ExceptionLogFile()
{
    // The documents folder comes from GetSpecialFolderPath; an empty result falls back to the
    // state folder.
    QString folder = GetSpecialFolderPath(CSIDL_PERSONAL);
    if (folder.isEmpty()) {
        // No documents folder: the user's state folder.
        QString state = qEnvironmentVariable("XDG_STATE_HOME");
        // XDG_STATE_HOME is used only when it is set and absolute; otherwise the path is the home
        // folder's .local/state, so an unset variable gives home/.local/state/sarn/SarnWrite.LOG.
        if (state.isEmpty() || QDir::isRelativePath(state))
            state = QDir::homePath() + QStringLiteral("/.local/state");
        folder = state + QStringLiteral("/sarn");
    }
    // fromNativeSeparators turns backslashes into forward slashes before QDir adds the file name.
    return QDir(QDir::fromNativeSeparators(folder)).filePath(QStringLiteral("SarnWrite.LOG"));
}
