/*
 * Backs the sarnfile tool: recognizes parameter (.sbn) and LCD (.lcd) files by suffix, dumps
 * either kind as indented JSON on stdout, and creates a default parameter file. Each entry point
 * returns a TToolExit code and reports a failure as one "sarnfile: text" line on stderr. Loading
 * goes through TSBNFile::Load or TLCDFile::LoadFromFile, and when either returns null its error
 * text is passed on unchanged.
 */
#include "WriterFiles.h"

#include "ToolCommandLine.h"
#include "lcdfile.h"
#include "sbnfile.h"
#include "wTrans.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

// Goes through ToolJsonText so lone surrogates in the file's text become U+FFFD and the output
// stays valid UTF-8.
void Print(const QJsonObject& o)
{
    const QByteArray bytes = ToolJsonText(QJsonDocument(o));
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

int Fail(int code, const QString& text)
{
    // The tool name is fixed here, not taken from a TToolCommandLine.
    std::fprintf(stderr, "sarnfile: %s\n", text.toUtf8().constData());
    return code;
}

// Each of the four limit records becomes the same four-key object, so a reader can handle all
// limits alike.
QJsonObject Limit(const TLimitRecord& l)
{
    return {{QStringLiteral("enabled"), l.Enabled},
            {QStringLiteral("value"), l.Value},
            {QStringLiteral("seconds"), l.Seconds},
            {QStringLiteral("coefIndication"), l.CoefIndication}};
}

QJsonObject Item(const TItem& item)
{
    return {{QStringLiteral("id"), item.id},
            {QStringLiteral("code"), item.code},
            {QStringLiteral("name"), item.name}};
}

// Keeps the file's own order; the ids written here are what DumpLcdFile's configs refer to.
QJsonArray Items(const std::vector<std::unique_ptr<TItem>>& items)
{
    QJsonArray a;
    for (const auto& item : items)
        a.append(Item(*item));
    return a;
}

} // namespace

bool IsParameterFileName(const QString& fileName)
{
    // QFileInfo::suffix is the part after the last dot, compared case-insensitively: "a.SBN" and
    // "b.tar.sbn" match, a bare "sbn" with no dot does not.
    return QFileInfo(fileName).suffix().compare(QLatin1String("sbn"), Qt::CaseInsensitive) == 0;
}

bool IsLcdFileName(const QString& fileName)
{
    return QFileInfo(fileName).suffix().compare(QLatin1String("lcd"), Qt::CaseInsensitive) == 0;
}

int DumpParameterFile(const QString& fileName)
{
    QString error;
    const std::unique_ptr<TSBNFile> f = TSBNFile::Load(fileName, error);
    // Load's error text is printed as it stands and the exit code is 1.
    if (!f)
        return Fail(ExitFailed, error);
    QJsonObject o;
    o[QStringLiteral("version")] = f->Version();
    o[QStringLiteral("timeZoneChange")] = f->TimeZoneChange();
    // The date and time go out as ISO text through DateTimeToIso, with byUser and timeZone beside
    // it.
    o[QStringLiteral("dateTime")] =
        QJsonObject{{QStringLiteral("byUser"), f->DateTime().ByUser},
                    {QStringLiteral("dateTime"), DateTimeToIso(f->DateTime().DateTime)},
                    {QStringLiteral("timeZone"), f->DateTime().Timezone}};
    o[QStringLiteral("fixDate")] = f->FixDate().GetData();
    QJsonArray scripts;
    // One entry per scale record, from index 0 to ScaleCount()-1, each taken with ScaleLineCount
    // lines through GetData.
    for (int i = 0; i < f->ScaleCount(); ++i)
        scripts.append(f->GetScaleRecord(i).GetData(ScaleLineCount));
    o[QStringLiteral("scripts")] = scripts;
    o[QStringLiteral("calendar")] = f->Calendar().GetData();
    o[QStringLiteral("specDays")] = f->SpecDays().GetData(SpecDayLineCount);
    o[QStringLiteral("lcd")] = f->Frames().GetData(FrameLineCount);
    // Converted to int so the JSON holds a plain number.
    o[QStringLiteral("configByte")] = int(f->ConfigByte());
    o[QStringLiteral("measurePeriod")] = int(f->MeasurePeriod());
    o[QStringLiteral("voltageMinLimit")] = Limit(f->VoltageMinLimit());
    o[QStringLiteral("voltageMaxLimit")] = Limit(f->VoltageMaxLimit());
    o[QStringLiteral("activePowerMaxLimit")] = Limit(f->ActivePowerMaxLimit());
    o[QStringLiteral("activeEnergyMaxLimit")] = Limit(f->ActiveEnergyMaxLimit());
    o[QStringLiteral("meterType")] = f->MeterType();
    o[QStringLiteral("modemInit")] = f->ModemInit();
    o[QStringLiteral("phoneNumber")] = f->PhoneNumber();
    o[QStringLiteral("tcpAddress")] = f->TCPAddress();
    o[QStringLiteral("connectionType")] = f->ConnectionType();
    o[QStringLiteral("portNumber")] = f->PortNumber();
    o[QStringLiteral("portPath")] = f->PortPath();
    // The address list becomes a JSON array of strings, one per line.
    o[QStringLiteral("addresses")] = QJsonArray::fromStringList(f->Address().Lines());
    // The password itself is never printed.
    o[QStringLiteral("storePassword")] = f->StorePassword();
    o[QStringLiteral("imeiMode")] = f->ImeiMode();
    o[QStringLiteral("imei")] = f->Imei();
    o[QStringLiteral("memo")] = f->Memo();
    o[QStringLiteral("parameters")] = f->Parameters();
    o[QStringLiteral("phases")] = int(f->Phases());
    Print(o);
    return ExitOk;
}

int DumpLcdFile(const QString& fileName)
{
    QString error;
    const std::unique_ptr<TLCDFile> f = TLCDFile::LoadFromFile(fileName, error);
    if (!f)
        return Fail(ExitFailed, error);
    // A configuration names its menus and frames by id; the items themselves are listed once,
    // so that the output grows with the file, not with how often an item is referenced.
    QJsonArray configs;
    for (const TConfig& c : f->configs()) {
        QJsonArray menus;
        for (const TMenu& m : c.menus) {
            QJsonArray frames;
            // A frame is written by id only: a menu with id 1 and frames with ids 1 and 2 comes
            // out as {"id":1,"frames":[1,2]}, and the names appear once under the top-level
            // "frames".
            for (const TItem* frame : m.frames)
                frames.append(frame->id);
            menus.append(QJsonObject{{QStringLiteral("id"), m.item->id},
                                     {QStringLiteral("frames"), frames}});
        }
        configs.append(
            QJsonObject{{QStringLiteral("name"), c.name}, {QStringLiteral("menus"), menus}});
    }
    // QJsonObject keeps its keys sorted, so the output lists configs, frames and menus in that
    // order.
    Print({{QStringLiteral("menus"), Items(f->menus())},
           {QStringLiteral("frames"), Items(f->frames())},
           {QStringLiteral("configs"), configs}});
    return ExitOk;
}

QString FileExistsRefusal(const QString& fileName)
{
    // Names the flag that lifts the refusal.
    return QStringLiteral("%1: the file exists; --force replaces it").arg(fileName);
}

int NewParameterFile(const QString& fileName, const QStringList& options)
{
    bool force = false;
    for (const QString& o : options) {
        // Any argument other than --force, a misspelled one included, ends with code 2 before
        // anything is touched; --force given twice is accepted.
        if (o != QLatin1String("--force")) {
            std::fprintf(stderr, "unknown option: %s\n", o.toUtf8().constData());
            return ExitUsage;
        }
        force = true;
    }
    // Without --force an existing path, file or directory, is refused with code 1; with it,
    // replacing the file is left to SaveToFile.
    if (!force && QFileInfo::exists(fileName))
        return Fail(ExitFailed, FileExistsRefusal(fileName));
    // A default-constructed TSBNFile is saved, so the new file holds whatever values that type
    // starts with.
    TSBNFile f;
    QString error;
    if (!f.SaveToFile(fileName, error))
        return Fail(ExitFailed, error);
    return ExitOk;
}
