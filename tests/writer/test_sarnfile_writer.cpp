// sarnfile on the writer's files, run as a process the way users' scripts run it.

#include "WriterPrint.h"
#include "WriterTestSupport.h"
#include "lcdfile.h"
#include "sbnfile.h"
#include "ToolProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

// On a Russian system, whose texts the tests compare (an English one has the
// English file's texts).
TRun RunTool(const QStringList& args)
{
    return RunProcess(QStringLiteral(SARNFILE_PATH), args, 30000, RussianEnvironment());
}

// ReadFile returns an empty array when the file cannot be opened, so a missing file compares as
// empty instead of stopping the test here.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets its own QTemporaryDir, which Qt deletes with its contents when the fixture is
// destroyed. Path joins a bare file name onto that directory, so no test sees another test's
// files.
class SarnFileWriter : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    QString Path(const char* name) const { return Dir.filePath(QString::fromLatin1(name)); }
};

TEST_F(SarnFileWriter, NewWritesTheEmptyDocumentAndKeepsAnExistingFile)
{
    const QString path = Path("new.sbn");
    // new on a fresh path must succeed, and 727 is the byte count this test expects for the empty
    // document it writes.
    TRun r = RunTool({"new", path});
    ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
    const QByteArray first = ReadFile(path);
    EXPECT_EQ(first.size(), 727);

    // Overwriting the file with a marker lets a refused second new be told apart from one that
    // rewrote the same 727 bytes.
    QFile marker(path);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("keep me");
    marker.close();
    r = RunTool({"new", path});
    EXPECT_EQ(r.Code, 1);
    // The refusal in the tool's one language, as for an archive.
    EXPECT_EQ(QString::fromUtf8(r.Err),
              QStringLiteral("sarnfile: %1: the file exists; --force replaces it\n").arg(path));
    // The marker survives, so the refusal comes before anything is written to the file.
    EXPECT_EQ(ReadFile(path), QByteArray("keep me"));

    // --force replaces the marker with the full empty document again.
    r = RunTool({"new", path, "--force"});
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    EXPECT_EQ(ReadFile(path).size(), 727);

    // A misspelled option is an argument error with exit 2. A file that cannot be created, as in
    // the missing directory below, gives exit 1 and a message on stderr.
    r = RunTool({"new", path, "--forse"});
    EXPECT_EQ(r.Code, 2);
    r = RunTool({"new", Path("missing/dir.sbn")});
    EXPECT_EQ(r.Code, 1);
    EXPECT_FALSE(r.Err.isEmpty());
}

TEST_F(SarnFileWriter, DumpPrintsTheParameterFileWithoutThePassword)
{
    // The document gets one value in most sections, so each section turns up in the dump at a
    // known place.
    TSBNFile f;
    f.SetScaleRecord(0, MakeScript({{EncodeTime(7, 0, 0), 1}, {EncodeTime(22, 30, 0), 2}}));
    f.SetCalendarLine(0, {EncodeDate(2024, 4, 1), 1, 1, 1});
    // The special day takes the current year, while the dumped entry "050901" holds only month,
    // day and script, so the expected text does not change with the year the test runs in.
    const int year = QDate::currentDate().year();
    f.SetSpecDayLines(1, {EncodeDate(year, 5, 9), 1});
    f.SetFrameLines(0, {1, 2, 10});
    f.SetDateTime({true, EncodeDateTime(2025, 3, 4, 5, 6, 7, 8), 3});
    f.SetFixDate({25, 6});
    f.SetVoltageMaxLimit({true, 250, 10, 90});
    f.SetAddress(TStringList(QStringList{"00000001", "00000002"}));
    f.SetStorePassword(true);
    // The password is set with storing enabled, so the test proves the dump leaves it out even
    // though the file holds it.
    f.SetPassword(QStringLiteral("98765432"));
    f.SetMemo(QStringLiteral("Подстанция 5"));
    f.SetPhases(3);
    f.SetConnectionType(3);
    f.SetTCPAddress(QStringLiteral("10.0.0.7:4001"));
    const QString path = Path("doc.sbn");
    QString error;
    ASSERT_TRUE(f.SaveToFile(path, error)) << error.toStdString();

    const TRun r = RunTool({"dump", path});
    ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
    // This is checked on the raw output bytes before parsing, so the password appears nowhere, not
    // just under a "password" key.
    EXPECT_FALSE(r.Out.contains("98765432"));
    const QJsonObject o = QJsonDocument::fromJson(r.Out).object();
    EXPECT_EQ(o["version"].toInt(), 9);
    EXPECT_EQ(o["fixDate"].toString(), QLatin1String("2506"));
    const QJsonObject dt = o["dateTime"].toObject();
    EXPECT_TRUE(dt["byUser"].toBool());
    EXPECT_EQ(dt["dateTime"].toString(), QLatin1String("2025-03-04T05:06:07.008"));
    EXPECT_EQ(dt["timeZone"].toInt(), 3);
    const QJsonArray scripts = o["scripts"].toArray();
    ASSERT_EQ(scripts.size(), 1);
    // The scripts entry is one comma-separated string of 13 lines: 7:00 with tariff 1 prints as
    // "070001", 22:30 with tariff 2 as "223002", then all-zero filler.
    const QStringList lines = scripts[0].toString().split(u',');
    EXPECT_EQ(lines.size(), 13);
    EXPECT_EQ(lines.mid(0, 3), QStringList({"070001", "223002", "000000"}));
    EXPECT_EQ(o["calendar"].toString().left(21), QLatin1String("0401010101,0000000000"));
    // Special days are a fixed list of 32 entries. The day was set at index 1, so May 9 with
    // script 1 shows up as specDays[1] = "050901".
    const QStringList specDays = o["specDays"].toString().split(u',');
    EXPECT_EQ(specDays.size(), 32);
    EXPECT_EQ(specDays[1], QLatin1String("050901"));
    EXPECT_EQ(o["lcd"].toString().split(u',').size(), 16);
    EXPECT_EQ(o["lcd"].toString().left(6), QLatin1String("010210"));
    const QJsonObject vmax = o["voltageMaxLimit"].toObject();
    EXPECT_TRUE(vmax["enabled"].toBool());
    EXPECT_EQ(vmax["value"].toInt(), 250);
    EXPECT_EQ(vmax["seconds"].toInt(), 10);
    EXPECT_EQ(vmax["coefIndication"].toInt(), 90);
    EXPECT_FALSE(o["voltageMinLimit"].toObject()["enabled"].toBool());
    EXPECT_EQ(o["addresses"].toArray(), QJsonArray({"00000001", "00000002"}));
    EXPECT_TRUE(o["storePassword"].toBool());
    EXPECT_EQ(o["memo"].toString(), QStringLiteral("Подстанция 5"));
    EXPECT_EQ(o["phases"].toInt(), 3);
    EXPECT_EQ(o["connectionType"].toInt(), 3);
    EXPECT_EQ(o["tcpAddress"].toString(), QLatin1String("10.0.0.7:4001"));
    // measurePeriod was never set, so 30 is the value a new document carries.
    EXPECT_EQ(o["measurePeriod"].toInt(), 30);
    // Sections this test leaves at their defaults must still have their keys, so a script can read
    // every field without testing for it.
    for (const char* key : {"timeZoneChange", "configByte", "activePowerMaxLimit",
                            "activeEnergyMaxLimit", "meterType", "modemInit", "phoneNumber",
                            "portNumber", "portPath", "imeiMode", "imei", "parameters"})
        EXPECT_TRUE(o.contains(QLatin1String(key))) << key;
    EXPECT_FALSE(o.contains(QLatin1String("password")));
}

TEST_F(SarnFileWriter, DumpOfADamagedFileFailsWithTheLoadersText)
{
    TSBNFile f;
    // A default document's bytes minus the last one give a file the parameter loader must reject
    // as damaged.
    QByteArray bytes = f.SaveToBytes();
    bytes.chop(1);
    const QString sbn = Path("cut.sbn");
    QFile file(sbn);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    TRun r = RunTool({"dump", sbn});
    EXPECT_EQ(r.Code, 1);
    EXPECT_TRUE(r.Out.isEmpty());
    // On failure stdout stays empty, and stderr holds the loader's own damaged text prefixed with
    // "sarnfile: ".
    EXPECT_EQ(QString::fromUtf8(r.Err).trimmed(), "sarnfile: " + QString::fromUtf16(SBNErrorDamaged));

    // The .LCD name sends this file to the LCD loader, which rejects these eight bytes with its
    // damaged text.
    const QString lcd = Path("cut.LCD");
    QFile lf(lcd);
    ASSERT_TRUE(lf.open(QIODevice::WriteOnly));
    lf.write(QByteArray("\x01\0\0\0\x02\0\0\0", 8));
    lf.close();
    r = RunTool({"dump", lcd});
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(QString::fromUtf8(r.Err).trimmed(), "sarnfile: " + QString::fromUtf16(LCDErrorDamaged));

    // A file that does not exist is also exit 1, with a message.
    r = RunTool({"dump", Path("none.sbn")});
    EXPECT_EQ(r.Code, 1);
    EXPECT_FALSE(r.Err.isEmpty());
}

TEST_F(SarnFileWriter, DumpPrintsTheLcdFileInFileOrder)
{
    TLCDFile f;
    // Items are added in id order, but the configuration lists the net menu before the energy
    // menu, and volts sits under both. This separates list order from file order.
    TItem* energy = f.AddMenu(10, 1, QStringLiteral("Энергия"));
    TItem* net = f.AddMenu(20, 3, QStringLiteral("Сеть"));
    TItem* total = f.AddFrame(100, 1, QStringLiteral("Сумма"));
    TItem* volts = f.AddFrame(101, 9, QStringLiteral("Напряжение"));
    f.AddConfig(QStringLiteral("SARNKT3")).menus = {{net, {volts}}, {energy, {total, volts}}};
    const QString path = Path("x.lcd");
    QString error;
    ASSERT_TRUE(f.SaveToFile(path, error));
    const TRun r = RunTool({"dump", path});
    ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.Out).object();
    auto item = [](int id, int code, const QString& name) {
        return QJsonObject{{"id", id}, {"code", code}, {"name", name}};
    };
    // Menus and frames print in the order they were added, each as its id, code and name.
    EXPECT_EQ(o["menus"].toArray(), QJsonArray({item(10, 1, QStringLiteral("Энергия")),
                                                item(20, 3, QStringLiteral("Сеть"))}));
    EXPECT_EQ(o["frames"].toArray(), QJsonArray({item(100, 1, QStringLiteral("Сумма")),
                                                 item(101, 9, QStringLiteral("Напряжение"))}));
    // A configuration names its menus and frames by id.
    const QJsonObject netMenu{{"id", 20}, {"frames", QJsonArray({101})}};
    const QJsonObject energyMenu{{"id", 10}, {"frames", QJsonArray({100, 101})}};
    // The configuration keeps its own order, net (20) before energy (10), and frame 101 appears
    // under both menus as the same id.
    EXPECT_EQ(o["configs"].toArray(),
              QJsonArray({QJsonObject{{"name", "SARNKT3"},
                                      {"menus", QJsonArray({netMenu, energyMenu})}}}));
}

// A frame referenced 20,000 times is printed once and then by its id: the output and the
// tool's memory grow with the file, not with the references (a full copy per reference once
// turned 120 KB into 403 MB).
TEST_F(SarnFileWriter, DumpOfAnLcdFileNamesReferencedFramesByTheirId)
{
    TLCDFile f;
    TItem* frame = f.AddFrame(7, 1, QString(128, QChar(u'Ж')));
    // 2 configurations × 100 menus × 100 references gives 20,000 references to frame 7. Menu ids
    // 100*c+m run from 0 to 199, so none repeat.
    for (int c = 0; c < 2; ++c) {
        TConfig& config = f.AddConfig(QStringLiteral("SARNKT%1").arg(c));
        for (int m = 0; m < 100; ++m)
            config.menus.push_back({f.AddMenu(100 * c + m, m, QStringLiteral("M%1").arg(m)),
                                    std::vector<const TItem*>(100, frame)});
    }
    const QString path = Path("many.LCD");
    QString error;
    ASSERT_TRUE(f.SaveToFile(path, error)) << error.toStdString();
    const TRun r = RunTool({"dump", path});
    ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
    // RUSAGE_CHILDREN gives the largest resident size among the waited-for child processes, in
    // kilobytes on Linux. 48 * 1024 kB caps every sarnfile run so far at 48 MB.
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 48 * 1024) << "kB resident at most of any sarnfile run";
    // 20,000 references, each a number of a few characters on its line.
    EXPECT_LT(r.Out.size(), 20000 * 40) << r.Out.size();
    const QJsonObject o = QJsonDocument::fromJson(r.Out).object();
    ASSERT_EQ(o["frames"].toArray().size(), 1);
    EXPECT_EQ(o["frames"].toArray()[0].toObject()["name"].toString(), QString(128, QChar(u'Ж')));
    // Walking every configuration, menu and reference must find only id 7 and count back to
    // 20,000.
    int references = 0;
    for (const QJsonValue& config : o["configs"].toArray())
        for (const QJsonValue& menu : config.toObject()["menus"].toArray())
            for (const QJsonValue& id : menu.toObject()["frames"].toArray()) {
                EXPECT_EQ(id.toInt(), 7);
                ++references;
            }
    EXPECT_EQ(references, 20000);
}

// A name in a file is UTF-16 and may hold a lone surrogate; the dump writes U+FFFD in its place
// so that every strict JSON reader takes it. A pair stays a pair.
TEST_F(SarnFileWriter, DumpReplacesALoneSurrogateSoThatStrictReadersTakeIt)
{
    TLCDFile f;
    const QString pair = QStringLiteral("\U0001F600");
    // The menu name has a lone high surrogate between "a" and "b" and ends with a valid pair. The
    // frame name is a lone low surrogate and the configuration name another lone high one, so both
    // kinds of lone surrogate and all three item types are covered.
    TItem* menu = f.AddMenu(1, 1, QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + pair);
    TItem* frame = f.AddFrame(2, 2, QString(QChar(0xDC00)));
    f.AddConfig(QString(QChar(0xD801))).menus.push_back({menu, {frame}});
    const QString path = Path("odd.LCD");
    QString error;
    ASSERT_TRUE(f.SaveToFile(path, error)) << error.toStdString();
    const TRun r = RunTool({"dump", path});
    ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
    // Strict: the bytes are UTF-8 without an encoded surrogate, and the text is JSON.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The whole output is decoded in one stateless call, so hasError reports any invalid sequence
    // anywhere in it.
    utf8.decode(r.Out);
    EXPECT_FALSE(utf8.hasError()) << r.Out.toHex(' ').toStdString();
    QJsonParseError parseError{};
    const QJsonObject o = QJsonDocument::fromJson(r.Out, &parseError).object();
    // Parsing must succeed outright; otherwise the lookups below would silently read an empty
    // object.
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << parseError.errorString().toStdString();
    const QString replacement(QChar::ReplacementCharacter);
    // Each lone surrogate becomes exactly one U+FFFD, while the surrogate pair comes through
    // unchanged.
    EXPECT_EQ(o["menus"].toArray()[0].toObject()["name"].toString(),
              QStringLiteral("a") + replacement + QStringLiteral("b") + pair);
    EXPECT_EQ(o["frames"].toArray()[0].toObject()["name"].toString(), replacement);
    EXPECT_EQ(o["configs"].toArray()[0].toObject()["name"].toString(), replacement);
}

TEST_F(SarnFileWriter, HelpListsTheWritersFiles)
{
    const TRun r = RunTool({"--help"});
    EXPECT_EQ(r.Code, 0);
    // The trailing space after FILE.sbn and FILE.LCD requires the usage text to go on after the
    // name on the same line.
    EXPECT_TRUE(r.Out.contains("dump FILE.sbn "));
    EXPECT_TRUE(r.Out.contains("dump FILE.LCD "));
    EXPECT_TRUE(r.Out.contains("new FILE.sbn [--force]"));
    EXPECT_TRUE(r.Out.contains("dump FILE.sbd"));
}

} // namespace
