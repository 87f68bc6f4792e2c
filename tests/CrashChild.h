#pragma once

// A program's crash report, in a child process: the test installs the exception
// report the way the program's main() does, then a worker thread overflows its
// stack, or the log thread takes a fault, and the child dies of the signal. The
// report must be in the program's exception log by then. The parent and the
// child (gtest runs the test again in a new process) agree on the folder through
// an environment variable the parent sets.

#include "ExceptReport.h"
#include "wlog.h"
#include "wthread.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

namespace CrashChild {

// The folder of the test, made by the parent and named to the child.
class TCrashFolder
{
public:
    TCrashFolder()
    {
        if (qEnvironmentVariableIsSet(Variable)) {
            FPath = qEnvironmentVariable(Variable);
        } else {
            FDir.emplace();
            FPath = FDir->path();
            qputenv(Variable, QFile::encodeName(FPath));
        }
    }
    ~TCrashFolder()
    {
        if (FDir)
            qunsetenv(Variable);
    }
    QString Path(const QString& name) const { return QDir(FPath).filePath(name); }

private:
    static constexpr const char* Variable = "SARN_TEST_CRASH_FOLDER";
    std::optional<QTemporaryDir> FDir;
    QString FPath;
};

// Recurses until the thread's stack is gone. The call goes through a volatile
// pointer, so that no compiler turns it into a loop.
[[gnu::noinline]] inline int Deeper(volatile int* depth)
{
    volatile char frame[512];
    frame[0] = char(*depth);
    ++*depth;
    static int (*volatile next)(volatile int*) = &Deeper;
    return next(depth) + frame[0];
}

// A worker that overflows its stack on its first message.
class TOverflowWorker : public TWThread
{
public:
    TOverflowWorker() : TWThread(nullptr, QStringLiteral("OverflowWorker")) { start(); }
    ~TOverflowWorker() override
    {
        StopThread();
        wait();
    }

protected:
    void ThreadMessage(TThreadMessage&) override
    {
        volatile int depth = 0;
        Deeper(&depth);
    }
};

// Child: a worker overflows its stack; the process ends with the fault.
[[noreturn]] inline void OverflowAWorker()
{
    TOverflowWorker worker;
    worker.PostToThreadMessage(WTM_FIRST_USER);
    // The message is handed to the worker by this thread's event loop.
    for (;;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The kernel's id of the thread of ours named name (as QThread names its
// threads), 0 when there is none.
inline pid_t ThreadNamed(const QString& name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) &&
            QString::fromLocal8Bit(comm.readAll()).trimmed() == name)
            return pid_t(tid.toInt());
    }
    return 0;
}

// Child: the log thread, started as a program starts it, takes a segmentation
// fault while it waits for lines.
[[noreturn]] inline void FaultTheLogThread(const QString& logFile)
{
    if (!InitLogs(logFile) || !PostToLog(QStringLiteral("before the fault")))
        std::_Exit(3);
    QDeadlineTimer deadline(10000);
    pid_t tid = 0;
    while (!(tid = ThreadNamed(QStringLiteral("LogThread"))) && !deadline.hasExpired())
        QThread::msleep(5);
    if (!tid)
        std::_Exit(4);
    syscall(SYS_tgkill, getpid(), tid, SIGSEGV);
    for (;;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The exception log's text, checked for one report of a fault on the thread
// named thread, its stack passing through the function frame.
inline void ExpectCrashReport(const QString& logFile, const QString& title, const QString& thread,
                              const QString& frame)
{
    QFile f(logFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << logFile.toStdString();
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF" + QByteArray(78, '=')));
    const QString text = QString::fromUtf8(bytes);
    EXPECT_EQ(text.count(QStringLiteral("Exception class: SIGSEGV")), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(" Application title: ") + title))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"") + thread + QStringLiteral("\"")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(frame)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("List of loaded modules:")));
}

} // namespace CrashChild
