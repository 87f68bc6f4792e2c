// sarnfile: reading archive files (".sbd") and the writer's parameter (".sbn") and
// LCD configuration (".LCD") files, for scripts and tests.

#include "ElectricMeterJobsCommands.h"
#include "ReaderData.h"
#include "ToolCommandLine.h"
#include "WriterFiles.h"
#include "sbdfile.h"
#include "wTrans.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

namespace {

const QString kUsage =
    QStringLiteral(
        "Usage: sarnfile COMMAND FILE [ARGUMENTS] [options]\n"
        "\n"
        "Shows, exports and creates the reading archives (.sbd) of SarnRead, and shows\n"
        "and creates the parameter files (.sbn) and LCD configuration files (.LCD) of\n"
        "SarnWrite.\n"
        "\n"
        "Commands:\n"
        "  dump FILE.sbd             the whole file as one JSON object; date-times as\n"
        "                            yyyy-MM-ddTHH:mm:ss.zzz (the meter's wall clock, no zone),\n"
        "                            energies in kWh (active) and kvarh (reactive), elements 0..4 "
        "=\n"
        "                            total and tariffs 1..4\n"
        "  dump FILE.sbn             a parameter file as one JSON object (never the password)\n"
        "  dump FILE.LCD             an LCD configuration file: menus, frames, configurations\n"
        "  csv FILE.sbd TABLE        one table as CSV: current, day, month, load or events\n"
        "  new FILE.sbd LINK         a new empty archive holding a meter's connection:\n"
        "      --tcp HOST:PORT       a TCP connection, or\n"
        "      --serial PATH         a serial port, with\n"
        "      --type T              optical (default), rs485 or modem\n"
        "      --phone NUMBER        number a modem dials\n"
        "      --phases 1|3          the meter's phases (default 1)\n"
        "      --force               replace an existing file (without it new refuses)\n"
        "  new FILE.sbn [--force]    a new parameter file\n"
        "\n"
        "Options:\n"
        "  -h, --help                this text\n"
        "  --version                 the program's version\n"
        "\n"
        "Options may stand anywhere; \"--\" ends them (for a file name that starts with \"-\").\n"
        "\n") +
    ToolExitCodesHelp(false);

TToolCommandLine& Cli()
{
    static TToolCommandLine cli(QStringLiteral("sarnfile"), kUsage);
    return cli;
}

void Out(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

int Fail(const QString& text)
{
    return Cli().Failure(text);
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

int Dump(const QStringList& args)
{
    if (IsParameterFileName(args[0]))
        return DumpParameterFile(args[0]);
    if (IsLcdFileName(args[0]))
        return DumpLcdFile(args[0]);
    QString error;
    std::unique_ptr<TSBDFile> f = TSBDFile::Load(args[0], error);
    if (!f)
        return Fail(error);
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

int Csv(const QStringList& args)
{
    const QString& fileName = args[0];
    const QString& tableName = args[1];
    static const QStringList names = {QStringLiteral("current"), QStringLiteral("day"),
                                      QStringLiteral("month"), QStringLiteral("load"),
                                      QStringLiteral("events")};
    const int which = int(names.indexOf(tableName.toLower()));
    if (which < 0)
        return Cli().UsageError(
            QStringLiteral("unknown table '%1' (current, day, month, load or events)")
                .arg(tableName));
    TReaderData data;
    QString error;
    std::unique_ptr<TSBDFile> f = OpenDocument(fileName, data, error);
    if (!f)
        return Fail(error);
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

int New(const QStringList& args)
{
    const QString& fileName = args[0];
    const QCommandLineParser& p = Cli().Parser();
    if (IsParameterFileName(fileName)) {
        for (const char* name : {"tcp", "serial", "type", "phone", "phases"})
            if (p.isSet(QString::fromLatin1(name)))
                return Cli().UsageError(QStringLiteral("--%1 is not an option of a new parameter file")
                                            .arg(QLatin1String(name)));
        return NewParameterFile(fileName, p.isSet(QStringLiteral("force"))
                                              ? QStringList{QStringLiteral("--force")}
                                              : QStringList{});
    }
    for (const char* name : {"tcp", "serial", "type", "phone", "phases"})
        if (p.values(QString::fromLatin1(name)).size() > 1)
            return Cli().UsageError(
                QStringLiteral("--%1 given more than once").arg(QLatin1String(name)));
    const QString tcp = p.value(QStringLiteral("tcp")), serial = p.value(QStringLiteral("serial"));
    const QString type = p.value(QStringLiteral("type")), phone = p.value(QStringLiteral("phone"));
    int phases = 1;
    if (p.isSet(QStringLiteral("phases"))) {
        const QString v = p.value(QStringLiteral("phases"));
        if (v != QLatin1String("1") && v != QLatin1String("3"))
            return Cli().UsageError(QStringLiteral("--phases '%1': not 1 or 3").arg(v));
        phases = v.toInt();
    }
    if (p.isSet(QStringLiteral("tcp")) == p.isSet(QStringLiteral("serial")))
        return Cli().UsageError(QStringLiteral("new: give exactly one of --tcp and --serial"));
    TSBDFile f;
    f.SetPhases(uint8_t(phases));
    f.SetPhoneNumber(phone);
    if (p.isSet(QStringLiteral("tcp"))) {
        static const QRegularExpression hostPort(QStringLiteral("^(?:[^@]+@)?[^:@\\s]+:\\d{1,5}$"));
        const uint port = tcp.mid(tcp.lastIndexOf(QLatin1Char(':')) + 1).toUInt();
        if (!hostPort.match(tcp).hasMatch() || port == 0 || port > 65535)
            return Cli().UsageError(
                QStringLiteral("--tcp '%1': not HOST:PORT with a port 1..65535").arg(tcp));
        if (p.isSet(QStringLiteral("type")))
            return Cli().UsageError(QStringLiteral("--type applies to --serial only"));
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
            return Cli().UsageError(
                QStringLiteral("--type '%1': not optical, rs485 or modem").arg(type));
        f.SetConnectionType(ct);
        f.SetPortPath(serial);
        // A Windows port name carries its number; other device paths have none.
        static const QRegularExpression com(QStringLiteral("^(?:\\\\\\\\\\.\\\\)?COM(\\d+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = com.match(serial);
        f.SetPortNumber(m.hasMatch() ? m.captured(1).toInt() : -1);
    }
    // Readings are never lost to a slip of the hand: an existing file is replaced only on request.
    if (QFile::exists(fileName) && !p.isSet(QStringLiteral("force")))
        return Fail(QStringLiteral("%1: the file exists; --force replaces it").arg(fileName));
    QString error;
    if (!f.SaveToFile(fileName, error))
        return Fail(error);
    return ExitOk;
}

// The commands; each names its arguments and the options it takes. More file kinds join
// by a line here (and a branch on the file's extension in their command).
struct TFileCommand
{
    const char* Name;
    int Arguments; // positional arguments after the command
    const char* ArgumentsText;
    QStringList Options;
    int (*Run)(const QStringList& args);
};

const TFileCommand kCommands[] = {
    {"dump", 1, "FILE", {}, Dump},
    {"csv", 2, "FILE TABLE", {}, Csv},
    {"new", 1, "FILE", {"tcp", "serial", "type", "phone", "phases", "force"}, New},
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sarnfile"));
    SelectToolLanguage();
    TToolCommandLine& cli = Cli();
    QStringList every;
    for (const TFileCommand& c : kCommands)
        for (const QString& o : c.Options)
            if (!every.contains(o))
                every << o;
    for (const QString& o : every)
        cli.AddOptions({o == QLatin1String("force")
                            ? QCommandLineOption(o)
                            : QCommandLineOption(o, QString(), QStringLiteral("VALUE"))});
    if (const auto code = cli.Parse(app.arguments()))
        return *code;
    const QStringList positional = cli.Parser().positionalArguments();
    if (positional.isEmpty())
        return cli.UsageError(QStringLiteral("no command (dump, csv or new)"));
    for (const TFileCommand& c : kCommands) {
        if (positional[0] != QLatin1String(c.Name))
            continue;
        for (const QString& o : every)
            if (cli.Parser().isSet(o) && !c.Options.contains(o))
                return cli.UsageError(
                    QStringLiteral("--%1 is not an option of %2").arg(o, positional[0]));
        const QStringList args = positional.mid(1);
        if (args.size() < c.Arguments)
            return cli.UsageError(
                QStringLiteral("%1: needs %2").arg(positional[0], QLatin1String(c.ArgumentsText)));
        if (args.size() > c.Arguments)
            return cli.UsageError(
                QStringLiteral("unexpected argument '%1'").arg(args[c.Arguments]));
        return c.Run(args);
    }
    return cli.UsageError(QStringLiteral("unknown command '%1'").arg(positional[0]));
}
