// SarnWrite's crash report: installed as main() installs it, a stack overflow
// on a worker thread and a fault on the log thread each leave the report in the
// writer's exception log, SarnWrite.LOG in the documents folder, before the
// process ends (each in a child process, with a home of the test's own).

#include "CrashChild.h"
#include "WriteExcept.h"

#include <gtest/gtest.h>

namespace {

using namespace CrashChild;

// The child's home is the test's folder, with a documents folder.
QString HomeIn(const TCrashFolder& folder)
{
    const QString home = folder.Path(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/Documents"));
    return home;
}

void InstallAsSarnWrite(const QString& home)
{
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    InitializeHandler(WriteExceptOptions({QStringLiteral("/NOREG")}));
}

TEST(WriteCrashReport, AStackOverflowOnAWorkerThreadLeavesAReport)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TCrashFolder folder;
    const QString home = HomeIn(folder);
    EXPECT_EXIT(
        {
            InstallAsSarnWrite(home);
            OverflowAWorker();
        },
        ::testing::KilledBySignal(SIGSEGV),
        "SarnWrite: fatal signal 11, report in .*SarnWrite.LOG");
    ExpectCrashReport(home + QStringLiteral("/Documents/SarnWrite.LOG"),
                      QStringLiteral("SarnWrite"), QStringLiteral("OverflowWorker"),
                      QStringLiteral("CrashChild::Deeper"));
}

TEST(WriteCrashReport, AFaultOnTheLogThreadLeavesAReport)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TCrashFolder folder;
    const QString home = HomeIn(folder);
    EXPECT_EXIT(
        {
            InstallAsSarnWrite(home);
            FaultTheLogThread(folder.Path(QStringLiteral("SarnWrite.log")));
        },
        ::testing::KilledBySignal(SIGSEGV),
        "SarnWrite: fatal signal 11, report in .*SarnWrite.LOG");
    ExpectCrashReport(home + QStringLiteral("/Documents/SarnWrite.LOG"),
                      QStringLiteral("SarnWrite"), QStringLiteral("LogThread"),
                      QStringLiteral("TWThread::run"));
}

} // namespace
