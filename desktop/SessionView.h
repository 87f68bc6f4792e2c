#pragma once

// TSessionView: what a main window shows of its meter session, the same in
// both programs. It listens to the meter component and keeps the wait cursor
// (nested), the window's progress dialog, the launcher progress, the exchange
// log, the dial clock and the phone list in step with it; the window decides
// when a session of its own starts and ends (its controller knows) and calls
// SessionStarted and SessionEnded then.
//
// A modem line is dialled and hung up here too: the progress of the call runs
// with the dial clock until the meter reports the line up or down (or an
// error ends the call), and a number that brought a line up joins the phone
// list.

#include "ConnectionInfo.h"

#include <QObject>
#include <QString>

#include <functional>

class QComboBox;
class QWidget;
class TDialTimer;
class TElectricMeter;
class TExchangeLog;
class TTaskBar;
class TfrmProcess;

class TSessionView : public QObject
{
    Q_OBJECT
public:
    // window: the parent of the progress dialog and of this view. meter, log
    // and phoneBox must outlive the view.
    TSessionView(TElectricMeter& meter, TExchangeLog& log, QComboBox& phoneBox, QWidget* window);
    // A cursor still held is given back.
    ~TSessionView() override;

    // --- What the window decides ---
    // The connection the log names at a session's start and at a dial; by
    // default the meter's own.
    std::function<TConnectionSettings()> Connection;
    // Cancel of a session's progress (after the dialog says "Отмена..."); by
    // default the meter's Cancel. A dial or hang-up always cancels the meter.
    std::function<void()> CancelSession;
    // Where the view's log lines go; by default the exchange log.
    std::function<void(const QString& text)> Log;
    // Whether every frame sent and received is logged (FormatMeterLog).
    bool LogFrames = true;
    // The progress dialog's title during a session, ending in a line break:
    // the meter's log events show below it.
    QString Exchange = QStringLiteral("Обмен со счетчиком\r\n");
    // Between the time and the text of an error line of the log.
    QString ErrorSeparator = QStringLiteral(" : ");

    // --- Parts ---
    // The progress dialog, made at its first use so that it speaks the
    // language chosen by then.
    TfrmProcess* Progress();
    TDialTimer* DialTimer() const { return FDialTimer; }
    TTaskBar* TaskBar() const { return FTaskBar; }

    // The wait cursor, nested: the first lock sets it, the last unlock takes
    // it away; an unlock without a lock does nothing.
    void LockCursor();
    void UnlockCursor();
    // Every lock given back at once.
    void ReleaseCursor();
    int CursorLocks() const { return FCursorLocks; }

    // --- A session of the window ---
    // Wait cursor; the exchange log emptied when it holds more than its
    // limit (trimLog; a run of several sessions trims before its first only);
    // the line naming the connection unless it is a modem's (named at the
    // dial); the progress dialog with a cancel button; the launcher progress.
    void SessionStarted(bool trimLog = true);
    // After a session: a modem's number joins the phone list, the log gets an
    // empty pair of lines, and cursor, progress and launcher progress end.
    void SessionEnded();
    // An error line of the log: the time, ErrorSeparator and the text.
    void LogError(const QString& text);
    // An error that ends what runs, or the end of a run whatever happened:
    // the dial clock stops, the progress and launcher progress close, every
    // cursor lock is given back.
    void EndWait();

    // --- The modem line ---
    // With no line up: the connection's log line, the phone box's number to
    // the meter, the dial, the clock and the progress "Набор номера"; with a
    // line up: the hang-up, the clock and "Отключение". Nothing (false) when
    // the connection is not a modem's.
    bool DialOrHangUp();
    // The phone box's text, trimmed, joins its list (not twice, not empty).
    void RememberPhone();

signals:
    // The line came up (true) or went down, after the view closed the call's
    // progress: the window updates its actions.
    void modemChanged(bool connected);

private:
    void ModemConnected();
    void ModemDisconnected();
    TConnectionSettings CurrentConnection() const;
    void ShowCall(const QString& title);
    void WriteLog(const QString& text);

    TElectricMeter& FMeter;
    TExchangeLog& FLog;
    QComboBox& FPhoneBox;
    TfrmProcess* FProgress = nullptr;
    TDialTimer* FDialTimer = nullptr;
    TTaskBar* FTaskBar = nullptr;
    int FCursorLocks = 0;
};
