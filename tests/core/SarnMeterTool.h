#pragma once

// sarnmeter run as a separate process (SARNMETER_PATH) while the event loop
// keeps serving the emulators it talks to.

#include "SessionFixture.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

struct ToolResult
{
    int exitCode = -1;
    QStringList out;
    QString err;
};

// A system in locale: with the default, a Russian one, the texts are the built-in ones.
inline QProcessEnvironment LocaleEnvironment(const QString& locale = QStringLiteral("ru_RU.UTF-8"))
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), locale);
    env.insert(QStringLiteral("LANG"), locale);
    return env;
}

// Runs sarnmeter with args for at most ms; input goes to its standard input,
// which is closed after it. A run that does not end in time fails the test.
inline ToolResult RunTool(const QStringList& args, int ms = 30000,
                          const QProcessEnvironment& env = LocaleEnvironment(),
                          const QByteArray& input = QByteArray())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(SARNMETER_PATH), args);
    EXPECT_TRUE(p.waitForStarted(5000));
    p.write(input);
    p.closeWriteChannel();
    if (!WaitUntil([&] { return p.state() == QProcess::NotRunning; }, ms)) {
        p.kill();
        p.waitForFinished(2000);
        ADD_FAILURE() << "sarnmeter did not end: " << args.join(' ').toStdString();
    }
    ToolResult r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The "--tcp" argument of an emulator listening on loopback.
inline QString TcpArg(sim::MeterSim& s)
{
    const auto port = s.listenTcp();
    EXPECT_TRUE(port.has_value());
    return QStringLiteral("127.0.0.1:%1").arg(port.value_or(0));
}
