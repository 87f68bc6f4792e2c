// SarnRead's crash report: installed as main() installs it, a stack overflow on
// a worker thread and a fault on the log thread each leave the report in the
// exception log before the process ends (each in a child process).

#include "CrashChild.h"
#include "ReadExcept.h"

#include <gtest/gtest.h>

namespace {

using namespace CrashChild;

void InstallAsSarnRead(const QString& exceptionLog)
{
    TExceptOptions options = ReadExceptOptions(ParseCommandLine({QStringLiteral("/NOREG")}));
    // The program's own log beside it is outside the test's folder.
    options.ExceptionLog = exceptionLog;
    InitializeHandler(options);
}

TEST(ReadCrashReport, AStackOverflowOnAWorkerThreadLeavesAReport)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TCrashFolder folder;
    const QString log = folder.Path(QStringLiteral("SarnRead-exception.log"));
    EXPECT_EXIT(
        {
            InstallAsSarnRead(log);
            OverflowAWorker();
        },
        ::testing::KilledBySignal(SIGSEGV), "SarnRead: fatal signal 11, report in");
    ExpectCrashReport(log, QStringLiteral("SarnRead"), QStringLiteral("OverflowWorker"),
                      QStringLiteral("CrashChild::Deeper"));
}

TEST(ReadCrashReport, AFaultOnTheLogThreadLeavesAReport)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TCrashFolder folder;
    const QString log = folder.Path(QStringLiteral("SarnRead-exception.log"));
    EXPECT_EXIT(
        {
            InstallAsSarnRead(log);
            FaultTheLogThread(folder.Path(QStringLiteral("SarnRead.log")));
        },
        ::testing::KilledBySignal(SIGSEGV), "SarnRead: fatal signal 11, report in");
    ExpectCrashReport(log, QStringLiteral("SarnRead"), QStringLiteral("LogThread"),
                      QStringLiteral("TWThread::run"));
}

} // namespace
