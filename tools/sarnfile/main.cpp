// sarnfile: reading archive files (".sbd") and the writer's parameter (".sbn") and
// LCD configuration (".LCD") files, for scripts and tests.

#include "ElectricMeterJobsCommands.h"
#include "ReaderData.h"
#include "ReportEngine.h"
#include "ToolCommandLine.h"
#include "WriterFiles.h"
#include "sbdfile.h"
#include "wExportUtils.h"
#include "wTrans.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QTextDocument>

#include <cstdio>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>

namespace {

// The help text for -h is the command summary followed by the shared exit-code text from
// ToolExitCodesHelp. It is built once and handed to the single command-line object in Cli().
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
        "  xlsx FILE.sbd TABLE OUT.xlsx\n"
        "                            one table as a workbook, the columns and titles as the\n"
        "                            reader's grid shows them\n"
        "  new FILE.sbd LINK         a new empty archive holding a meter's connection (the\n"
        "                            options of new below)\n"
        "  new FILE.sbn [--force]    a new parameter file\n"
        "  report FILE.sbd TEMPLATE -o OUT.pdf|OUT.html\n"
        "                            renders a report template (a path, or the title of a\n"
        "                            SARNREAD.<title>.html of the report's language found in\n"
        "                            the report folders) over\n"
        "                            the archive into a PDF (A4) or an HTML file (the options\n"
        "                            of report below); a template error, a missing profile\n"
        "                            row at the period's start or a file that cannot be\n"
        "                            written ends with 1 (the report is still written in the\n"
        "                            second case)\n"
        "\n"
        "Options of new:\n"
        "  --tcp HOST:PORT           a TCP connection, or\n"
        "  --serial PATH             a serial port, with\n"
        "  --type T                  optical (default), rs485 or modem\n"
        "  --phone NUMBER            number a modem dials\n"
        "  --phases 1|3              the meter's phases (default 1)\n"
        "  --force                   replace an existing file (without it new refuses)\n"
        "\n"
        "Options of report:\n"
        "  -o OUT                    the report's file: OUT.pdf or OUT.html\n"
        "  --from DD.MM.YYYY         the period's start (default: the template's DATEFROM)\n"
        "  --to DD.MM.YYYY           the period's end (default: the template's DATETO)\n"
        "  --lang eng|rus            the language of the report: which templates a title\n"
        "                            finds and the texts the report adds (default: the\n"
        "                            system's, English unless it speaks Russian)\n"
        "\n"
        "Options:\n"
        "  -h, --help                this text\n"
        "  --version                 the program's version\n"
        "\n"
        "Options may stand anywhere; \"--\" ends them (for a file name that starts with \"-\").\n"
        "\n") +
    ToolExitCodesHelp(false);

// A function-local static, built on the first call. main's parsing and every command's UsageError,
// Failure and Parser() calls share this one object and its parsed option state.
TToolCommandLine& Cli()
{
    static TToolCommandLine cli(QStringLiteral("sarnfile"), kUsage);
    return cli;
}

// Writes the bytes as they are through the C stdout stream. Successive calls, such as the CSV
// batches, come out in call order with no separator added.
void Out(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

// Reports text through the shared command line and hands back its exit code, so a command can end
// with a single return Fail(error).
int Fail(const QString& text)
{
    return Cli().Failure(text);
}

// Copies the five values in index order, which is the total first and then tariffs 1..4. The
// reference-to-array parameter makes the compiler reject an array of any other length.
QJsonArray Five(const double (&values)[5])
{
    QJsonArray a;
    for (double v : values)
        a.append(v);
    return a;
}

// Currents, months and days share TCurDataLine, so all three tables go through this one
// conversion. Each line becomes an ISO date-time and three five-element arrays.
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

// Dispatches on the file name first: a .sbn or .LCD name goes to the writer-file dumpers, and any
// other name is loaded as an archive. The archive's header fields, then its currents, months,
// days, loads and events, become one JSON object. QJsonObject keeps its keys sorted, so the
// printed key order is not the order they are set in here. When the load fails, the loader's error
// text is reported and Fail's exit code is returned.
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
    // Cast to int so that the phase count becomes a JSON number.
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
    // A load line holds one value per field rather than five tariff elements, so it is written
    // field by field here instead of through CurLines.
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
        // The note is the text the event line gives through NoteText(), next to the event type as
        // its plain integer.
        r[QStringLiteral("note")] = e.NoteText();
        events.append(r);
    }
    o[QStringLiteral("events")] = events;
    Out(ToolJsonText(QJsonDocument(o)));
    return ExitOk;
}

// A cell is quoted only when it holds a comma, a double quote, CR or LF, and inside the quotes
// each quote is doubled. For example, a"b,c becomes "a""b,c", while abc passes through unquoted.
QString CsvField(const QString& input)
{
    // A text a spreadsheet would run as a formula is shown as text.
    const QString text = CsvSafeText(input);
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString q = text;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// The table named on the command line (current, day, month, load or events); -1 after a
// usage error, reported.
int TableIndex(const QString& tableName)
{
    // The order here fixes the index that SBDTableOf and TableOf also use: current 0, day 1, month
    // 2, load 3, events 4. All three lists must keep the same order. The name is lower-cased
    // before the lookup, so "Day" selects 1.
    static const QStringList names = {QStringLiteral("current"), QStringLiteral("day"),
                                      QStringLiteral("month"), QStringLiteral("load"),
                                      QStringLiteral("events")};
    const int which = int(names.indexOf(tableName.toLower()));
    if (which < 0)
        Cli().UsageError(QStringLiteral("unknown table '%1' (current, day, month, load or events)")
                             .arg(tableName));
    return which;
}

// which must be 0..4, as TableIndex returns it after its check. The result names the archive table
// that ForEachArchiveLine walks.
TSBDTable SBDTableOf(int which)
{
    const TSBDTable tables[] = {TSBDTable::Currents, TSBDTable::Days, TSBDTable::Months,
                                TSBDTable::Loads, TSBDTable::Events};
    return tables[which];
}

// Uses the same index as SBDTableOf, here pointing at the in-memory table of data that
// LoadTablesFromFile, AppendTablesFromFile or OpenDocument filled.
TMemTable& TableOf(TReaderData& data, int which)
{
    TMemTable* tables[] = {&data.memCurrent, &data.memDay, &data.memMonth, &data.memLoad,
                           &data.memEvent};
    return *tables[which];
}

// The CSV lines of the rows of t from pos on (the header first when header is set).
QByteArray CsvRows(const TMemTable& t, bool header)
{
    QString out;
    if (header) {
        QStringList names;
        // The header is the field names joined by commas. Unlike string cells, it is not passed
        // through CsvField.
        for (int c = 0; c < t.FieldCount(); ++c)
            names << t.Field(c).Name;
        out += names.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    // Rows follow the table's own order through RowAt. Date-time fields are written in ISO form,
    // string fields through CsvField, and every other field as its StringAt text, unquoted.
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
    return out.toUtf8();
}

// Lines taken from the archive a batch at a time, so that an archive at the size
// limit is walked rather than held.
constexpr size_t CsvBatchLines = 8192;

// Streams one table as CSV. ForEachArchiveLine hands the archive over in batches of CsvBatchLines
// lines. Each batch replaces the table in data and its rows are written at once. std::exchange
// returns true only on the first call and leaves header false, so only the first batch carries the
// header line. When ordered comes back false, the document is opened whole and its table is
// written with a header.
int Csv(const QStringList& args)
{
    const QString& fileName = args[0];
    const int which = TableIndex(args[1]);
    // TableIndex has already reported the bad name, so only the usage exit code remains to be
    // returned.
    if (which < 0)
        return ExitUsage;
    TReaderData data;
    QString error;
    bool header = true;
    bool ordered = false;
    const auto rows = [&](const TSBDFile& part) {
        LoadTablesFromFile(part, data);
        Out(CsvRows(TableOf(data, which), std::exchange(header, false)));
    };
    if (!ForEachArchiveLine(fileName, SBDTableOf(which), CsvBatchLines, {}, rows, ordered, error))
        return Fail(error);
    if (!ordered) {
        // Lines out of the table's order: the table as the window shows it.
        std::unique_ptr<TSBDFile> f = OpenDocument(fileName, data, error);
        if (!f)
            return Fail(error);
        Out(CsvRows(TableOf(data, which), true));
    }
    return ExitOk;
}

// Unlike Csv, the batches are appended to data, so the whole table is in memory once the walk
// ends. The counted callback gets the table's line count and returns false once it exceeds
// MaxSheetRows, leaving the translated refusal in tooLong. After a walk that found the lines out
// of order, OpenDocument loads the document into data. The model then takes its columns and
// translated titles from the reader's grid, and the workbook goes to args[2].
int Xlsx(const QStringList& args)
{
    const int which = TableIndex(args[1]);
    if (which < 0)
        return ExitUsage;
    TReaderData data;
    QString error;
    bool ordered = false;
    QString tooLong;
    // A table too long for a sheet is refused before its lines are read.
    const auto counted = [&](size_t lines) {
        if (lines > size_t(MaxSheetRows))
            tooLong = Translate(QStringLiteral("SheetTooLong"),
                                QStringLiteral("Таблица из %1 строк не помещается на лист (не более %2)."))
                          .arg(lines)
                          .arg(MaxSheetRows);
        return tooLong.isEmpty();
    };
    const auto append = [&](const TSBDFile& part) { AppendTablesFromFile(part, data); };
    if (!ForEachArchiveLine(args[0], SBDTableOf(which), CsvBatchLines, counted, append, ordered,
                            error))
        return Fail(error);
    // The sheet-size refusal is kept apart from the walk's own error and is reported with its own
    // text, after the walk's result has been checked.
    if (!tooLong.isEmpty())
        return Fail(tooLong);
    if (!ordered) {
        std::unique_ptr<TSBDFile> f = OpenDocument(args[0], data, error);
        if (!f)
            return Fail(error);
    }
    TMemTableModel model(TableOf(data, which));
    ApplyGridColumns(model, data);
    TranslateGridColumns(model);
    if (!ExportToXlsx(model, args[2], error))
        return Fail(error);
    return ExitOk;
}

// For a .sbn name, the archive's connection options are refused, and only --force is passed on, in
// the option-list form NewParameterFile takes. For an archive, each connection option may appear
// at most once. The connection is checked and built into f. The existing-file check runs only
// after every argument has passed, so a bad argument is reported as a usage error first.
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
        // Only the exact texts "1" and "3" pass, so "03" or " 3" are refused before toInt could
        // read them.
        if (v != QLatin1String("1") && v != QLatin1String("3"))
            return Cli().UsageError(QStringLiteral("--phases '%1': not 1 or 3").arg(v));
        phases = v.toInt();
    }
    // The two isSet results are equal exactly when both or neither option is given, so this one
    // comparison refuses both cases.
    if (p.isSet(QStringLiteral("tcp")) == p.isSet(QStringLiteral("serial")))
        return Cli().UsageError(QStringLiteral("new: give exactly one of --tcp and --serial"));
    if (!IsValidPhoneNumber(phone))
        return Cli().UsageError(QStringLiteral("--phone: only digits, spaces and + * # , W P T"));
    TSBDFile f;
    f.SetPhases(uint8_t(phases));
    f.SetPhoneNumber(phone);
    if (p.isSet(QStringLiteral("tcp"))) {
        static const QRegularExpression hostPort(QStringLiteral("^(?:[^@]+@)?[^:@\\s]+:\\d{1,5}$"));
        const uint port = tcp.mid(tcp.lastIndexOf(QLatin1Char(':')) + 1).toUInt();
        if (!hostPort.match(tcp).hasMatch() || port == 0 || port > 65535)
            return Cli().UsageError(
                QStringLiteral("--tcp '%1': not HOST:PORT with a port 1..65535").arg(tcp));
        // --type chooses among the serial kinds, so it is refused together with --tcp.
        if (p.isSet(QStringLiteral("type")))
            return Cli().UsageError(QStringLiteral("--type applies to --serial only"));
        f.SetConnectionType(ctTCP);
        f.SetTCPAddress(tcp);
    } else {
        int ct = ctOptical;
        // A missing or empty --type means optical. The names are compared case-sensitively, so
        // "RS485" is refused.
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
        // For example, "COM3", "com12" and "\\.\COM7" give 3, 12 and 7, while "/dev/ttyUSB0"
        // matches nothing and stores -1.
        const QRegularExpressionMatch m = com.match(serial);
        f.SetPortNumber(m.hasMatch() ? m.captured(1).toInt() : -1);
    }
    // Readings are never lost to a slip of the hand: an existing file is replaced only on request.
    if (QFile::exists(fileName) && !p.isSet(QStringLiteral("force")))
        return Fail(FileExistsRefusal(fileName));
    QString error;
    // A failed save reports the saver's error text with the failure exit code.
    if (!f.SaveToFile(fileName, error))
        return Fail(error);
    return ExitOk;
}

// -o is required and must end in .pdf, .html or .htm, in any letter case. --lang is lower-cased
// and applied before the template is resolved, because a title is looked up among the templates of
// the report's language. The template is read as UTF-8, and its own period is the default that
// --from and --to override. Next the archive is opened and rendered, and the output is written as
// PDF or HTML.
int Report(const QStringList& args)
{
    const QCommandLineParser& p = Cli().Parser();
    const QString out = p.value(QStringLiteral("o"));
    if (out.isEmpty())
        return Cli().UsageError(QStringLiteral("report: needs -o OUT.pdf or -o OUT.html"));
    const bool pdf = out.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    if (!pdf && !out.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) &&
        !out.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive))
        return Cli().UsageError(QStringLiteral("-o '%1': not a .pdf or .html file").arg(out));
    if (p.isSet(QStringLiteral("lang"))) {
        const QString lang = p.value(QStringLiteral("lang")).toLower();
        if (lang != QLatin1String("eng") && lang != QLatin1String("rus"))
            return Cli().UsageError(QStringLiteral("--lang '%1': not eng or rus").arg(lang));
        SelectToolLanguage(lang);
    }
    for (const char* name : {"from", "to", "o", "lang"})
        if (p.values(QString::fromLatin1(name)).size() > 1)
            return Cli().UsageError(QStringLiteral("%1 given more than once")
                                        .arg(QLatin1String(name[1] ? "--" : "-") + QLatin1String(name)));
    const QString path = ResolveReport(args[1]);
    if (path.isEmpty())
        return Fail(QStringLiteral("%1: no such template file or title").arg(args[1]));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    const QString text = QString::fromUtf8(file.readAll());

    TReportPeriod period;
    QString error;
    if (!TemplatePeriod(text, period, error))
        return Fail(QStringLiteral("%1: %2").arg(path, error));
    // Each entry pairs an option with the period field it overrides. isEnd tells ParseReportDate
    // whether the date ends the period. An absent option keeps the template's date. A present
    // option that is blank, or that ParseReportDate rejects, is a usage error.
    for (const auto& [name, value, isEnd] :
         {std::tuple{"from", &period.From, false}, std::tuple{"to", &period.To, true}}) {
        const QString v = p.value(QString::fromLatin1(name));
        if (!p.isSet(QString::fromLatin1(name)))
            continue;
        if (v.trimmed().isEmpty() || !ParseReportDate(v, isEnd, *value, error))
            return Cli().UsageError(QStringLiteral("--%1 '%2': not a date DD.MM.YYYY")
                                        .arg(QLatin1String(name), v));
    }

    TReportArchive archive;
    if (!archive.Open(args[0], error))
        return Fail(error);
    TReportSources sources = archive.Sources();
    const TReportResult r = RenderReport(text, sources, period);
    if (!r.Ok)
        return Fail(QStringLiteral("%1: %2").arg(path, r.Error));
    if (pdf) {
        // Laid out and written piece by piece: a long report's pages are never all held at once.
        if (!WriteReportPdf(r.Html, out, error))
            return Fail(QStringLiteral("%1: %2").arg(out, error));
    } else {
        // Opening WriteOnly truncates an existing file. An open failure, a write returning -1 and
        // a failed flush are all reported with the file's error string.
        QFile html(out);
        if (!html.open(QIODevice::WriteOnly) || html.write(r.Html.toUtf8()) < 0 || !html.flush())
            return Fail(QStringLiteral("%1: %2").arg(out, html.errorString()));
    }
    // Warnings go to stderr only after the file has been written. A report with warnings therefore
    // exists on disk while the run still exits with ExitFailed.
    for (const QString& w : r.Warnings)
        Cli().Failure(w);
    return r.Warnings.isEmpty() ? ExitOk : ExitFailed;
}

// The commands; each names its arguments and the options it takes. More file kinds join
// by a line here (and a branch on the file's extension in their command).
struct TFileCommand
{
    // The word that main compares with the first positional argument.
    const char* Name;
    int Arguments; // positional arguments after the command
    // Shown in the "needs" usage error when fewer than Arguments positional arguments follow the
    // command.
    const char* ArgumentsText;
    // Long option names this command accepts. main registers the union of all these lists and
    // refuses any set option missing from the running command's list.
    QStringList Options;
    // Called with exactly Arguments positional arguments, the command word already removed.
    int (*Run)(const QStringList& args);
};

// main runs the first entry whose Name matches. "force" is the only option registered without a
// value.
const TFileCommand kCommands[] = {
    {"dump", 1, "FILE", {}, Dump},
    {"csv", 2, "FILE TABLE", {}, Csv},
    {"xlsx", 3, "FILE TABLE OUT.xlsx", {}, Xlsx},
    {"new", 1, "FILE", {"tcp", "serial", "type", "phone", "phases", "force"}, New},
    {"report", 2, "FILE TEMPLATE", {"from", "to", "o", "lang"}, Report},
};

} // namespace

// argv is scanned for the word "report" up to "--" before Qt starts, because the application class
// and QT_QPA_PLATFORM must be settled before the application object exists. A "report" anywhere
// before "--" selects the GUI application. The platform is set to offscreen only when the variable
// is empty, so a platform chosen by the caller stands.
int main(int argc, char** argv)
{
    // A report is laid out with fonts, so for it the tool is a GUI application
    // without a window; the other commands stay plain console programs.
    bool report = false;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        report = report || std::strcmp(argv[i], "report") == 0;
    if (report && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ToolQuietQtMessages(QStringLiteral("sarnfile"));
    const std::unique_ptr<QCoreApplication> application =
        report ? std::make_unique<QGuiApplication>(argc, argv)
               : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("sarnfile"));
    // The default language is chosen once the application exists. A report's --lang later replaces
    // it through SelectToolLanguage(lang).
    SelectToolLanguage();
    TToolCommandLine& cli = Cli();
    QStringList every;
    // every collects each option name once, whatever number of commands list it, so that it is
    // registered only once.
    for (const TFileCommand& c : kCommands)
        for (const QString& o : c.Options)
            if (!every.contains(o))
                every << o;
    // Every option except force is registered as taking a VALUE.
    for (const QString& o : every)
        cli.AddOptions({o == QLatin1String("force")
                            ? QCommandLineOption(o)
                            : QCommandLineOption(o, QString(), QStringLiteral("VALUE"))});
    // A returned code ends the run at once with that code.
    if (const auto code = cli.Parse(app.arguments()))
        return *code;
    const QStringList positional = cli.Parser().positionalArguments();
    if (positional.isEmpty())
        return cli.UsageError(QStringLiteral("no command (dump, csv, xlsx, new or report)"));
    for (const TFileCommand& c : kCommands) {
        if (positional[0] != QLatin1String(c.Name))
            continue;
        // An option that belongs to another command is refused before arguments are counted. For
        // example, "new x.sbn --lang eng" fails here.
        for (const QString& o : every)
            if (cli.Parser().isSet(o) && !c.Options.contains(o))
                return cli.UsageError(
                    QStringLiteral("--%1 is not an option of %2").arg(o, positional[0]));
        const QStringList args = positional.mid(1);
        if (args.size() < c.Arguments)
            return cli.UsageError(
                QStringLiteral("%1: needs %2").arg(positional[0], QLatin1String(c.ArgumentsText)));
        // A surplus argument is named by the first one beyond the expected count,
        // args[c.Arguments].
        if (args.size() > c.Arguments)
            return cli.UsageError(
                QStringLiteral("unexpected argument '%1'").arg(args[c.Arguments]));
        return c.Run(args);
    }
    // Reached only when no entry of kCommands matched the first positional argument.
    return cli.UsageError(QStringLiteral("unknown command '%1'").arg(positional[0]));
}
