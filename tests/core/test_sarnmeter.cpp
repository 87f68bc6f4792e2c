// The sarnmeter tool as engineers run it: a separate process talking to the
// in-process meter emulator through real bytes.

#include "SessionFixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ToolResult
{
    int exitCode = -1;
    QStringList out;
    QString err;
};

// Runs sarnmeter while the event loop keeps serving the emulator.
ToolResult RunTool(const QStringList& args, int ms = 30000)
{
    QProcess p;
    p.start(QStringLiteral(SARNMETER_PATH), args);
    EXPECT_TRUE(p.waitForStarted(5000));
    const bool done = WaitUntil([&] { return p.state() == QProcess::NotRunning; }, ms);
    if (!done) {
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

QString TcpArg(sim::MeterSim& s)
{
    const auto port = s.listenTcp();
    EXPECT_TRUE(port.has_value());
    return QStringLiteral("127.0.0.1:%1").arg(port.value_or(0));
}

TEST(SarnMeter, ReadsCodesInRequestOrder)
{
    sim::MeterSim s;
    const ToolResult r = RunTool({"--tcp", TcpArg(s), "read", "96.1.1.255", "0.9.2.255"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, (QStringList{"96.1.1.255=" + ExpectedValue(s, "600101FF"),
                                  "0.9.2.255=" + ExpectedValue(s, "000902FF")}));
}

TEST(SarnMeter, RefusalIsPrintedAndReadingGoesOn)
{
    sim::Options o;
    o.faults << MakeFault("refuse=600101FF:3");
    sim::MeterSim s(o);
    const ToolResult r = RunTool({"--tcp", TcpArg(s), "read", "96.1.1.255", "0.9.2.255"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out,
              (QStringList{"96.1.1.255=ERROR-3", "0.9.2.255=" + ExpectedValue(s, "000902FF")}));
}

TEST(SarnMeter, CheckPrintsTheIdentification)
{
    sim::Options o;
    o.model = sim::Model::ThreePhaseOld;
    sim::MeterSim s(o);
    const ToolResult r = RunTool({"--tcp", TcpArg(s), "check"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, (QStringList{"MeterType=SARNKT348.0201", "Model=SarnKT", "Version=348.0201",
                                  "Phases=3", "DeviceClass=4"}));
}

TEST(SarnMeter, WriteReachesTheMeter)
{
    sim::MeterSim s;
    const ToolResult r =
        RunTool({"--tcp", TcpArg(s), "--address", "12345678", "write", "96.1.1.255", "87654321"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ExpectedValue(s, "600101FF"), "87654321");
}

TEST(SarnMeter, SessionErrorExitsWithOneAndTheText)
{
    sim::Options o;
    o.faults << MakeFault("bad-bcc=600101FF");
    sim::MeterSim s(o);
    const ToolResult r = RunTool({"--tcp", TcpArg(s), "read", "96.1.1.255"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Ошибочная контрольная сумма.")) << r.err.toStdString();
}

TEST(SarnMeter, LogShowsFramesWithoutThePassword)
{
    sim::MeterSim s;
    const ToolResult r = RunTool({"--tcp", TcpArg(s), "--log", "read", "96.1.1.255"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(".P1.(********).")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("11111111"));
    EXPECT_TRUE(r.err.contains("Отключение."));
}

TEST(SarnMeter, ModemCallDialsReadsAndHangsUp)
{
    sim::MeterSim s;
    QString error;
    const QString path = s.openModemPty(&error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    const ToolResult r =
        RunTool({"--modem", path, "--phone", "123", "--timeout", "1", "read", "96.1.1.255"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringList{"96.1.1.255=12345678"});
}

TEST(SarnMeter, BadArgumentsExitWithTwo)
{
    const QStringList cases[] = {
        {},
        {"read", "96.1.1.255"},
        {"--tcp", "127.0.0.1:1", "read"},
        {"--tcp", "127.0.0.1:1", "read", "96.1.1"},
        {"--tcp", "127.0.0.1:1", "read", "96.1.1.256"},
        {"--tcp", "127.0.0.1:1", "write", "96.1.1.255"},
        {"--tcp", "127.0.0.1:1", "dance"},
        {"--modem", "/dev/null", "read", "96.1.1.255"},
        {"--modem", "/dev/null", "--phone", "1", "check"},
        {"--tcp", "127.0.0.1", "check"},
        {"--tcp", "127.0.0.1:1", "--retries", "3", "check"},
    };
    for (const QStringList& args : cases) {
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("usage: sarnmeter")) << args.join(' ').toStdString();
    }
    // Asked for, the usage goes to standard output and is no error.
    const ToolResult help = RunTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.join(QLatin1Char('\n')).contains("usage: sarnmeter"));
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir settingsDir;
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
