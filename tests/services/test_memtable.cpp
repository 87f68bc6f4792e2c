/*
 * Exercises TMemTable and TMemTableModel. TMemTable is an in-memory table kept sorted by an index
 * over one or two fields, and TMemTableModel is the item model that shows it. Each test builds a
 * table through MakeTable and fills it through Add, which runs Append, the field setters and Post.
 * It then walks the rows with First/Next or reads them by position and row id. Fixed-point fields
 * are checked as raw integers scaled by 10000, so 1.5 reads back as 15000. Model tests attach
 * TModelSpy before changing the table, because the spy counts only signals emitted after it
 * connects.
 */
#include "MemTable.h"
#include "MemTableModel.h"

#include <gtest/gtest.h>

#include <QColor>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

// Field positions in the order MakeTable adds the fields; setters and getters address fields by
// these numbers.
enum
{
    fDT,
    fVAL,
    fNOTE,
    fCODE
};

TFieldDef F(const char* name, TFieldType type, const QString& label = QString(),
            const QString& format = QString())
{
    TFieldDef d;
    d.Name = QString::fromLatin1(name);
    d.Type = type;
    d.DisplayLabel = label;
    d.DisplayFormat = format;
    return d;
}

// A load-like table: DT (key), a fixed-point value, a short note and a code.
void MakeTable(TMemTable& t, bool twoFieldKey = false)
{
    // DT's display format drives the model's date text: 07:30 on 5 March 2024 shows as 05.03.24
    // 07:30 in HeadersFormatsPickListsAndColours.
    t.AddField(
        F("DT", ftDateTime, QStringLiteral("Дата, время"), QStringLiteral("dd.mm.yy hh:nn")));
    t.AddField(F("VAL", ftFixed, QStringLiteral("Значение"), QStringLiteral("0.00")));
    TFieldDef note = F("NOTE", ftString, QStringLiteral("Примечание"));
    // NOTE holds at most 8 characters; StringsAreCutToTheFieldSize checks that longer text is cut,
    // not refused.
    note.Size = 8;
    t.AddField(note);
    t.AddField(F("CODE", ftInteger, QStringLiteral("Код")));
    // With twoFieldKey the key is (DT, CODE), so equal dates may coexist when codes differ;
    // otherwise rows sort and are found by DT alone.
    if (twoFieldKey)
        t.SetIndex({fDT, fCODE});
    else
        t.SetIndex({fDT});
    t.Open();
}

// Half-hour steps from midnight on 1 January 2024: Slot(7) is 03:30, the same instant
// EncodeDateTime(2024,1,1,3,30,0) gives.
TDateTime Slot(int i)
{
    return EncodeDate(2024, 1, 1) + i * (30.0 / 1440.0);
}

void Add(TMemTable& t, TDateTime dt, double val, int code = 0, const QString& note = QString())
{
    // An ASSERT_* failure in a void helper returns from Add only, not from the calling test, so a
    // failed Append or Post is reported but the test goes on.
    ASSERT_TRUE(t.Append());
    t.SetDateTime(fDT, dt);
    t.SetFloat(fVAL, val);
    t.SetInteger(fCODE, code);
    t.SetString(fNOTE, note);
    ASSERT_TRUE(t.Post());
}

// Collects DT as milliseconds in visiting order, so comparisons do not depend on floating-point
// equality of TDateTime values; the cursor ends past the last row.
std::vector<int64_t> VisitDates(TMemTable& t)
{
    std::vector<int64_t> out;
    for (t.First(); !t.Eof(); t.Next())
        out.push_back(DateTimeToMSecs(t.AsDateTime(fDT)));
    return out;
}

// Counts the model's notifications.
struct TModelSpy
{
    // Counters start at zero and positions at -1, so a test can tell a signal never emitted from
    // one at row 0.
    int AboutToReset = 0, Reset = 0, Inserted = 0, Removed = 0, Changed = 0;
    int LastInsertedAt = -1, LastRemovedAt = -1;
    explicit TModelSpy(QAbstractItemModel& m)
    {
        QObject::connect(&m, &QAbstractItemModel::modelAboutToBeReset, [this] { ++AboutToReset; });
        QObject::connect(&m, &QAbstractItemModel::modelReset, [this] { ++Reset; });
        QObject::connect(&m, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int a, int) {
                             ++Inserted;
                             LastInsertedAt = a;
                         });
        QObject::connect(&m, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex&, int a, int) {
                             ++Removed;
                             LastRemovedAt = a;
                         });
        QObject::connect(&m, &QAbstractItemModel::dataChanged, [this] { ++Changed; });
    }
};

TEST(MemTable, RowsAreVisitedInKeyOrderAndLocatedByKey)
{
    TMemTable t;
    MakeTable(t);
    // Inserted out of order; the visit must still come back sorted as 1, 3, 5, 7, 9.
    for (int i : {5, 1, 9, 3, 7})
        Add(t, Slot(i), i * 1.5);
    EXPECT_EQ(t.RecordCount(), 5);
    EXPECT_EQ(VisitDates(t),
              (std::vector<int64_t>{DateTimeToMSecs(Slot(1)), DateTimeToMSecs(Slot(3)),
                                    DateTimeToMSecs(Slot(5)), DateTimeToMSecs(Slot(7)),
                                    DateTimeToMSecs(Slot(9))}));

    // The key is the millisecond: a DT computed another way finds the same row.
    ASSERT_TRUE(t.Locate(EncodeDateTime(2024, 1, 1, 3, 30, 0)));
    // Slot(7) carries 7*1.5 = 10.5 and sits fourth in key order.
    EXPECT_EQ(t.AsFloat(fVAL), 7 * 1.5);
    EXPECT_EQ(t.RecNo(), 4);
    EXPECT_FALSE(t.Locate(Slot(4)));
    EXPECT_EQ(t.RecNo(), 4) << "a failed Locate leaves the cursor";

    TRowId row = NoRow;
    t.First();
    // FindKey reports the row id through row instead of moving the cursor, which stays where First
    // left it.
    ASSERT_TRUE(t.FindKey(Slot(9), row));
    // Slot(9) holds 13.5, stored as 13.5*10000 = 135000.
    EXPECT_EQ(t.FixedRawAt(row, fVAL), 135000);
    EXPECT_EQ(t.RecNo(), 1) << "FindKey does not move";
}

TEST(MemTable, BulkLoadOutOfOrderLocatesDuringTheBatchAndNotifiesOnce)
{
    TMemTable t;
    MakeTable(t);
    TMemTableModel model(t);
    TModelSpy spy(model);

    std::vector<int> order(500);
    for (int i = 0; i < 500; ++i)
        order[size_t(i)] = i;
    // The fixed seed makes the shuffled order, and so any failure, repeat from run to run.
    std::shuffle(order.begin(), order.end(), std::mt19937(42));

    // DisableControls nests: notifications resume only when every call has been matched by an
    // EnableControls.
    t.DisableControls();
    t.DisableControls(); // nested
    for (int i : order) {
        // The parsers' pattern: look the key up, edit the row or add one.
        ASSERT_FALSE(t.Locate(Slot(i)));
        Add(t, Slot(i), i);
        ASSERT_TRUE(t.Locate(Slot(i))) << i;
        ASSERT_TRUE(t.Edit());
        t.SetFloat(fVAL, i + 0.25);
        ASSERT_TRUE(t.Post());
    }
    t.EnableControls();
    EXPECT_EQ(spy.Reset, 0) << "the inner EnableControls does not notify";
    t.EnableControls();

    // The whole batch reaches the model as one reset, with no per-row insert or change signals.
    EXPECT_EQ(spy.AboutToReset, 1);
    EXPECT_EQ(spy.Reset, 1);
    EXPECT_EQ(spy.Inserted, 0);
    EXPECT_EQ(spy.Changed, 0);
    EXPECT_EQ(model.rowCount(), 500);

    std::vector<int64_t> dates = VisitDates(t);
    ASSERT_EQ(dates.size(), 500u);
    EXPECT_TRUE(std::is_sorted(dates.begin(), dates.end()));
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(t.FixedRawAt(t.RowAt(i), fVAL), i * 10000 + 2500);
}

TEST(MemTable, SingleChangesOutsideABatchNotifyByRow)
{
    TMemTable t;
    MakeTable(t);
    TMemTableModel model(t);
    TModelSpy spy(model);
    Add(t, Slot(10), 1);
    Add(t, Slot(30), 3);
    // Outside a batch each Post emits rowsInserted at the row's sorted position.
    Add(t, Slot(20), 2);
    EXPECT_EQ(spy.Inserted, 3);
    EXPECT_EQ(spy.LastInsertedAt, 1) << "Slot 20 goes between 10 and 30";

    ASSERT_TRUE(t.Locate(Slot(20)));
    ASSERT_TRUE(t.Edit());
    t.SetFloat(fVAL, 5);
    ASSERT_TRUE(t.Post());
    EXPECT_EQ(spy.Changed, 1);
    // Model column 1 is VAL, shown through its 0.00 format.
    EXPECT_EQ(model.data(model.index(1, 1)).toString(), QStringLiteral("5.00"));

    // Delete emits rowsRemoved at the row's position, here 1, and no reset.
    ASSERT_TRUE(t.Delete());
    EXPECT_EQ(spy.Removed, 1);
    EXPECT_EQ(spy.LastRemovedAt, 1);
    EXPECT_EQ(t.AsDateTime(fDT), Slot(30)) << "the cursor goes to the row that followed";
    EXPECT_EQ(spy.Reset, 0);
}

TEST(MemTable, EditingTheKeyMovesTheRow)
{
    TMemTable t;
    MakeTable(t);
    for (int i : {1, 2, 3})
        Add(t, Slot(i), i);
    ASSERT_TRUE(t.Locate(Slot(1)));
    ASSERT_TRUE(t.Edit());
    // Changing DT moves the row: Slot(5) sorts after Slot(2) and Slot(3), so RecNo becomes 3 and
    // the cursor follows it.
    t.SetDateTime(fDT, Slot(5));
    ASSERT_TRUE(t.Post());
    EXPECT_EQ(t.RecNo(), 3);
    EXPECT_FALSE(t.Locate(Slot(1)));
    ASSERT_TRUE(t.Locate(Slot(5)));
    EXPECT_EQ(t.AsFloat(fVAL), 1);
}

// Input double, expected raw value (value times 10000, rounded), and the text of a fixed field
// with no display format, which shows four decimals.
struct TFixedCase
{
    double In;
    int64_t Raw;
    const char* Text;
};

TEST(MemTable, FixedPointKeepsFourDecimalsExactly)
{
    // Traces: 1.23456*10000 = 12345.6 rounds to 12346; 0.1+0.2 lies just above 0.3 yet stores
    // exactly 3000; -0.00005 gives -0.5, rounded away from zero to -1.
    const TFixedCase cases[] = {
        {1.23456, 12346, "1.2346"},
        {0.1 + 0.2, 3000, "0.3000"},
        {1234.5, 12345000, "1234.5000"},
        {-0.00005, -1, "-0.0001"},
        {-2.5, -25000, "-2.5000"},
        {99999999.9999, 999999999999, "99999999.9999"},
        {0, 0, "0.0000"},
    };
    TMemTable t;
    MakeTable(t);
    int i = 0;
    for (const TFixedCase& c : cases) {
        Add(t, Slot(i++), c.In);
        EXPECT_EQ(t.AsFixedRaw(fVAL), c.Raw) << c.In;
        EXPECT_EQ(t.AsString(fVAL), QString::fromLatin1(c.Text)) << c.In;
    }
    // Adding 0.0001 ten thousand times gives exactly 1.
    Add(t, Slot(100), 0);
    // Each step adds one raw unit, 0.0001, as an integer, so no binary rounding builds up across
    // the 10000 posts.
    for (int k = 0; k < 10000; ++k) {
        t.Edit();
        t.SetFixedRaw(fVAL, t.AsFixedRaw(fVAL) + 1);
        t.Post();
    }
    EXPECT_EQ(t.AsString(fVAL), QStringLiteral("1.0000"));
}

// A number a field cannot hold is refused and the field keeps its value: no
// overflow turns it into another number.
TEST(MemTable, NumbersBeyondAFieldAreRefused)
{
    TMemTable t;
    MakeTable(t);
    Add(t, Slot(0), 5, 7);
    const double inf = std::numeric_limits<double>::infinity();
    // Each value is either beyond VAL's range once scaled by 10000 or not finite, e.g.
    // 922337203685477.6*10000 exceeds the int64 maximum; times 1e5 each is also beyond CODE's
    // range.
    for (double bad : {1e308, -1e308, 1e15, -1e15, 922337203685477.6, inf, -inf, std::nan("")}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(t.Edit());
        EXPECT_FALSE(t.SetFloat(fVAL, bad));
        EXPECT_FALSE(t.SetFloat(fCODE, bad * 1e5));
        // A refused setter does not block Post; the row keeps 5 (raw 50000) and code 7.
        ASSERT_TRUE(t.Post());
        EXPECT_EQ(t.AsFixedRaw(fVAL), 50000);
        EXPECT_EQ(t.AsInteger(fCODE), 7);
    }
    // FixedFits tells whether a double survives scaling by 10000: -922337203685477.0 gives about
    // -9.22e18, inside int64, while 1e15 gives 1e19, outside.
    EXPECT_FALSE(FixedFits(1e15));
    EXPECT_TRUE(FixedFits(-922337203685477.0));
    ASSERT_TRUE(t.Edit());
    // int64 max / 1000 is about 9.2e15, too large once scaled for a fixed field, so SetInteger
    // refuses it as well.
    EXPECT_FALSE(t.SetInteger(fVAL, std::numeric_limits<int64_t>::max() / 1000));
    EXPECT_TRUE(t.SetFloat(fVAL, 922337203685477.0));
    ASSERT_TRUE(t.Post());
    // Near the int64 limit a double cannot hold every integer, so the read-back is compared within
    // 1.
    EXPECT_NEAR(t.AsFloat(fVAL), 922337203685477.0, 1);
}

TEST(MemTable, NavigationFlags)
{
    TMemTable t;
    MakeTable(t);
    // On an empty table First leaves both Eof and Bof true and RecNo at 0.
    t.First();
    EXPECT_TRUE(t.Eof());
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.RecNo(), 0);
    EXPECT_FALSE(t.Edit()) << "nothing to edit in an empty table";
    EXPECT_FALSE(t.Post()) << "Post without Append/Edit";

    for (int i : {1, 2, 3})
        Add(t, Slot(i), i);
    t.Last();
    EXPECT_EQ(t.RecNo(), 3);
    t.Next();
    EXPECT_TRUE(t.Eof());
    // RecNo is 1-based; Next past the end only raises Eof.
    EXPECT_EQ(t.RecNo(), 3) << "Next at the end stays on the last row";
    int seen = 0;
    // Prior from the first row sets Bof, so the loop counts each of the three rows once and stops
    // on RecNo 1.
    for (t.Last(); !t.Bof(); t.Prior())
        ++seen;
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(t.RecNo(), 1);
    EXPECT_TRUE(t.SetRecNo(2));
    EXPECT_EQ(t.AsFloat(fVAL), 2);
    EXPECT_FALSE(t.SetRecNo(4));

    // Cancel of an append returns to where the cursor was.
    ASSERT_TRUE(t.Append());
    t.SetDateTime(fDT, Slot(50));
    // Cancel discards the unposted row, so the count stays 3 and the cursor returns to RecNo 2,
    // set above.
    t.Cancel();
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(t.RecNo(), 2);
}

TEST(MemTable, BookmarksSurviveOtherChangesButNotTheirRowsDeletion)
{
    TMemTable t;
    MakeTable(t);
    for (int i : {1, 2, 3, 4})
        Add(t, Slot(i), i);
    ASSERT_TRUE(t.Locate(Slot(3)));
    const TBookmark b3 = t.GetBookmark();
    ASSERT_TRUE(t.Locate(Slot(2)));
    const TBookmark b2 = t.GetBookmark();

    // Slot(0) sorts first, pushing Slot(3) from RecNo 3 to 4; the bookmark still finds it.
    Add(t, Slot(0), 0); // shifts positions
    ASSERT_TRUE(t.GotoBookmark(b3));
    EXPECT_EQ(t.AsFloat(fVAL), 3);
    EXPECT_EQ(t.RecNo(), 4);

    ASSERT_TRUE(t.GotoBookmark(b2));
    ASSERT_TRUE(t.Delete());
    EXPECT_FALSE(t.BookmarkValid(b2));
    EXPECT_FALSE(t.GotoBookmark(b2));
    // Even if the freed row is reused, the old bookmark must not match the new row.
    Add(t, Slot(7), 7); // may reuse the freed row
    EXPECT_FALSE(t.BookmarkValid(b2));
    EXPECT_TRUE(t.BookmarkValid(b3));

    // EmptyTable invalidates every bookmark, including those of rows that were never deleted.
    t.EmptyTable();
    EXPECT_FALSE(t.BookmarkValid(b3));
    Add(t, Slot(3), 3);
    EXPECT_FALSE(t.BookmarkValid(b3)) << "a new row in the same slot is not the old one";
}

TEST(MemTable, TwoFieldKeyAllowsTheSameDateWithDifferentCodes)
{
    TMemTable t;
    MakeTable(t, true);
    Add(t, Slot(1), 0, 100);
    Add(t, Slot(1), 0, 0);
    Add(t, Slot(0), 0, 5);
    TRowId row = NoRow;
    // The two-field FindKey matches both parts; (Slot(1), 5) does not exist even though Slot(0)
    // has code 5.
    EXPECT_TRUE(t.FindKey(Slot(1), 100, row));
    EXPECT_TRUE(t.FindKey(Slot(1), 0, row));
    EXPECT_FALSE(t.FindKey(Slot(1), 5, row));
    std::vector<int64_t> codes;
    for (t.First(); !t.Eof(); t.Next())
        codes.push_back(t.AsInteger(fCODE));
    // Rows order by DT, then CODE: (Slot 0, 5), (Slot 1, 0), (Slot 1, 100).
    EXPECT_EQ(codes, (std::vector<int64_t>{5, 0, 100}));
}

TEST(MemTable, FilterHidesRowsFromCountsNavigationAndLocate)
{
    TMemTable t;
    MakeTable(t);
    for (int i = 0; i < 10; ++i)
        Add(t, Slot(i), i);
    TMemTableModel model(t);
    // The filter keeps rows whose VAL reads as an even integer: slots 0, 2, 4, 6 and 8.
    t.SetFilter([](const TMemTable& tb, TRowId r) { return tb.IntegerAt(r, fVAL) % 2 == 0; });
    t.SetFiltered(true);
    // The model was made before filtering and still reports the filtered count.
    EXPECT_EQ(t.RecordCount(), 5);
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_FALSE(t.Locate(Slot(3)));
    ASSERT_TRUE(t.Locate(Slot(4)));
    // Among the visible rows 0, 2 and 4, Slot(4) is third.
    EXPECT_EQ(t.RecNo(), 3);
    Add(t, Slot(20), 20);
    Add(t, Slot(21), 21);
    // New rows pass through the filter: 20 shows and 21 is hidden, giving 6.
    EXPECT_EQ(t.RecordCount(), 6);
    t.SetFiltered(false);
    EXPECT_EQ(t.RecordCount(), 12);
}

TEST(MemTable, RowEventsRunInOrder)
{
    TMemTable t;
    MakeTable(t);
    std::vector<std::string> log;
    t.BeforeInsert = [&](TMemTable&) { log.push_back("BeforeInsert"); };
    t.AfterInsert = [&](TMemTable& tb) {
        log.push_back("AfterInsert");
        // A value set by AfterInsert belongs to the pending row and is kept by Post.
        tb.SetInteger(fCODE, 77); // a default set by the handler
    };
    t.AfterPost = [&](TMemTable&) { log.push_back("AfterPost"); };
    t.BeforeDelete = [&](TMemTable&) { log.push_back("BeforeDelete"); };
    t.AfterScroll = [&](TMemTable&) { log.push_back("AfterScroll"); };

    t.Append();
    t.SetDateTime(fDT, Slot(1));
    t.Post();
    EXPECT_EQ(t.AsInteger(fCODE), 77);
    t.First();
    t.Delete();
    // Append logs no AfterScroll; one AfterScroll sits between AfterPost and BeforeDelete, and
    // another follows the deletion.
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeInsert", "AfterInsert", "AfterPost",
                                             "AfterScroll", "BeforeDelete", "AfterScroll"}));
}

TEST(MemTable, CalculatedFieldsAreFilledAfterPostAndReadOnlyOtherwise)
{
    TMemTable t;
    t.AddField(F("DT", ftDateTime));
    t.AddField(F("VAL", ftFixed));
    TFieldDef calc = F("DOUBLE", ftFixed);
    calc.Calculated = true;
    const int fCalc = t.AddField(calc);
    t.SetIndex({0});
    t.Open();
    // OnCalcFields runs after each Post and writes the calculated field itself, here twice VAL:
    // 1.5 is raw 15000, doubled to 30000, which reads as 3.0.
    t.OnCalcFields = [&](TMemTable& tb) { tb.SetFixedRaw(fCalc, tb.AsFixedRaw(1) * 2); };
    t.Append();
    t.SetDateTime(0, Slot(1));
    t.SetFloat(1, 1.5);
    EXPECT_FALSE(t.SetFloat(fCalc, 9)) << "calculated fields are not set by the program";
    t.Post();
    EXPECT_EQ(t.AsFloat(fCalc), 3.0);
    t.Edit();
    t.SetFloat(1, 2);
    t.Post();
    EXPECT_EQ(t.AsFloat(fCalc), 4.0);
}

TEST(MemTable, LocateAnyFieldAndLookupWithoutMoving)
{
    TMemTable t;
    MakeTable(t);
    Add(t, Slot(1), 1.5, 7, QStringLiteral("a"));
    Add(t, Slot(2), 2.5, 8, QStringLiteral("b"));
    Add(t, Slot(3), 3.5, 7, QStringLiteral("c"));
    t.First();
    // Lookup finds NOTE "b" and returns that row's CODE without moving the cursor; a miss gives an
    // invalid QVariant.
    EXPECT_EQ(t.Lookup(fNOTE, QStringLiteral("b"), fCODE).toLongLong(), 8);
    EXPECT_FALSE(t.Lookup(fNOTE, QStringLiteral("z"), fCODE).isValid());
    EXPECT_EQ(t.RecNo(), 1);
    ASSERT_TRUE(t.LocateField(fVAL, 3.5));
    EXPECT_EQ(t.AsString(fNOTE), QStringLiteral("c"));
    // LocateField searches from the start in visiting order, so CODE 7 lands on RecNo 1 although
    // the cursor was on RecNo 3.
    ASSERT_TRUE(t.LocateField(fCODE, 7));
    EXPECT_EQ(t.RecNo(), 1) << "the first match in visiting order";
    EXPECT_FALSE(t.LocateField(fCODE, 9));
}

TEST(MemTable, StringsAreCutToTheFieldSize)
{
    TMemTable t;
    MakeTable(t);
    Add(t, Slot(1), 0, 0, QStringLiteral("Подключение"));
    // The 11-character text is cut to NOTE's 8 characters, and the setter still succeeds.
    EXPECT_EQ(t.AsString(fNOTE), QStringLiteral("Подключе"));
}

TEST(MemTableModel, HeadersFormatsPickListsAndColours)
{
    TMemTable t;
    MakeTable(t);
    Add(t, EncodeDateTime(2024, 3, 5, 7, 30, 0), 12.3456, 100, QStringLiteral("x"));
    Add(t, EncodeDateTime(2024, 3, 5, 8, 0, 0), 1, 1);
    TMemTableModel model(t);
    model.SetEmptyText(QStringLiteral("Нет данных"));
    model.Column(fCODE).PickList = {{100, QStringLiteral("Отключение питания")}};
    // Hiding NOTE leaves three columns, DT, VAL and CODE, so model columns no longer equal field
    // positions.
    model.SetColumnVisible(fNOTE, false);
    model.SetColorHook([&](TRowId row, int field, TCellColors& c) {
        // The hook colours VAL cells above raw 100000, that is above 10.0: 12.3456 qualifies,
        // while 1 does not and gets no background.
        if (field == fVAL && t.FixedRawAt(row, fVAL) > 100000)
            c.Background = QColor(Qt::yellow);
    });

    ASSERT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Дата, время"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Код"));
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral("05.03.24 07:30"));
    // 12.3456 through the 0.00 format rounds to 12.35.
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), QStringLiteral("12.35"));
    EXPECT_EQ(model.data(model.index(0, 2)).toString(), QStringLiteral("Отключение питания"));
    EXPECT_EQ(model.data(model.index(1, 2)).toString(), QStringLiteral("1"))
        << "not in the pick list";
    EXPECT_EQ(model.data(model.index(0, 1), Qt::BackgroundRole).value<QColor>(),
              QColor(Qt::yellow));
    EXPECT_FALSE(model.data(model.index(1, 1), Qt::BackgroundRole).isValid());
    EXPECT_EQ(model.EmptyText(), QStringLiteral("Нет данных"));
    EXPECT_EQ(model.ColumnOfField(fNOTE), -1);
    // A "|" in a caption becomes a line break in the header.
    model.Column(fVAL).Caption = QStringLiteral("Активная энергия|Т1");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(),
              QStringLiteral("Активная энергия\nТ1"));
}

// One value reads the same through the field's own format and through a
// model column's: 2.675 lies just below itself as a double, and still shows
// as 2.68 everywhere.
TEST(MemTableModel, DisplayDecimalsRoundOnceTheSameWay)
{
    TMemTable t;
    t.AddField(F("DT", ftDateTime));
    t.AddField(F("FIX", ftFixed, {}, QStringLiteral("0.00")));
    t.AddField(F("FLT", ftFloat, {}, QStringLiteral("0.00")));
    t.AddField(F("RAW", ftFixed));
    t.SetIndex({0});
    t.Open();
    const double values[] = {2.675, -2.675, 1.005, 0.125, 9.995, -0.004};
    // Each value rounds once to two decimals, half away from zero, as if it were decimal: 9.995
    // shows as 10.00, and -0.004 shows as 0.00 with no minus sign.
    const char* shown[] = {"2.68", "-2.68", "1.01", "0.13", "10.00", "0.00"};
    for (int i = 0; i < 6; ++i) {
        t.Append();
        t.SetDateTime(0, i + 1);
        t.SetFloat(1, values[i]);
        t.SetFloat(2, values[i]);
        t.SetFloat(3, values[i]);
        ASSERT_TRUE(t.Post());
    }
    TMemTableModel model(t);
    // RAW has no field format but its model column does; no column is hidden, so column 3 is field
    // 3.
    model.Column(3).DisplayFormat = QStringLiteral("#,##0.00"); // the column's own format
    for (int i = 0; i < 6; ++i) {
        const TRowId row = t.RowAt(i);
        const QString expected = QString::fromLatin1(shown[i]);
        EXPECT_EQ(t.TextAt(row, 1), expected) << "fixed field " << values[i];
        EXPECT_EQ(t.TextAt(row, 2), expected) << "float field " << values[i];
        EXPECT_EQ(model.CellText(i, 1), expected) << "fixed column " << values[i];
        EXPECT_EQ(model.CellText(i, 2), expected) << "float column " << values[i];
        EXPECT_EQ(model.CellText(i, 3), expected)
            << "column format over a four-decimal field " << values[i];
    }
    // Without any format a fixed field shows all four stored decimals.
    EXPECT_EQ(t.TextAt(t.RowAt(0), 3), QStringLiteral("2.6750"));
}

} // namespace
