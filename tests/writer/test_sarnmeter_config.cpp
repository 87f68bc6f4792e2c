// sarnmeter read-config and write-config as a script runs them: a separate
// process talking to emulated meters through real bytes.

#include "MeterBus.h"
#include "SarnMeterTool.h"
#include "SessionFixture.h"
#include "SimConfig.h"
#include "sbnfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// sarnmeter in this computer's own locale (its refusals are checked in English),
// with the time a list of meters takes.
ToolResult RunConfigTool(const QStringList& args, const QByteArray& input = QByteArray())
{
    return RunTool(args, 60000, QProcessEnvironment::systemEnvironment(), input);
}

// WriteText succeeds only when the file opened and every byte was written; a short write counts as
// a failure.
bool WriteText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

TEST(SarnMeterConfig, ReadConfigThenWriteConfigLeavesTheStoredSettingsEqual)
{
    // source is reconfigured so its stored settings differ from the untouched target. The
    // inequality check keeps the final equality from passing trivially.
    sim::MeterSim source, target;
    Reconfigure(source);
    ASSERT_NE(StoredSettings(source), StoredSettings(target));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("meter.sbn"));

    const ToolResult read = RunConfigTool({"--tcp", TcpArg(source), "read-config", file});
    ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
    QString error;
    // The file that read-config wrote must load, and it must show source's two scales and a
    // measure period of 15.
    const auto doc = TSBNFile::Load(file, error);
    ASSERT_TRUE(doc) << error.toStdString();
    EXPECT_EQ(doc->ScaleCount(), 2);
    EXPECT_EQ(doc->MeasurePeriod(), 15);

    // A second read-config onto the now existing file, without --force, is refused with exit 2,
    // and the message names the option.
    const ToolResult again = RunConfigTool({"--tcp", TcpArg(source), "read-config", file});
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_TRUE(again.err.contains("--force")) << again.err.toStdString();

    const ToolResult written = RunConfigTool({"--tcp", TcpArg(target), "write-config", file});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    // With no --address given, the result line has "-" where the address would go.
    EXPECT_EQ(written.out, QStringList{"- OK"});
    EXPECT_EQ(StoredSettings(target), StoredSettings(source));
}

TEST(SarnMeterConfig, WriteConfigPrintsOneResultPerAddress)
{
    // Three meters share one bus and only 00000002 carries a fault, so the run checks that one
    // meter's failure does not stop the others.
    TMeterBus bus;
    sim::Options o;
    o.address = "00000001";
    sim::MeterSim& first = bus.Add(o);
    o.address = "00000002";
    o.faults = {MakeFault("refuse=000806FF:5")}; // the fixation write
    bus.Add(o);
    o.address = "00000003";
    o.faults.clear();
    sim::MeterSim& third = bus.Add(o);

    TSBNFile doc;
    // Fix date {12, 3} is what the two good meters must end up holding, read back as "1203".
    doc.SetFixDate({12, 3});
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("list.sbn"));
    QString error;
    ASSERT_TRUE(doc.SaveToFile(file, error)) << error.toStdString();

    const QStringList args = {"--tcp",     bus.TcpAddress(), "write-config", file,
                              "--address", "00000001",       "--address",    "00000002",
                              "--address", "00000003"};
    const ToolResult r = RunConfigTool(args);
    // One failed address among successful ones gives exit 3, and the result lines follow the order
    // of the --address options.
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    ASSERT_EQ(r.out.size(), 3) << r.out.join('|').toStdString();
    EXPECT_EQ(r.out[0], QLatin1String("00000001 OK"));
    EXPECT_TRUE(r.out[1].startsWith(QLatin1String("00000002 ERROR "))) << r.out[1].toStdString();
    // The ERROR line must carry a reason after the prefix, not the prefix alone.
    EXPECT_GT(r.out[1].size(), QStringLiteral("00000002 ERROR ").size());
    EXPECT_EQ(r.out[2], QLatin1String("00000003 OK"));
    for (const sim::MeterSim* m : {&first, &third})
        EXPECT_EQ(m->read("000806FF").value, QByteArray("1203"));

    // The same run with --json prints one JSON object per line. The failed meter's object carries
    // the numeric error MERR_PROGRAMMING, and a successful one has only address and result.
    const ToolResult json = RunConfigTool(QStringList(args) << "--json");
    EXPECT_EQ(json.exitCode, 3);
    ASSERT_EQ(json.out.size(), 3);
    const QJsonObject failed = QJsonDocument::fromJson(json.out[1].toUtf8()).object();
    EXPECT_EQ(failed.value("address").toString(), QLatin1String("00000002"));
    EXPECT_EQ(failed.value("result").toString(), QLatin1String("ERROR"));
    EXPECT_EQ(failed.value("error").toInt(), MERR_PROGRAMMING);
    EXPECT_EQ(QJsonDocument::fromJson(json.out[2].toUtf8()).object(),
              (QJsonObject{{"address", "00000003"}, {"result", "OK"}}));
}

TEST(SarnMeterConfig, NewPasswordsComeFromAFileOrStandardInputConfirmed)
{
    sim::MeterSim s;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.sbn"));
    QString error;
    TSBNFile doc;
    ASSERT_TRUE(doc.SaveToFile(file, error)) << error.toStdString();
    // Each password file holds the password and its confirmation on two lines. "-" makes the tool
    // read the remote password the same way from standard input.
    const QString full = dir.filePath(QStringLiteral("full"));
    ASSERT_TRUE(WriteText(full, "33333333\n33333333\n"));

    const ToolResult r =
        RunConfigTool({"--tcp", TcpArg(s), "write-config", file, "--params-only",
                       "--full-password-file", full, "--remote-password-file", "-"},
                      "44444444\n44444444\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The full and remote passwords take the given values, while the read password, which was not
    // passed, keeps what the meter held.
    const QJsonObject stored = s.saveState().value("settings").toObject();
    EXPECT_EQ(stored.value("fullPassword").toString(), QLatin1String("33333333"));
    EXPECT_EQ(stored.value("remotePassword").toString(), QLatin1String("44444444"));
    EXPECT_EQ(stored.value("readPassword").toString(), QLatin1String("22222222"));
    // The password from standard input must not be echoed on either stream.
    EXPECT_FALSE(r.out.join(' ').contains("44444444"));
    EXPECT_FALSE(r.err.contains("44444444"));
}

TEST(SarnMeterConfig, WrongArgumentsAndFilesTouchNoMeter)
{
    sim::MeterSim s;
    const QString tcp = TcpArg(s);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ok.sbn"));
    QString error;
    TSBNFile doc;
    ASSERT_TRUE(doc.SaveToFile(file, error));
    // The loader rejects damaged, and the password files cover the refusals: mismatch's two lines
    // differ, once has no confirmation line, and short holds seven characters where eight are
    // required.
    const QString damaged = dir.filePath(QStringLiteral("damaged.sbn"));
    ASSERT_TRUE(WriteText(damaged, "Sarn SBN File\r\n\x1B\x1B"));
    const QString mismatch = dir.filePath(QStringLiteral("mismatch"));
    ASSERT_TRUE(WriteText(mismatch, "33333333\n33333334\n"));
    const QString once = dir.filePath(QStringLiteral("once"));
    ASSERT_TRUE(WriteText(once, "33333333\n"));
    const QString shortOne = dir.filePath(QStringLiteral("short"));
    ASSERT_TRUE(WriteText(shortOne, "3333333\n3333333\n"));

    // Each case pairs arguments with a text that stderr must contain. All of them must be refused
    // with exit 2 and empty stdout.
    const struct
    {
        QStringList Args;
        const char* Names;
    } cases[] = {
        {{"write-config"}, "no parameter file"},
        {{"write-config", file, "extra"}, "'extra'"},
        {{"write-config", file, "--force"}, "--force"},
        {{"read-config", file, "--params-only"}, "--params-only"},
        {{"write-config", file, "--address", "1", "--addresses-from-file"}, "exclude"},
        {{"write-config", file, "--address", "123456789"}, "'123456789'"},
        {{"write-config", file, "--new-address", "123"}, "'123'"},
        {{"write-config", file, "--full-password-file", mismatch}, "confirmation differs"},
        {{"write-config", file, "--read-password-file", once}, "confirmation"},
        {{"write-config", file, "--full-password-file", shortOne}, "8 characters"},
        {{"write-config", file, "--full-password-file", dir.filePath("none")}, "none"},
        {{"write-config", file, "--params-only", "--remote-password-file", mismatch},
         "confirmation differs"},
        {{"write-config", file, "--remote-password-file", once}, "confirmation"},
        {{"write-config", damaged}, "damaged.sbn"},
        {{"write-config", dir.filePath("missing.sbn")}, "missing.sbn"},
        {{"write-config", file, "--addresses-from-file"}, "no address"},
        {{"read-config", file}, "--force"},
    };
    // Every run talks to the same meter over --tcp, and the empty transcript after the loop shows
    // that none of the 17 cases sent it a byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        const ToolResult r = RunConfigTool(QStringList{"--tcp", tcp} + c.Args);
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.Names))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    EXPECT_TRUE(s.transcript().isEmpty());
}

} // namespace
