// sarnmeter, sarnfile and sarn-meter-sim follow one set of command-line conventions: help
// and version, both option forms, options after the command, "--", one-line usage errors
// that name the wrong argument, and exit codes. Each tool runs as a separate process.

#include "MeterSim.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

namespace sim = sarn::sim;

// Identifies one tool under test: its name is the prefix expected on usage errors and the version
// line, and its path is the executable to start.
struct TTool
{
    const char* name;
    const char* path;
};

// The executable paths come from the macros SARNMETER_PATH, SARNFILE_PATH and SARN_SIM_PATH, not
// from a search of PATH.
const TTool kMeter{"sarnmeter", SARNMETER_PATH};
const TTool kFile{"sarnfile", SARNFILE_PATH};
const TTool kSim{"sarn-meter-sim", SARN_SIM_PATH};

// A code of -1 means the process never ended in time and RunTool gave up; -2 means it ended
// abnormally. Neither can match the codes 0, 1 or 2 that the tests expect.
struct TRun
{
    int code = -1;
    QString out, err;
};

// Runs a tool to its end while the event loop serves an in-process emulator. The emulator
// program itself serves until killed: callers give it arguments that end it.
TRun RunTool(const TTool& tool, const QStringList& args, const QString& workDir = QString())
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(QString::fromUtf8(tool.path), args);
    TRun r;
    // qWaitFor spins the event loop while waiting, which lets a MeterSim in the same test process
    // answer the tool. The limits are 5 s to start and 20 s to end; on either timeout the process
    // is killed and reaped so none outlives the test.
    if (!p.waitForStarted(5000) ||
        !QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000)) {
        p.kill();
        p.waitForFinished(2000);
        ADD_FAILURE() << tool.name << " did not end: " << args.join(' ').toStdString();
        return r;
    }
    // A crash or kill maps to -2, because exitCode() carries no meaning after an abnormal exit.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    // Output is read only once the process has ended, so each stream comes back whole, from
    // QProcess's buffers.
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Labels SCOPED_TRACE and failure messages with the command line as typed, e.g. "sarnfile new
// x.sbd --help".
std::string Describe(const TTool& tool, const QStringList& args)
{
    return std::string(tool.name) + " " + args.join(' ').toStdString();
}

// Several cases put --help after an unknown option, a bad host or a missing argument: help must
// still win, with exit 0, the usage text first on standard output and nothing on standard error.
TEST(ToolCommandLine, HelpAnywhereGoesToStandardOutputWithZero)
{
    const struct
    {
        TTool tool;
        QStringList args;
    } cases[] = {
        {kMeter, {"--help"}},
        {kMeter, {"-h"}},
        {kMeter, {"read", "96.1.1.255", "--help"}},
        {kMeter, {"--tcp", "nohost", "--frobnicate", "--help"}},
        {kFile, {"--help"}},
        {kFile, {"new", "x.sbd", "--help"}},
        {kFile, {"--bogus", "dump", "--help"}},
        {kSim, {"--help"}},
        {kSim, {"--pty", "--help"}},
        {kSim, {"--model", "nope", "--help"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.tool, c.args));
        const TRun r = RunTool(c.tool, c.args);
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: %1").arg(c.tool.name)))
            << r.out.left(80).toStdString();
        EXPECT_TRUE(r.out.contains("--version"));
        EXPECT_TRUE(r.out.contains("Exit codes"));
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
}

TEST(ToolCommandLine, VersionIsTheProjectsVersion)
{
    for (const TTool& tool : {kMeter, kFile, kSim}) {
        const TRun r = RunTool(tool, {"--version"});
        EXPECT_EQ(r.code, 0) << tool.name;
        // The whole of standard output must be exactly the tool name, a space, the expected
        // version and one newline.
        EXPECT_EQ(r.out, QStringLiteral("%1 %2\n").arg(tool.name, SARN_EXPECTED_VERSION));
        EXPECT_TRUE(r.err.isEmpty()) << tool.name;
    }
}

TEST(ToolCommandLine, UsageErrorsNameTheOneWrongArgumentAndExitWithTwo)
{
    const struct
    {
        TTool tool;
        QStringList args;
        // The text that must appear in the first error line. An unknown option is named without
        // dashes ('frobnicate'), an option lacking its value is named with them ('--tcp'), and the
        // --tcp given to sarnfile dump is matched without quotes.
        const char* named;
    } cases[] = {
        {kMeter, {"--tcp", "127.0.0.1:1", "--frobnicate", "check"}, "'frobnicate'"},
        {kMeter, {"check", "--tcp"}, "'--tcp'"},
        {kMeter, {"--tcp", "127.0.0.1:1", "read", "1.2.3"}, "'1.2.3'"},
        {kFile, {"--bogus", "dump", "x.sbd"}, "'bogus'"},
        {kFile, {"new", "x.sbd", "--phases"}, "'--phases'"},
        {kFile, {"dump", "a.sbd", "b.sbd"}, "'b.sbd'"},
        {kFile, {"dump", "a.sbd", "--tcp", "h:1"}, "--tcp"},
        {kFile, {"csv", "a.sbd", "weeks"}, "'weeks'"},
        {kFile, {"rename", "a.sbd"}, "'rename'"},
        {kFile, {"new", "x.sbd", "--serial", "COM1", "--phases", "2"}, "'2'"},
        {kSim, {"--bogus"}, "'bogus'"},
        {kSim, {"--tcp"}, "'--tcp'"},
        {kSim, {"--tcp", "127.0.0.1:99999"}, "'127.0.0.1:99999'"},
        {kSim, {"--tcp", "65536"}, "'65536'"},
        {kSim, {"--pty", "extra"}, "'extra'"},
        {kSim, {"--pty", "--model", "2ph"}, "'2ph'"},
        // "--" ends the options: what follows is an argument, even when it looks like one.
        {kSim, {"--pty", "--", "--model"}, "'--model'"},
        {kMeter, {"--tcp", "127.0.0.1:1", "check", "--", "--json"}, "'--json'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.tool, c.args));
        const TRun r = RunTool(c.tool, c.args);
        EXPECT_EQ(r.code, 2);
        // SkipEmptyParts drops the empty piece after the trailing newline, so "x: bad\n" counts as
        // one line.
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("%1: ").arg(c.tool.name)))
            << r.err.toStdString();
        EXPECT_TRUE(lines[0].contains(QLatin1String(c.named))) << r.err.toStdString();
        EXPECT_LE(lines.size(), 2) << "one line and a hint, not the usage: " << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
}

TEST(ToolCommandLine, SarnMeterTakesBothOptionFormsAnywhere)
{
    // The emulator runs in this process and listens on a free local port; listenTcp returns an
    // empty optional if listening fails.
    sim::MeterSim meter;
    const auto port = meter.listenTcp();
    ASSERT_TRUE(port);
    const QString at = QStringLiteral("127.0.0.1:%1").arg(*port);
    const QString expected =
        "96.1.1.255=" + QString::fromLatin1(meter.read("600101FF").value) + '\n';
    // The same read is spelled five ways: options before, between and after the command and its
    // argument, in both the "--opt value" and "--opt=value" forms. Each must print the identical
    // line.
    const QStringList variants[] = {
        {"--tcp", at, "read", "96.1.1.255"},
        {"--tcp=" + at, "read", "96.1.1.255"},
        {"read", "96.1.1.255", "--tcp", at},
        {"read", "--tcp=" + at, "96.1.1.255"},
        {"--timeout=2", "read", "96.1.1.255", "--retries", "1", "--tcp", at},
    };
    for (const QStringList& args : variants) {
        SCOPED_TRACE(Describe(kMeter, args));
        const TRun r = RunTool(kMeter, args);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, expected);
    }

    // After "--" a value may start with "-": it reaches the meter as it stands.
    const TRun w = RunTool(kMeter, {"--tcp", at, "write", "96.1.1.255", "--", "-1"});
    // Only a usage error is ruled out here; the meter may refuse the write. The emulator's
    // transcript is what proves that "-1" reached it as a value.
    EXPECT_NE(w.code, 2) << w.err.toStdString();
    EXPECT_TRUE(meter.transcriptText().contains("<STX>600101FF(-1)<ETX>"))
        << meter.transcriptText().toStdString();
}

TEST(ToolCommandLine, SarnFileTakesBothOptionFormsAnywhere)
{
    // Serves as the working directory, so the relative file names land in it and are removed with
    // it.
    QTemporaryDir dir;
    const QStringList variants[] = {
        {"new", "a.sbd", "--tcp", "h:1", "--phases", "3"},
        {"new", "--phases=3", "--tcp=h:1", "b.sbd"},
        {"--tcp", "h:1", "new", "c.sbd", "--phases", "3"},
        {"new", "--tcp", "h:1", "--phases", "3", "--", "-d.sbd"},
    };
    // Holds the first archive's bytes; every other archive must match it byte for byte, so neither
    // option form nor option order changes what is written.
    QByteArray first;
    for (const QStringList& args : variants) {
        SCOPED_TRACE(Describe(kFile, args));
        const TRun r = RunTool(kFile, args, dir.path());
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    for (const char* name : {"a.sbd", "b.sbd", "c.sbd", "-d.sbd"}) {
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        const QByteArray bytes = f.readAll();
        if (first.isEmpty())
            first = bytes;
        EXPECT_EQ(bytes, first) << name << " is the same archive";
    }
    // Without "--", dump would take "-d.sbd" as an option.
    const TRun dump = RunTool(kFile, {"dump", "--", "-d.sbd"}, dir.path());
    EXPECT_EQ(dump.code, 0) << dump.err.toStdString();
    EXPECT_TRUE(dump.out.contains("\"tcpAddress\": \"h:1\"")) << dump.out.toStdString();
    EXPECT_TRUE(dump.out.contains("\"phases\": 3")) << dump.out.toStdString();
}

TEST(ToolCommandLine, SimulatorTakesBothOptionFormsAndListensWhereAsked)
{
    // Port 0 lets the system pick a free port; the emulator prints the chosen port as its first
    // line of output.
    const QStringList variants[] = {
        {"--tcp=127.0.0.1:0"},
        {"--model=1ph", "--tcp", "127.0.0.1:0", "--parity=off"},
    };
    for (const QStringList& args : variants) {
        SCOPED_TRACE(Describe(kSim, args));
        QProcess p;
        p.start(QString::fromUtf8(kSim.path), args);
        ASSERT_TRUE(QTest::qWaitFor([&] { return p.canReadLine(); }, 5000))
            << p.readAllStandardError().toStdString();
        bool ok = false;
        // A first line that is not a number leaves ok false and fails the case instead of
        // connecting to a wrong port.
        const quint16 port = quint16(QString::fromLatin1(p.readLine()).trimmed().toUInt(&ok));
        ASSERT_TRUE(ok);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(client.waitForConnected(3000));
        // The emulator serves until it is killed, so each variant ends it explicitly.
        p.kill();
        p.waitForFinished(3000);
    }
}

// The emulator starts only when it can keep what it claims: a state file it can write,
// a transcript file it can append to.
TEST(ToolCommandLine, SimulatorRefusesFilesItCannotWrite)
{
    QTemporaryDir dir;
    const QString missingDir = dir.filePath("missing/state.json");
    const struct
    {
        QStringList args;
        const char* named;
    } cases[] = {
        {{"--tcp", "127.0.0.1:0", "--state", dir.path()}, "--state"},
        {{"--tcp", "127.0.0.1:0", "--state", missingDir}, "--state"},
        {{"--pty", "--transcript", dir.filePath("missing/t.txt")}, "--transcript"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(kSim, c.args));
        const TRun r = RunTool(kSim, c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.out.isEmpty()) << "nothing listens: " << r.out.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("sarn-meter-sim: %1: ").arg(c.named)))
            << r.err.toStdString();
    }
    // Testing the path must not create the missing directory.
    EXPECT_FALSE(QFile::exists(missingDir));

    // A writable path that does not exist yet is fine; the trial leaves nothing behind.
    const QString state = dir.filePath("state.json");
    QProcess p;
    p.start(QString::fromUtf8(kSim.path), {"--tcp", "127.0.0.1:0", "--state", state});
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.canReadLine(); }, 5000))
        << p.readAllStandardError().toStdString();
    // Checking that the state file can be written leaves no file behind while the emulator runs.
    EXPECT_FALSE(QFile::exists(state));
    p.kill();
    p.waitForFinished(3000);
}

// A client that sends garbage without end cannot make the emulator's memory grow: the
// transcript it keeps is bounded by size, the newest entries kept.
TEST(ToolCommandLine, SimulatorTranscriptMemoryIsBounded)
{
    sim::Options o;
    // A 128 KiB limit against 2 MiB sent, 16 times the limit in 128 chunks of 16 KiB, forces
    // entries to be dropped many times over.
    o.transcriptMemoryLimit = 128 * 1024;
    sim::MeterSim meter(o);
    const auto port = meter.listenTcp();
    ASSERT_TRUE(port);
    // Counts every 'x' that was announced, including entries later dropped, so that seen == total
    // proves all data arrived even though most of it is no longer kept.
    qsizetype seen = 0;
    QObject::connect(&meter, &sim::MeterSim::transcriptAdded,
                     [&](const sim::TranscriptEntry& e) { seen += e.bytes.count('x'); });
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, *port);
    ASSERT_TRUE(client.waitForConnected(3000));
    const QByteArray chunk(16 * 1024, 'x');
    const qsizetype total = 2 * 1024 * 1024;
    for (qsizetype sent = 0; sent < total; sent += chunk.size()) {
        client.write(chunk);
        // Waiting for each chunk to be recorded before sending the next keeps the sending in step
        // with the emulator and turns a stall into a failure that names the offset.
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen >= sent + chunk.size(); }, 5000)) << sent;
    }
    EXPECT_EQ(seen, total);
    const QList<sim::TranscriptEntry> kept = meter.transcript();
    qsizetype keptBytes = 0;
    for (const sim::TranscriptEntry& e : kept)
        keptBytes += e.bytes.size();
    EXPECT_LE(keptBytes, o.transcriptMemoryLimit);
    EXPECT_LE(meter.transcriptMemory(), o.transcriptMemoryLimit);
    // At least a quarter of the limit (32 KiB) must remain, so trimming keeps recent data rather
    // than emptying the transcript.
    EXPECT_GT(keptBytes, o.transcriptMemoryLimit / 4) << "the newest entries are kept";
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_TRUE(kept.last().bytes.startsWith("xxxx"));
    // Clearing must give back all of the counted memory.
    meter.clearTranscript();
    EXPECT_EQ(meter.transcriptMemory(), 0);
}

} // namespace
