// sarnmeter write-config and read-config case by case against emulated
// meters: every meter ends with exactly the file's settings, or the tool
// names what it did not get (an ERROR line, exit code 1 or 2) and the meter
// keeps its own; a read stores only complete, understood answers; a SIGINT
// lets the running group of settings finish and closes the session.

#include "MeterBus.h"
#include "SarnMeterTool.h"
#include "SessionFixture.h"
#include "SimConfig.h"
#include "WriterTestSupport.h"
#include "sbnfile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

ToolResult RunWriter(const QStringList& args)
{
    // Russian: the built-in texts the reasons are compared with.
    return RunTool(args, 90000, LocaleEnvironment());
}

// A file every meter of the product line with default lists takes.
TSBNFile Document()
{
    TSBNFile f;
    FillWriteDocument(f, false, 70);
    return f;
}

QString Save(const QTemporaryDir& dir, const TSBNFile& f, const char* name = "doc.sbn")
{
    // Save works on a copy, so the caller's document stays as it was passed. It uses EXPECT_TRUE
    // because gtest's ASSERT macros need a function that returns void.
    const QString path = dir.filePath(QString::fromLatin1(name));
    TSBNFile copy = f;
    QString error;
    EXPECT_TRUE(copy.SaveToFile(path, error)) << error.toStdString();
    return path;
}

int Writes(const sim::MeterSim& s)
{
    // Writes counts entries sent to the meter whose bytes contain "W1", the marker these tests
    // take for a write request. Zero means nothing was written.
    int n = 0;
    for (const sim::TranscriptEntry& e : s.transcript())
        if (e.kind == sim::TranscriptEntry::Kind::ToMeter && e.bytes.contains("W1"))
            ++n;
    return n;
}

// A value outside its editor's range never starts a write: exit 2, the field
// named on stderr, no result line, no byte to the meter.
TEST(SarnMeterWriteCases, ValuesOutOfRangeStopTheWriteBeforeAnySession)
{
    const struct
    {
        const char* What;
        std::function<void(TSBNFile&)> Edit;
        const char16_t* Names;
    } cases[] = {
        {"voltage max 70000",
         [](TSBNFile& f) {
             f.SetVoltageMaxLimit({true, 70000, 30, 0});
         },
         u"максимум"},
        {"voltage max 100",
         [](TSBNFile& f) {
             f.SetVoltageMaxLimit({true, 100, 30, 0});
         },
         u"253…420"},
        {"voltage min 65535",
         [](TSBNFile& f) {
             f.SetVoltageMinLimit({true, 65535, 30, 0});
         },
         u"минимум"},
        {"voltage seconds 0",
         [](TSBNFile& f) {
             f.SetVoltageMaxLimit({true, 260, 0, 0});
         },
         u"1…3600"},
        {"power 70000",
         [](TSBNFile& f) {
             f.SetActivePowerMaxLimit({true, 70000, 60, 70});
         },
         u"мощности"},
        {"energy 100000",
         [](TSBNFile& f) {
             f.SetActiveEnergyMaxLimit({true, 100000, 0, 80});
         },
         u"энергии"},
        {"energy -5",
         [](TSBNFile& f) {
             f.SetActiveEnergyMaxLimit({true, -5, 0, 80});
         },
         u"0…65000"},
        {"energy coefficient 120",
         [](TSBNFile& f) {
             f.SetActiveEnergyMaxLimit({true, 700, 0, 120});
         },
         u"50…99"},
        {"time zone 1000",
         [](TSBNFile& f) {
             f.SetDateTime({false, 0, 1000});
         },
         u"смещение"},
        {"date in 2150",
         [](TSBNFile& f) {
             f.SetDateTime({true, EncodeDateTime(2150, 1, 1, 0, 0, 0), 0});
         },
         u"2000…2099"},
        {"fixation hour 24",
         [](TSBNFile& f) {
             f.SetFixDate({25, 24});
         },
         u"час"},
        {"fixation day 0",
         [](TSBNFile& f) {
             f.SetFixDate({0, 6});
         },
         u"число"},
        {"averaging 0", [](TSBNFile& f) { f.SetMeasurePeriod(0); }, u"Интервал усреднения"},
        {"averaging 61", [](TSBNFile& f) { f.SetMeasurePeriod(61); }, u"1…60"},
        {"tariff 5",
         [](TSBNFile& f) {
             f.SetScaleRecord(1, MakeScript({{EncodeTime(0, 0, 0), 5}}));
         },
         u"№ тарифа"},
        {"a missing script",
         [](TSBNFile& f) {
             // The calendar line at index 2 is reported one-based, as "Календарь, строка 3".
             f.SetCalendarLine(2, {EncodeDate(2024, 6, 1), 3, 3, 3});
         },
         u"Календарь, строка 3"},
        {"an address of nine characters",
         [](TSBNFile& f) {
             f.SetAddress(TStringList(QStringList{"12345678", "123456789"}));
         },
         u"123456789"},
    };
    // Each case gets a fresh meter and directory, so nothing from an earlier case can appear in
    // this transcript.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        sim::MeterSim meter;
        const QString before = QString::fromStdString(StoredSettings(meter));
        QTemporaryDir dir;
        TSBNFile f = Document();
        // The file holds one address and the tool is told to use it with --addresses-from-file, so
        // the meter would be reached if the range check let the write through.
        f.SetAddress(TStringList(QStringList{"12345678"}));
        c.Edit(f);
        const QString path = Save(dir, f);
        const ToolResult r =
            RunWriter({"--tcp", TcpArg(meter), "write-config", path, "--addresses-from-file"});
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.join('|').toStdString();
        // Names holds the field or its allowed range. For example, a voltage maximum of 100 must
        // name 253…420, and seconds of 0 must name 1…3600.
        EXPECT_TRUE(r.err.contains(QString::fromUtf16(c.Names))) << r.err.toStdString();
        EXPECT_TRUE(meter.transcript().isEmpty());
        // The stored settings, compared as text, must be the same after the run as before it.
        EXPECT_EQ(QString::fromStdString(StoredSettings(meter)), before);
    }
}

// The meter that cannot hold a setting, lacks a command, refuses a check
// read or is not the meter asked: an ERROR line that names what it did not
// get, and nothing of the file written to it.
TEST(SarnMeterWriteCases, AMeterThatCannotTakeTheFileGetsNothingAndTheReasonIsNamed)
{
    // caps builds a meter whose special-day, LCD and limit capacities are the lambda's arguments;
    // the other two capability values stay fixed.
    const auto caps = [](int specDays, int lcd, int limits) {
        sim::Options o;
        o.capabilities = sim::Capabilities{36, limits, specDays, lcd, 2};
        return o;
    };
    const struct
    {
        const char* What;
        sim::Options Meter;
        std::function<void(TSBNFile&)> Edit;
        const char* Address; // asked; nullptr: the meter on the line
        const char16_t* Names;
        int Exit;
    } cases[] = {
        {"fewer special days", caps(16, 16, 2),
         [](TSBNFile& f) {
             // Index 20 makes 21 special-day lines against the 16 this meter holds, hence "21,
             // счетчик хранит 16".
             f.SetSpecDayLines(20, {EncodeDate(2024, 6, 1), 1});
         },
         nullptr, u"специальных дней 21, счетчик хранит 16", 1},
        {"fewer LCD entries", caps(32, 8, 2),
         [](TSBNFile& f) {
             // Index 9 makes 10 LCD frames against the meter's 8.
             f.SetFrameLines(9, {1, 1, 4});
         },
         nullptr, u"кадров ЖКИ 10, счетчик хранит 8", 1},
        {"no limit commands", caps(32, 16, 0), [](TSBNFile&) {}, nullptr, u"лимит напряжения", 1},
        {"no minimum voltage (old limits)", caps(32, 16, 1), [](TSBNFile&) {}, nullptr,
         u"минимального напряжения", 1},
        {"a refused LCD read in the check",
         [] {
             sim::Options o;
             o.faults = {MakeFault("refuse=150002FF:1")};
             return o;
         }(),
         [](TSBNFile&) {}, nullptr, u"кадров ЖКИ", 1},
        {"a refused configuration read in the check",
         [] {
             sim::Options o;
             o.faults = {MakeFault("refuse=150004FF:3")};
             return o;
         }(),
         [](TSBNFile&) {}, nullptr, u"конфигурация", 1},
        {"a meter answering for another address",
         [] {
             sim::Options o;
             o.faults = {MakeFault("any-address")};
             return o;
         }(),
         [](TSBNFile&) {}, "00000009", u"00000009", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        sim::MeterSim meter(c.Meter);
        const std::string before = StoredSettings(meter);
        QTemporaryDir dir;
        TSBNFile f = Document();
        c.Edit(f);
        const QString path = Save(dir, f);
        QStringList args{"--tcp", TcpArg(meter), "write-config", path};
        // A case with an address passes it with --address; otherwise the tool talks to whatever
        // meter is on the line.
        if (c.Address)
            args << "--address" << QString::fromLatin1(c.Address);
        const ToolResult r = RunWriter(args);
        EXPECT_EQ(r.exitCode, c.Exit) << r.err.toStdString();
        // The refusal is one stdout line holding " ERROR " and the reason, with no write request
        // sent and the stored settings unchanged.
        ASSERT_EQ(r.out.size(), 1) << r.err.toStdString();
        EXPECT_TRUE(r.out[0].contains(QLatin1String(" ERROR "))) << r.out[0].toStdString();
        EXPECT_TRUE(r.out[0].contains(QString::fromUtf16(c.Names))) << r.out[0].toStdString();
        EXPECT_EQ(Writes(meter), 0);
        EXPECT_EQ(StoredSettings(meter), before);
        // Even after a refusal the session must end, within the 5 s that WaitUntil allows.
        EXPECT_TRUE(WaitUntil([&] { return EverySessionClosed(meter); }, 5000));

        // The same arguments with --json print one object with result "ERROR" and the reason in
        // its text field.
        const ToolResult json = RunWriter(QStringList(args) << "--json");
        ASSERT_EQ(json.out.size(), 1);
        const QJsonObject o = QJsonDocument::fromJson(json.out[0].toUtf8()).object();
        EXPECT_EQ(o.value("result").toString(), QLatin1String("ERROR"));
        EXPECT_TRUE(o.value("text").toString().contains(QString::fromUtf16(c.Names)))
            << json.out[0].toStdString();
    }
}

// One list, three kinds of meter: each is written with its own capabilities.
TEST(SarnMeterWriteCases, MixedMeterClassesInOneListEachGetTheirOwnLists)
{
    // Three meters share one bus: a single-phase one at 00000001, the default model at 00000002
    // and the Family model at 00000003.
    TMeterBus bus;
    sim::Options one;
    one.model = sim::Model::SinglePhase;
    one.address = "00000001";
    sim::MeterSim& single = bus.Add(one);
    sim::Options three;
    three.address = "00000002";
    sim::MeterSim& poly = bus.Add(three);
    sim::Options family;
    family.model = sim::Model::Family;
    family.address = "00000003";
    sim::MeterSim& other = bus.Add(family);
    // The Family meter's settings are saved now, to show later that its refusal left them as they
    // were.
    const std::string familyBefore = StoredSettings(other);

    TSBNFile f = Document();
    // What a single-phase meter can hold too: limits of version 1 only.
    f.SetVoltageMinLimit({false, 0, 0, 0});
    f.SetVoltageMaxLimit({true, 260, 30, 0});
    f.SetActiveEnergyMaxLimit({false, 0, 0, 0});
    f.SetVoltageMinLimit({true, 0, 30, 0});
    QTemporaryDir dir;
    const QString path = Save(dir, f);
    const ToolResult r = RunWriter({"--tcp", bus.TcpAddress(), "write-config", path, "--address",
                                    "00000001", "--address", "00000002", "--address", "00000003"});
    // Exit is 1 here: the Family meter refused, and its settings stay unchanged, as the last check
    // shows.
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    ASSERT_EQ(r.out.size(), 3) << r.err.toStdString();
    EXPECT_EQ(r.out[0], QLatin1String("00000001 OK"));
    EXPECT_EQ(r.out[1], QLatin1String("00000002 OK"));
    EXPECT_TRUE(r.out[2].startsWith(QLatin1String("00000003 ERROR ")));
    EXPECT_TRUE(r.out[2].contains(QStringLiteral("тарифные скрипты"))) << r.out[2].toStdString();
    // Each list as long as its meter's.
    EXPECT_EQ(Stored(single, "specialDays"), f.SpecDayData(16));
    EXPECT_EQ(Stored(poly, "specialDays"), f.SpecDayData(32));
    // The lists are cut to each meter's length: 16 special days and 8 LCD frames for the
    // single-phase meter, and 32 and 16 for the three-phase one.
    EXPECT_EQ(Stored(single, "lcd"), f.FrameData(8));
    EXPECT_EQ(Stored(poly, "lcd"), f.FrameData(16));
    for (const sim::MeterSim* m : {&single, &poly}) {
        EXPECT_EQ(Stored(*m, "calendar"), f.CalendarData());
        EXPECT_EQ(Stored(*m, "fixation"), QLatin1String("2506"));
        EXPECT_EQ(Stored(*m, "voltageMax"), QLatin1String("0104"));
        // On both meters, the value read back for that code must equal script record 1's data cut
        // to 8.
        EXPECT_EQ(QString::fromLatin1(m->read("0A0264FF").value), f.GetScaleRecord(1).GetData(8));
    }
    // Only the three-phase meter is checked for the power coefficient "46".
    EXPECT_EQ(Stored(poly, "powerMaxCoef"), QLatin1String("46"));
    EXPECT_EQ(StoredSettings(other), familyBefore);
}

// check prints what the meter told, "unknown" where it refused, and exits 0
// once the meter identified; --strict fails as the window's check does.
TEST(SarnMeterWriteCases, CheckPrintsUnknownWhereTheMeterRefusedAndStrictFails)
{
    // Refusing the LCD and configuration reads leaves two capabilities unknown, while
    // identification still succeeds.
    sim::Options o;
    o.faults = {MakeFault("refuse=150002FF:3"), MakeFault("refuse=150004FF:3")};
    sim::MeterSim meter(o);
    const QString tcp = TcpArg(meter);
    const ToolResult r = RunWriter({"--tcp", tcp, "check"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // check prints ten key=value lines with the refused values as "unknown", and still exits 0
    // because the meter identified itself.
    EXPECT_EQ(r.out, (QStringList{"MeterType=SARNKT301.2001", "Model=SarnKT", "Version=301.2001",
                                  "Phases=3", "DeviceClass=2", "Scripts=36", "LimitVersion=2",
                                  "SpecialDays=32", "LCDEntries=unknown", "ConfigSize=unknown"}))
        << r.out.join('|').toStdString();
    const ToolResult json = RunWriter({"--tcp", tcp, "check", "--json"});
    ASSERT_EQ(json.out.size(), 1);
    const QJsonObject j = QJsonDocument::fromJson(json.out[0].toUtf8()).object();
    // In JSON an unknown value is the string "unknown", while known counts stay numbers, so a
    // reader must check the type.
    EXPECT_EQ(j.value("LCDEntries").toString(), QLatin1String("unknown"));
    EXPECT_EQ(j.value("SpecialDays").toInt(), 32);

    // --strict turns any unknown into a failure, with nothing on stdout and the reason on stderr.
    const ToolResult strict = RunWriter({"--tcp", tcp, "check", "--strict"});
    EXPECT_NE(strict.exitCode, 0);
    EXPECT_TRUE(strict.out.isEmpty()) << strict.out.join('|').toStdString();
    EXPECT_FALSE(strict.err.isEmpty());
    // A meter that answers everything passes the strict check too.
    sim::MeterSim good;
    const ToolResult fine = RunWriter({"--tcp", TcpArg(good), "check", "--strict"});
    EXPECT_EQ(fine.exitCode, 0) << fine.err.toStdString();
    EXPECT_EQ(fine.out.size(), 10);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("x.sbn"));
    // read-config rejects --strict with exit 2, and no file is created.
    EXPECT_EQ(RunWriter({"--tcp", tcp, "read-config", out, "--strict"}).exitCode, 2);
    EXPECT_FALSE(QFile::exists(out));
}

// A round trip keeps the values the window's read used to lose: the power
// factor and the minimum voltage's own seconds.
TEST(SarnMeterWriteCases, ReadConfigToWriteConfigKeepsEveryValue)
{
    sim::MeterSim source, target;
    Reconfigure(source);
    ASSERT_TRUE(source.write("0F260000", "46").ok());   // power factor 70 %
    ASSERT_TRUE(source.write("0C2B0000", "0078").ok()); // minimum voltage after 120 s
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("meter.sbn"));
    // The file read from source and written to target must reproduce source's stored settings
    // exactly, including the two values written above.
    const ToolResult read = RunWriter({"--tcp", TcpArg(source), "read-config", file});
    ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
    const ToolResult written = RunWriter({"--tcp", TcpArg(target), "write-config", file});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    EXPECT_EQ(StoredSettings(target), StoredSettings(source));
}

// A refused or unreadable answer fails the read: exit 1, the setting named,
// an existing file untouched even with --force.
TEST(SarnMeterWriteCases, ReadConfigStoresNothingOfARefusedOrJunkAnswer)
{
    const struct
    {
        const char* What;
        const char* Fault;    // or nullptr
        const char* Override; // code=value, or nullptr
        const char* Names;
    } cases[] = {
        {"a refused limit time", "refuse=0C2C0000:1", nullptr, "VoltageMaxSeconds"},
        {"a refused energy limit", "refuse=000502FF:3", nullptr, "ActiveEnergyMax"},
        {"a refused configuration", "refuse=150004FF:3", nullptr, "CfgMeter"},
        {"junk fixation", nullptr, "000806FF=25x6", "Fix"},
        {"fixation hour 99", nullptr, "000806FF=2599", "Fix"},
        {"junk averaging", nullptr, "000800FF=ZZ", "Demand"},
        {"junk LCD", nullptr, "150002FF=01011", "LCD"},
        {"junk calendar", nullptr, "0D0000FF=0101010X02", "Calendar"},
        {"junk power limit", nullptr, "0F230000=12G4", "ActivePowerMax"},
        {"junk configuration", nullptr, "150004FF=ZZ00", "CfgMeter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Each case either installs a fault or makes the meter return a fixed answer the tool
        // cannot accept for one code.
        sim::Options o;
        if (c.Fault)
            o.faults = {MakeFault(QString::fromLatin1(c.Fault))};
        sim::MeterSim meter(o);
        if (c.Override) {
            // The override is split at '=' into the code in kv[0] and the answer in kv[1].
            const QByteArrayList kv = QByteArray(c.Override).split('=');
            meter.setOverride(kv[0], kv[1]);
        }
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("old.sbn"));
        const QString fresh = dir.filePath(QStringLiteral("new.sbn"));
        TSBNFile old = Document();
        QString error;
        ASSERT_TRUE(old.SaveToFile(file, error));
        // The old file's bytes are kept to show that even --force leaves the file unchanged when
        // the read fails.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        f.close();

        const ToolResult forced =
            RunWriter({"--tcp", TcpArg(meter), "read-config", file, "--force"});
        EXPECT_EQ(forced.exitCode, 1) << forced.err.toStdString();
        EXPECT_TRUE(forced.err.contains(QLatin1String(c.Names))) << forced.err.toStdString();
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), bytes);
        f.close();
        // When no file existed, a failed read must not create one.
        const ToolResult created = RunWriter({"--tcp", TcpArg(meter), "read-config", fresh});
        EXPECT_EQ(created.exitCode, 1);
        EXPECT_FALSE(QFile::exists(fresh));
    }
}

// SIGINT while a file is written: the group that runs is finished, the
// scripts, special days and calendar are all old or all new, and every
// session ends with its break.
TEST(SarnMeterWriteCases, SigintAtTenPointsLeavesTheTariffGroupWholeAndTheSessionClosed)
{
    // The same file is written at each of ten interrupt points, each time against a fresh meter.
    const TSBNFile f = Document();
    QTemporaryDir dir;
    const QString path = Save(dir, f);
    for (int point = 1; point <= 10; ++point) {
        SCOPED_TRACE(point);
        sim::Options o;
        o.faults = {MakeFault("delay=40")};
        sim::MeterSim meter(o);
        // The old script, calendar and special days are recorded, so a cancelled write can be
        // checked to have left all three as they were.
        const QString oldScript = QString::fromLatin1(meter.read("0A0264FF").value);
        const QString oldCalendar = Stored(meter, "calendar");
        const QString oldDays = Stored(meter, "specialDays");
        QProcess p;
        p.setProcessEnvironment(LocaleEnvironment());
        int writes = 0;
        bool sent = false;
        // The handler sends SIGINT when the point-th write request leaves for the meter; sent
        // stops later writes from sending it again. For example, at point 3 the signal goes out
        // with the third write.
        QObject::connect(
            &meter, &sim::MeterSim::transcriptAdded, [&](const sim::TranscriptEntry& e) {
                if (e.kind != sim::TranscriptEntry::Kind::ToMeter || !e.bytes.contains("W1"))
                    return;
                if (++writes == point && !sent) {
                    sent = true;
                    ::kill(pid_t(p.processId()), SIGINT);
                }
            });
        // QProcess is started directly instead of through RunWriter because the handler needs the
        // process id to send the signal.
        p.start(QStringLiteral(SARNMETER_PATH), {"--tcp", TcpArg(meter), "write-config", path});
        ASSERT_TRUE(p.waitForStarted(5000));
        ASSERT_TRUE(WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 60000));
        EXPECT_TRUE(sent);
        // The tool must exit normally with code 4 and "cancelled" on stderr, not be ended by the
        // signal.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 4) << err.toStdString();
        EXPECT_TRUE(err.contains(QLatin1String("cancelled"))) << err.toStdString();
        const bool scriptNew =
            QString::fromLatin1(meter.read("0A0264FF").value) == f.GetScaleRecord(1).GetData(8);
        const bool calendarNew = Stored(meter, "calendar") == f.CalendarData();
        const bool daysNew = Stored(meter, "specialDays") == f.SpecDayData(32);
        // The three tariff parts must agree: all new or all old. When old, each must equal the
        // value recorded before the run.
        EXPECT_EQ(scriptNew, calendarNew);
        EXPECT_EQ(daysNew, calendarNew);
        if (!calendarNew) {
            EXPECT_EQ(QString::fromLatin1(meter.read("0A0264FF").value), oldScript);
            EXPECT_EQ(Stored(meter, "calendar"), oldCalendar);
            EXPECT_EQ(Stored(meter, "specialDays"), oldDays);
        }
        // Whatever point the signal came at, every session must be closed within 5 s.
        EXPECT_TRUE(WaitUntil([&] { return EverySessionClosed(meter); }, 5000))
            << meter.transcriptText().toStdString();
    }
}

// SIGINT of a plain read: the request that is out is answered and printed,
// the rest is not sent, the session ends with its break.
TEST(SarnMeterWriteCases, SigintOfAReadEndsTheSessionWithItsBreak)
{
    sim::Options o;
    o.faults = {MakeFault("delay=40")};
    sim::MeterSim meter(o);
    QProcess p;
    p.setProcessEnvironment(LocaleEnvironment());
    int reads = 0;
    // SIGINT goes out as the second read request ("R1") is sent, out of the six codes asked for.
    QObject::connect(&meter, &sim::MeterSim::transcriptAdded, [&](const sim::TranscriptEntry& e) {
        if (e.kind == sim::TranscriptEntry::Kind::ToMeter && e.bytes.contains("R1") && ++reads == 2)
            ::kill(pid_t(p.processId()), SIGINT);
    });
    p.start(QStringLiteral(SARNMETER_PATH),
            {"--tcp", TcpArg(meter), "read", "96.1.1.255", "0.9.2.255", "0.9.1.255", "0.8.0.255",
             "0.8.2.255", "0.8.6.255"});
    ASSERT_TRUE(p.waitForStarted(5000));
    ASSERT_TRUE(WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // A cancelled read exits with 4, the same code as a cancelled write.
    EXPECT_EQ(p.exitCode(), 4);
    const QStringList out =
        QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The second request is still answered and printed, giving two lines, and reads stays at 2
    // because no third request goes out.
    EXPECT_EQ(out.size(), 2) << out.join('|').toStdString();
    EXPECT_EQ(reads, 2);
    EXPECT_TRUE(WaitUntil([&] { return EverySessionClosed(meter); }, 5000))
        << meter.transcriptText().toStdString();
}

} // namespace
