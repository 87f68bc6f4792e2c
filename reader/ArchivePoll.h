#pragma once

// One unattended poll of one archive, without any window: the archive is
// locked and opened, the meter is reached over the archive's own link (a modem
// dialled first), the quantities asked for are read into the archive through
// a read controller of the poll's own, the archive is saved atomically, a
// modem line is hung up, and the poll ends with exactly one finished signal
// carrying the poll's exit code (ExitPollOk, ExitPollFailed, ExitPollRefused).
// The log lines and the error lines are handed to the caller; nobody is asked
// anything.
//
// Several polls may live in one process and run from one event loop, each on
// its own archive and link.

#include "CommandLine.h"
#include "ReadController.h"
#include "ReadDocument.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct TArchivePollOptions
{
    // The quantities to read, as the bits of the "/INFO" letters (TPollInfoBit).
    int Info = PollInfoAll;
    // The password the meter is signed on with instead of the archive's (the
    // archive keeps its own).
    std::optional<QString> Password;
    // How long to wait for another program to let go of the archive.
    int LockWaitMs = PollLockWaitMs;
    // The poll's log lines, one at a time.
    std::function<void(const QString& line)> Log;
    // What went wrong, each line naming the archive and its link.
    std::function<void(const QString& line)> Error;
};

// What a finished poll read.
struct TArchivePollResult
{
    int64_t MeterSerial = 0; // the serial number the meter signed on with, 0 when none
    QString Address;         // the address the poll signed on with
    QList<TReadQuantity> Quantities; // read and taken into the archive
};

// The link as the log and the error lines name it: "TCP host:port" or "device, type".
QString LinkText(const TReadLink& link);

class TArchivePoll : public QObject
{
    Q_OBJECT

public:
    TArchivePoll(const QString& archive, TArchivePollOptions options, QObject* parent = nullptr);
    ~TArchivePoll() override;

    const QString& Archive() const { return FArchive; }
    TReadController& Controller() { return *FController; }

    // Locks and opens the archive (waiting up to LockWaitMs), so that its link
    // is known before the poll starts (to group polls by line). false when it
    // cannot be used; Start then ends the poll with the reason. Start opens
    // the archive itself when this was not called.
    bool Open();
    // The archive's link, known once it is open.
    const TReadLink& Link() const { return FController->Document().Link(); }
    bool IsOpen() const { return FOpened; }

    // Starts the poll: finished follows (queued) however it ends.
    void Start();
    // Ends a poll that has not ended: a session is cancelled (what was read
    // is saved, the poll fails); a poll not started fails at once.
    void Cancel();
    // Ends the poll without touching the meter (a wrong command line).
    void Refuse(const QString& reason, int exitCode = ExitPollRefused);
    // The poll's log cannot be written: the poll goes on and fails.
    void LogFailed(const QString& text);

    bool Finished() const { return FFinished; }
    int ExitCode() const { return FExitCode; }
    TArchivePollResult Result() const;

signals:
    // The one end of the poll; error is its first error line (empty with ExitPollOk).
    void finished(int exitCode, const QString& error);

private:
    void Log(const QString& text);
    void Error(const QString& line);
    QString Subject() const;
    QString SubjectForLog() const;
    void Dial();
    void Hangup();
    void Guard(const std::function<void()>& handler);

    QString FArchive;
    TArchivePollOptions FOptions;
    std::unique_ptr<TReadController> FController;
    std::unique_ptr<TAutoPoll> FWalk;
    bool FOpened = false;
    QString FOpenError;
    int FOpenExitCode = ExitPollRefused;
    bool FStarted = false;
    bool FFinished = false;
    int FExitCode = -1;
    QString FFirstError;
};

// SarnRead's "/POLL": one poll of the archive on the command line, its log in
// the program log (the "/POLL:" file), its errors on standard error, without
// any window. Needs a QCoreApplication; runs its event loop and returns the
// process's exit code.
int RunCommandLinePoll(const TCommandLine& commandLine);
