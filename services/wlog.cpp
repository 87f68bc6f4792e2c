/*
 * Runs the program log. PostToLog stamps each line with Now() and queues it to the single
 * TLogThread, whose worker opens the file on demand, writes the line and closes the file once its
 * queue is empty. LogThread and CurrentLogFile are used from the calling thread; Stats are atomics
 * that the worker updates and LogStats reads. InitLogs comes before any post, and DoneLogs writes
 * what is queued and ends the thread.
 */
#include "wlog.h"

#include "wTrans.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <atomic>
#include <memory>

Q_LOGGING_CATEGORY(lcLog, "sarn.log", QtWarningMsg)

namespace {
std::unique_ptr<TLogThread> LogThread;
QString CurrentLogFile;

struct
{
    // Reset by InitLogs and incremented only on the worker thread.
    std::atomic<int> Opens{0}, Closes{0}, Lines{0}, Failed{0};
} Stats;
} // namespace

struct TLogThread::TFile
{
    QFile File;
};

TLogThread::TLogThread(const QString& fileName)
    : TWThread(nullptr, QStringLiteral("LogThread")), FFileName(fileName)
{
    // Safe to start here because the class is final, so every member is built before the worker
    // runs.
    start();
}

TLogThread::~TLogThread()
{
    // The worker must be gone before the members it uses.
    StopThread();
    wait();
}

bool TLogThread::OpenLog()
{
    auto f = std::make_unique<TFile>();
    f->File.setFileName(FFileName);
    // A missing file is created without the empty line and FNewSession stays set, so the run's
    // first reopening in append mode writes it.
    if (!QFileInfo::exists(FFileName) || FClearOnOpen) {
        FClearOnOpen = false;
        if (!f->File.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
    } else {
        if (!f->File.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        if (FNewSession) {
            f->File.write("\r\n");
            FNewSession = false;
        }
    }
    // FFile is set only after a successful open; on failure it stays null, and the next line tries
    // again.
    FFile = std::move(f);
    ++Stats.Opens;
    return true;
}

void TLogThread::CloseLog()
{
    if (!FFile)
        return;
    FFile->File.close();
    FFile.reset();
    ++Stats.Closes;
}

void TLogThread::ThreadMessage(TThreadMessage& msg)
{
    switch (msg.Message) {
    case LM_WRITE: {
        const TLogLine line = msg.Data.value<TLogLine>();
        // When the file cannot be opened, the line is dropped and counted as failed.
        if (!FFile && !OpenLog()) {
            ++Stats.Failed;
            qCWarning(lcLog) << "cannot open" << FFileName;
            return;
        }
        const QString text = FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss.zzz"), line.Time) +
                             QStringLiteral(" : ") + ClearText(line.Text) + QStringLiteral("\r\n");
        const QByteArray bytes = text.toUtf8();
        if (FFile->File.write(bytes) == bytes.size()) {
            ++Stats.Lines;
        } else {
            ++Stats.Failed;
            qCWarning(lcLog) << "cannot write" << FFileName << FFile->File.errorString();
        }
        // Closing only when the queue is empty keeps the file open through a burst; the next line
        // reopens it for appending.
        if (!MessageWaiting())
            CloseLog();
        break;
    }
    // Closes first so that the file is not held open while it is removed; the next line then
    // creates it again.
    case LM_ERASE:
        CloseLog();
        if (QFileInfo::exists(FFileName))
            QFile::remove(FFileName);
        break;
    default:
        break;
    }
}

void TLogThread::DoneThread()
{
    CloseLog();
}

QString DefaultLogFileName()
{
    return LogFileNameFor(QCoreApplication::applicationFilePath());
}

QString LogFileNameFor(const QString& programFile)
{
    const QFileInfo exe(programFile);
    const QString name = exe.completeBaseName() + QStringLiteral(".log");
    // For example, /usr/bin/sarn with XDG_STATE_HOME unset gives ~/.local/state/sarn/sarn.log.
    if (QFileInfo(exe.absolutePath()).isWritable() && !RunsFromInstallPrefix(programFile))
        return exe.absoluteDir().filePath(name);
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    const QString dir = state + QStringLiteral("/sarn");
    // A failure of mkpath is not reported; the path is returned anyway.
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

bool InitLogs(const QString& fileName)
{
    // A second call keeps the running thread and its file, and fileName is ignored.
    if (LogThread)
        return true;
    CurrentLogFile = fileName.isEmpty() ? DefaultLogFileName() : fileName;
    Stats.Opens = Stats.Closes = Stats.Lines = Stats.Failed = 0;
    LogThread = std::make_unique<TLogThread>(CurrentLogFile);
    return bool(LogThread);
}

void DoneLogs()
{
    if (!LogThread)
        return;
    // Draining writes every line already posted before the worker leaves its loop.
    LogThread->StopThread(true);
    LogThread->wait();
    LogThread.reset();
}

QString LogFileName()
{
    return CurrentLogFile;
}

bool PostToLog(const QString& text, uint8_t level)
{
    // With LogLevel 2, a level of 3 or more is dropped and counted as success.
    if (LogLevel < level)
        return true;
    if (!LogThread)
        return false;
    TLogLine line{Now(), text};
    return LogThread->PostToThreadMessage(LM_WRITE, 0, 0, QVariant::fromValue(line));
}

QString ClearText(const QString& text)
{
    QString s = text;
    // Tabs, CR and LF also become ".", so one entry always stays one line of the file.
    for (QChar& c : s)
        if (c.unicode() < 0x20)
            c = QLatin1Char('.');
    return s;
}

TLogStats LogStats()
{
    return TLogStats{Stats.Opens.load(), Stats.Closes.load(), Stats.Lines.load(),
                     Stats.Failed.load()};
}
