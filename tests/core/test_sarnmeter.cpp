// The sarnmeter tool as engineers run it: a separate process talking to the
// in-process meter emulator through real bytes.

#include "SarnMeterTool.h"
#include "SessionFixture.h"
#include "UnsafeTexts.h"

#include "rjobs.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// The tool runs as a separate process against a fresh emulator, and each stdout line becomes one
// entry of r.out. The two codes must come back in the order they were asked for, each compared
// with the emulator's own value under its wire code.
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
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    EXPECT_EQ(r.out,
              (QStringList{"96.1.1.255=ERROR-3", "0.9.2.255=" + ExpectedValue(s, "000902FF")}));
}

TEST(SarnMeter, CheckPrintsTheIdentification)
{
    sim::Options o;
    // ThreePhaseOld gives a different identification from the default model that the JSON check
    // below expects, so both paths of the check output are covered.
    o.model = sim::Model::ThreePhaseOld;
    sim::MeterSim s(o);
    const ToolResult r = RunTool({"--tcp", TcpArg(s), "check"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // check prints one Key=Value line per identification field, in this fixed order. A change in
    // the order or the set of fields breaks the comparison.
    EXPECT_EQ(r.out, (QStringList{"MeterType=SARNKT348.0201", "Model=SarnKT", "Version=348.0201",
                                  "Phases=3", "DeviceClass=4", "Scripts=32", "LimitVersion=-1",
                                  "SpecialDays=32", "LCDEntries=16", "ConfigSize=1"}));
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
    // A bad check character is a session error rather than a refusal. The exit status is 1 and
    // stderr holds the Russian checksum text.
    o.faults << MakeFault("bad-bcc=600101FF");
    sim::MeterSim s(o);
    const ToolResult r = RunTool({"--tcp", TcpArg(s), "read", "96.1.1.255"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Ошибочная контрольная сумма.")) << r.err.toStdString();
}

// A system that does not speak Russian gets the English texts shipped beside the tool.
TEST(SarnMeter, AnEnglishSystemGetsEnglishTexts)
{
    sim::Options o;
    o.faults << MakeFault("bad-bcc=600101FF");
    sim::MeterSim s(o);
    // The second argument is RunTool's timeout and the third is the child's environment. --log
    // puts the progress lines on stderr as well, so the Cyrillic-letter check below covers those
    // lines too, not just the final error.
    const ToolResult r = RunTool({"--tcp", TcpArg(s), "--log", "read", "96.1.1.255"}, 30000,
                                 LocaleEnvironment(QStringLiteral("en_US.UTF-8")));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("sarnmeter: Wrong checksum.")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Identifying...")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QRegularExpression(QStringLiteral("[А-Яа-яЁё]"))))
        << r.err.toStdString();
}

TEST(SarnMeter, LogShowsFramesWithoutThePassword)
{
    sim::MeterSim s;
    // The password field of the P1 frame must show up as eight asterisks. The 11111111 text, which
    // the default emulator accepts as a password in the unsafe-texts test below, must not appear
    // anywhere in stderr.
    const ToolResult r = RunTool({"--tcp", TcpArg(s), "--log", "read", "96.1.1.255"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(".P1.(********).")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("11111111"));
    EXPECT_TRUE(r.err.contains("Отключение."));
}

// The logged password frame, check character included, is the same for any
// password of a length: nothing of the password can be computed from the log.
TEST(SarnMeter, LogOfThePasswordFrameDoesNotDependOnThePassword)
{
    QStringList frames;
    // Both passwords have eight characters. If the logged frame differed between them, for example
    // in the check character, that difference would leak something about the password.
    for (const char* password : {"13572468", "11111112"}) {
        sim::Options o;
        o.password = password;
        sim::MeterSim s(o);
        const ToolResult r = RunTool(
            {"--tcp", TcpArg(s), "--password", password, "--log", "read", "96.1.1.255"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QLatin1String(password)));
        // The P1 line from SOH P 1 STX on and the line that continues it.
        const QStringList lines = r.err.split(QLatin1Char('\n'));
        QString frame;
        // When several lines match, the last matching P1 line wins. The frame is cut at the SOH P
        // 1 STX bytes, so any prefix before them is left out of the comparison.
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].contains(".P1.(")) {
                frame = lines[i].mid(lines[i].indexOf(QLatin1String("01 50 31 02")));
                // A hex dump too long for one line continues on a line that starts with a blank.
                // That part is trimmed and appended so the whole frame, check character included,
                // gets compared.
                if (i + 1 < lines.size() && lines[i + 1].startsWith(QLatin1Char(' ')))
                    frame += lines[i + 1].trimmed();
            }
        ASSERT_FALSE(frame.isEmpty()) << r.err.toStdString();
        frames << frame;
    }
    EXPECT_EQ(frames[0], frames[1]);
}

TEST(SarnMeter, ModemCallDialsReadsAndHangsUp)
{
    sim::MeterSim s;
    QString error;
    // openModemPty serves a terminal that behaves like a modem. The tool dials 123 through it and
    // then reads over the resulting line.
    const QString path = s.openModemPty(&error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    const ToolResult r =
        RunTool({"--modem", path, "--phone", "123", "--timeout", "1", "read", "96.1.1.255"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringList{"96.1.1.255=12345678"});
}

TEST(SarnMeter, BadArgumentsExitWithTwoAndNameTheWrongOne)
{
    const struct
    {
        QStringList args;
        const char* named; // what the one line of the error must name
    } cases[] = {
        {{}, "no command"},
        {{"read", "96.1.1.255"}, "no link"},
        {{"--tcp", "127.0.0.1:1", "read"}, "no CODE"},
        {{"--tcp", "127.0.0.1:1", "read", "96.1.1"}, "'96.1.1'"},
        {{"--tcp", "127.0.0.1:1", "read", "96.1.1.255", "96.1.1.256"}, "'96.1.1.256'"},
        {{"--tcp", "127.0.0.1:1", "write", "96.1.1.255"}, "CODE VALUE"},
        {{"--tcp", "127.0.0.1:1", "write", "96.1.1.255", "1", "2"}, "'2'"},
        {{"--tcp", "127.0.0.1:1", "dance"}, "'dance'"},
        {{"--tcp", "127.0.0.1:1", "check", "now"}, "'now'"},
        {{"--modem", "/dev/null", "read", "96.1.1.255"}, "--phone"},
        {{"--modem", "/dev/null", "--phone", "1", "check"}, "modem"},
        {{"--modem", "/dev/null", "--phone", "123;ATH0", "read", "96.1.1.255"}, "--phone"},
        {{"--modem", "/dev/null", "--phone", "abc", "read", "96.1.1.255"}, "--phone"},
        {{"--modem", "/dev/null", "--phone", "1", "--init", "AT\r\nATD0900666", "read",
          "96.1.1.255"},
         "--init"},
        {{"--modem", "/dev/null", "--phone", "1", "--init", "ATE0 ATD0900666", "read",
          "96.1.1.255"},
         "--init"},
        {{"--tcp", "127.0.0.1", "check"}, "'127.0.0.1'"},
        {{"--tcp", "127.0.0.1:99999", "check"}, "'127.0.0.1:99999'"},
        {{"--tcp", "127.0.0.1:1", "--serial", "/dev/null", "check"}, "more than one link"},
        {{"--tcp", "127.0.0.1:1", "--retries", "3", "check"}, "'3'"},
        {{"--tcp", "127.0.0.1:1", "--timeout", "0", "check"}, "'0'"},
        {{"--tcp", "127.0.0.1:1", "--address", "123456789", "check"}, "'123456789'"},
        {{"--serial", "/dev/null", "--imei", "1", "check"}, "--imei"},
        {{"--tcp", "127.0.0.1:1", "--frobnicate", "check"}, "'frobnicate'"},
        {{"--tcp"}, "'--tcp'"},
        {{"codes", "extra"}, "'extra'"},
        // One spelling per code: no leading zeros, signs, blanks or lower-case wire codes.
        {{"--tcp", "127.0.0.1:1", "read", "096.1.1.255"}, "'096.1.1.255'"},
        {{"--tcp", "127.0.0.1:1", "read", "+96.1.1.255"}, "'+96.1.1.255'"},
        {{"--tcp", "127.0.0.1:1", "read", "96. 1.1.255"}, "'96. 1.1.255'"},
        {{"--tcp", "127.0.0.1:1", "read", "96.1.1.255 "}, "'96.1.1.255 '"},
        {{"--tcp", "127.0.0.1:1", "read", "600101ff"}, "'600101ff'"},
        {{"--tcp", "127.0.0.1:1", "read", "600101FF0"}, "'600101FF0'"},
        // Numbers are digits only.
        {{"--tcp", "127.0.0.1:+5000", "check"}, "'127.0.0.1:+5000'"},
        {{"--tcp", "127.0.0.1: 5000", "check"}, "'127.0.0.1: 5000'"},
        {{"--tcp", "127.0.0.1:1", "--timeout", "+5", "check"}, "'+5'"},
        {{"--tcp", "127.0.0.1:1", "--timeout", " 5", "check"}, "' 5'"},
        {{"--tcp", "127.0.0.1:1", "--retries", "+1", "check"}, "'+1'"},
        {{"--tcp", "127.0.0.1:1", "--retries", "1 ", "check"}, "'1 '"},
        // IPv6 literals are refused, not split at their first colon.
        {{"--tcp", "[::1]:5000", "check"}, "IPv6"},
        {{"--tcp", "::1:5000", "check"}, "IPv6"},
        {{"--tcp", "0.0.0.0@[::1]:5000", "check"}, "IPv6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.exitCode, 2);
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines[0].startsWith("sarnmeter: ")) << r.err.toStdString();
        EXPECT_TRUE(lines[0].contains(QLatin1String(c.named))) << r.err.toStdString();
        EXPECT_LE(lines.size(), 2) << "not the whole usage: " << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

// Nothing a user types reaches a meter unchecked: each text that would change a frame, given
// as the value of write or exec, --address, --password or --imei, ends the tool with 2 and a
// line that names where it stood, before the meter is contacted. The last row of each place is
// a safe text, which does reach the meter.
TEST(SarnMeter, UnsafeTextsAreRefusedBeforeTheMeterIsContacted)
{
    // Named is the prefix the error line must start with. Safe is a text that must get through.
    // Args builds the command line for a given TCP link and text.
    struct Place
    {
        const char* Named;
        QString Safe;
        std::function<QStringList(const QString& tcp, const QString& text)> Args;
    };
    const Place places[] = {
        {"write: VALUE", "0112",
         [](const QString& tcp, const QString& t) {
             return QStringList{"--tcp", tcp, "write", "0.8.6.255", t};
         }},
        {"exec: VALUE", "01",
         [](const QString& tcp, const QString& t) {
             // The "--" before the value makes a text that starts with a dash count as the exec
             // value rather than as an option.
             return QStringList{"--tcp", tcp, "exec", "10.0.103.255", "--", t};
         }},
        {"--address", "12345678",
         [](const QString& tcp, const QString& t) {
             return QStringList{"--tcp", tcp, "--address", t, "read", "96.1.1.255"};
         }},
        {"--password", "11111111",
         [](const QString& tcp, const QString& t) {
             return QStringList{"--tcp", tcp, "--password", t, "read", "96.1.1.255"};
         }},
        {"--imei", "356938035643809",
         [](const QString& tcp, const QString& t) {
             return QStringList{"--tcp", tcp, "--imei", t, "read", "96.1.1.255"};
         }},
    };
    for (const Place& place : places) {
        // The shared unsafe rows come first. The place's own safe text is appended last so the
        // same loop also checks that the refusal is not simply blanket.
        QList<TUnsafeText> rows = UnsafeTexts();
        rows << TUnsafeText{"safe", place.Safe};
        for (const TUnsafeText& row : rows) {
            SCOPED_TRACE(std::string(place.Named) + ": " + row.Name);
            // Each row gets its own emulator, so the transcript only holds what this single run
            // sent. It must stay empty for a refused text.
            sim::MeterSim s;
            const ToolResult r = RunTool(place.Args(TcpArg(s), row.Text));
            EXPECT_EQ(s.read("0A0067FF").value, "01") << "the relay stays closed";
            // The safe row has to exit 0 and leave a non-empty transcript. That shows the meter
            // really was contacted, and it is what makes the empty transcript of the other rows
            // meaningful.
            if (row.Text == place.Safe) {
                EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
                EXPECT_FALSE(s.transcript().isEmpty());
                continue;
            }
            EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
            const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
            ASSERT_FALSE(lines.isEmpty());
            // The first stderr line has to name the place, for example "sarnmeter: --address", so
            // the user can tell which argument was refused.
            EXPECT_TRUE(lines[0].startsWith("sarnmeter: " + QLatin1String(place.Named)))
                << r.err.toStdString();
            EXPECT_TRUE(r.out.isEmpty());
            EXPECT_TRUE(s.transcript().isEmpty()) << s.transcriptText().toStdString();
        }
    }
}

// A code in its wire form is the same code: read once per request and printed under the
// decimal key.
TEST(SarnMeter, WireFormCodesArePrintedUnderTheDecimalKey)
{
    sim::MeterSim s;
    const ToolResult r = RunTool({"--tcp", TcpArg(s), "read", "600101FF", "0.9.2.255"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, (QStringList{"96.1.1.255=" + ExpectedValue(s, "600101FF"),
                                  "0.9.2.255=" + ExpectedValue(s, "000902FF")}));
}

// Exit 0 all done, 1 the session failed, 3 the meter refused a requested code (its line is
// still printed, and nothing wrong is printed as a value).
TEST(SarnMeter, ExitCodesTellWhatHappened)
{
    // what is the trace label. faults are passed to MakeFault, command follows the link options,
    // and out and err describe the expected output.
    const struct
    {
        const char* what;
        QStringList faults;
        QStringList command;
        int exitCode;
        QStringList out; // {} = compare with the emulator's values instead
        const char* err; // a text stderr holds, or nullptr for an empty stderr
    } cases[] = {
        {"all read", {}, {"read", "96.1.1.255"}, 0, {}, nullptr},
        {"one refused, the rest read",
         {"refuse=000902FF:4"},
         {"read", "96.1.1.255", "0.9.2.255"},
         3,
         {"96.1.1.255=12345678", "0.9.2.255=ERROR-4"},
         nullptr},
        {"every code refused",
         {"refuse=600101FF:1"},
         {"read", "96.1.1.255"},
         3,
         {"96.1.1.255=ERROR-1"},
         nullptr},
        {"programming refused",
         {"refuse=600101FF:5"},
         {"write", "96.1.1.255", "00000001"},
         3,
         {"96.1.1.255=ERROR-5"},
         "sarnmeter: "},
        {"wrong check character",
         {"bad-bcc=000902FF"},
         {"read", "96.1.1.255", "0.9.2.255"},
         1,
         {"96.1.1.255=12345678"},
         "sarnmeter: Ошибочная контрольная сумма."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Options o;
        for (const QString& f : c.faults)
            o.faults << MakeFault(f);
        sim::MeterSim s(o);
        // A one-second timeout and no retries keep the failing cases short, and they stop a bad
        // check character from being retried into a success.
        const ToolResult r = RunTool(
            QStringList{"--tcp", TcpArg(s), "--timeout", "1", "--retries", "0"} + c.command);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        // Only the all-read case compares with the emulator's current value. The other cases spell
        // the expected lines out, and 12345678 there is the literal the emulator sends for
        // 96.1.1.255.
        if (c.exitCode == 0)
            EXPECT_EQ(r.out, QStringList{"96.1.1.255=" + ExpectedValue(s, "600101FF")});
        else
            EXPECT_EQ(r.out, c.out);
        // A refused read leaves stderr empty, while a refused write also writes a "sarnmeter: "
        // line. A session error writes its text even though the lines read before it were already
        // printed.
        if (c.err)
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << r.err.toStdString();
        else
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
}

// In JSON mode the whole result is one object on one line. A refused code maps to {"error": N}
// instead of a string, and the exit status is still 3.
TEST(SarnMeter, JsonPrintsOneObjectWithRefusalsAsErrors)
{
    sim::Options o;
    o.faults << MakeFault("refuse=600101FF:3");
    sim::MeterSim s(o);
    const ToolResult r =
        RunTool({"--tcp", TcpArg(s), "--json", "read", "96.1.1.255", "0.9.2.255", "0.9.1.255"});
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    ASSERT_EQ(r.out.size(), 1) << "one object on one line";
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out[0].toUtf8(), &error);
    ASSERT_TRUE(doc.isObject()) << error.errorString().toStdString();
    const QJsonObject o1 = doc.object();
    EXPECT_EQ(o1.keys().size(), 3);
    EXPECT_EQ(o1["96.1.1.255"].toObject(), (QJsonObject{{"error", 3}}));
    EXPECT_EQ(o1["0.9.2.255"].toString(), ExpectedValue(s, "000902FF"));
    EXPECT_EQ(o1["0.9.1.255"].toString().size(), 6) << "hhmmss";

    // A write has no value to print: an empty object, or its refusal.
    const ToolResult written =
        RunTool({"--tcp", TcpArg(s), "--json", "write", "0.9.1.255", "120000"});
    EXPECT_EQ(written.exitCode, 0) << written.err.toStdString();
    EXPECT_EQ(written.out, QStringList{"{}"});
    const ToolResult refused =
        RunTool({"--tcp", TcpArg(s), "--json", "write", "96.1.1.255", "00000042"});
    EXPECT_EQ(refused.exitCode, 3) << refused.err.toStdString();
    EXPECT_EQ(refused.out, QStringList{R"({"96.1.1.255":{"error":3}})"});

    // The options come after the command here, so this call also checks that their position does
    // not matter. The values are those of the default emulator model.
    const ToolResult check = RunTool({"check", "--json", "--tcp", TcpArg(s)});
    EXPECT_EQ(check.exitCode, 0) << check.err.toStdString();
    ASSERT_EQ(check.out.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(check.out[0].toUtf8()).object(),
              (QJsonObject{{"MeterType", "SARNKT301.2001"},
                           {"Model", "SarnKT"},
                           {"Version", "301.2001"},
                           {"Phases", 3},
                           {"DeviceClass", 2},
                           {"Scripts", 36},
                           {"LimitVersion", 2},
                           {"SpecialDays", 32},
                           {"LCDEntries", 16},
                           {"ConfigSize", 2}}));
}

// Every code the reading builders can queue is in the list (a series covers its range),
// with the access the catalogue gives it.
TEST(SarnMeter, CodesListsEveryCodeOfTheCatalogue)
{
    const ToolResult r = RunTool({"codes", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The lines are joined before parsing, so the array may span any number of stdout lines.
    const QJsonArray rows = QJsonDocument::fromJson(r.out.join('\n').toUtf8()).array();
    ASSERT_FALSE(rows.isEmpty());
    struct TRange
    {
        std::array<int, 4> first;
        int last;
        QString access;
        QString catalogue;
    };
    QList<TRange> ranges;
    for (const QJsonValue& v : rows) {
        const QJsonObject row = v.toObject();
        EXPECT_TRUE(row["catalogue"].toString() == "read" || row["catalogue"].toString() == "write")
            << row["catalogue"].toString().toStdString();
        const QStringList code = row["code"].toString().split('.');
        // A four-part code stands alone. A six-part code is a series: its first four parts give
        // the start and its sixth part gives the highest fourth part the series covers.
        ASSERT_TRUE(code.size() == 4 || code.size() == 6) << row["code"].toString().toStdString();
        // For a four-part code, code.last() is the fourth part itself, so last equals first[3] and
        // the range covers exactly one code.
        TRange range{{code[0].toInt(), code[1].toInt(), code[2].toInt(), code[3].toInt()},
                     code.last().toInt(),
                     row["access"].toString(),
                     row["catalogue"].toString()};
        ranges.append(range);
    }
    TElectricMeter meter;
    // These builders queue the jobs that a full reading and a relay switch would send. Every
    // queued command must be found in the listed catalogue.
    GenerateReadParamsJob(meter);
    GenerateReadCurrentJob(meter);
    GenerateReadDaysJob(meter, 0);
    GenerateReadMonthJob(meter, 0);
    GenerateReadLoadActiveJob(meter, 0);
    GenerateReadEventsJob(meter);
    GenerateRelayJob(meter, true, false, 0);
    // More than 100 jobs shows the builders did queue something, so the loop below cannot pass
    // just because it had nothing to check.
    ASSERT_GT(meter.JobCount(), 100);
    for (int i = 0; i < meter.JobCount(); ++i) {
        const TMeterCommand& c = meter.JobAt(i)->Command;
        const auto covers = [&](const TRange& r) {
            return r.catalogue == "read" && r.first[0] == c.Cmd[0] && r.first[1] == c.Cmd[1] && r.first[2] == c.Cmd[2] &&
                   r.first[3] <= c.Cmd[3] && c.Cmd[3] <= r.last;
        };
        const auto found = std::find_if(ranges.begin(), ranges.end(), covers);
        ASSERT_NE(found, ranges.end()) << c.Name.toStdString();
        // A job marked MCM_RW must be listed with rw access, and any other job with r.
        EXPECT_EQ(found->access, c.Mcm == MCM_RW ? "rw" : "r") << c.Name.toStdString();
    }

    // The table a user reads: the relay and the clock can be found by their captions.
    const ToolResult text = RunTool({"codes"});
    ASSERT_EQ(text.exitCode, 0);
    const QString all = text.out.join('\n');
    // The text table starts with its header row, whose first column is CATALOGUE.
    EXPECT_TRUE(all.startsWith("CATALOGUE")) << all.left(200).toStdString();
    // The writer's settings are listed beside them: a password can only be written,
    // the tariff scripts run up to 36 and the power limit has its current code.
    for (const char* line : {"^read +10.0.103.255 +0A0067FF +rw +1,2,4 +Relay +Состояние реле",
                             "^read +0.9.2.255 +000902FF +rw +1,2,4 +Date +Текущая дата",
                             "^write +96.1.2.255 +600102FF +w +1,2,4 +FullPassword ",
                             "^write +10.36.100.255 +0A2464FF +rw +1,2,4 +Scale36 ",
                             "^write +15.35.0.0 +0F230000 +rw +1,2,4 +ActivePowerMax "})
        EXPECT_TRUE(all.contains(QRegularExpression(QString::fromUtf8(line),
                                                    QRegularExpression::MultilineOption)))
            << line;
}

TEST(SarnMeter, ImeiIsSentBeforeTheSignOnOverTcp)
{
    sim::MeterSim s;
    const ToolResult r =
        RunTool({"--tcp", TcpArg(s), "--imei", "356938035643809", "read", "96.1.1.255"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringList{"96.1.1.255=" + ExpectedValue(s, "600101FF")});
    const QString transcript = s.transcriptText();
    // The transcript holds the exchange in order, so the IMEI must come before the first "/?".
    const qsizetype imei = transcript.indexOf("356938035643809");
    ASSERT_GE(imei, 0) << transcript.toStdString();
    EXPECT_LT(imei, transcript.indexOf("/?")) << "before the sign-on";
}

TEST(SarnMeter, ConnectionErrorsNameWhatFailedWithTheSystemsReason)
{
    // A port nobody listens on: bound, then closed again.
    quint16 closedPort = 0;
    {
        // Listening on port 0 binds a free local port. Leaving the block destroys the server, so
        // connecting to that port afterwards should be refused.
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        closedPort = server.serverPort();
    }
    QTemporaryDir dir;
    // The path lies inside a fresh temporary directory and is never created.
    const QString missing = dir.filePath("no-such-port");
    const struct
    {
        QStringList link;
        QString names;
        QString reason;
    } cases[] = {
        {{"--tcp", QStringLiteral("127.0.0.1:%1").arg(closedPort)},
         QStringLiteral("127.0.0.1:%1").arg(closedPort),
         "Connection refused"},
        {{"--serial", missing}, missing, "No such file or directory"},
        {{"--optical", missing}, missing, "No such file or directory"},
        {{"--modem", missing, "--phone", "1"}, missing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.join(' ').toStdString());
        const ToolResult r = RunTool(c.link + QStringList{"--timeout", "1", "read", "96.1.1.255"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.isEmpty());
        // The message names the link exactly as it was given, followed by ": " and the reason the
        // system reported.
        EXPECT_TRUE(r.err.startsWith("sarnmeter: " + c.names + ": ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.reason, Qt::CaseInsensitive)) << r.err.toStdString();
    }
}

TEST(SarnMeter, ModemResultIsLoggedInWords)
{
    sim::MeterSim s;
    // The modem answers the dial with NO CARRIER. The log must put that into words, and the final
    // error line quotes the modem's own result.
    s.setModemResult(sim::ModemResult::NoCarrier);
    QString error;
    const QString path = s.openModemPty(&error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    const ToolResult r = RunTool(
        {"--modem", path, "--phone", "123", "--timeout", "1", "--log", "read", "96.1.1.255"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Отсутствует несущий сигнал")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("sarnmeter: Ошибка удаленного подключения: NO CARRIER."))
        << r.err.toStdString();
}

// The raw category shows the bytes on the wire, the password masked as in the exchange log.
TEST(SarnMeter, RawDebugOutputMasksThePassword)
{
    sim::Options o;
    o.password = "13572468";
    sim::MeterSim s(o);
    // The system environment is kept and only the logging rule is added. This turns on the
    // sarn.session.raw category in the child process.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_LOGGING_RULES", "sarn.session.raw.debug=true");
    const ToolResult r =
        RunTool({"--tcp", TcpArg(s), "--password", "13572468", "read", "96.1.1.255"}, 30000, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Without ">>" the category never printed anything, and the secret checks below would then
    // pass without proving anything.
    ASSERT_TRUE(r.err.contains(">>")) << "the category is on: " << r.err.toStdString();
    // The password's bytes, with and without the parity bit, and as text.
    for (const char* secret : {"31 33 35 37 32 34 36 38", "b1 33 35 b7 b2 b4 36 b8", "13572468"})
        EXPECT_FALSE(r.err.contains(QLatin1String(secret))) << secret;
    // Either form of the mask bytes is accepted, with or without the parity bit, in line with the
    // secret checks above.
    EXPECT_TRUE(r.err.contains("aa aa aa aa aa aa aa aa") ||
                r.err.contains("2a 2a 2a 2a 2a 2a 2a 2a"))
        << r.err.toStdString();
}

TEST(SarnMeter, HelpGoesToStandardOutput)
{
    const ToolResult help = RunTool({"--help"});
    // Help is a normal result rather than an argument error. It exits 0, goes to stdout only, and
    // leaves stderr empty.
    EXPECT_EQ(help.exitCode, 0);
    const QString text = help.out.join(QLatin1Char('\n'));
    EXPECT_TRUE(text.startsWith("Usage: sarnmeter"));
    for (const char* word : {"--timeout S", "default 3", "adds", "7 s", "--retries N", "default 2",
                             "--json", "codes", "Exit codes", "  3  "})
        EXPECT_TRUE(text.contains(QLatin1String(word))) << word;
    EXPECT_TRUE(help.err.isEmpty());
}

} // namespace
