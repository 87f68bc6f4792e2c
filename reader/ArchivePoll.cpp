/*
 * Runs one unattended meter poll on an archive. TArchivePoll owns a TReadController and a
 * TAutoPoll and joins them through a TPollHost of lambdas that give the walk its logging,
 * dialling, saving, hang-up and quitting. Controller signals reach the walk through Follow, while
 * modem signals go through Guard, which turns an exception into an abort. Start lets the walk run
 * only once Open has succeeded; otherwise the walk is refused with the stored reason. The host's
 * Quit records the exit code once and emits finished through the event loop, and
 * RunCommandLinePoll turns that end into the process's exit code.
 */
#include "ArchivePoll.h"

#include "ConnectionInfo.h"
#include "connection.h"
#include "wTrans.h"
#include "wTransFormat.h"
#include "wlog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <exception>

// A TCP link gives the connection name, a space and the address. A link with a port path gives
// "path, name". Without a path the port number's text stands in, and with neither a path nor a
// non-negative number only the name is returned.
QString LinkText(const TReadLink& link)
{
    const QString name = ConnectionName(link.Type);
    if (link.Type == ctTCP)
        return name + u' ' + link.TcpAddress;
    const QString port =
        link.PortPath.isEmpty() ? PortNumberText(link.PortNumber, link.PortPath) : link.PortPath;
    return link.PortNumber < 0 && link.PortPath.isEmpty() ? name : port + QStringLiteral(", ") + name;
}

TArchivePoll::TArchivePoll(const QString& archive, TArchivePollOptions options, QObject* parent)
    : QObject(parent), FArchive(archive), FOptions(std::move(options)),
      FController(std::make_unique<TReadController>())
{
    TReadController* c = FController.get();
    TElectricMeter& meter = c->Meter();
    // The session runs unattended, unused jobs are cleared automatically and no job is retried, so
    // a failed request is not repeated within the poll.
    c->SetUnattended(true);
    meter.SetAutoClearUnusedJobs(true);
    meter.SetMaxRetryJobCount(0);

    // The session's lines go to the poll's log as the meter tells them.
    connect(&meter, &TElectricMeter::logLine, this, [this](const QString& text) { Log(text); });
    // For links other than a modem, the connection line is logged when the meter reports the
    // session started, using the meter's current TCP address rather than the saved one.
    connect(&meter, &TElectricMeter::started, this, [this] {
        // A modem's link was logged before its dial.
        if (Link().Type != ctModem)
            Log(ConnectionLogLine({Link().Type, Link().PortNumber, Link().PortPath,
                                   FController->Meter().TCPAddress()}));
    });
    connect(c, &TReadController::sessionError, this,
            [this](const QString& text, bool) { Log(text); });

    // The host is the walk's only way to act. Each lambda captures this, so the walk must not
    // outlive the poll, which the destructor ensures by resetting it first.
    TPollHost host;
    host.IsModem = [this] { return Link().Type == ctModem; };
    host.ModemConnected = [this] { return FController->Meter().ModemConnected(); };
    host.Dial = [this] { Dial(); };
    host.Read = [this] {
        Log(SubjectForLog());
        // An Info of 0 is accepted: the session only connects, and the log says so.
        if (FOptions.Info == 0)
            Log(Translate(QStringLiteral("PollNothingAsked"),
                          QStringLiteral("Ключ /INFO не назвал, что читать: только подключение "
                                         "к счетчику.")));
    };
    host.Hangup = [this] { Hangup(); };
    host.Save = [this](QString& error) {
        // Nothing is saved for an archive that never opened.
        if (!FOpened)
            return false;
        if (FController->SaveFileAs(FController->Document().FileName(), error))
            return true;
        // A save that failed without a reason still gets a message, so the walk's save error line
        // always names one.
        if (error.isEmpty())
            error = Tr("SaveError", QStringLiteral("Ошибка сохранения файла."));
        return false;
    };
    // Before the archive opens, the path from the command line is all there is to name.
    host.FileName = [this] { return FOpened ? FController->Document().FileName() : FArchive; };
    host.Quit = [this](int exitCode) {
        // Only the first Quit counts and later ones are ignored, so finished is emitted at most
        // once.
        if (FFinished)
            return;
        FFinished = true;
        FExitCode = exitCode;
        // Only a poll that did not end with ExitPollOk carries its first error line with the
        // signal.
        const QString error = exitCode == ExitPollOk ? QString() : FFirstError;
        // Queued: the poll may be refused before the event loop runs, and whoever
        // listens may delete the poll.
        QMetaObject::invokeMethod(
            this, [this, exitCode, error] { emit finished(exitCode, error); },
            Qt::QueuedConnection);
    };
    host.Log = [this](const QString& line) { Log(line); };
    host.Error = [this](const QString& line) { Error(line); };
    FWalk = std::make_unique<TAutoPoll>(std::move(host));
    // Follow connects the walk to the controller's session signals; the modem signals connected
    // below pass through Guard.
    FWalk->Follow(*c, FOptions.Info);

    connect(&meter, &TElectricMeter::modemConnected, this,
            [this] { Guard([this] { FWalk->ModemConnected(); }); });
    connect(&meter, &TElectricMeter::modemDisconnected, this,
            [this] { Guard([this] { FWalk->ModemDisconnected(); }); });
}

TArchivePoll::~TArchivePoll()
{
    // The walk follows the controller: it goes first.
    FWalk.reset();
    // Disconnecting both senders keeps signals emitted while the controller is torn down from
    // reaching lambdas that use this half-destroyed poll.
    FController->disconnect(this);
    FController->Meter().disconnect(this);
}

bool TArchivePoll::Open()
{
    if (FOpened)
        return true;
    // The outcome is cached: a call after a failure returns false with the same reason and exit
    // code, without trying again.
    if (!FOpenError.isEmpty())
        return false;
    // A missing file leaves FOpenExitCode at ExitPollRefused, because the meter was never touched.
    if (!QFileInfo::exists(FArchive)) {
        FOpenError = Translate(QStringLiteral("PollArchiveMissing"),
                               QStringLiteral("Файл данных не найден: %1"))
                         .arg(FArchive);
        return false;
    }
    TReadOpenOptions options;
    options.LockWaitMs = FOptions.LockWaitMs;
    // The poll uses the port as saved, never another one.
    options.PortPresent = PollPortPresent;
    QString error;
    bool held = false;
    if (FController->OpenFile(FArchive, error, options, &held)) {
        FOpened = true;
        // The password is applied only after a successful open.
        if (FOptions.Password)
            FController->Meter().SetMeterPassword(*FOptions.Password);
        return true;
    }
    if (held) {
        // The archive is another program's: the poll failed, nothing was wrong with it.
        FOpenError = error;
        FOpenExitCode = ExitPollFailed;
    } else {
        FOpenError = Translate(QStringLiteral("PollArchiveNotOpened"),
                               QStringLiteral("Файл данных не открыт: %1: %2"))
                         .arg(FArchive, error);
    }
    return false;
}

void TArchivePoll::Start()
{
    // Start runs once. A finished poll, including one refused or cancelled before starting,
    // ignores it.
    if (FStarted || FFinished)
        return;
    FStarted = true;
    if (!Open()) {
        // Refuse ends the poll through Finish and the host's queued Quit, so finished still
        // arrives after the event loop runs.
        FWalk->Refuse(FOpenError, FOpenExitCode);
        return;
    }
    Guard([this] { FWalk->Start(); });
}

void TArchivePoll::Cancel()
{
    if (FFinished)
        return;
    const QString text = Translate(QStringLiteral("PollCancelled"), QStringLiteral("Опрос отменен."));
    // Before a session exists there is nothing to cancel in the controller, so the walk is refused
    // with ExitPollFailed. Setting FStarted makes a later Start do nothing.
    if (!FStarted || FWalk->State() == TAutoPoll::psWaiting) {
        FStarted = true;
        FWalk->Refuse(text, ExitPollFailed);
        return;
    }
    // The failure is recorded in the walk before the controller is cancelled, so the walk already
    // holds it when the session ends.
    FWalk->Fail(text);
    FController->Cancel();
}

void TArchivePoll::Refuse(const QString& reason, int exitCode)
{
    // Marking the poll started keeps a queued Start from running after the refusal.
    FStarted = true;
    FWalk->Refuse(reason, exitCode);
}

void TArchivePoll::LogFailed(const QString& text)
{
    FWalk->LogFailed(text);
}

TArchivePollResult TArchivePoll::Result() const
{
    TArchivePollResult r;
    // These values are read from the controller at call time, so they describe the poll once it
    // has finished.
    r.MeterSerial = FController->Meter().MeterID();
    r.Address = FController->Meter().MeterAddress();
    r.Quantities = FController->Interpreted();
    return r;
}

void TArchivePoll::Log(const QString& text)
{
    // Without a Log callback the poll's log lines are dropped.
    if (!FOptions.Log)
        return;
    QString t = text;
    // CR LF and lone CR both become LF, and each non-empty line goes out separately; for example
    // "a\r\n\r\nb\r" yields "a" and "b".
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    for (const QString& line : t.split(u'\n', Qt::SkipEmptyParts))
        FOptions.Log(line);
}

void TArchivePoll::Error(const QString& line)
{
    const QString text = Subject() + QStringLiteral(": ") + line;
    // Only the first error line is kept; it becomes the error carried by finished.
    if (FFirstError.isEmpty())
        FFirstError = text;
    if (FOptions.Error)
        FOptions.Error(text);
}

QString TArchivePoll::Subject() const
{
    // The link is the archive's only once the archive is open.
    return FOpened ? QStringLiteral("%1 (%2)").arg(FController->Document().FileName(), LinkText(Link()))
                   : FArchive;
}

QString TArchivePoll::SubjectForLog() const
{
    // FormatArgs fills the two "%s" places in order: the file name, then the link text.
    return FormatArgs(Tr("PollSubject", QStringLiteral("Файл данных: %s; соединение: %s")),
                      {FOpened ? FController->Document().FileName() : FArchive, LinkText(Link())});
}

void TArchivePoll::Dial()
{
    // Before the session the log names the archive and the link, so that a
    // failure to connect says which meter failed.
    Log(SubjectForLog());
    // This line uses the link's saved TCP address, unlike the started handler, which asks the
    // meter.
    Log(ConnectionLogLine({Link().Type, Link().PortNumber, Link().PortPath, Link().TcpAddress}));
    TElectricMeter& meter = FController->Meter();
    // The phone number comes from the archive's link and is set just before dialling.
    meter.SetPhone(Link().Phone);
    meter.DialNumber();
}

void TArchivePoll::Hangup()
{
    FController->Meter().Hangup();
}

void TArchivePoll::Guard(const std::function<void()>& handler)
{
    // Exceptions must not escape into Qt's signal dispatch. Any exception thrown from a walk
    // handler aborts the poll with its message, and a non-standard one aborts it with a generic
    // internal error.
    try {
        handler();
    } catch (const std::exception& e) {
        FWalk->Abort(QString::fromUtf8(e.what()));
    } catch (...) {
        FWalk->Abort(FormatS(Translate(QStringLiteral("InternalError"),
                                       QStringLiteral("Внутренняя ошибка (%s).")),
                             {QStringLiteral("AutoPoll")}));
    }
}

// ------------------------------------------------------------------ the command line's poll

namespace {

// Whether the log file can be written: opened for appending, or created (and
// removed again, so that the log's own first line starts the file).
bool LogWritable(const QString& fileName, QString& error)
{
    QFile f(fileName);
    const bool existed = f.exists();
    // An existing log is opened for appending. A missing one is created with NewOnly, which fails
    // if the file appears in the meantime.
    if (!f.open(existed ? QIODevice::WriteOnly | QIODevice::Append
                        : QIODevice::WriteOnly | QIODevice::NewOnly)) {
        error = f.errorString();
        return false;
    }
    f.close();
    // A file created only for this test is removed again.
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

void PrintError(const QString& line)
{
    // Errors go to standard error in the local 8-bit encoding, prefixed with the program name, and
    // are flushed at once.
    std::fprintf(stderr, "SarnRead: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

int RunCommandLinePoll(const TCommandLine& commandLine)
{
    // Logging is set up before anything can log, with the file given after "/POLL:", which may be
    // empty.
    InitLogs(commandLine.PollLogFile);
    TArchivePollOptions options;
    options.Info = commandLine.PollInfo;
    options.Log = [](const QString& line) { PostToLog(line); };
    options.Error = [](const QString& line) { PrintError(line); };
    TArchivePoll poll(commandLine.FileName, std::move(options));
    QObject::connect(&poll, &TArchivePoll::finished, &poll,
                     [](int exitCode) { QCoreApplication::exit(exitCode); });
    QString logError;
    if (!LogWritable(LogFileName(), logError))
        poll.LogFailed(LogFailureText(LogFileName(), logError));
    const QString error = CommandLineError(commandLine);
    if (!error.isEmpty())
        poll.Refuse(Translate(QStringLiteral("PollBadCommandLine"),
                              QStringLiteral("Неверная командная строка: %1"))
                        .arg(error));
    else
        QMetaObject::invokeMethod(&poll, [&poll] { poll.Start(); }, Qt::QueuedConnection);
    int exitCode = QCoreApplication::exec();
    // An event loop that ended without the poll finishing counts as a failure.
    if (!poll.Finished())
        exitCode = ExitPollFailed;
    // Every line posted so far is written before the log thread ends.
    DoneLogs();
    // A log that lost lines is no record of the poll: the poll failed.
    if (LogStats().Failed > 0 && exitCode == ExitPollOk) {
        // Lost log lines turn an otherwise successful poll into a failed one; a poll that has
        // already failed keeps its own code.
        exitCode = ExitPollFailed;
        PrintError(LogFailureText(LogFileName(),
                                  Translate(QStringLiteral("PollLogLinesLost"),
                                            QStringLiteral("строк не записано: %1"))
                                      .arg(LogStats().Failed)));
    }
    return exitCode;
}
