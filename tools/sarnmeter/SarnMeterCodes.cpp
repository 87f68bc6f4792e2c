/*
 * Lists the meter commands that the job builders produce, as printable rows. Each catalogue source
 * runs builders against a meter that nothing here connects and reads back the commands of the
 * queued jobs. ListCodes removes repeated key/code pairs, joins runs of codes whose last number
 * counts up by one into single rows, and orders each catalogue's rows by first code. CodesText
 * lays the rows out as an aligned table, and CodesJson turns them into an array of objects.
 */
#include "SarnMeterCodes.h"

#include "ElectricMeter.h"
#include "ElectricMeterJobs.h"
#include "rjobs.h"
#include "sbnfile.h"
#include "wjobs.h"

#include <QJsonObject>
#include <QMap>

#include <algorithm>
#include <tuple>

// Builders are called only to queue jobs, with index arguments of 0. Commands are taken from the
// job list in the order the jobs were queued.
QList<TMeterCommand> ReadingCatalogueCommands()
{
    TElectricMeter meter;
    GenerateReadParamsJob(meter);
    GenerateReadCurrentJob(meter);
    GenerateReadDaysJob(meter, 0);
    GenerateReadMonthJob(meter, 0);
    GenerateReadLoadActiveJob(meter, 0);
    GenerateReadEventsJob(meter);
    GenerateRelayJob(meter, true, false, 0);
    GenerateRelayJob(meter, false, false, 0);
    QList<TMeterCommand> commands;
    for (int i = 0; i < meter.JobCount(); ++i)
        commands.append(meter.JobAt(i)->Command);
    return commands;
}

QList<TMeterCommand> WritingCatalogueCommands()
{
    // What the most capable meter takes.
    const TMeterCapabilities caps{2, 36, SpecDayLineCount, FrameLineCount};
    TElectricMeter meter;
    TSBNFile file;
    GenerateCheckJobs(meter);
    GenerateReadParametersCmd(meter, caps.LimitVersion);
    GenerateScalesJob1(meter);
    GenerateReadLCDJob(meter);
    GenerateAddressJob(meter, QStringLiteral("1"));
    GenerateFillPasswordJob(meter, QStringLiteral("00000000"));
    GenerateReadPasswordJob(meter, QStringLiteral("00000000"));
    GenerateRemotePasswordJob(meter, QStringLiteral("00000000"));
    GenerateDSTJob(meter, 0);
    GenerateFixJob(meter, 100);
    GenerateDateTimeJob(meter, TWriteClock{});
    GenerateConfigJob(meter, 0, 1);
    GenerateWriteDemandJob(meter, 30);
    GenerateWriteScalesJob(meter, file, true, caps);
    GenerateWriteLCDJob(meter, file, caps);
    GenerateWriteVoltageMaxLimit(meter, 260, 10);
    GenerateWriteVoltageMinLimit(meter, 180, 10);
    GenerateWriteActivePowerMaxLimit(meter, 10000, 10, 90, caps.LimitVersion);
    GenerateWriteActiveEnergyMaxLimit(meter, 1000, 90);
    QList<TMeterCommand> commands;
    for (int i = 0; i < meter.JobCount(); ++i)
        commands.append(meter.JobAt(i)->Command);
    return commands;
}

QList<TCatalogueSource> KnownCatalogues()
{
    // ListCodes calls each function through source.Commands(), so no meter is built until the
    // catalogue is listed.
    return {{QStringLiteral("read"), ReadingCatalogueCommands},
            {QStringLiteral("write"), WritingCatalogueCommands}};
}

namespace {

QString AccessText(TMeterCommandMode mode)
{
    // An unknown mode falls out of the switch and yields an empty string.
    switch (mode) {
    case MCM_RO:
        return QStringLiteral("r");
    case MCM_RW:
        return QStringLiteral("rw");
    case MCM_WO:
        return QStringLiteral("w");
    case MCM_E:
        return QStringLiteral("x");
    }
    return QString();
}

// Only classes 0 to 15 are tested. For example, classes 1 and 3 give "1,3", and no classes give an
// empty string.
QString DevicesText(TMeterDevices devices)
{
    QStringList classes;
    for (int c = 0; c < 16; ++c)
        if (devices.Contains(uint8_t(c)))
            classes << QString::number(c);
    return classes.join(QLatin1Char(','));
}

QString CodeText(const std::array<int32_t, 4>& c)
{
    return QStringLiteral("%1.%2.%3.%4").arg(c[0]).arg(c[1]).arg(c[2]).arg(c[3]);
}

// A key or caption without the index an indexed builder appends.
QString Stem(const QString& text)
{
    // Trailing digits are cut, then spaces: "Phase 12" gives "Phase". Text made only of digits
    // gives an empty string.
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isDigit())
        --end;
    return text.left(end).trimmed();
}

// Commands that differ only in the last number of their code (and the index of key and
// caption) form one series; a gap in the numbers starts a new one.
struct TSeries
{
    TMeterCommand First, Last;
    int Count = 1;
};

// Access and classes come from the first command, which is sound because SameSeries requires them
// equal across the series.
TCodeRow RowOf(const QString& catalogue, const TSeries& s)
{
    TCodeRow row;
    row.Catalogue = catalogue;
    row.First = s.First.Cmd;
    row.Access = AccessText(s.First.Mcm);
    row.Devices = DevicesText(s.First.Devices);
    if (s.Count == 1) {
        row.Code = CodeText(s.First.Cmd);
        row.Wire = WireCode(s.First);
        row.Key = s.First.Name;
        row.Caption = s.First.Value.trimmed();
        return row;
    }
    row.Code = CodeText(s.First.Cmd) + QStringLiteral("..") + QString::number(s.Last.Cmd[3]);
    row.Wire = WireCode(s.First) + QStringLiteral("..") + WireCode(s.Last);
    // Keys are joined with ".." only when first and last differ.
    row.Key = s.First.Name == s.Last.Name ? s.First.Name
                                          : s.First.Name + QStringLiteral("..") + s.Last.Name;
    row.Caption = Stem(s.First.Value);
    return row;
}

// The last code number is not compared here; the caller checks that it counts up by one.
bool SameSeries(const TMeterCommand& a, const TMeterCommand& b)
{
    return Stem(a.Name) == Stem(b.Name) && a.Cmd[0] == b.Cmd[0] && a.Cmd[1] == b.Cmd[1] &&
           a.Cmd[2] == b.Cmd[2] && a.Mcm == b.Mcm && a.Devices == b.Devices;
}

} // namespace

QList<TCodeRow> ListCodes(const QList<TCatalogueSource>& sources)
{
    QList<TCodeRow> rows;
    for (const TCatalogueSource& source : sources) {
        // One command per key and code, in code order.
        QMap<std::pair<std::array<int32_t, 4>, QString>, TMeterCommand> unique;
        for (const TMeterCommand& c : source.Commands())
            unique.insert({c.Cmd, c.Name}, c);
        QList<TMeterCommand> commands = unique.values();
        // Members of a series next to each other, by their last number.
        std::stable_sort(commands.begin(), commands.end(),
                         [](const TMeterCommand& a, const TMeterCommand& b) {
                             return std::tuple(Stem(a.Name), a.Cmd, a.Name) <
                                    std::tuple(Stem(b.Name), b.Cmd, b.Name);
                         });
        QList<TCodeRow> own;
        TSeries series;
        bool open = false;
        for (const TMeterCommand& c : commands) {
            // A series grows only when the last number is exactly one more. For example, 5, 6, 7
            // make one row, but 5 and 7 make two.
            if (open && SameSeries(series.Last, c) && c.Cmd[3] == series.Last.Cmd[3] + 1) {
                series.Last = c;
                ++series.Count;
                continue;
            }
            if (open)
                own.append(RowOf(source.Name, series));
            // A command that does not extend the series closes the previous one and opens a new
            // series of its own.
            series = TSeries{c, c, 1};
            open = true;
        }
        // The last series is still open after the loop and is written here.
        if (open)
            own.append(RowOf(source.Name, series));
        // The sort is done per catalogue, so catalogues keep the order of the sources. Within one
        // catalogue, rows follow the lexicographic order of their first code.
        std::stable_sort(own.begin(), own.end(),
                         [](const TCodeRow& a, const TCodeRow& b) { return a.First < b.First; });
        rows += own;
    }
    return rows;
}

QString CodesText(const QList<TCodeRow>& rows)
{
    const QStringList header = {QStringLiteral("CATALOGUE"), QStringLiteral("CODE"),
                                QStringLiteral("WIRE"),      QStringLiteral("ACCESS"),
                                QStringLiteral("CLASSES"),   QStringLiteral("KEY"),
                                QStringLiteral("CAPTION")};
    QList<QStringList> table{header};
    for (const TCodeRow& r : rows)
        table.append({r.Catalogue, r.Code, r.Wire, r.Access, r.Devices, r.Key, r.Caption});
    // Each width is the longest cell in its column, the header included.
    QList<qsizetype> width(header.size(), 0);
    for (const QStringList& line : table)
        for (int c = 0; c < line.size(); ++c)
            width[c] = std::max(width[c], line[c].size());
    QString out;
    for (const QStringList& line : table) {
        QString text;
        for (int c = 0; c < line.size(); ++c)
            text += c + 1 < line.size() ? line[c].leftJustified(width[c] + 2) : line[c];
        out += text + QLatin1Char('\n');
    }
    return out;
}

QJsonArray CodesJson(const QList<TCodeRow>& rows)
{
    QJsonArray a;
    for (const TCodeRow& r : rows) {
        QJsonObject o;
        o[QStringLiteral("catalogue")] = r.Catalogue;
        o[QStringLiteral("code")] = r.Code;
        o[QStringLiteral("wire")] = r.Wire;
        o[QStringLiteral("access")] = r.Access;
        // The "classes" field holds the comma-separated device classes.
        o[QStringLiteral("classes")] = r.Devices;
        o[QStringLiteral("key")] = r.Key;
        o[QStringLiteral("caption")] = r.Caption;
        a.append(o);
    }
    return a;
}
