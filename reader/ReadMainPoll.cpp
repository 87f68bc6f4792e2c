// The unattended poll in the reader's main window: the window's side of the
// poll that TAutoPoll walks (CommandLine.h). Started with "/POLL", the window
// logs to the program log instead of its exchange log, asks nobody anything,
// and ends the process with the poll's exit code.

#include "ReadMain.h"

#include "LoadChart.h"
#include "sbdfile.h"
#include "wTrans.h"
#include "wlog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTabWidget>

#include <cstdio>

void TfrmMain::actGenerateCommandLineExecute()
{
    TCommandLineDocument document;
    document.Ready = [this] {
        return FCurrentFile && !FCurrentFile->IsNew() && !IsChanged() && ConnectionReady();
    };
    document.Save = [this] { actFileSaveExecute(); };
    document.FileName = [this] { return FCurrentFile ? FCurrentFile->FileName() : QString(); };
    document.Ask = [this](const QString& text, QMessageBox::StandardButtons buttons) {
        return Ask(QMessageBox::Critical, text, buttons);
    };
    GenerateCommandLine(this, document);
}

namespace {

// Whether the log file can be written: opened for appending, or created (and
// removed again, so that the log's own first line starts the file).
bool LogWritable(const QString& fileName, QString& error)
{
    QFile f(fileName);
    const bool existed = f.exists();
    if (!f.open(existed ? QIODevice::WriteOnly | QIODevice::Append
                        : QIODevice::WriteOnly | QIODevice::NewOnly)) {
        error = f.errorString();
        return false;
    }
    f.close();
    if (!existed)
        f.remove();
    return true;
}

QString LogFailureText(const QString& fileName, const QString& reason)
{
    return Translate(QStringLiteral("PollLogFailed"),
                     QStringLiteral("Журнал опроса %1 не записывается: %2"))
        .arg(fileName, reason);
}

} // namespace

void TfrmMain::SetUpPoll()
{
    InitLogs(FCommandLine.PollLogFile);
    TPollHost host;
    host.IsModem = [this] { return FConnectionType == ctModem; };
    host.ModemConnected = [this] { return meter->ModemConnected(); };
    // Before the session the log names the archive and the link, so that a
    // failure to connect says which meter failed.
    host.Dial = [this] {
        PollLog(PollSubject());
        actDisConnectExecute();
    };
    // The poll reads through the window's controller (Follow below).
    host.Read = [this] { PrepareAutoPoll(); };
    host.Hangup = [this] { actDisConnectExecute(); };
    host.Save = [this](QString& error) {
        return FCurrentFile && SaveDataFile(FCurrentFile->FileName(), &error);
    };
    host.FileName = [this] { return FCurrentFile ? FCurrentFile->FileName() : FCommandLineFile; };
    host.Quit = [](int exitCode) {
        // Every line posted so far is written before the log thread ends.
        DoneLogs();
        // A log that lost lines is no record of the poll: the poll failed.
        if (LogStats().Failed > 0 && exitCode == ExitPollOk) {
            exitCode = ExitPollFailed;
            std::fprintf(stderr, "SarnRead: %s\n",
                         LogFailureText(LogFileName(),
                                        Translate(QStringLiteral("PollLogLinesLost"),
                                                  QStringLiteral("строк не записано: %1"))
                                            .arg(LogStats().Failed))
                             .toLocal8Bit()
                             .constData());
            std::fflush(stderr);
        }
        // Queued: a poll refused in the constructor ends as soon as the event
        // loop runs.
        QMetaObject::invokeMethod(
            qApp, [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
    };
    host.Log = [](const QString& line) { PostToLog(line); };
    // Every message names the archive and the link: cron mails them without the log.
    host.Error = [this](const QString& line) {
        // The link is the archive's only once the archive is open.
        const QString subject = FCurrentFile && !FCurrentFile->IsNew()
                                    ? QStringLiteral("%1 (%2)").arg(FCurrentFile->FileName(),
                                                                    ConnectionText())
                                    : FCommandLineFile;
        std::fprintf(stderr, "SarnRead: %s: %s\n", subject.toLocal8Bit().constData(),
                     line.toLocal8Bit().constData());
        std::fflush(stderr);
    };
    FAutoPoll = std::make_unique<TAutoPoll>(std::move(host));
    FAutoPoll->Follow(*FController, FCommandLine.PollInfo);
    FController->SetUnattended(true);
    QString logError;
    if (!LogWritable(LogFileName(), logError))
        FAutoPoll->LogFailed(LogFailureText(LogFileName(), logError));
}

void TfrmMain::OpenPollDocument()
{
    // A poll never falls back to a new document and the registry's
    // connection: the window keeps one for its own state, the meter stays untouched.
    QString reason;
    const QString error = CommandLineError(FCommandLine);
    if (!error.isEmpty()) {
        reason = Translate(QStringLiteral("PollBadCommandLine"),
                           QStringLiteral("Неверная командная строка: %1")).arg(error);
    } else if (!QFileInfo::exists(FCommandLineFile)) {
        reason = Translate(QStringLiteral("PollArchiveMissing"), QStringLiteral("Файл данных не найден: %1"))
                     .arg(FCommandLineFile);
    } else {
        // The archive stays locked from before it is read until the poll
        // ends, so that no other poll or window saves it in between.
        QString loadError;
        std::unique_ptr<QLockFile> lock = LockArchive(FCommandLineFile, PollLockWaitMs, loadError);
        if (!lock) {
            NewDataFile();
            FAutoPoll->Refuse(loadError, ExitPollFailed);
            return;
        }
        HoldArchiveLock(std::move(lock), FCommandLineFile);
        if (OpenDataFile(FCommandLineFile, &loadError))
            return;
        reason = Translate(QStringLiteral("PollArchiveNotOpened"),
                           QStringLiteral("Файл данных не открыт: %1: %2"))
                     .arg(FCommandLineFile, loadError);
    }
    NewDataFile();
    FAutoPoll->Refuse(reason);
}

void TfrmMain::PrepareAutoPoll()
{
    PollLog(PollSubject());
    pcMain->setCurrentWidget(tabLog);
    if (FCommandLine.PollInfo == 0)
        PollLog(Translate(QStringLiteral("PollNothingAsked"),
                          QStringLiteral("Ключ /INFO не назвал, что читать: только подключение "
                                         "к счетчику.")));
}

void TfrmMain::PollLog(const QString& text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    for (const QString& line : t.split(u'\n', Qt::SkipEmptyParts))
        PostToLog(line);
}
