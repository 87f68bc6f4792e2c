/*
 * Builds the reader's five in-memory tables and the helpers that lay out grid models over them.
 * The constructor gives memCurrent, memDay and memMonth one shared energy layout through
 * SetupEnergyTable, gives memLoad and memEvent their own, then opens all five. Clear empties the
 * tables and resets the read dates. The event code table backs both EventTypeName and the event
 * column's pick list. ApplyGridColumns sets column visibility and the default event texts, and
 * TranslateGridColumns overwrites captions and those texts from the language file, so the two may
 * run in either order.
 */
#include "ReaderData.h"

#include "MemTableModel.h"
#include "wTrans.h"

namespace {

// Codes are unique, so EventTypeName's first match is the only one; code 100 stands first and
// 0..15 follow in order.
const std::array<TEventRecord, 17> EventTypeTable = {{
    {u"Отключение питания", 100},
    {u"Подключение питания", 0},
    {u"Запись параметров", 1},
    {u"Запись даты/времени", 2},
    {u"Перезапуск счетчика", 3},
    {u"Очистка графика нагрузки", 4},
    {u"Очистка макс. demand", 5},
    {u"Снятие крышки", 6},
    {u"Установка крышки", 7},
    {u"Отключение напряжения", 8},
    {u"Подключение напряжения", 9},
    {u"Отключение напряжения при наличии тока", 10},
    {u"Подключение напряжения при наличии тока", 11},
    {u"Появление обратного направления тока", 12},
    {u"Пропадание обратного направления тока", 13},
    {u"Снятие корпуса", 14},
    {u"Установка корпуса", 15},
}};

// Size matters only for the string field: memEvent's NOTE gets EventNoteLength and every other
// field gets 0.
TFieldDef Def(const char* name, TFieldType type, const QString& label,
              const QString& format = QString(), int size = 0)
{
    TFieldDef d;
    d.Name = QString::fromLatin1(name);
    d.Type = type;
    d.DisplayLabel = label;
    d.DisplayFormat = format;
    d.Size = size;
    return d;
}

// DT and the three energy groups; captions as "group|sub-column" for a two-level header.
void SetupEnergyTable(TMemTable& t, const QString& dtLabel, const QString& dtFormat)
{
    t.AddField(Def("DT", ftDateTime, dtLabel, dtFormat));
    // Fields are added in order, so each position equals its TEnergyField value: DT is 0, ACTIVE
    // 1, ACTIVE1..ACTIVE4 2..5, and REACTIVEP 6 through REACTIVEM4 15, giving efCount fields.
    const struct
    {
        const char* Name;
        QString Group;
    } groups[3] = {{"ACTIVE", QStringLiteral("Активная энергия")},
                   {"REACTIVEP", QStringLiteral("Реактивная энергия +")},
                   {"REACTIVEM", QStringLiteral("Реактивная энергия -")}};
    for (const auto& g : groups) {
        t.AddField(Def(g.Name, ftFixed, g.Group + QStringLiteral("|Итого"), QStringLiteral("0.0000")));
        for (int i = 1; i <= 4; ++i) {
            // For example, REACTIVEP and 3 give REACTIVEP3; Def copies the bytes before name goes
            // out of scope.
            const QByteArray name = QByteArray(g.Name) + QByteArray::number(i);
            t.AddField(Def(name.constData(), ftFixed,
                           g.Group + QStringLiteral("|Т") + QString::number(i),
                           QStringLiteral("0.0000")));
        }
    }
    t.SetIndex({efDT});
}

} // namespace

const std::array<TEventRecord, 17>& EventTypes()
{
    return EventTypeTable;
}

QString EventTypeName(int code)
{
    for (const TEventRecord& r : EventTypeTable)
        if (r.EventType == code)
            return QString::fromUtf16(r.Name);
    return QString();
}

TReaderData::TReaderData()
{
    // Day, month, load and event times omit seconds; only memCurrent, stamped with the poll time,
    // shows them.
    const QString dateFormat = QStringLiteral("dd.mm.yy hh:nn");
    SetupEnergyTable(memCurrent, QStringLiteral("Дата/время опроса"), QStringLiteral("dd.mm.yy hh:nn:ss"));
    SetupEnergyTable(memDay, QStringLiteral("Дата"), dateFormat);
    SetupEnergyTable(memMonth, QStringLiteral("Дата"), dateFormat);

    memLoad.AddField(Def("DT", ftDateTime, QStringLiteral("Дата, время"), dateFormat));
    memLoad.AddField(Def("ACTIVE", ftFixed, QStringLiteral("Активная энергия"), QStringLiteral("0.0000")));
    memLoad.AddField(Def("REACTIVEPLUS", ftFixed, QStringLiteral("Реактивная энергия +"), QStringLiteral("0.0000")));
    memLoad.AddField(Def("REACTIVEMINUS", ftFixed, QStringLiteral("Реактивная энергия -"), QStringLiteral("0.0000")));
    memLoad.SetIndex({lfDT});

    memEvent.AddField(Def("DT", ftDateTime, QStringLiteral("Дата, время"), dateFormat));
    memEvent.AddField(Def("EVENT", ftInteger, QStringLiteral("Событие")));
    memEvent.AddField(Def("NOTE", ftString, QStringLiteral("Примечание"), QString(), EventNoteLength));
    // Keyed on DT and EVENT, so one instant may hold several different events; the parser's
    // duplicate check looks up both.
    memEvent.SetIndex({evDT, evEVENT});

    // Each table is opened only after every one of its fields is added.
    for (TMemTable* t : {&memCurrent, &memDay, &memMonth, &memLoad, &memEvent})
        t->Open();
}

void TReaderData::Clear()
{
    for (TMemTable* t : {&memCurrent, &memDay, &memMonth, &memLoad, &memEvent})
        t->EmptyTable();
    FLastDay = FLastMonth = FLastLoad = 0;
    FMaxLoad = 0;
    FFileChanged = false;
}

void TranslateGridColumns(TMemTableModel& model)
{
    if (CurLangFile().isEmpty())
        return;
    const QString section = QStringLiteral("frmMain");
    const TMemTable& table = model.Table();
    std::vector<int> fields;
    for (const TModelColumn& c : model.Columns())
        fields.push_back(c.Field);
    for (int f : fields) {
        const TFieldDef& d = table.Field(f);
        // A caption already on the column wins over the field label. The key joins table and field
        // names, so memLoad's ACTIVE looks up memLoadACTIVE.Caption with the current caption as
        // the default.
        const QString caption = model.Column(f).Caption.isEmpty() ? d.DisplayLabel : model.Column(f).Caption;
        if (caption.isEmpty())
            continue;
        model.Column(f).Caption =
            Translate(section, table.Name() + d.Name + QStringLiteral(".Caption"), caption);
    }
    // Each event text is keyed by its code, for example Event100, falling back to the table's
    // text.
    if (table.Name() == QLatin1String("memEvent")) {
        TModelColumn& events = model.Column(evEVENT);
        for (const TEventRecord& r : EventTypes())
            events.PickList[r.EventType] = Translate(
                section, QStringLiteral("Event%1").arg(r.EventType), QString::fromUtf16(r.Name));
    }
    // One header notice covers every column; a model with no columns would give the range 0..-1,
    // so none is sent.
    if (model.columnCount() > 0)
        emit model.headerDataChanged(Qt::Horizontal, 0, model.columnCount() - 1);
}

void ApplyGridColumns(TMemTableModel& model, const TReaderData& data)
{
    const bool three = data.ThreePhase();
    const TMemTable* t = &model.Table();
    if (t == &data.memCurrent || t == &data.memDay || t == &data.memMonth) {
        // Fields 6..15 are all ten reactive columns; they are hidden for a single-phase meter, and
        // the active group is not touched.
        for (int f = efREACTIVEP; f <= efREACTIVEM4; ++f)
            model.SetColumnVisible(f, three);
    } else if (t == &data.memLoad) {
        model.SetColumnVisible(lfREACTIVEPLUS, three);
        model.SetColumnVisible(lfREACTIVEMINUS, three);
    } else if (t == &data.memEvent) {
        TModelColumn& c = model.Column(evEVENT);
        // Filled only while empty, so texts already set by TranslateGridColumns are kept.
        if (c.PickList.empty())
            for (const TEventRecord& r : EventTypes())
                c.PickList[r.EventType] = QString::fromUtf16(r.Name);
    }
}

