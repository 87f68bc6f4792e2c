// Editing a table as a person does through a grid: values checked against the
// field, rows refused by the table's limit or its handlers, defaults and
// required fields, text keys, lookups and two views on the same rows.

#include "MemTable.h"
#include "MemTableModel.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QSignalSpy>

namespace {

// Field positions in the order MakeTable adds the fields.
enum
{
    fName,
    fCount,
    fPrice,
    fStart,
    fOn,
    fKind
};

// Sets only name and type; callers set limits, defaults and flags on the returned copy.
TFieldDef F(const char* name, TFieldType type)
{
    TFieldDef d;
    d.Name = QString::fromLatin1(name);
    d.Type = type;
    return d;
}

// A small editable table as the writer's editors have them: a name (text key,
// at most 10 characters), a count 0..99, a price, a start date in 2024, a flag
// and a kind picked from a list (default 2).
void MakeTable(TMemTable& t, bool nameIndex = true)
{
    // Size 10 makes SetValue refuse an eleventh character rather than cut it, unlike SetString.
    TFieldDef name = F("NAME", ftString);
    name.Size = 10;
    t.AddField(name);
    TFieldDef count = F("COUNT", ftInteger);
    // MinValue and MaxValue bound what SetValue accepts, and a refusal message names the field and
    // its limits.
    count.MinValue = 0;
    count.MaxValue = 99;
    t.AddField(count);
    t.AddField(F("PRICE", ftFixed));
    TFieldDef start = F("START", ftDateTime);
    start.MinValue = EncodeDate(2024, 1, 1);
    start.MaxValue = EncodeDate(2024, 12, 31);
    t.AddField(start);
    t.AddField(F("ON", ftBoolean));
    TFieldDef kind = F("KIND", ftInteger);
    // The default fills KIND when a row is appended, before any setter runs.
    kind.Default = 2;
    t.AddField(kind);
    // Without the index the table has no key, so an empty row can be appended and posted; the
    // value tests rely on this.
    if (nameIndex) {
        ASSERT_TRUE(t.SetIndex({fName}));
    }
    t.Open();
}

void AddNamed(TMemTable& t, const QString& name)
{
    // On failure LastError is printed, so the reason shows in the test output.
    ASSERT_TRUE(t.Append()) << t.LastError().toStdString();
    ASSERT_TRUE(t.SetValue(fName, name)) << t.LastError().toStdString();
    ASSERT_TRUE(t.Post()) << t.LastError().toStdString();
}

QStringList Names(const TMemTable& t)
{
    QStringList names;
    // Reads by position through RowAt, so names come in index order, not in the order they were
    // added.
    for (int pos = 0; pos < t.RecordCount(); ++pos)
        names << t.StringAt(t.RowAt(pos), fName);
    return names;
}

} // namespace

// Each case: a field, what a person typed, whether it is taken and, when it is,
// the value stored (as the table's text); a refusal leaves the old value.
TEST(MemTableEdit, ValuesAreCheckedAgainstTheFieldsTypeAndRange)
{
    // Stored is compared with TextAt, which writes dates as ISO text with milliseconds and fixed
    // values with four decimals.
    struct Case
    {
        int Field;
        QVariant Typed;
        bool Taken;
        QString Stored;
    };
    // Text is trimmed (" 7 " gives 7); a fraction, letters, empty text or a value outside 0..99 is
    // refused for COUNT; a comma works as the decimal sign, and 0.00016 rounds to 0.0002; dates
    // must exist and fall in 2024; booleans take "1" or true but not "yes".
    const Case cases[] = {
        {fCount, QStringLiteral("42"), true, QStringLiteral("42")},
        {fCount, QStringLiteral(" 7 "), true, QStringLiteral("7")},
        {fCount, QStringLiteral("4.5"), false, {}},
        {fCount, QStringLiteral("abc"), false, {}},
        {fCount, QStringLiteral("100"), false, {}},
        {fCount, QStringLiteral("-1"), false, {}},
        {fCount, QStringLiteral(""), false, {}},
        {fPrice, QStringLiteral("12,5"), true, QStringLiteral("12.5000")},
        {fPrice, QStringLiteral("0.00016"), true, QStringLiteral("0.0002")},
        {fPrice, QStringLiteral("1e300"), false, {}},
        {fPrice, QStringLiteral("nan"), false, {}},
        {fStart, QStringLiteral("15.03.2024"), true, QStringLiteral("2024-03-15T00:00:00.000")},
        {fStart, QStringLiteral("15.03.2024 10:20"), true,
         QStringLiteral("2024-03-15T10:20:00.000")},
        {fStart, QDate(2024, 6, 1), true, QStringLiteral("2024-06-01T00:00:00.000")},
        {fStart, QStringLiteral("31.02.2024"), false, {}},
        {fStart, QStringLiteral("01.01.2025"), false, {}},
        {fOn, QStringLiteral("1"), true, QStringLiteral("1")},
        {fOn, true, true, QStringLiteral("1")},
        {fOn, QStringLiteral("yes"), false, {}},
        {fName, QStringLiteral("ten chars!"), true, QStringLiteral("ten chars!")},
        {fName, QStringLiteral("eleven char"), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("field %1, typed \"%2\"")
                         .arg(c.Field)
                         .arg(c.Typed.toString())
                         .toStdString());
        // A fresh table for each case, so one refusal cannot affect the next case.
        TMemTable t;
        MakeTable(t, false);
        ASSERT_TRUE(t.Append());
        ASSERT_TRUE(t.Post());
        const QString before = t.TextAt(t.CurrentRow(), c.Field);
        ASSERT_TRUE(t.Edit());
        EXPECT_EQ(t.SetValue(c.Field, c.Typed), c.Taken);
        // LastError is empty exactly when the value was taken, so a success leaves no earlier
        // message behind.
        EXPECT_EQ(t.LastError().isEmpty(), c.Taken) << t.LastError().toStdString();
        // Post succeeds after a refused value; only the field keeps its old text.
        ASSERT_TRUE(t.Post());
        EXPECT_EQ(t.TextAt(t.CurrentRow(), c.Field), c.Taken ? c.Stored : before);
    }
}

TEST(MemTableEdit, ARangeRefusalNamesTheLimits)
{
    TMemTable t;
    MakeTable(t);
    ASSERT_TRUE(t.Append());
    EXPECT_FALSE(t.SetValue(fCount, 150));
    EXPECT_TRUE(t.LastError().contains(QStringLiteral("COUNT"))) << t.LastError().toStdString();
    // The message carries the upper limit 99 after a space.
    EXPECT_TRUE(t.LastError().contains(QStringLiteral(" 99"))) << t.LastError().toStdString();
}

TEST(MemTableEdit, TheRowLimitRefusesTheNextRow)
{
    TMemTable t;
    MakeTable(t);
    t.SetMaxRows(2);
    AddNamed(t, QStringLiteral("a"));
    AddNamed(t, QStringLiteral("b"));
    // A refused Append leaves the table browsing rather than half inserting, and its message holds
    // the limit 2.
    EXPECT_FALSE(t.Append());
    EXPECT_EQ(t.State(), dsBrowse);
    EXPECT_TRUE(t.LastError().contains(QStringLiteral("2"))) << t.LastError().toStdString();
    EXPECT_EQ(t.RecordCount(), 2);
    // Room again after a deletion.
    ASSERT_TRUE(t.Delete());
    AddNamed(t, QStringLiteral("c"));
    EXPECT_EQ(t.RecordCount(), 2);
}

TEST(MemTableEdit, BeforeHandlersRefuseInsertAndDelete)
{
    TMemTable t;
    MakeTable(t);
    AddNamed(t, QStringLiteral("keep"));
    int afterInsert = 0;
    t.AfterInsert = [&](TMemTable&) { ++afterInsert; };
    // Refuse inside a Before handler cancels the operation and sets LastError to the given text.
    t.BeforeInsert = [](TMemTable& table) { table.Refuse(QStringLiteral("no new rows")); };
    t.BeforeDelete = [](TMemTable& table) {
        if (table.AsString(fName) == u"keep")
            table.Refuse(QStringLiteral("this row stays"));
    };
    EXPECT_FALSE(t.Append());
    EXPECT_EQ(t.LastError(), QStringLiteral("no new rows"));
    // The refused insert never reaches AfterInsert.
    EXPECT_EQ(afterInsert, 0);
    EXPECT_EQ(t.State(), dsBrowse);
    EXPECT_FALSE(t.Delete());
    EXPECT_EQ(t.LastError(), QStringLiteral("this row stays"));
    EXPECT_EQ(Names(t), QStringList{QStringLiteral("keep")});

    // A handler that lets the row through leaves no refusal behind.
    t.BeforeInsert = nullptr;
    // BeforeDelete still runs for "other" but refuses only the row named keep, so this deletion
    // goes through and LastError is cleared.
    AddNamed(t, QStringLiteral("other"));
    ASSERT_TRUE(t.LocateField(fName, QStringLiteral("other")));
    EXPECT_TRUE(t.Delete());
    EXPECT_TRUE(t.LastError().isEmpty());
}

TEST(MemTableEdit, NewRowsTakeDefaultsAndRequiredFieldsMustBeGiven)
{
    TMemTable t;
    TFieldDef name = F("NAME", ftString);
    name.Required = true;
    name.DisplayLabel = QStringLiteral("Имя");
    t.AddField(name);
    TFieldDef count = F("COUNT", ftInteger);
    count.Required = true;
    t.AddField(count);
    TFieldDef kind = F("KIND", ftInteger);
    kind.Default = 3;
    t.AddField(kind);
    t.Open();

    ASSERT_TRUE(t.Append());
    // The default is in place as soon as Append returns.
    EXPECT_EQ(t.AsInteger(2), 3);
    // Post checks required fields and names the missing one by its display label. It stays in
    // insert state, so the row can still be completed.
    EXPECT_FALSE(t.Post());
    EXPECT_TRUE(t.LastError().contains(QStringLiteral("Имя"))) << t.LastError().toStdString();
    EXPECT_EQ(t.State(), dsInsert);
    ASSERT_TRUE(t.SetValue(0, QStringLiteral("x")));
    // A required integer counts as given only once it is set, even to 0.
    EXPECT_FALSE(t.Post()); // COUNT has no value yet, although 0 would be in range
    ASSERT_TRUE(t.SetValue(1, 0));
    ASSERT_TRUE(t.Post()) << t.LastError().toStdString();
    EXPECT_EQ(t.RecordCount(), 1);

    // Emptying a required text later is refused as well.
    ASSERT_TRUE(t.Edit());
    // Blank text is refused for a required field; the old value stays and Post still succeeds.
    EXPECT_FALSE(t.SetValue(0, QStringLiteral("  ")));
    EXPECT_TRUE(t.Post());
    EXPECT_EQ(t.AsString(0), QStringLiteral("x"));
}

TEST(MemTableEdit, ATextIndexSortsWithoutRegardToCaseAndFollowsEdits)
{
    TMemTable t;
    MakeTable(t);
    for (const char* name : {"pear", "Apple", "banana", "cherry"})
        AddNamed(t, QString::fromLatin1(name));
    // Text keys sort without regard to case: Apple, then banana, cherry and pear.
    EXPECT_EQ(Names(t), (QStringList{"Apple", "banana", "cherry", "pear"}));

    ASSERT_TRUE(t.LocateField(fName, QStringLiteral("pear")));
    ASSERT_TRUE(t.Edit());
    // Renaming the key moves the row to its new sorted place, and the cursor moves with it.
    ASSERT_TRUE(t.SetValue(fName, QStringLiteral("Avocado")));
    ASSERT_TRUE(t.Post());
    EXPECT_EQ(Names(t), (QStringList{"Apple", "Avocado", "banana", "cherry"}));
    EXPECT_EQ(t.AsString(fName), QStringLiteral("Avocado")); // the cursor stayed on the row

    // Looked up by text without moving.
    EXPECT_EQ(t.Lookup(fName, QStringLiteral("cherry"), fKind).toInt(), 2);

    TMemTable both;
    both.AddField(F("A", ftString));
    both.AddField(F("B", ftString));
    // SetIndex refuses a key made of two text fields.
    EXPECT_FALSE(both.SetIndex({0, 1})); // one text per key
}

TEST(MemTableEdit, ADescendingDateIndexOrdersNewestFirst)
{
    TMemTable t;
    t.AddField(F("DT", ftDateTime));
    // The second argument orders the key descending, so the newest date is at position 0.
    ASSERT_TRUE(t.SetIndex({0}, true));
    t.Open();
    for (const char* date : {"02.01.2024", "03.01.2024", "01.01.2024"}) {
        ASSERT_TRUE(t.Append());
        ASSERT_TRUE(t.SetValue(0, QString::fromLatin1(date)));
        ASSERT_TRUE(t.Post());
    }
    EXPECT_EQ(t.TextAt(t.RowAt(0), 0), QStringLiteral("2024-01-03T00:00:00.000"));
    EXPECT_EQ(t.TextAt(t.RowAt(2), 0), QStringLiteral("2024-01-01T00:00:00.000"));
}

TEST(MemTableModelEdit, SetDataStoresCheckedValuesAndReportsRefusals)
{
    TMemTable t;
    MakeTable(t);
    AddNamed(t, QStringLiteral("a"));
    AddNamed(t, QStringLiteral("b"));
    TMemTableModel model(t);
    QSignalSpy refused(&model, &TMemTableModel::editRefused);

    const QModelIndex count = model.index(1, model.ColumnOfField(fCount));
    // Cells are not editable until SetEditable(true), and setData is refused before then.
    EXPECT_FALSE(model.flags(count) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.setData(count, 5)); // a model is read-only until made editable
    model.SetEditable(true);
    EXPECT_TRUE(model.flags(count) & Qt::ItemIsEditable);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // setData converts the text, posts it and returns the table to browse, emitting one
    // dataChanged.
    EXPECT_TRUE(model.setData(count, QStringLiteral("5")));
    EXPECT_EQ(t.IntegerAt(t.RowAt(1), fCount), 5);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(t.State(), dsBrowse);

    // An out-of-range value is refused and the field keeps 5; editRefused carries a non-empty
    // message as its first argument.
    EXPECT_FALSE(model.setData(count, QStringLiteral("500")));
    EXPECT_EQ(t.IntegerAt(t.RowAt(1), fCount), 5);
    ASSERT_EQ(refused.count(), 1);
    EXPECT_FALSE(refused.at(0).at(0).toString().isEmpty());
    EXPECT_EQ(t.State(), dsBrowse);

    // Read-only and calculated columns stay closed.
    model.Column(fPrice).ReadOnly = true;
    EXPECT_FALSE(model.setData(model.index(0, model.ColumnOfField(fPrice)), 1));
}

TEST(MemTableModelEdit, PickListsAndLookupsShowTextsAndStoreKeys)
{
    TMemTable kinds;
    kinds.AddField(F("ID", ftInteger));
    kinds.AddField(F("TEXT", ftString));
    ASSERT_TRUE(kinds.SetIndex({0}));
    kinds.Open();
    for (auto [id, text] : {std::pair{1, "будний"}, std::pair{2, "выходной"}}) {
        ASSERT_TRUE(kinds.Append());
        kinds.SetInteger(0, id);
        kinds.SetString(1, QString::fromUtf8(text));
        ASSERT_TRUE(kinds.Post());
    }

    TMemTable t;
    MakeTable(t);
    AddNamed(t, QStringLiteral("a"));
    TMemTableModel model(t);
    model.SetEditable(true);
    TModelColumn& kind = model.Column(fKind);
    // The column shows KIND through kinds: the value is matched against ID and the text is taken
    // from TEXT.
    kind.LookupTable = &kinds;
    kind.LookupKeyField = 0;
    kind.LookupResultField = 1;
    model.Column(fOn).PickList = {{0, QStringLiteral("нет")}, {1, QStringLiteral("да")}};

    const int kindColumn = model.ColumnOfField(fKind);
    // The row's KIND is the default 2, shown as the text of ID 2.
    EXPECT_EQ(model.CellText(0, kindColumn), QStringLiteral("выходной")); // the default key 2
    // PickItems lists the lookup table's rows in its key order, each with its key and text.
    const std::vector<TPickItem> items = model.PickItems(kindColumn);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Text, QStringLiteral("будний"));
    ASSERT_TRUE(model.setData(model.index(0, kindColumn), items[0].Key));
    EXPECT_EQ(t.IntegerAt(t.RowAt(0), fKind), 1);
    EXPECT_EQ(model.CellText(0, kindColumn), QStringLiteral("будний"));

    const int onColumn = model.ColumnOfField(fOn);
    ASSERT_EQ(model.PickItems(onColumn).size(), 2u);
    // On the boolean ON the pick list's key 1 is stored and then shown as its text.
    ASSERT_TRUE(model.setData(model.index(0, onColumn), model.PickItems(onColumn)[1].Key));
    EXPECT_EQ(model.CellText(0, onColumn), QStringLiteral("да"));
    // A column with neither a pick list nor a lookup offers no items.
    EXPECT_TRUE(model.PickItems(model.ColumnOfField(fCount)).empty());
}

TEST(MemTableModelEdit, TwoViewsOnTheSameRowsSeeEachOthersChanges)
{
    TMemTable t;
    MakeTable(t);
    t.SetMaxRows(3);
    AddNamed(t, QStringLiteral("b"));
    TMemTableModel names(t), counts(t);
    names.SetEditable(true);
    counts.SetEditable(true);
    counts.SetColumnVisible(fName, false);
    QSignalSpy countsRefused(&counts, &TMemTableModel::editRefused);

    // A row added through one view appears in the other at its sorted place.
    ASSERT_TRUE(names.AppendRow());
    EXPECT_EQ(counts.rowCount(), 2);
    ASSERT_TRUE(names.setData(names.index(0, names.ColumnOfField(fName)), QStringLiteral("c")));
    EXPECT_EQ(Names(t), (QStringList{"b", "c"}));
    // Once named "c" the row sorts second, so row 1 is the same row in both views.
    ASSERT_TRUE(counts.setData(counts.index(1, counts.ColumnOfField(fCount)), 9));
    EXPECT_EQ(names.CellText(1, names.ColumnOfField(fCount)), QStringLiteral("9"));

    // The limit is the table's, whichever view asks.
    ASSERT_TRUE(names.AppendRow());
    // The third row reached the limit of 3, so the second view's AppendRow is refused and that
    // view emits editRefused.
    EXPECT_FALSE(counts.AppendRow());
    EXPECT_EQ(countsRefused.count(), 1);
    EXPECT_EQ(names.rowCount(), 3);

    // Row 0 is the second appended row, still unnamed.
    ASSERT_TRUE(counts.DeleteRow(0)); // the new row without a name sorts first
    EXPECT_EQ(names.rowCount(), 2);
    EXPECT_EQ(Names(t), (QStringList{"b", "c"}));
}
