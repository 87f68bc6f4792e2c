#pragma once

// A command-line tool run as a process, the way users' scripts run it.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

struct TRun
{
    int Code = -1; // -1: did not end in time; -2: crashed
    QByteArray Out;
    QByteArray Err;
};

// The environment of a tool whose Russian texts a test reads: the tools speak English
// on a system that does not speak Russian.
inline QProcessEnvironment RussianEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
    return env;
}

inline TRun RunProcess(const QString& program, const QStringList& args, int ms = 30000,
                       const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    TRun r;
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished(2000);
        return r;
    }
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}
