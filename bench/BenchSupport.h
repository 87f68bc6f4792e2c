#pragma once

// What the benchmarks share: the memory this process holds, a wait on the event
// loop, and a main() for benchmarks that run a meter session.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace bench {

// Resident ("VmRSS:") or peak resident ("VmHWM:") size of this process in MB
// (0 where /proc is absent).
inline double ProcStatusMB(const char* key)
{
    // /proc files report size 0: read them whole rather than testing atEnd.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Runs the event loop until done() holds or ms have passed; returns done().
inline bool WaitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    QTimer wake;
    wake.start(50);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// main() of a benchmark that runs meter sessions: the session's settings (the
// default password) come from an empty folder, so that what this computer's
// user keeps does not change the dialogue.
inline int RunSessionBenchmarks(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
