/*
 * Keeps a window's visible state in step with its meter session: the wait cursor, the progress
 * dialog, the launcher progress, the exchange log and the phone list. The constructor connects the
 * meter's signals for log lines, progress, frames and modem up or down to these pieces. The window
 * brackets each session with SessionStarted and SessionEnded, and the modem path goes
 * DialOrHangUp, then ModemConnected or ModemDisconnected. EndWait closes everything at once after
 * an error. The cursor lock count is shared by all of these, and each path gives back what it
 * took.
 */
#include "SessionView.h"

#include "DialTimer.h"
#include "ElectricMeter.h"
#include "ElectricMeterJobsCommands.h"
#include "ExchangeLog.h"
#include "TaskBar.h"
#include "process.h"
#include "wTransFormat.h"

#include <QApplication>
#include <QComboBox>
#include <QSignalBlocker>
#include <QTime>
#include <QWidget>

TSessionView::TSessionView(TElectricMeter& meter, TExchangeLog& log, QComboBox& phoneBox,
                           QWidget* window)
    : QObject(window), FMeter(meter), FLog(log), FPhoneBox(phoneBox)
{
    setObjectName(QStringLiteral("sessionView"));
    // The timer gets a function reading the meter's AnswerTimeout, not a fixed number.
    FDialTimer = new TDialTimer([this] { return int(FMeter.AnswerTimeout()); }, this);
    FDialTimer->setObjectName(QStringLiteral("dialTimer"));
    connect(FDialTimer, &TDialTimer::ticked, this,
            [this](int count, int limit) { Progress()->Update(count, limit); });
    FTaskBar = new TTaskBar(this);

    connect(&FMeter, &TElectricMeter::logLine, this,
            [this](const QString& text) { Progress()->Update(-1, -1, Exchange + text); });
    connect(&FMeter, &TElectricMeter::progress, this, [this](int current, int max) {
        Progress()->Update(current, max);
        // Only while a session shows it: a late report after the end must not
        // bring the launcher's bar back.
        if (FTaskBar->ProgressState() == TBPF_NORMAL)
            FTaskBar->SetProgress(current, max);
    });
    // One lambda serves both frame signals, and the flag tells sent from received. LogFrames is
    // read at each frame, so a change applies mid-session.
    auto frame = [this](const QString& buffer, bool received) {
        if (LogFrames)
            WriteLog(FormatMeterLog(FMeter, buffer, received, QTime::currentTime()));
    };
    connect(&FMeter, &TElectricMeter::frameSent, this,
            [frame](const QString& b) { frame(b, false); });
    connect(&FMeter, &TElectricMeter::frameReceived, this,
            [frame](const QString& b) { frame(b, true); });
    connect(&FMeter, &TElectricMeter::modemConnected, this, [this] { ModemConnected(); });
    connect(&FMeter, &TElectricMeter::modemDisconnected, this, [this] { ModemDisconnected(); });
}

TSessionView::~TSessionView()
{
    // The clock stops first so no tick reaches the progress dialog while the view is torn down.
    FDialTimer->stop();
    ReleaseCursor();
}

TfrmProcess* TSessionView::Progress()
{
    // The constructor made the window this object's parent, so the dialog gets the same window as
    // its parent.
    if (!FProgress)
        FProgress = new TfrmProcess(qobject_cast<QWidget*>(parent()));
    return FProgress;
}

// ------------------------------------------------------------------ cursor

void TSessionView::LockCursor()
{
    // Only the step from 0 to 1 sets the override cursor. For example, lock, lock, unlock keeps
    // the wait cursor until a second unlock.
    if (FCursorLocks++ == 0)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TSessionView::UnlockCursor()
{
    // This guard keeps the count from going below zero.
    if (FCursorLocks == 0)
        return;
    if (--FCursorLocks == 0)
        QApplication::restoreOverrideCursor();
}

void TSessionView::ReleaseCursor()
{
    while (FCursorLocks > 0)
        UnlockCursor();
}

// ------------------------------------------------------------------ session

void TSessionView::WriteLog(const QString& text)
{
    // A window-set Log takes every line, including connection and error lines.
    if (Log)
        Log(text);
    else
        FLog.AppendLine(text);
}

TConnectionSettings TSessionView::CurrentConnection() const
{
    if (Connection)
        return Connection();
    // These are the defaults when the window set no Connection, with the meter's enums cast to
    // int.
    return TConnectionSettings{int(FMeter.ConnectionType()), int(FMeter.Port()), FMeter.PortPath(),
                               FMeter.TCPAddress()};
}

void TSessionView::SessionStarted(bool trimLog)
{
    LockCursor();
    // Trimming comes before the connection line, so the new session's first line is never lost.
    if (trimLog)
        FLog.TrimForSession();
    const TConnectionSettings connection = CurrentConnection();
    // For a modem, DialOrHangUp already wrote the connection line at the dial.
    if (connection.Type != ctModem)
        WriteLog(ConnectionLogLine(connection));
    // The cancel button first shows the cancelling text, then calls the window's CancelSession or
    // else the meter.
    Progress()->Start(Exchange.trimmed(), [this](TfrmProcess*) {
        Progress()->Update(-1, -1, Tr("Cancelling", QStringLiteral("Отмена...")));
        if (CancelSession)
            CancelSession();
        else
            FMeter.Cancel();
    });
    // The meter's progress handler forwards to the launcher only in TBPF_NORMAL, so this state
    // enables it.
    FTaskBar->SetProgressState(TBPF_NORMAL);
    FTaskBar->UpdateBar();
}

void TSessionView::SessionEnded()
{
    if (FMeter.ConnectionType() == ctModem)
        RememberPhone();
    // An empty paragraph after every session.
    FLog.appendPlainText(QString());
    // These lines go to the pane directly, not through WriteLog, so a window-set Log does not
    // receive them.
    FLog.appendPlainText(QString());
    // A single unlock matches SessionStarted's lock; any extra locks stay until EndWait or
    // ReleaseCursor.
    UnlockCursor();
    Progress()->Finish();
    FTaskBar->SetProgressState(TBPF_NOPROGRESS);
    FTaskBar->UpdateBar();
}

void TSessionView::LogError(const QString& text)
{
    // For example: "12:03:05.042 : text".
    WriteLog(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + ErrorSeparator + text);
}

void TSessionView::EndWait()
{
    FDialTimer->stop();
    Progress()->Finish();
    FTaskBar->SetProgressState(TBPF_NOPROGRESS);
    FTaskBar->UpdateBar();
    // Every lock is released, not one, because an error can leave a dial's lock and a session's
    // lock both held.
    ReleaseCursor();
}

// ------------------------------------------------------------------ modem

void TSessionView::ShowCall(const QString& title)
{
    FDialTimer->start();
    Progress()->Start(title, [this](TfrmProcess*) {
        Progress()->Update(-1, -1, Tr("Cancelling", QStringLiteral("Отмена...")));
        // A call's cancel always goes to the meter, never to CancelSession.
        FMeter.Cancel();
    });
}

bool TSessionView::DialOrHangUp()
{
    if (FMeter.ConnectionType() != ctModem)
        return false;
    // This lock is given back by ModemConnected, ModemDisconnected or EndWait.
    LockCursor();
    if (FMeter.ModemConnected()) {
        FMeter.Hangup();
        ShowCall(Tr("Disconnecting", QStringLiteral("Отключение")));
        return true;
    }
    // The connection line is written only for a dial; a hang-up logs nothing here.
    WriteLog(ConnectionLogLine(CurrentConnection()));
    FMeter.SetPhone(FPhoneBox.currentText());
    FMeter.DialNumber();
    ShowCall(Tr("Dialing", QStringLiteral("Набор номера")));
    return true;
}

void TSessionView::RememberPhone()
{
    // The box's own text becomes the listed number: no edit of the window's
    // document follows from it.
    const QSignalBlocker quiet(&FPhoneBox);
    // The trimmed text is read before the global RememberPhone runs, then set back into the box
    // afterwards.
    const QString phone = FPhoneBox.currentText().trimmed();
    ::RememberPhone(FPhoneBox);
    if (!phone.isEmpty())
        FPhoneBox.setEditText(phone);
}

void TSessionView::ModemConnected()
{
    FDialTimer->stop();
    // Only a number that brought the line up reaches the list here.
    RememberPhone();
    // This matches the lock taken in DialOrHangUp.
    UnlockCursor();
    Progress()->Finish();
    emit modemChanged(true);
}

void TSessionView::ModemDisconnected()
{
    FDialTimer->stop();
    UnlockCursor();
    Progress()->Finish();
    emit modemChanged(false);
}
