// sarnfile: reading archive files (".sbd") for scripts and tests.
//
//   sarnfile dump FILE.sbd          the whole file as one JSON object
//   sarnfile csv FILE.sbd TABLE     one table (current, day, month, load, events) as CSV
//   sarnfile new FILE.sbd (--tcp HOST:PORT | --serial PATH)
//                [--type optical|rs485|modem] [--phone NUMBER] [--phases 1|3]
//
// and the writer's files (WriterFiles.h).
//
// Exit codes: 0 success, 1 the file was refused or could not be written
// (the reason on stderr), 2 bad arguments.

#include "ElectricMeterJobsCommands.h"
#include "ReaderData.h"
#include "WriterFiles.h"
#include "sbdfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

namespace {

constexpr int ExitOk = 0;
constexpr int ExitRefused = 1;
constexpr int ExitUsage = 2;

const char* const Usage =
    "usage: sarnfile dump FILE.sbd\n"
    "       sarnfile csv FILE.sbd current|day|month|load|events\n"
    "       sarnfile new FILE.sbd (--tcp HOST:PORT | --serial PATH) [--type optical|rs485|modem]\n"
    "                [--phone NUMBER] [--phases 1|3]\n";

void PrintUsage(FILE* to)
{
    std::fputs(Usage, to);
    std::fputs(WriterFilesUsage, to);
}

void Out(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

int Fail(int code, const QString& text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
    return code;
}

int BadArgs(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
    PrintUsage(stderr);
    return ExitUsage;
}

QJsonArray Five(const double (&values)[5])
{
    QJsonArray a;
    for (double v : values)
        a.append(v);
    return a;
}

QJsonArray CurLines(const std::vector<TCurDataLine>& lines)
{
    QJsonArray a;
    for (const TCurDataLine& l : lines) {
        QJsonObject o;
        o[QStringLiteral("dateTime")] = DateTimeToIso(l.DateTime);
        o[QStringLiteral("active")] = Five(l.Active);
        o[QStringLiteral("reactivePlus")] = Five(l.ReactivePlus);
        o[QStringLiteral("reactiveMinus")] = Five(l.ReactiveMinus);
        a.append(o);
    }
    return a;
}

int Dump(const QString& fileName)
{
    QString error;
    std::unique_ptr<TSBDFile> f = TSBDFile::Load(fileName, error);
    if (!f)
        return Fail(ExitRefused, error);
    QJsonObject o;
    o[QStringLiteral("version")] = f->Version();
    o[QStringLiteral("phases")] = int(f->Phases());
    o[QStringLiteral("address")] = f->Address();
    o[QStringLiteral("memo")] = f->Memo();
    o[QStringLiteral("storePassword")] = f->StorePassword();
    o[QStringLiteral("modemInit")] = f->ModemInit();
    o[QStringLiteral("phoneNumber")] = f->PhoneNumber();
    o[QStringLiteral("tcpAddress")] = f->TCPAddress();
    o[QStringLiteral("connectionType")] = f->ConnectionType();
    o[QStringLiteral("portNumber")] = f->PortNumber();
    o[QStringLiteral("portPath")] = f->PortPath();
    o[QStringLiteral("parameters")] = f->Parameters();
    o[QStringLiteral("imeiMode")] = f->ImeiMode();
    o[QStringLiteral("imei")] = f->Imei();
    o[QStringLiteral("currents")] = CurLines(f->Currents());
    o[QStringLiteral("months")] = CurLines(f->Months());
    o[QStringLiteral("days")] = CurLines(f->Days());
    QJsonArray loads;
    for (const TDataLine& l : f->Loads()) {
        QJsonObject r;
        r[QStringLiteral("dateTime")] = DateTimeToIso(l.DateTime);
        r[QStringLiteral("active")] = l.Active;
        r[QStringLiteral("reactivePlus")] = l.ReactivePlus;
        r[QStringLiteral("reactiveMinus")] = l.ReactiveMinus;
        loads.append(r);
    }
    o[QStringLiteral("loads")] = loads;
    QJsonArray events;
    for (const TEventLine& e : f->Events()) {
        QJsonObject r;
        r[QStringLiteral("dateTime")] = DateTimeToIso(e.DateTime);
        r[QStringLiteral("eventType")] = int(e.EventType);
        r[QStringLiteral("note")] = e.NoteText();
        events.append(r);
    }
    o[QStringLiteral("events")] = events;
    Out(QJsonDocument(o).toJson(QJsonDocument::Indented));
    return ExitOk;
}

QString CsvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString q = text;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

int Csv(const QString& fileName, const QString& tableName)
{
    static const QStringList names = {QStringLiteral("current"), QStringLiteral("day"),
                                      QStringLiteral("month"), QStringLiteral("load"),
                                      QStringLiteral("events")};
    const int which = int(names.indexOf(tableName.toLower()));
    if (which < 0)
        return BadArgs(QStringLiteral("unknown table: %1").arg(tableName));
    TReaderData data;
    QString error;
    std::unique_ptr<TSBDFile> f = OpenDocument(fileName, data, error);
    if (!f)
        return Fail(ExitRefused, error);
    TMemTable* tables[] = {&data.memCurrent, &data.memDay, &data.memMonth, &data.memLoad,
                           &data.memEvent};
    const TMemTable& t = *tables[which];
    QString out;
    QStringList header;
    for (int c = 0; c < t.FieldCount(); ++c)
        header << t.Field(c).Name;
    out += header.join(QLatin1Char(',')) + QLatin1Char('\n');
    for (int pos = 0, n = t.RecordCount(); pos < n; ++pos) {
        const TRowId row = t.RowAt(pos);
        QStringList cells;
        for (int c = 0; c < t.FieldCount(); ++c) {
            if (t.Field(c).Type == ftDateTime)
                cells << DateTimeToIso(t.FloatAt(row, c));
            else if (t.Field(c).Type == ftString)
                cells << CsvField(t.StringAt(row, c));
            else
                cells << t.StringAt(row, c);
        }
        out += cells.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    Out(out.toUtf8());
    return ExitOk;
}

int New(const QString& fileName, const QStringList& opts)
{
    QString tcp, serial, type, phone;
    int phases = 1;
    for (int i = 0; i < opts.size(); ++i) {
        const QString& o = opts[i];
        if (i + 1 >= opts.size())
            return BadArgs(QStringLiteral("missing value for %1").arg(o));
        const QString v = opts[++i];
        if (o == QLatin1String("--tcp"))
            tcp = v;
        else if (o == QLatin1String("--serial"))
            serial = v;
        else if (o == QLatin1String("--type"))
            type = v;
        else if (o == QLatin1String("--phone"))
            phone = v;
        else if (o == QLatin1String("--phases")) {
            if (v != QLatin1String("1") && v != QLatin1String("3"))
                return BadArgs(QStringLiteral("--phases must be 1 or 3"));
            phases = v.toInt();
        } else
            return BadArgs(QStringLiteral("unknown option: %1").arg(o));
    }
    if (tcp.isEmpty() == serial.isEmpty())
        return BadArgs(QStringLiteral("give exactly one of --tcp and --serial"));
    TSBDFile f;
    f.SetPhases(uint8_t(phases));
    f.SetPhoneNumber(phone);
    if (!tcp.isEmpty()) {
        static const QRegularExpression hostPort(QStringLiteral("^(?:[^@]+@)?[^:@\\s]+:\\d{1,5}$"));
        if (!hostPort.match(tcp).hasMatch())
            return BadArgs(QStringLiteral("--tcp needs HOST:PORT"));
        if (!type.isEmpty())
            return BadArgs(QStringLiteral("--type applies to --serial only"));
        f.SetConnectionType(ctTCP);
        f.SetTCPAddress(tcp);
    } else {
        int ct = ctOptical;
        if (type.isEmpty() || type == QLatin1String("optical"))
            ct = ctOptical;
        else if (type == QLatin1String("rs485"))
            ct = ctRS;
        else if (type == QLatin1String("modem"))
            ct = ctModem;
        else
            return BadArgs(QStringLiteral("unknown --type: %1").arg(type));
        f.SetConnectionType(ct);
        f.SetPortPath(serial);
        // A Windows port name carries its number; other device paths have none.
        static const QRegularExpression com(QStringLiteral("^(?:\\\\\\\\\\.\\\\)?COM(\\d+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = com.match(serial);
        f.SetPortNumber(m.hasMatch() ? m.captured(1).toInt() : -1);
    }
    QString error;
    if (!f.SaveToFile(fileName, error))
        return Fail(ExitRefused, error);
    return ExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        PrintUsage(stdout);
        return ExitOk;
    }
    if (args.size() < 2)
        return BadArgs(QStringLiteral("missing arguments"));
    const QString& cmd = args[0];
    if (cmd == QLatin1String("dump")) {
        if (args.size() != 2)
            return BadArgs(QStringLiteral("dump takes one file"));
        if (IsParameterFileName(args[1]))
            return DumpParameterFile(args[1]);
        if (IsLcdFileName(args[1]))
            return DumpLcdFile(args[1]);
        return Dump(args[1]);
    }
    if (cmd == QLatin1String("csv")) {
        if (args.size() != 3)
            return BadArgs(QStringLiteral("csv takes a file and a table"));
        return Csv(args[1], args[2]);
    }
    if (cmd == QLatin1String("new")) {
        if (IsParameterFileName(args[1])) {
            const int code = NewParameterFile(args[1], args.mid(2));
            if (code == ExitUsage)
                PrintUsage(stderr);
            return code;
        }
        return New(args[1], args.mid(2));
    }
    return BadArgs(QStringLiteral("unknown command: %1").arg(cmd));
}
