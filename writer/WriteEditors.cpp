/*
 * Keeps the writer's editing tables (scripts, the selected script's lines, calendar, special days,
 * LCD sequence, the menu and frame lists of a meter type, and the address list) and copies them to
 * and from the parameter file. The FileTo* methods empty and refill a table from FFile while the
 * FAutoUpdate guard is set, which lifts the row limits of the BeforeInsert handlers. A posted or
 * deleted row goes back to the file through the matching *GridToFile method, but only when
 * CanWrite() agrees. The grids name scripts by ID and the file by number; ScaleIdOfNum and
 * NumOfScaleId translate between the two. Refusals go through Fail, which keeps the text in
 * FLastError and emits editError.
 */
#include "WriteEditors.h"

#include "WriteController.h"
#include "lcdfile.h"
#include "wTrans.h"
#include "wTransFormat.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>

namespace {

// Builds a field definition with a Latin-1 name; the label defaults to empty and the size to 0,
// which the string fields below override.
TFieldDef Field(const char* name, TFieldType type, const QString& label = QString(), int size = 0)
{
    TFieldDef def;
    def.Name = QString::fromLatin1(name);
    def.Type = type;
    def.DisplayLabel = label;
    def.Size = size;
    return def;
}

// Takes the definition by value and returns it marked required, so it can wrap a Field(...) call
// directly.
TFieldDef Required(TFieldDef def)
{
    def.Required = true;
    return def;
}

// Same as Required, but marks the field as computed by the table's OnCalcFields handler.
TFieldDef Calculated(TFieldDef def)
{
    def.Calculated = true;
    return def;
}

// Refilling a table: the views see one reset.
class TRefill
{
public:
    // Disables the views before emptying, so the whole refill reaches them as one reset. A pending
    // edit is cancelled first so that it is not posted into the table being refilled.
    explicit TRefill(TMemTable& table) : FTable(table)
    {
        FTable.DisableControls();
        if (FTable.Editing())
            FTable.Cancel();
        FTable.EmptyTable();
    }
    // Runs when the refill's scope ends. Nested refills end in reverse order of declaration, and
    // each table returns to its first row.
    ~TRefill()
    {
        FTable.First();
        FTable.EnableControls();
    }

private:
    TMemTable& FTable;
};

// Sets a flag for the lifetime of the object and restores the old value.
class TFlagGuard
{
public:
    // Stores the old value and restores it rather than false, so guards can nest:
    // DeleteCurrentScale holds one while the FileTo* methods it calls take their own.
    explicit TFlagGuard(bool& flag) : FFlag(flag), FOld(flag) { FFlag = true; }
    ~TFlagGuard() { FFlag = FOld; }

private:
    bool& FFlag;
    bool FOld;
};

// "DD.MM" of a date.
QString DayMonthText(TDateTime date)
{
    // Always two digits each, e.g. the fifth of March gives "05.03", the five characters the DATE
    // fields hold.
    return FormatDateTime(QStringLiteral("dd.mm"), date);
}

// The date of a "DD.MM" text in year: two digits of the day, a point, two
// digits of the month, each read from its own places. A text typed only in
// part ("1.04", "1_.04") is refused, never completed with today's day or
// month, as is a day the month does not have in that year ("31.02").
bool DayMonthToDate(const QString& text, int year, TDateTime& date)
{
    // The anchors and the \d\d pairs make "1.04", "01.4" and "01.04 " fail here, before any date
    // is built.
    static const QRegularExpression layout(QStringLiteral("^(\\d\\d)\\.(\\d\\d)$"));
    const QRegularExpressionMatch m = layout.match(text);
    if (!m.hasMatch())
        return false;
    // Capture 2 is the month and capture 1 the day. For example, "29.02" is refused in a year that
    // is not a leap year, because TryEncodeDate fails.
    return TryEncodeDate(year, m.capturedView(2).toInt(), m.capturedView(1).toInt(), date);
}

int CurrentYear()
{
    // Only the year of Today() is used; the month and day are discarded.
    int year = 0, month = 0, day = 0;
    DecodeDate(Today(), year, month, day);
    return year;
}

QString FullName(const TMemTable& t, int code, int name)
{
    // The code, a space, then the name; for code 3 and name "A" this gives "3 A".
    return QStringLiteral("%1 %2").arg(t.AsInteger(code)).arg(t.AsString(name));
}

} // namespace

TWriteEditors::TWriteEditors(QObject* parent) : QObject(parent)
{
    CreateTables();
}

TWriteEditors::~TWriteEditors() = default;

// Declares every table's fields, sort index and event handlers, then opens each one. Because the
// handlers capture this, the tables must not outlive the object.
void TWriteEditors::CreateTables()
{
    // Script list.
    memScales.AddField(Field("ID", ftInteger));
    memScales.AddField(Required(Field("NAME", ftString, Tr("WriteEdColScript", QStringLiteral("Скрипт")), 24)));
    memScales.AddField(Field("NUM", ftInteger));
    // The list is kept in name order. The zero-padded "№ NN" names make this the same as number
    // order up to 99 scripts.
    memScales.SetIndex({scNAME});
    // The limit applies only to user inserts; a refill with FAutoUpdate set shows every script the
    // file holds.
    memScales.BeforeInsert = [this](TMemTable& t) {
        if (!FAutoUpdate && t.RecordCount() >= MaxScaleRows)
            t.Refuse(QString());
    };
    memScales.AfterInsert = [this](TMemTable& t) {
        // n is one past the current count. With three scripts, the new one gets NUM 4 and the name
        // "№ 04".
        const int n = t.RecordCount() + 1;
        t.SetInteger(scID, FNextScaleId++);
        t.SetString(scNAME, QStringLiteral("№ %1").arg(n, 2, 10, QLatin1Char('0')));
        t.SetInteger(scNUM, n);
    };
    memScales.AfterScroll = [this](TMemTable&) { FollowScale(); };
    // Makes the line grid follow the posted script. A script whose number lies past the file's
    // scripts also reserves that slot in the file.
    memScales.AfterPost = [this](TMemTable& t) {
        FollowScale();
        // A new script takes its place in the file as an empty script.
        if (CanWrite() && t.AsInteger(scNUM) - 1 >= FFile->ScaleCount())
            FFile->SetScaleRecord(int(t.AsInteger(scNUM) - 1), TScaleRecord());
    };
    memScales.Open();

    // Lines of the selected script.
    memScale.AddField(Field("ID", ftInteger));
    // Links a line to its script's ID (scID), not to the script's number.
    memScale.AddField(Field("SCALE_ID", ftInteger));
    TFieldDef time = Required(Field("TIME", ftDateTime, Tr("WriteEdColTime", QStringLiteral("Время"))));
    time.DisplayFormat = QStringLiteral("hh:nn");
    memScale.AddField(time);
    // The tariff is limited to 1..TariffCount. The file treats tariff 0 as an empty slot, which
    // FileToScaleGrids and LinesOfScale skip.
    TFieldDef tariff = Required(Field("SCALE", ftInteger, Tr("WriteEdColTariff", QStringLiteral("№ тарифа"))));
    tariff.Default = 1;
    tariff.MinValue = 1;
    tariff.MaxValue = TariffCount;
    memScale.AddField(tariff);
    // The lines are ordered by time, and ScaleGridToFile writes them to the file in this order.
    memScale.SetIndex({slTIME});
    memScale.BeforeInsert = [this](TMemTable& t) {
        if (!FAutoUpdate && t.RecordCount() >= MaxScaleLineRows)
            t.Refuse(QString());
    };
    // The script is the one selected in memScales, or 0 when the list is empty. AppendRow adds a
    // script first in that case.
    memScale.AfterInsert = [this](TMemTable& t) {
        t.SetInteger(slID, FNextLineId++);
        t.SetInteger(slSCALE_ID, memScales.IsEmpty() ? 0 : memScales.AsInteger(scID));
        // A new line starts on the first whole hour after the latest line that
        // no line uses yet (wrapping past midnight), so that no two lines
        // switch at the same time.
        std::array<bool, 24> used{};
        int latest = -1;
        for (int pos = 0; pos < t.RecordCount(); ++pos) {
            int h = 0, m = 0, s = 0, ms = 0;
            DecodeTime(t.FloatAt(t.RowAt(pos), slTIME), h, m, s, ms);
            // Keeps the index of used inside 0..23 whatever hour DecodeTime gives.
            h = std::clamp(h, 0, 23);
            used[size_t(h)] = true;
            latest = std::max(latest, h);
        }
        // Example: with lines at 08:00 and 22:00, latest is 22 and 23:00 is free, so the new line
        // starts at 23:00. With lines at 22:00 and 23:00 it wraps to 00:00. If all 24 hours are
        // taken, hour stays 0.
        int hour = 0;
        for (int step = 1; step <= 24; ++step) {
            const int h = (latest + step) % 24;
            if (!used[size_t(h)]) {
                hour = h;
                break;
            }
        }
        t.SetDateTime(slTIME, EncodeTime(hour, 0, 0));
    };
    // Any posted line rewrites the selected script's whole record in the file.
    memScale.AfterPost = [this](TMemTable&) {
        if (CanWrite())
            ScaleGridToFile();
    };
    memScale.Open();
    // Sets the filter once at creation, before any script exists; with no script, id is -1.
    FollowScale();

    // Calendar.
    memCalendar.AddField(Field("ID", ftInteger));
    // The date is kept as text so that a partly typed date can be refused rather than completed
    // when it is converted.
    memCalendar.AddField(Field("DATE", ftString,
                               Tr("WriteEdColSeasonDate",
                                  QStringLiteral("Дата начала сезонного расписания (дд.мм)")), 5));
    // WORK, SAT and SUN hold script IDs of memScales; CalendarGridToFile turns them into numbers.
    memCalendar.AddField(Required(Field("WORK", ftInteger, Tr("WriteEdColWorkDays", QStringLiteral("Будние дни")))));
    memCalendar.AddField(Required(Field("SAT", ftInteger, Tr("WriteEdColSaturday", QStringLiteral("Суббота")))));
    memCalendar.AddField(Required(Field("SUN", ftInteger, Tr("WriteEdColSunday", QStringLiteral("Воскресенье")))));
    memCalendar.SetIndex({clDATE});
    memCalendar.BeforeInsert = [this](TMemTable& t) {
        if (!FAutoUpdate && t.RecordCount() >= MaxCalendarRows)
            t.Refuse(QString());
    };
    memCalendar.AfterInsert = [this](TMemTable& t) {
        t.SetInteger(clID, FNextCalendarId++);
        // A new row shows a whole date to start from (today), which goes into
        // the file as shown; a date is never completed from today later on.
        t.SetString(clDATE, DayMonthText(Today()));
        // All three day types start on the first script in name order. With no script they stay
        // unset.
        if (!memScales.IsEmpty()) {
            const int64_t first = memScales.IntegerAt(memScales.RowAt(0), scID);
            for (int f : {clWORK, clSAT, clSUN})
                t.SetInteger(f, first);
        }
    };
    memCalendar.AfterPost = [this](TMemTable&) {
        if (CanWrite())
            CalendarGridToFile();
    };
    memCalendar.Open();

    // Special days.
    memSpecDays.AddField(Field("ID", ftInteger));
    // The date text has the same five-character "dd.mm" form as the calendar's.
    memSpecDays.AddField(Field("DATE", ftString, Tr("WriteEdColDayDate", QStringLiteral("Дата (дд.мм)")), 5));
    memSpecDays.AddField(Required(Field("SCALE", ftInteger, Tr("WriteEdColScript", QStringLiteral("Скрипт")))));
    // DATEGEN is the typed date in the current year, or 0 when DayMonthToDate refuses the text.
    TFieldDef dategen = Calculated(Field("DATEGEN", ftDateTime));
    dategen.DisplayFormat = QStringLiteral("dd.mm.yyyy");
    memSpecDays.AddField(dategen);
    memSpecDays.SetIndex({sdDATE});
    memSpecDays.BeforeInsert = [this](TMemTable& t) {
        if (!FAutoUpdate && t.RecordCount() >= MaxSpecDayRows)
            t.Refuse(QString());
    };
    // The row starts on today's date and the first script in the list, when one exists.
    memSpecDays.AfterInsert = [this](TMemTable& t) {
        t.SetInteger(sdID, FNextSpecDayId++);
        t.SetString(sdDATE, DayMonthText(Today()));
        if (!memScales.IsEmpty())
            t.SetInteger(sdSCALE, memScales.IntegerAt(memScales.RowAt(0), scID));
    };
    memSpecDays.OnCalcFields = [](TMemTable& t) {
        TDateTime date = 0;
        t.SetDateTime(sdDATEGEN, DayMonthToDate(t.AsString(sdDATE), CurrentYear(), date) ? date : 0);
    };
    memSpecDays.AfterPost = [this](TMemTable&) {
        if (CanWrite())
            SpecDayGridToFile();
    };
    memSpecDays.Open();

    // LCD sequence.
    memLCD.AddField(Field("ID", ftInteger));
    // MENU holds a menu code, while FRAME holds a frame's ID in memFrames (not its code).
    // FRAMECODE keeps the code the file gave.
    memLCD.AddField(Field("MENU", ftInteger, Tr("WriteEdColMenu", QStringLiteral("Меню"))));
    memLCD.AddField(Field("FRAME", ftInteger, Tr("WriteEdColFrame", QStringLiteral("Кадр"))));
    // The range 0..255 matches the byte that LCDGridToFile stores for the seconds.
    TFieldDef secs = Field("SECS", ftInteger, Tr("WriteEdColSeconds", QStringLiteral("Время индикации (сек)")));
    secs.MinValue = 0;
    secs.MaxValue = 255;
    memLCD.AddField(secs);
    TFieldDef order = Field("ORDER", ftInteger,
                            Tr("WriteEdColOrder", QStringLiteral("Порядок отображения кадра")));
    order.MinValue = 0;
    memLCD.AddField(order);
    memLCD.AddField(Field("FRAMECODE", ftInteger));
    // The sequence is shown and written in ORDER order.
    memLCD.SetIndex({lcORDER});
    memLCD.BeforeInsert = [this](TMemTable& t) {
        if (!FAutoUpdate && t.RecordCount() >= MaxLCDRows)
            t.Refuse(QString());
    };
    // A new entry goes to the end (ORDER is the count plus one) and is shown for 4 seconds.
    memLCD.AfterInsert = [this](TMemTable& t) {
        t.SetInteger(lcID, FNextLCDId++);
        t.SetInteger(lcORDER, t.RecordCount() + 1);
        t.SetInteger(lcSECS, 4);
    };
    memLCD.AfterPost = [this](TMemTable&) {
        if (CanWrite())
            LCDGridToFile();
    };
    memLCD.Open();

    // Menus and frames of the chosen meter type.
    memMenus.AddField(Field("ID", ftInteger));
    memMenus.AddField(Field("CODE", ftInteger, Tr("WriteEdColCode", QStringLiteral("Код"))));
    memMenus.AddField(Field("NAME", ftString, Tr("WriteEdColName", QStringLiteral("Наименование")), 128));
    memMenus.AddField(Calculated(Field("FULLNAME", ftString)));
    memMenus.OnCalcFields = [](TMemTable& t) { t.SetString(mnFULLNAME, FullName(t, mnCODE, mnNAME)); };
    memMenus.Open();
    // Both frame tables have the same layout. memCopyFrames is the one that FilterFrames narrows
    // to one menu, while memFrames stays complete for the lookups by frame ID.
    for (TMemTable* frames : {&memFrames, &memCopyFrames}) {
        frames->AddField(Field("CODE", ftInteger, Tr("WriteEdColCode", QStringLiteral("Код"))));
        frames->AddField(Field("NAME", ftString, Tr("WriteEdColName", QStringLiteral("Наименование")), 128));
        frames->AddField(Field("MENUCODE", ftInteger));
        frames->AddField(Field("ID", ftInteger));
        frames->AddField(Calculated(Field("FULLNAME", ftString)));
        frames->OnCalcFields = [](TMemTable& t) { t.SetString(frFULLNAME, FullName(t, frCODE, frNAME)); };
        frames->Open();
    }
    // The starting filter uses menu code 0.
    FilterFrames(0);

    // Address list.
    // An address is typed after its row was added: an empty one is kept in the
    // grid but not in the file.
    memAddress.AddField(Field("ADDRESS", ftString, Tr("WriteEdColAddress", QStringLiteral("Адрес")), 8));
    memAddress.AddField(Field("RESULT", ftInteger));
    memAddress.AddField(Calculated(Field("RESULTNAME", ftString, Tr("WriteEdColResult", QStringLiteral("Результат")))));
    memAddress.AddField(Field("REASON", ftString, Tr("WriteEdColReason", QStringLiteral("Причина"))));
    // RESULTNAME is derived from RESULT on every recalculation, so only RESULT needs to be stored.
    memAddress.OnCalcFields = [](TMemTable& t) {
        t.SetString(adRESULTNAME, TWriteController::ResultName(int(t.AsInteger(adRESULT))));
    };
    // The count is emitted even when CanWrite() refuses the file update, so the caption stays
    // current.
    memAddress.AfterPost = [this](TMemTable&) {
        if (CanWrite())
            AddressToFile();
        emit addressCountChanged(memAddress.RecordCount());
    };
    memAddress.Open();
}

void TWriteEditors::FollowScale()
{
    // The lines shown are those of the selected script.
    const int64_t id = memScales.IsEmpty() ? -1 : memScales.AsInteger(scID);
    // The filter is not rebuilt when it already shows this script. Setting FShownScaleId to -2
    // after a refill forces a rebuild, because no script has that ID and -1 means "no script".
    if (id == FShownScaleId && memScale.Filtered())
        return;
    FShownScaleId = id;
    // The lambda captures id by value, so later changes to FShownScaleId do not affect the filter
    // already set.
    memScale.SetFilter([id](const TMemTable& lines, TRowId row) {
        return lines.IntegerAt(row, slSCALE_ID) == id;
    });
    memScale.SetFiltered(true);
    memScale.First();
}

void TWriteEditors::Fail(const QString& text)
{
    // The text stays in FLastError until the next operation that clears it, so a caller can read
    // it after a false return.
    FLastError = text;
    emit editError(text);
}

// ------------------------------------------------------------------ LCD types

namespace {

// A menu's or a frame's name from the LCD file in the window's language: the
// language file's section "LCDNames" holds the names of the file shipped with the
// writer, each under its Russian name. A name that cannot stand as a key (an
// equals sign, a line break, a leading comment or section mark) stays as it is.
QString LCDItemName(const QString& name)
{
    // The key is the trimmed name. On any refusal the untrimmed original is returned, and
    // Translate also falls back to it when the section has no such key.
    const QString key = name.trimmed();
    if (key.isEmpty() || key.contains(u'=') || key.contains(u'\n') || key.contains(u'\r') ||
        key.startsWith(u';') || key.startsWith(u'['))
        return name;
    return Translate(QStringLiteral("LCDNames"), key, name);
}

} // namespace

// Refills the menu and frame tables from one LCD configuration; a null config changes nothing and
// returns false.
bool TWriteEditors::ApplyLCDConfig(const TConfig* config)
{
    if (!config)
        return false;
    {
        TFlagGuard guard(FAutoUpdate);
        TRefill menus(memMenus);
        TRefill frames(memFrames);
        TRefill copies(memCopyFrames);
        int running = 0;
        for (const TMenu& menu : config->menus) {
            // A menu without an item is skipped together with its frames.
            if (!menu.item)
                continue;
            memMenus.Append();
            memMenus.SetInteger(mnID, menu.item->code);
            memMenus.SetInteger(mnCODE, menu.item->code);
            memMenus.SetString(mnNAME, LCDItemName(menu.item->name));
            memMenus.Post();
            for (const TItem* frame : menu.frames) {
                if (!frame)
                    continue;
                // Frame IDs run over all menus, starting from 1. This keeps them unique even when
                // two menus use the same frame code.
                ++running;
                for (TMemTable* t : {&memFrames, &memCopyFrames}) {
                    t->Append();
                    t->SetInteger(frCODE, frame->code);
                    t->SetString(frNAME, LCDItemName(frame->name));
                    t->SetInteger(frMENUCODE, menu.item->code);
                    t->SetInteger(frID, running);
                    t->Post();
                }
            }
        }
    }
    // The file's meter type changes only after a successful refill.
    if (FFile)
        FFile->SetMeterType(config->name);
    return true;
}

bool TWriteEditors::ApplyMeterType(const QString& name)
{
    // Returns false when no LCD file is set or it has no configuration of that name.
    return FLCD && ApplyLCDConfig(FLCD->GetConfigByName(name));
}

void TWriteEditors::FilterFrames(int64_t menuCode)
{
    // The filter captures menuCode by value, so it keeps that menu until the next FilterFrames
    // call.
    memCopyFrames.SetFilter([menuCode](const TMemTable& t, TRowId row) {
        return t.IntegerAt(row, frMENUCODE) == menuCode;
    });
    memCopyFrames.SetFiltered(true);
}

void TWriteEditors::FilterFramesOfCurrentLCD()
{
    // Uses the menu of the current LCD entry, or 0 when the sequence is empty.
    FilterFrames(memLCD.IsEmpty() ? 0 : memLCD.AsInteger(lcMENU));
}

// ------------------------------------------------------------------ rows

bool TWriteEditors::AppendRow(TMemTable& table)
{
    // Clears any earlier error, so an empty FLastError after false means the table refused the row
    // silently.
    FLastError.clear();
    // A pending edit is posted first; if it fails, nothing is appended.
    if (table.Editing() && !table.Post()) {
        Fail(table.LastError());
        return false;
    }
    // A script line needs a script to belong to, so an empty script list first gets a new script
    // through the same method.
    if (&table == &memScale && memScales.IsEmpty() && !AppendRow(memScales))
        return false;
    if (!table.Append())
        return false; // at its row limit: refused silently
    // A new row that fails its post, for example on a required field, is cancelled so that it does
    // not stay half-inserted.
    if (!table.Post()) {
        const QString reason = table.LastError();
        table.Cancel();
        Fail(reason);
        return false;
    }
    if (&table == &memAddress)
        emit addressCountChanged(memAddress.RecordCount());
    return true;
}

bool TWriteEditors::DeleteRow(TMemTable& table)
{
    FLastError.clear();
    // An insert that was not yet posted is simply dropped; the file never saw it.
    if (table.State() == dsInsert) {
        table.Cancel();
        return true;
    }
    if (table.Editing())
        table.Cancel();
    if (table.IsEmpty())
        return false;
    // Scripts take a separate path, because other tables refer to them and the file renumbers
    // them.
    if (&table == &memScales)
        return DeleteCurrentScale();
    if (!table.Delete()) {
        Fail(table.LastError());
        return false;
    }
    // When CanWrite() refuses, only the grid changes; the address count is still emitted.
    if (!CanWrite()) {
        if (&table == &memAddress)
            emit addressCountChanged(memAddress.RecordCount());
        return true;
    }
    if (&table == &memScale)
        ScaleGridToFile();
    else if (&table == &memCalendar)
        CalendarGridToFile();
    else if (&table == &memSpecDays)
        SpecDayGridToFile();
    else if (&table == &memLCD)
        LCDGridToFile();
    else if (&table == &memAddress) {
        AddressToFile();
        emit addressCountChanged(memAddress.RecordCount());
    }
    return true;
}

bool TWriteEditors::DeleteCurrentScale()
{
    // The ID is needed to find references, and the number to find the script's slot in the file.
    const int64_t id = memScales.AsInteger(scID);
    const int num = int(memScales.AsInteger(scNUM));
    // The file renumbers the scripts after this one; a calendar line or a
    // special day naming the deleted script would silently name another one.
    QStringList users;
    for (int pos = 0; pos < memCalendar.RecordCount(); ++pos) {
        const TRowId r = memCalendar.RowAt(pos);
        if (memCalendar.IntegerAt(r, clWORK) == id || memCalendar.IntegerAt(r, clSAT) == id ||
            memCalendar.IntegerAt(r, clSUN) == id)
            users << Tr("WriteEdScriptUsedCalendar", QStringLiteral("календарь, строка %1")).arg(pos + 1);
    }
    for (int pos = 0; pos < memSpecDays.RecordCount(); ++pos)
        if (memSpecDays.IntegerAt(memSpecDays.RowAt(pos), sdSCALE) == id)
            users << Tr("WriteEdScriptUsedSpecDay", QStringLiteral("специальные дни, строка %1")).arg(pos + 1);
    // Refuses the delete and lists every calendar and special-day row, counted from 1, that still
    // uses the script.
    if (!users.isEmpty()) {
        Fail(Tr("WriteEdScriptInUse",
                QStringLiteral("Скрипт \"%1\" используется (%2). Сначала выберите в этих строках другой скрипт."))
                 .arg(memScales.AsString(scNAME), users.join(QStringLiteral("; "))));
        return false;
    }
    {
        // The guard covers the line deletes and the script delete.
        TFlagGuard guard(FAutoUpdate);
        // The script's lines go with it.
        memScale.DisableControls();
        // Deletes the first row until none is left. This relies on the filter that FollowScale
        // keeps on the selected script, so only that script's lines go.
        while (!memScale.IsEmpty()) {
            memScale.First();
            memScale.Delete();
        }
        memScale.EnableControls();
        if (!memScales.Delete())
            return false;
    }
    if (!FFile)
        return true;
    // The slot is cleared before the repack, which renumbers the scripts after it.
    FFile->SetScaleRecord(num - 1, TScaleRecord());
    FFile->RepackScales();
    // The file has renumbered its scripts: the list and the tables that refer
    // to scripts follow it, so that names and numbers stay those of the file.
    FileToScaleGrids();
    FileToCalendarGrid();
    FileToSpecDayGrid();
    return true;
}

bool TWriteEditors::AppendScale() { return AppendRow(memScales); }
bool TWriteEditors::DeleteScale() { return DeleteRow(memScales); }
bool TWriteEditors::AppendScaleLine() { return AppendRow(memScale); }
bool TWriteEditors::DeleteScaleLine() { return DeleteRow(memScale); }
bool TWriteEditors::AppendCalendar() { return AppendRow(memCalendar); }
bool TWriteEditors::DeleteCalendar() { return DeleteRow(memCalendar); }
bool TWriteEditors::AppendSpecDay() { return AppendRow(memSpecDays); }
bool TWriteEditors::DeleteSpecDay() { return DeleteRow(memSpecDays); }
bool TWriteEditors::AppendLCD() { return AppendRow(memLCD); }
bool TWriteEditors::DeleteLCD() { return DeleteRow(memLCD); }
bool TWriteEditors::AppendAddress() { return AppendRow(memAddress); }
bool TWriteEditors::DeleteAddress() { return DeleteRow(memAddress); }

// ------------------------------------------------------------------ file to tables

void TWriteEditors::FileToGrids()
{
    FileToScaleGrids();
    FileToCalendarGrid();
    FileToSpecDayGrid();
    FileToLCDGrid();
    FileToAddress();
}

void TWriteEditors::FileToScaleGrids()
{
    // Without a file, nothing is refilled.
    if (!FFile)
        return;
    TFlagGuard guard(FAutoUpdate);
    // Repacks the file before reading it, so the numbers 1..ScaleCount() have no gaps.
    FFile->RepackScales();
    // Lifts the filter so that the refill empties the lines of every script, not just those of the
    // selected one.
    memScale.SetFiltered(false);
    {
        TRefill lines(memScale);
        TRefill scales(memScales);
        // Both ID counters restart at 1. Each script's ID then equals its number until the user
        // adds scripts, which ScaleIdOfNum relies on.
        FNextScaleId = 1;
        FNextLineId = 1;
        for (int i = 0; i < FFile->ScaleCount(); ++i) {
            const int64_t id = FNextScaleId++;
            memScales.Append();
            memScales.SetInteger(scID, id);
            memScales.SetString(scNAME, QStringLiteral("№ %1").arg(i + 1, 2, 10, QLatin1Char('0')));
            memScales.SetInteger(scNUM, i + 1);
            memScales.Post();
            // Every line the file holds is shown, also past what a meter takes.
            const TScaleRecord r = FFile->GetScaleRecord(i);
            for (const TScaleLine& line : r.ScaleLines) {
                // A line with tariff 0 is an empty slot of the record.
                if (line.Tariff == 0)
                    continue;
                memScale.Append();
                memScale.SetInteger(slID, FNextLineId++);
                memScale.SetInteger(slSCALE_ID, id);
                memScale.SetDateTime(slTIME, line.Time);
                memScale.SetInteger(slSCALE, line.Tariff);
                memScale.Post();
            }
        }
    }
    // Forces FollowScale to rebuild the filter for the new first script.
    FShownScaleId = -2;
    memScales.First();
    FollowScale();
    emit gridsRefilled();
}

void TWriteEditors::FileToCalendarGrid()
{
    if (!FFile)
        return;
    TFlagGuard guard(FAutoUpdate);
    {
        TRefill refill(memCalendar);
        FNextCalendarId = 1;
        for (const TCalendarLine& line : FFile->Calendar().Lines) {
            // A line whose three scripts are all 0 is an empty slot.
            if (line.ScaleWork == 0 && line.ScaleSat == 0 && line.ScaleSun == 0)
                continue;
            memCalendar.Append();
            memCalendar.SetString(clDATE, DayMonthText(line.Date));
            // The file's script numbers become IDs of the refilled script list.
            memCalendar.SetInteger(clWORK, ScaleIdOfNum(line.ScaleWork));
            memCalendar.SetInteger(clSAT, ScaleIdOfNum(line.ScaleSat));
            memCalendar.SetInteger(clSUN, ScaleIdOfNum(line.ScaleSun));
            memCalendar.Post();
        }
    }
    emit gridsRefilled();
}

void TWriteEditors::FileToSpecDayGrid()
{
    if (!FFile)
        return;
    TFlagGuard guard(FAutoUpdate);
    {
        TRefill refill(memSpecDays);
        FNextSpecDayId = 1;
        for (const TSpecDayLine& line : FFile->SpecDays().Lines) {
            // A special day with script 0 is an empty slot.
            if (line.Scale == 0)
                continue;
            memSpecDays.Append();
            memSpecDays.SetString(sdDATE, DayMonthText(line.Date));
            memSpecDays.SetInteger(sdSCALE, ScaleIdOfNum(line.Scale));
            memSpecDays.Post();
        }
    }
    emit gridsRefilled();
}

void TWriteEditors::FileToLCDGrid()
{
    if (!FFile)
        return;
    TFlagGuard guard(FAutoUpdate);
    {
        TRefill refill(memLCD);
        FNextLCDId = 1;
        for (const TFrameLine& line : FFile->Frames().Lines) {
            // An entry with menu, frame and seconds all 0 is an empty slot.
            if (line.Menu == 0 && line.Frame == 0 && line.Secs == 0)
                continue;
            int64_t frameId = 0;
            // Looks up the frame ID by both code and menu, because a code can repeat across menus.
            // It stays 0 when the current meter type has no such frame.
            for (int pos = 0; pos < memFrames.RecordCount() && frameId == 0; ++pos) {
                const TRowId r = memFrames.RowAt(pos);
                if (memFrames.IntegerAt(r, frCODE) == line.Frame &&
                    memFrames.IntegerAt(r, frMENUCODE) == line.Menu)
                    frameId = memFrames.IntegerAt(r, frID);
            }
            memLCD.Append();
            memLCD.SetInteger(lcMENU, line.Menu);
            memLCD.SetInteger(lcFRAME, frameId);
            // Keeps the file's code, so LCDGridToFile can write it back unchanged when the frame
            // has no ID.
            memLCD.SetInteger(lcFRAMECODE, line.Frame);
            memLCD.SetInteger(lcSECS, line.Secs);
            memLCD.Post();
        }
    }
    emit gridsRefilled();
}

void TWriteEditors::FileToAddress()
{
    if (!FFile)
        return;
    TFlagGuard guard(FAutoUpdate);
    {
        TRefill refill(memAddress);
        for (const QString& address : FFile->Address().Lines()) {
            // Blank lines of the file are not shown.
            if (address.trimmed().isEmpty())
                continue;
            memAddress.Append();
            memAddress.SetString(adADDRESS, address);
            // Every refilled row starts as not run.
            memAddress.SetInteger(adRESULT, RowNotRun);
            memAddress.Post();
        }
    }
    emit addressCountChanged(memAddress.RecordCount());
}

// ------------------------------------------------------------------ tables to file

int64_t TWriteEditors::ScaleIdOfNum(int num) const
{
    // Searches the rows one by one for the script with this number and returns its ID.
    for (int pos = 0; pos < memScales.RecordCount(); ++pos) {
        const TRowId r = memScales.RowAt(pos);
        if (memScales.IntegerAt(r, scNUM) == num)
            return memScales.IntegerAt(r, scID);
    }
    // A number no script has: the ID is kept as the number (IDs equal the
    // numbers after every refill), so the line goes back as it came.
    return num;
}

int TWriteEditors::NumOfScaleId(int64_t id) const
{
    // Reverse of ScaleIdOfNum. An ID that no script has goes back as itself, so an unmatched
    // number survives a round trip.
    const QVariant num = memScales.Lookup(scID, QVariant(qlonglong(id)), scNUM);
    return num.isValid() ? num.toInt() : int(id);
}

// Writes the lines of the selected script only. Without a file or any script it returns false and
// leaves the file unchanged.
bool TWriteEditors::ScaleGridToFile()
{
    FLastError.clear();
    if (!FFile || memScales.IsEmpty())
        return false;
    TScaleRecord r;
    int i = 0;
    // Takes the lines in time order and stops at ScaleLineCount. Slots not filled keep the default
    // of a fresh TScaleRecord.
    for (int pos = 0; pos < memScale.RecordCount() && i < ScaleLineCount; ++pos, ++i) {
        const TRowId row = memScale.RowAt(pos);
        r.ScaleLines[size_t(i)] = {memScale.FloatAt(row, slTIME),
                                   uint8_t(memScale.IntegerAt(row, slSCALE))};
    }
    // The script's place in the file is its number, whatever the list's order by name.
    FFile->SetScaleRecord(int(memScales.AsInteger(scNUM)) - 1, r);
    // Emitted after every successful write of a script's lines.
    emit scriptsChanged();
    return true;
}

bool TWriteEditors::CalendarGridToFile()
{
    FLastError.clear();
    if (!FFile)
        return false;
    const int year = CurrentYear();
    // When the file has no scripts, every script reference is written as 255 instead of a number.
    const bool noScripts = FFile->ScaleCount() == 0;
    // Every row is converted before the file is touched: a refused row leaves
    // the file's calendar as it was.
    TCalendarRecord cal;
    // Rows past CalendarLineCount are not written.
    for (int pos = 0; pos < memCalendar.RecordCount() && pos < CalendarLineCount; ++pos) {
        const TRowId row = memCalendar.RowAt(pos);
        TCalendarLine& line = cal.Lines[size_t(pos)];
        const QString text = memCalendar.StringAt(row, clDATE);
        // The first bad date stops the whole conversion and reports that row, counted from 1.
        if (!DayMonthToDate(text, year, line.Date)) {
            Fail(BadDateText(memCalendar, pos));
            return false;
        }
        if (noScripts) {
            line.ScaleWork = line.ScaleSat = line.ScaleSun = 255;
        } else {
            // Each ID becomes a script number, e.g. the script with ID 5 and NUM 2 is written as
            // 2.
            line.ScaleWork = uint8_t(NumOfScaleId(memCalendar.IntegerAt(row, clWORK)));
            line.ScaleSat = uint8_t(NumOfScaleId(memCalendar.IntegerAt(row, clSAT)));
            line.ScaleSun = uint8_t(NumOfScaleId(memCalendar.IntegerAt(row, clSUN)));
        }
    }
    // Clears the calendar and then sets every slot. Slots without a row get the default lines of
    // cal.
    FFile->ClearCalendar();
    for (int k = 0; k < CalendarLineCount; ++k)
        FFile->SetCalendarLine(k, cal.Lines[size_t(k)]);
    return true;
}

bool TWriteEditors::SpecDayGridToFile()
{
    // Works like CalendarGridToFile: a refused date leaves the file's special days unchanged.
    FLastError.clear();
    if (!FFile)
        return false;
    const int year = CurrentYear();
    const bool noScripts = FFile->ScaleCount() == 0;
    TSpecDayRecord days;
    for (int pos = 0; pos < memSpecDays.RecordCount() && pos < SpecDayLineCount; ++pos) {
        const TRowId row = memSpecDays.RowAt(pos);
        TSpecDayLine& line = days.Lines[size_t(pos)];
        const QString text = memSpecDays.StringAt(row, sdDATE);
        if (!DayMonthToDate(text, year, line.Date)) {
            Fail(BadDateText(memSpecDays, pos));
            return false;
        }
        // Uses 255 when the file has no scripts, as in the calendar.
        line.Scale = noScripts ? 255 : uint8_t(NumOfScaleId(memSpecDays.IntegerAt(row, sdSCALE)));
    }
    FFile->ClearSpecDays();
    for (int k = 0; k < SpecDayLineCount; ++k)
        FFile->SetSpecDayLines(k, days.Lines[size_t(k)]);
    return true;
}

bool TWriteEditors::LCDGridToFile()
{
    FLastError.clear();
    if (!FFile)
        return false;
    // Cleared first, so entries deleted from the grid do not stay in the file. Dates are not
    // checked here, so nothing can stop the write halfway.
    FFile->ClearLCD();
    // Writes at most FrameLineCount entries, in ORDER order.
    for (int pos = 0; pos < memLCD.RecordCount() && pos < FrameLineCount; ++pos) {
        const TRowId row = memLCD.RowAt(pos);
        // Turns the row's frame ID back into a frame code through the complete table memFrames.
        const QVariant code = memFrames.Lookup(frID, memLCD.ValueAt(row, lcFRAME), frCODE);
        TFrameLine line;
        line.Menu = uint8_t(memLCD.IntegerAt(row, lcMENU));
        // A frame the chosen meter type does not list keeps the file's code.
        line.Frame = uint8_t(code.isValid() ? code.toInt() : memLCD.IntegerAt(row, lcFRAMECODE));
        line.Secs = uint8_t(memLCD.IntegerAt(row, lcSECS));
        FFile->SetFrameLines(pos, line);
    }
    return true;
}

void TWriteEditors::AddressToFile()
{
    if (!FFile)
        return;
    // Addresses are trimmed and blank ones are dropped, so the file holds only typed addresses.
    QStringList lines;
    for (int pos = 0; pos < memAddress.RecordCount(); ++pos) {
        const QString address = memAddress.StringAt(memAddress.RowAt(pos), adADDRESS).trimmed();
        if (!address.isEmpty())
            lines << address;
    }
    FFile->SetAddress(TStringList(lines));
}

// ------------------------------------------------------------------ checks

QString TWriteEditors::BadDateText(const TMemTable& table, int pos) const
{
    // The date field depends on which table is given; pos counts from 0 and is shown from 1.
    const QString text = table.StringAt(table.RowAt(pos), &table == &memCalendar ? int(clDATE) : int(sdDATE));
    if (&table == &memCalendar)
        return Tr("WriteEdBadCalendarDate",
                  QStringLiteral("Календарь, строка %1: \"%2\" не является датой этого года "
                                 "(дд.мм)."))
            .arg(pos + 1)
            .arg(text);
    return Tr("WriteEdBadSpecDayDate",
              QStringLiteral("Специальные дни, строка %1: \"%2\" не является датой этого года "
                             "(дд.мм)."))
        .arg(pos + 1)
        .arg(text);
}

// Checks the dates of both tables without touching the file. It reports the first bad row,
// calendar rows first, and leaves the error empty on success.
bool TWriteEditors::DatesValid(QString& error) const
{
    error.clear();
    const int year = CurrentYear();
    for (const TMemTable* table : {&memCalendar, &memSpecDays}) {
        const int field = table == &memCalendar ? int(clDATE) : int(sdDATE);
        for (int pos = 0; pos < table->RecordCount(); ++pos) {
            // Only the success of the parse matters; the date is not used.
            TDateTime date = 0;
            if (!DayMonthToDate(table->StringAt(table->RowAt(pos), field), year, date)) {
                error = BadDateText(*table, pos);
                return false;
            }
        }
    }
    return true;
}

int TWriteEditors::LinesOfScale(int64_t scaleId) const
{
    // Counts the lines held in the file, not in the grid; slots with tariff 0 are empty and not
    // counted.
    const TScaleRecord r = ScaleRecordOf(scaleId);
    return int(std::count_if(r.ScaleLines.begin(), r.ScaleLines.end(),
                             [](const TScaleLine& l) { return l.Tariff != 0; }));
}

TScaleRecord TWriteEditors::ScaleRecordOf(int64_t scaleId) const
{
    if (!FFile)
        return TScaleRecord();
    // Maps the ID to a number, then reads that slot of the file; an unknown ID gives an empty
    // record.
    const QVariant num = memScales.Lookup(scID, QVariant(qlonglong(scaleId)), scNUM);
    return num.isValid() ? FFile->GetScaleRecord(num.toInt() - 1) : TScaleRecord();
}

bool TWriteEditors::ScaleTooLong(int64_t scaleId) const
{
    // Compares against the row limit of the line grid.
    return LinesOfScale(scaleId) > MaxScaleLineRows;
}

// Leaves error empty when all scripts fit.
bool TWriteEditors::ScalesFit(QString& error) const
{
    error.clear();
    QStringList names;
    for (int pos = 0; pos < memScales.RecordCount(); ++pos) {
        const TRowId r = memScales.RowAt(pos);
        if (ScaleTooLong(memScales.IntegerAt(r, scID)))
            names << memScales.StringAt(r, scNAME);
    }
    // Too many scripts is reported in place of any script that is too long, even though the long
    // ones were collected first.
    if (memScales.RecordCount() > MaxScaleRows) {
        error = Tr("WriteEdTooManyScripts",
                   QStringLiteral("Скриптов %1, счетчик принимает не больше %2. "
                                  "Удалите лишние скрипты перед записью."))
                    .arg(memScales.RecordCount())
                    .arg(MaxScaleRows);
        return false;
    }
    if (names.isEmpty())
        return true;
    error = Tr("WriteEdScriptTooLong",
               QStringLiteral("В скриптах %1 больше %2 строк: счетчик их не примет. "
                              "Удалите лишние строки перед записью."))
                .arg(names.join(QStringLiteral(", ")))
                .arg(MaxScaleLineRows);
    return false;
}

QString TWriteEditors::AddressCaption() const
{
    // "%d" is replaced literally, so the translated text keeps that placeholder; with 3 rows the
    // caption reads "Адрес (кол-во 3):".
    return Tr("WriteEdAddressCount", QStringLiteral("Адрес (кол-во %d):"))
        .replace(QLatin1String("%d"), QString::number(memAddress.RecordCount()));
}
