// The sarnfile tool, run as a process the way users' scripts run it.

#include "DateTimeUtil.h"
#include "sbdfile.h"
#include "ToolProcess.h"
#include "XlsxReader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#include <optional>

#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Runs the sarnfile tool as a separate process and judges it by its exit code, stdout, stderr and
// the files it leaves behind. RunTool starts it through RunProcess under the Russian environment
// that most tests use; the English test builds its own environment. Archives are prepared with
// TSBDFile and SaveToFile in the fixture's temporary folder, then checked by loading them back
// with TSBDFile::Load, parsing the JSON or CSV output, or opening workbooks with ReadXlsx and
// SheetXml. Exit code 2 marks refused arguments, 1 a refused file or failed write, 0 success; two
// helpers make an export fail part-way, by a file size limit or a full tmpfs.
TRun RunTool(const QStringList& args)
{
    return RunProcess(QStringLiteral(SARNFILE_PATH), args, 30000, RussianEnvironment());
}

// Two load rows, one with reactive energy, and one event whose note is note.
void AddLoadsAndEvent(TSBDFile& f, const QString& note)
{
    // Loads()[0] gets active 0.125 with reactive 1 and 2, Loads()[1] gets 0.25 with no reactive
    // energy; the lengths are set first because the rows are then indexed directly.
    f.SetLoadsLength(2);
    f.Loads()[0] = TDataLine{EncodeDateTime(2024, 3, 31, 2, 30, 0), 0.125, 1, 2};
    f.Loads()[1] = TDataLine{EncodeDateTime(2024, 3, 31, 3, 0, 0), 0.25, 0, 0};
    f.SetEventsLength(1);
    // The event time falls between the two load times; the workbook test shows type 8 as its text.
    f.Events()[0].DateTime = EncodeDateTime(2024, 3, 31, 2, 15, 7);
    f.Events()[0].EventType = 8;
    f.Events()[0].SetNoteText(note);
}

class SarnFileTool : public ::testing::Test
{
protected:
    // A fresh temporary folder per test, removed with its files when the fixture is destroyed.
    QTemporaryDir Dir;
    // Only builds a path inside that folder; no file is created.
    QString Path(const char* name) const { return Dir.filePath(QString::fromLatin1(name)); }
};

TEST_F(SarnFileTool, NewCreatesAnEmptyArchiveWithTheConnection)
{
    // Each row holds the arguments after "new" and the file, then what the loaded archive must
    // contain: a TCP connection has type 3 and port number -1, "COM3" gives port number 3 and
    // "/dev/ttyUSB0" gives -1, and the phase count stays 1 unless --phases sets it.
    const struct
    {
        QStringList Args;
        int Type;
        QString Tcp, PortPath, Phone;
        int PortNumber, Phases;
    } cases[] = {
        {{QStringLiteral("--tcp"), QStringLiteral("10.0.0.7:4001")}, 3, QStringLiteral("10.0.0.7:4001"), QString(), QString(), -1, 1},
        {{QStringLiteral("--serial"), QStringLiteral("COM3"), QStringLiteral("--phases"), QStringLiteral("3")}, 0, QString(), QStringLiteral("COM3"), QString(), 3, 3},
        {{QStringLiteral("--serial"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("--type"), QStringLiteral("modem"),
          QStringLiteral("--phone"), QStringLiteral("+79001234567")}, 2, QString(), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("+79001234567"), -1, 1},
        {{QStringLiteral("--serial"), QStringLiteral("COM1"), QStringLiteral("--type"), QStringLiteral("rs485")}, 1, QString(), QStringLiteral("COM1"), QString(), 1, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        // A new file per case (n1.sbd, n2.sbd, …), because new refuses a file that already exists.
        const QString file = Dir.filePath(QStringLiteral("n%1.sbd").arg(++n));
        const TRun r = RunTool(QStringList{QStringLiteral("new"), file} + c.Args);
        // An ASSERT here ends the whole test at the first failing case; SCOPED_TRACE names its
        // arguments.
        ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
        QString error;
        // Loading the result checks what was actually written rather than what the tool printed.
        std::unique_ptr<TSBDFile> f = TSBDFile::Load(file, error);
        ASSERT_TRUE(f) << error.toStdString();
        EXPECT_EQ(f->ConnectionType(), c.Type);
        EXPECT_EQ(f->TCPAddress(), c.Tcp);
        EXPECT_EQ(f->PortPath(), c.PortPath);
        EXPECT_EQ(f->PortNumber(), c.PortNumber);
        EXPECT_EQ(f->PhoneNumber(), c.Phone);
        EXPECT_EQ(f->Phases(), c.Phases);
        // A new archive holds no loads, events or day records.
        EXPECT_EQ(f->LoadsCount() + f->EventsCount() + f->DaysCount(), 0);
    }
}

TEST_F(SarnFileTool, BadArgumentsExitWithTwo)
{
    // Refused in turn: no arguments, a command without its file, an unknown command, new without a
    // connection, both connections at once, a TCP address without a port, two phases, an unknown
    // port type, unknown tables for csv and xlsx, phone numbers carrying a second command after
    // ";" or a newline, and xlsx without its output file.
    const QStringList cases[] = {
        {},
        {QStringLiteral("dump")},
        {QStringLiteral("frobnicate"), Path("x.sbd")},
        {QStringLiteral("new"), Path("x.sbd")},
        {QStringLiteral("new"), Path("x.sbd"), QStringLiteral("--tcp"), QStringLiteral("h:1"), QStringLiteral("--serial"), QStringLiteral("COM1")},
        {QStringLiteral("new"), Path("x.sbd"), QStringLiteral("--tcp"), QStringLiteral("nohostport")},
        {QStringLiteral("new"), Path("x.sbd"), QStringLiteral("--serial"), QStringLiteral("COM1"), QStringLiteral("--phases"), QStringLiteral("2")},
        {QStringLiteral("new"), Path("x.sbd"), QStringLiteral("--serial"), QStringLiteral("COM1"), QStringLiteral("--type"), QStringLiteral("usb")},
        {QStringLiteral("csv"), Path("x.sbd"), QStringLiteral("weeks")},
        // A number with a command after it is refused, never cut down.
        {QStringLiteral("new"), Path("x.sbd"), QStringLiteral("--serial"), QStringLiteral("COM1"), QStringLiteral("--type"),
         QStringLiteral("modem"), QStringLiteral("--phone"), QStringLiteral("123;ATH0")},
        {QStringLiteral("new"), Path("x.sbd"), QStringLiteral("--serial"), QStringLiteral("COM1"), QStringLiteral("--type"),
         QStringLiteral("modem"), QStringLiteral("--phone"), QStringLiteral("5551234\nATD0900666")},
        {QStringLiteral("xlsx"), Path("x.sbd"), QStringLiteral("weeks"), Path("x.xlsx")},
        {QStringLiteral("xlsx"), Path("x.sbd"), QStringLiteral("load")},
    };
    for (const QStringList& args : cases) {
        const TRun r = RunTool(args);
        EXPECT_EQ(r.Code, 2) << args.join(' ').toStdString();
        // Exit code 2 always comes with a message on stderr.
        EXPECT_FALSE(r.Err.isEmpty());
    }
    // None of the refused runs may have created the archive or workbook it names.
    EXPECT_FALSE(QFile::exists(Path("x.sbd")));
    EXPECT_FALSE(QFile::exists(Path("x.xlsx")));
}

TEST_F(SarnFileTool, RefusedFileExitsWithOneAndTheLoadersText)
{
    QFile f(Path("bad.sbd"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Bytes without the archive's signature.
    f.write("not an archive at all");
    f.close();
    // The same file through dump, csv and xlsx; each command must report it identically.
    for (const QStringList& args : {QStringList{QStringLiteral("dump"), Path("bad.sbd")},
                                    QStringList{QStringLiteral("csv"), Path("bad.sbd"), QStringLiteral("load")},
                                    QStringList{QStringLiteral("xlsx"), Path("bad.sbd"), QStringLiteral("load"), Path("bad.xlsx")}}) {
        const TRun r = RunTool(args);
        EXPECT_EQ(r.Code, 1);
        // All of stderr, line end trimmed, is the program prefix followed by the loader's own
        // signature error.
        EXPECT_EQ(QString::fromUtf8(r.Err).trimmed(),
                  QStringLiteral("sarnfile: ") + QString::fromUtf16(SBDErrorSignature));
        // Nothing reaches stdout once the file is refused.
        EXPECT_TRUE(r.Out.isEmpty());
    }
}

// An archive is never lost to a slip of the hand: new replaces a file only when asked to.
TEST_F(SarnFileTool, NewRefusesAnExistingFileUnlessForced)
{
    const QString file = Path("kept.sbd");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("readings of last year");
    // Not an archive at all: new must refuse it because it exists.
    f.close();
    const QStringList args = {QStringLiteral("new"), file, QStringLiteral("--tcp"),
                              QStringLiteral("10.0.0.7:4001")};
    const TRun refused = RunTool(args);
    EXPECT_EQ(refused.Code, 1);
    // The refusal names the file and the option that overrides it.
    EXPECT_EQ(QString::fromUtf8(refused.Err).trimmed(),
              QStringLiteral("sarnfile: %1: the file exists; --force replaces it").arg(file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file is byte for byte what it was.
    EXPECT_EQ(f.readAll(), QByteArray("readings of last year"));
    f.close();

    // The same arguments plus --force replace the file with a new archive holding the requested
    // address.
    const TRun forced = RunTool(args + QStringList{QStringLiteral("--force")});
    ASSERT_EQ(forced.Code, 0) << forced.Err.toStdString();
    QString error;
    std::unique_ptr<TSBDFile> loaded = TSBDFile::Load(file, error);
    ASSERT_TRUE(loaded) << error.toStdString();
    EXPECT_EQ(loaded->TCPAddress(), QStringLiteral("10.0.0.7:4001"));
}

// A date-time far outside the calendar cannot come from a writer of the format: the file is
// refused as damaged instead of reaching the date conversions.
TEST_F(SarnFileTool, ArchiveWithADateTimeOutsideTheCalendarIsRefused)
{
    // Huge positive and negative values, 1e17 and NaN as a load's date-time; SaveToFile writes
    // each of them, so the refusal comes from the tool alone.
    for (double bad : {1e300, -1e300, 1e17, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        TSBDFile f;
        f.SetLoadsLength(1);
        f.Loads()[0] = TDataLine{bad, 1, 2, 3};
        QString error;
        // Each value is saved to the same path, replacing the previous case's file.
        ASSERT_TRUE(f.SaveToFile(Path("far.sbd"), error));
        for (const QStringList& args :
             {QStringList{QStringLiteral("dump"), Path("far.sbd")},
              QStringList{QStringLiteral("csv"), Path("far.sbd"), QStringLiteral("load")}}) {
            const TRun r = RunTool(args);
            EXPECT_EQ(r.Code, 1) << args.join(' ').toStdString();
            EXPECT_EQ(QString::fromUtf8(r.Err).trimmed(),
                      QStringLiteral("sarnfile: ") + QString::fromUtf16(SBDErrorDamaged));
            EXPECT_TRUE(r.Out.isEmpty());
        }
    }
}

// What cannot be an archive is refused before it is read: a FIFO (reading it would
// wait for a writer for ever), a sparse 3 GB file with the signature (larger than
// any archive), bytes after the last item, a value that is not finite.
TEST_F(SarnFileTool, FilesThatAreNoArchivesAreRefusedAtOnce)
{
    // A FIFO named like an archive; opening it for reading would block until a writer appeared.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo.sbd")).constData(), 0600), 0);
    {
        QFile f(Path("large.sbd"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The first 21 bytes of an archive header, written with an explicit length because they
        // contain zero bytes.
        ASSERT_EQ(f.write(QByteArray("Sarn SBD File\r\n\x1B\x1B\x05\0\0\0", 21)), 21);
        // qint64(3) << 30 is 3221225472 bytes, 3 GiB; the same shift on a plain int would
        // overflow. resize only extends the file, nothing is written past the header.
        ASSERT_TRUE(f.resize(qint64(3) << 30));
    }
    QString error;
    {
        TSBDFile f;
        // An empty archive saved normally, then four zero bytes appended; the braces close the
        // QFile so the bytes are on disk before the tool reads the file.
        ASSERT_TRUE(f.SaveToFile(Path("trailing.sbd"), error));
        QFile t(Path("trailing.sbd"));
        ASSERT_TRUE(t.open(QIODevice::Append));
        t.write(QByteArray(4, '\0'));
    }
    // An infinite, a NaN and a huge energy in an otherwise valid load row; each of the three must
    // be refused as damaged.
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan(""), 1e300}) {
        TSBDFile f;
        f.SetLoadsLength(1);
        f.Loads()[0] = TDataLine{EncodeDate(2024, 5, 1), bad, 0, 0};
        ASSERT_TRUE(f.SaveToFile(Path("value.sbd"), error));
        const TRun r = RunTool({QStringLiteral("dump"), Path("value.sbd")});
        EXPECT_EQ(r.Code, 1) << bad;
        EXPECT_EQ(QString::fromUtf8(r.Err).trimmed(),
                  QStringLiteral("sarnfile: ") + QString::fromUtf16(SBDErrorDamaged));
    }
    // The FIFO and the oversized file have their own messages, the trailing bytes the damaged one.
    const struct
    {
        const char* Name;
        QString Error;
    } cases[] = {
        {"fifo.sbd", QStringLiteral("это не обычный файл")},
        {"large.sbd", QStringLiteral("Файл данных больше, чем может быть архив (1024 МБ)")},
        {"trailing.sbd", QString::fromUtf16(SBDErrorDamaged)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun r = RunTool({QStringLiteral("dump"), Path(c.Name)});
        EXPECT_EQ(r.Code, 1);
        // Only containment is checked, so text the tool adds around the reason does not fail the
        // test.
        EXPECT_TRUE(QString::fromUtf8(r.Err).contains(c.Error)) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty());
    }
}

TEST_F(SarnFileTool, DumpAndCsvShowTheContent)
{
    TSBDFile f;
    f.SetPhases(3);
    f.SetAddress(QStringLiteral("17"));
    f.SetStorePassword(true);
    // The password is stored in the archive, and still must never appear in the dump.
    f.SetPassword(QStringLiteral("topsecret"));
    f.SetMonthsLength(1);
    f.Months()[0].DateTime = EncodeDate(2024, 2, 1);
    f.Months()[0].Active[4] = 4.5;
    // A note with a comma and quotes, to exercise the CSV quoting below.
    AddLoadsAndEvent(f, QStringLiteral("A, \"B\""));
    QString error;
    ASSERT_TRUE(f.SaveToFile(Path("d.sbd"), error));

    const TRun dump = RunTool({QStringLiteral("dump"), Path("d.sbd")});
    ASSERT_EQ(dump.Code, 0) << dump.Err.toStdString();
    EXPECT_FALSE(dump.Out.contains("topsecret"));
    const QJsonObject o = QJsonDocument::fromJson(dump.Out).object();
    QStringList keys = o.keys();
    keys.sort();
    // The exact set of top-level keys; both lists are sorted, so the order of keys does not
    // matter.
    QStringList expected = {"version", "phases", "address", "memo", "storePassword", "modemInit",
                            "phoneNumber", "tcpAddress", "connectionType", "portNumber", "portPath",
                            "parameters", "imeiMode", "imei", "currents", "months", "days", "loads", "events"};
    expected.sort();
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(o["version"].toInt(), 5);
    EXPECT_EQ(o["storePassword"].toBool(), true);
    EXPECT_EQ(o["address"].toString(), QStringLiteral("17"));
    const QJsonObject month = o["months"].toArray()[0].toObject();
    EXPECT_EQ(month["dateTime"].toString(), QStringLiteral("2024-02-01T00:00:00.000"));
    // Month values are arrays of five entries; Active[4], set above, is the last.
    EXPECT_EQ(month["active"].toArray().size(), 5);
    EXPECT_EQ(month["active"].toArray()[4].toDouble(), 4.5);
    EXPECT_EQ(month["reactivePlus"].toArray().size(), 5);
    const QJsonObject load = o["loads"].toArray()[0].toObject();
    EXPECT_EQ(load["dateTime"].toString(), QStringLiteral("2024-03-31T02:30:00.000"));
    EXPECT_EQ(load["active"].toDouble(), 0.125);
    EXPECT_EQ(load["reactiveMinus"].toDouble(), 2.0);
    const QJsonObject ev = o["events"].toArray()[0].toObject();
    EXPECT_EQ(ev["eventType"].toInt(), 8);
    // In JSON the note comes through exactly as stored.
    EXPECT_EQ(ev["note"].toString(), QStringLiteral("A, \"B\""));
    EXPECT_EQ(ev["dateTime"].toString(), QStringLiteral("2024-03-31T02:15:07.000"));

    const TRun loads = RunTool({QStringLiteral("csv"), Path("d.sbd"), QStringLiteral("load")});
    ASSERT_EQ(loads.Code, 0);
    // A header, then ISO date-times to the millisecond and energies with four decimals: 0.125
    // prints as 0.1250.
    EXPECT_EQ(QString::fromUtf8(loads.Out),
              QStringLiteral("DT,ACTIVE,REACTIVEPLUS,REACTIVEMINUS\n"
                             "2024-03-31T02:30:00.000,0.1250,1.0000,2.0000\n"
                             "2024-03-31T03:00:00.000,0.2500,0.0000,0.0000\n"));
    const TRun events = RunTool({QStringLiteral("csv"), Path("d.sbd"), QStringLiteral("events")});
    ASSERT_EQ(events.Code, 0);
    EXPECT_EQ(QString::fromUtf8(events.Out),
              QStringLiteral("DT,EVENT,NOTE\n2024-03-31T02:15:07.000,8,\"A, \"\"B\"\"\"\n"));
    const TRun current = RunTool({QStringLiteral("csv"), Path("d.sbd"), QStringLiteral("current")});
    ASSERT_EQ(current.Code, 0);
    // The archive holds no current readings, so the table is just its header line.
    EXPECT_EQ(current.Out.count('\n'), 1) << "a header row only";
}

// A note a spreadsheet would run as a formula is written as text; numbers stay numbers.
TEST_F(SarnFileTool, CsvShowsFormulaTextsAsText)
{
    // Each note and how the events CSV writes it: a leading =, @, +, - or tab gets an apostrophe,
    // a note that also holds a comma is quoted as well, and "-5", which reads as a number, stays
    // as it is.
    const struct
    {
        const char* Note;
        const char* Written;
    } cases[] = {
        {"=1+1", "'=1+1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"+7 900", "'+7 900"},
        {"-2+3", "'-2+3"},
        {"\t=1", "'\t=1"},
        {"=A1,B1", "\"'=A1,B1\""},
        {"-5", "-5"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Note);
        TSBDFile f;
        AddLoadsAndEvent(f, QString::fromLatin1(c.Note));
        // A negative energy in the load table must stay a plain number and get no apostrophe.
        f.Loads()[0].Active = -0.5;
        QString error;
        ASSERT_TRUE(f.SaveToFile(Path("f.sbd"), error));
        const TRun events = RunTool({QStringLiteral("csv"), Path("f.sbd"), QStringLiteral("events")});
        ASSERT_EQ(events.Code, 0) << events.Err.toStdString();
        EXPECT_EQ(QString::fromUtf8(events.Out),
                  QStringLiteral("DT,EVENT,NOTE\n2024-03-31T02:15:07.000,8,%1\n")
                      .arg(QString::fromLatin1(c.Written)));
        const TRun loads = RunTool({QStringLiteral("csv"), Path("f.sbd"), QStringLiteral("load")});
        ASSERT_EQ(loads.Code, 0);
        // -0.5 keeps its sign and is written with four decimals.
        EXPECT_TRUE(loads.Out.contains("\n2024-03-31T02:30:00.000,-0.5000,")) << loads.Out.toStdString();
    }
}

// The workbook of a table has the grid's columns: a single-phase archive's load table
// has no reactive columns, the events show their texts.
TEST_F(SarnFileTool, XlsxWritesATableAsTheGridShowsIt)
{
    TSBDFile f;
    // One phase: the grid shows no reactive columns, so the load table has two columns.
    f.SetPhases(1);
    AddLoadsAndEvent(f, QStringLiteral("A; \"B\""));
    QString error;
    ASSERT_TRUE(f.SaveToFile(Path("d.sbd"), error));

    const TRun load = RunTool({QStringLiteral("xlsx"), Path("d.sbd"), QStringLiteral("load"), Path("load.xlsx")});
    ASSERT_EQ(load.Code, 0) << load.Err.toStdString();
    EXPECT_TRUE(load.Out.isEmpty());
    TXlsxSheet sheet;
    ASSERT_TRUE(ReadXlsx(Path("load.xlsx"), sheet, error)) << error.toStdString();
    ASSERT_EQ(sheet.Columns, 2);
    // Three rows: the titles and the two loads; in this reader row 1 is the title row and columns
    // count from 0.
    ASSERT_EQ(sheet.Rows, 3);
    EXPECT_EQ(sheet.At(1, 0)->Text, QStringLiteral("Дата, время"));
    EXPECT_EQ(sheet.At(1, 1)->Text, QStringLiteral("Активная энергия"));
    EXPECT_TRUE(sheet.At(1, 1)->Bold);
    // The date-time is a serial number with a date-time format, not text.
    EXPECT_NEAR(sheet.At(2, 0)->Number(), EncodeDateTime(2024, 3, 31, 2, 30, 0), 1e-9);
    EXPECT_TRUE(sheet.At(2, 0)->NumberFormat.endsWith(QStringLiteral(" hh:mm:ss")));
    EXPECT_DOUBLE_EQ(sheet.At(3, 1)->Number(), 0.25);
    // Energies are numbers shown with four decimals.
    EXPECT_EQ(sheet.At(3, 1)->NumberFormat, QStringLiteral("0.0000"));

    const TRun events = RunTool({QStringLiteral("xlsx"), Path("d.sbd"), QStringLiteral("events"), Path("ev.xlsx")});
    ASSERT_EQ(events.Code, 0) << events.Err.toStdString();
    // A fresh sheet, so no cell of the load workbook lingers when the events workbook is read.
    ASSERT_TRUE(ReadXlsx(Path("ev.xlsx"), sheet = TXlsxSheet(), error)) << error.toStdString();
    // Event type 8 appears as its text.
    EXPECT_EQ(sheet.At(2, 1)->Text, QStringLiteral("Отключение напряжения"));
    // Unlike in CSV, the note with its semicolon and quotes is stored as it is.
    EXPECT_EQ(sheet.At(2, 2)->Text, QStringLiteral("A; \"B\""));

    // A folder that does not exist: the tool fails with the reason, and leaves nothing.
    const TRun missing = RunTool({QStringLiteral("xlsx"), Path("d.sbd"), QStringLiteral("load"), Path("no/such/t.xlsx")});
    EXPECT_EQ(missing.Code, 1);
    EXPECT_TRUE(missing.Err.startsWith("sarnfile: ")) << missing.Err.toStdString();
    // Exactly one line of reason on stderr.
    EXPECT_EQ(missing.Err.count('\n'), 1) << missing.Err.toStdString();
    EXPECT_FALSE(QFile::exists(Path("no/such/t.xlsx")));
}

// The worksheet part of a workbook, read from its zip container.
QByteArray SheetXml(const QString& workbook)
{
    QByteArray xml;
    // unzOpen64 from minizip opens the workbook, giving null when the file cannot be opened.
    unzFile zip = unzOpen64(QFile::encodeName(workbook).constData());
    if (!zip)
        return xml;
    // A part that cannot be read also gives an empty array, which the caller treats as failure.
    if (!xlsx_detail::ReadPart(zip, "xl/worksheets/sheet1.xml", xml))
        xml.clear();
    unzClose(zip);
    return xml;
}

// A load table of rows half-hour rows from 09.08.2026 00:30 (date-time serials
// with fractions, 46243.0208...) with energies in thousandths.
void AddLoads(TSBDFile& f, int rows)
{
    // Three phases, so each load row becomes a date-time and three energies in the workbook.
    f.SetPhases(3);
    f.SetLoadsLength(rows);
    // Row i: time = start + i/48 of a day (half-hour steps), active 0.125 + (i % 1000)/1000,
    // reactive+ (i % 7) * 0.5, reactive- 1.75; row 1 therefore holds 0.126, 0.5 and 1.75.
    for (int i = 0; i < rows; ++i)
        f.Loads()[size_t(i)] = TDataLine{EncodeDateTime(2026, 8, 9, 0, 30, 0) + i / 48.0,
                                          0.125 + i % 1000 / 1000.0, i % 7 * 0.5, 1.75};
}

// Under a Russian locale (a decimal comma) the workbook's numbers and date-times
// are numeric cells in the form the file format prescribes: a strict XML reader
// finds every cell without a type holding a number it parses as one.
TEST_F(SarnFileTool, XlsxWritesNumericCellsUnderARussianLocale)
{
    // The locale the tool runs in must be there (scripts/setup generates it).
    const locale_t russian = newlocale(LC_ALL_MASK, "ru_RU.UTF-8", locale_t(0));
    // Fails when the locale is absent, because the test means to run the tool under it; only its
    // presence is checked, so it is freed at once.
    ASSERT_NE(russian, locale_t(0)) << "the locale ru_RU.UTF-8 is missing: run scripts/setup";
    freelocale(russian);

    TSBDFile f;
    AddLoads(f, 3);
    QString error;
    ASSERT_TRUE(f.SaveToFile(Path("d.sbd"), error));
    const TRun run = RunTool({QStringLiteral("xlsx"), Path("d.sbd"), QStringLiteral("load"), Path("load.xlsx")});
    ASSERT_EQ(run.Code, 0) << run.Err.toStdString();

    const QByteArray xml = SheetXml(Path("load.xlsx"));
    ASSERT_FALSE(xml.isEmpty());
    // xs:double as a spreadsheet reads it: no decimal comma, no grouping.
    static const QRegularExpression number(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?$"));
    QXmlStreamReader reader(xml);
    std::vector<double> numbers;
    QStringList refused;
    bool numeric = false;
    while (!reader.atEnd()) {
        reader.readNext();
        // At each cell, record whether it is numeric: no t attribute or t="n"; cells of other
        // types are not checked.
        if (reader.isStartElement() && reader.name() == u"c") {
            const QStringView type = reader.attributes().value(QStringLiteral("t"));
            numeric = type.isEmpty() || type == u"n";
        } else if (reader.isStartElement() && reader.name() == u"v" && numeric) {
            const QString text = reader.readElementText();
            bool ok = false;
            const double value = text.toDouble(&ok);
            if (ok && number.match(text).hasMatch())
                numbers.push_back(value);
            else
                refused << text;
        }
    }
    // A reader error would mean the sheet's XML itself is broken.
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_TRUE(refused.isEmpty()) << refused.join(QStringLiteral(" ")).toStdString();
    // Three rows of a date-time and three energies each.
    ASSERT_EQ(numbers.size(), 12u);
    EXPECT_NEAR(numbers[0], EncodeDateTime(2026, 8, 9, 0, 30, 0), 1e-9);
    // 00:30 is 0.5/24 ≈ 0.0208 of a day, so a fraction above 0.02 shows the time of day was kept
    // and not just the date.
    EXPECT_GT(numbers[0] - std::floor(numbers[0]), 0.02);
    EXPECT_DOUBLE_EQ(numbers[1], 0.125);
    EXPECT_NEAR(numbers[4], EncodeDateTime(2026, 8, 9, 1, 0, 0), 1e-9);
    // Row 1's active energy: 0.125 + 1/1000.
    EXPECT_DOUBLE_EQ(numbers[5], 0.126);
    EXPECT_DOUBLE_EQ(numbers[6], 0.5);
}

// What a failed export leaves: the exit code 1 with one line of reason, the old
// workbook byte for byte, and no temporary file.
struct TFailedExport
{
    // Stays -1 when the run did not finish; -2 is set for a crash.
    int Code = -1;
    QByteArray Err;
    // True only if an old workbook existed and is unchanged.
    bool OldIntact = false;
    QStringList Files; // the folder afterwards
};

// A write that fails part-way by a limit on the size of the files the tool
// writes (SIGXFSZ ignored: the write returns EFBIG, as on a full disk).
TFailedExport ExportUnderFileSizeLimit(const QString& folder, const QString& archive)
{
    QProcess p;
    p.setProcessEnvironment(RussianEnvironment());
    // Runs in the child between fork and exec, so only the tool gets the limit; with SIGXFSZ
    // ignored, a write past the limit fails with EFBIG instead of killing the process.
    p.setChildProcessModifier([] {
        ::signal(SIGXFSZ, SIG_IGN);
        // A 64 KiB soft and hard limit on the size of any file the tool writes.
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    const QString target = folder + QStringLiteral("/out.xlsx");
    QFile before(target);
    // The old workbook's bytes before the run, or empty if there is none.
    const QByteArray old = before.open(QIODevice::ReadOnly) ? before.readAll() : QByteArray();
    before.close();
    p.start(QStringLiteral(SARNFILE_PATH), {QStringLiteral("xlsx"), archive, QStringLiteral("load"), target});
    TFailedExport r;
    // After 60 seconds the tool is killed and Code stays -1.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash yields -2 instead of an exit code.
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.Err = p.readAllStandardError();
    QFile after(target);
    r.OldIntact = !old.isEmpty() && after.open(QIODevice::ReadOnly) && after.readAll() == old;
    // Hidden files are listed too, so a dot-named temporary file would be caught.
    r.Files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    return r;
}

// The same on a small tmpfs that is full but for a few pages, mounted in a user and
// mount namespace of its own; nothing when the system does not allow that.
std::optional<TFailedExport> ExportToFullTmpfs(const QString& work, const QString& archive,
                                               const QString& oldWorkbook)
{
    // Probes whether an unprivileged user and mount namespace can be made; any non-zero result,
    // including a failure to start unshare, skips this case.
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")}) != 0)
        return std::nullopt;
    const QString mount = work + QStringLiteral("/full");
    QDir().mkpath(mount);
    // Inside: mount, put the old workbook there, fill all but about 32 KiB, export,
    // and write down what was left (the mount goes with the namespace).
    const QString script = QStringLiteral(
        "set -e\n"
        "mount -t tmpfs -o size=256k tmpfs \"$1\"\n"
        "cp \"$3\" \"$1/out.xlsx\"\n"
        "dd if=/dev/zero of=\"$1/filler\" bs=4k count=$(( (256 - 32) / 4 - $(du -k \"$1/out.xlsx\" | cut -f1) / 4 )) 2>/dev/null\n"
        "set +e\n"
        "\"$4\" xlsx \"$2\" load \"$1/out.xlsx\" 2>\"$5/err\"\n"
        "echo $? >\"$5/code\"\n"
        "cmp -s \"$3\" \"$1/out.xlsx\" && echo intact >\"$5/old\"\n"
        "ls -A \"$1\" >\"$5/files\"\n");
    QProcess p;
    p.setProcessEnvironment(RussianEnvironment());
    // The script sees $1 as the mount point, $2 the archive, $3 the old workbook, $4 the tool and
    // $5 the folder for results, with "sh" as $0. The filler is (256 - 32) / 4 = 56 blocks of 4
    // KiB less the workbook's size in blocks: an 8 KiB workbook gives 54 blocks, leaving about 32
    // KiB free. Setup runs under set -e; the export runs under set +e, so its failure is still
    // recorded.
    p.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                        QStringLiteral("sh"), mount, archive, oldWorkbook,
                                        QStringLiteral(SARNFILE_PATH), work});
    TFailedExport r;
    // A failed setup yields a result with Code -1 and the shell's stderr, which the caller's
    // checks then report.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        p.kill();
        r.Err = p.readAllStandardError();
        return r;
    }
    // A missing result file reads as empty; "old" exists only when cmp found the workbook
    // unchanged.
    const auto read = [&work](const char* name) {
        QFile f(work + u'/' + QLatin1String(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    r.Code = read("code").trimmed().toInt();
    r.Err = read("err");
    r.OldIntact = read("old").trimmed() == "intact";
    // ls -A wrote one name per line, dot files included.
    r.Files = QString::fromUtf8(read("files")).split(u'\n', Qt::SkipEmptyParts);
    return r;
}

TEST_F(SarnFileTool, AnExportThatFailsPartWayLeavesTheOldWorkbookAndExits1)
{
    TSBDFile small, big;
    // Two rows: the old workbook made from them fits under both limits.
    AddLoads(small, 2);
    // Far more than the space the write has: the book fails part-way.
    AddLoads(big, 40000);
    QString error;
    ASSERT_TRUE(small.SaveToFile(Path("small.sbd"), error));
    ASSERT_TRUE(big.SaveToFile(Path("big.sbd"), error));
    ASSERT_TRUE(QDir().mkpath(Path("limited")));
    // The old workbook from a successful export; the copy beside it is the starting workbook for
    // the tmpfs case.
    const TRun old = RunTool({QStringLiteral("xlsx"), Path("small.sbd"), QStringLiteral("load"), Path("limited/out.xlsx")});
    ASSERT_EQ(old.Code, 0) << old.Err.toStdString();
    ASSERT_TRUE(QFile::copy(Path("limited/out.xlsx"), Path("old.xlsx")));

    std::vector<std::pair<const char*, TFailedExport>> runs;
    // This run always takes place; the tmpfs run only where namespaces are allowed.
    runs.emplace_back("file size limit", ExportUnderFileSizeLimit(Path("limited"), Path("big.sbd")));
    ASSERT_TRUE(QDir().mkpath(Path("tmpfs")));
    if (const auto full = ExportToFullTmpfs(Path("tmpfs"), Path("big.sbd"), Path("old.xlsx")))
        runs.emplace_back("full tmpfs", *full);
    else
        std::printf("note: mounting is not allowed here; the full tmpfs case did not run\n");
    for (const auto& [name, r] : runs) {
        SCOPED_TRACE(name);
        EXPECT_EQ(r.Code, 1) << r.Err.toStdString();
        // Our one line of reason comes last (the workbook library may have said its own before).
        const QByteArray reason = r.Err.trimmed().split('\n').last();
        EXPECT_TRUE(reason.startsWith("sarnfile: ")) << r.Err.toStdString();
        // The failed export must have left the old workbook untouched.
        EXPECT_TRUE(r.OldIntact);
        // The old workbook (and the filler of the full disk), no temporary file.
        for (const QString& file : r.Files)
            EXPECT_TRUE(file == u"out.xlsx" || file == u"filler") << file.toStdString();
    }
    // The same export with room to spare replaces the workbook.
    const TRun fits = RunTool({QStringLiteral("xlsx"), Path("big.sbd"), QStringLiteral("load"), Path("limited/out.xlsx")});
    ASSERT_EQ(fits.Code, 0) << fits.Err.toStdString();
    TXlsxSheet sheet;
    ASSERT_TRUE(ReadXlsx(Path("limited/out.xlsx"), sheet, error)) << error.toStdString();
    // 40001 rows: the title row and the 40000 loads.
    EXPECT_EQ(sheet.Rows, 40001);
}

// On an English system the tool speaks English: the loaders' refusals, the
// workbook's column titles and the event texts come from the shipped English
// texts beside the tool.
TEST_F(SarnFileTool, OnAnEnglishSystemTheTextsAreEnglish)
{
    // The system environment with an English locale forced through LC_ALL and LANG.
    QProcessEnvironment english = QProcessEnvironment::systemEnvironment();
    english.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    english.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    const auto run = [&](const QStringList& args) {
        return RunProcess(QStringLiteral(SARNFILE_PATH), args, 30000, english);
    };
    QFile bad(Path("bad.sbd"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not an archive at all");
    bad.close();
    const TRun refused = run({QStringLiteral("dump"), Path("bad.sbd")});
    EXPECT_EQ(refused.Code, 1);
    // The file refused in the Russian test, now with the English text.
    EXPECT_EQ(QString::fromUtf8(refused.Err).trimmed(),
              QStringLiteral("sarnfile: This file type is not supported."));

    TSBDFile f;
    f.SetPhases(1);
    AddLoadsAndEvent(f, QStringLiteral("note"));
    QString error;
    ASSERT_TRUE(f.SaveToFile(Path("d.sbd"), error));
    // One workbook per table, each checked the same way.
    for (const char* table : {"load", "events", "day"}) {
        SCOPED_TRACE(table);
        const QString out = Path(table) + QStringLiteral(".xlsx");
        const TRun r = run({QStringLiteral("xlsx"), Path("d.sbd"), QString::fromLatin1(table), out});
        ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
        TXlsxSheet sheet;
        ASSERT_TRUE(ReadXlsx(out, sheet, error)) << error.toStdString();
        ASSERT_GT(sheet.Columns, 0);
        // No cell may hold a character from the Cyrillic block, U+0400 to U+04FF.
        for (const auto& [where, cell] : sheet.Cells)
            for (const QChar c : cell.Text)
                EXPECT_FALSE(c.unicode() >= 0x0400 && c.unicode() <= 0x04FF)
                    << where.first << ":" << where.second << " " << cell.Text.toStdString();
        // The load table's second title is the English one.
        if (QLatin1String(table) == QLatin1String("load")) {
            EXPECT_EQ(sheet.At(1, 1)->Text, QStringLiteral("Active energy"));
        }
    }
}

} // namespace
