/*
 * Checks the in-memory tables that TReaderData builds and the event type list beside them. The
 * current, day and month tables share one energy layout indexed on DT, with fixed-point value
 * columns. The load and event tables have their own columns, labels and index. Clear empties the
 * rows and the per-document values, but the phase count and the relay state survive it.
 */
#include "ReaderData.h"

#include <gtest/gtest.h>

namespace {

// Collects the field names in field-index order, so a whole layout compares in one EXPECT_EQ and a
// swapped pair of columns fails too.
QStringList FieldNames(const TMemTable& t)
{
    QStringList names;
    for (int f = 0; f < t.FieldCount(); ++f)
        names << t.Field(f).Name;
    return names;
}

TEST(ReaderData, TablesHaveTheColumnsTheFileAndParsersUse)
{
    TReaderData d;
    const QStringList energy = {"DT", "ACTIVE", "ACTIVE1", "ACTIVE2", "ACTIVE3", "ACTIVE4",
                                "REACTIVEP", "REACTIVEP1", "REACTIVEP2", "REACTIVEP3", "REACTIVEP4",
                                "REACTIVEM", "REACTIVEM1", "REACTIVEM2", "REACTIVEM3", "REACTIVEM4"};
    // All three energy tables are checked against one list, so the ef... constants index the same
    // column in each of them.
    for (const TMemTable* t : {&d.memCurrent, &d.memDay, &d.memMonth}) {
        // Names the table in a failure message, since the three share every expectation below.
        SCOPED_TRACE(t->Name().toStdString());
        EXPECT_EQ(FieldNames(*t), energy);
        EXPECT_EQ(t->IndexFields(), std::vector<int>{efDT});
        EXPECT_TRUE(t->Active());
        // Starts at efACTIVE because column 0 is the DT date column; every column after it must be
        // fixed-point.
        for (int f = efACTIVE; f < efCount; ++f)
            EXPECT_EQ(t->Field(f).Type, ftFixed);
    }
    // The lookup by name ignores case: the lower-case "reactivem3" still finds efREACTIVEM3.
    EXPECT_EQ(d.memCurrent.FieldIndex(QStringLiteral("reactivem3")), efREACTIVEM3);
    // efReactiveM maps a phase number onto the REACTIVEM columns; for example, phase 3 gives
    // efREACTIVEM3.
    EXPECT_EQ(efReactiveM(3), efREACTIVEM3);
    EXPECT_EQ(FieldNames(d.memLoad), (QStringList{"DT", "ACTIVE", "REACTIVEPLUS", "REACTIVEMINUS"}));
    EXPECT_EQ(FieldNames(d.memEvent), (QStringList{"DT", "EVENT", "NOTE"}));
    // The event table is indexed on its date and then its event code, so two events with one
    // timestamp stay apart by code.
    EXPECT_EQ(d.memEvent.IndexFields(), (std::vector<int>{evDT, evEVENT}));
    EXPECT_EQ(d.memEvent.Field(evNOTE).Size, 64);
    EXPECT_EQ(d.memDay.Field(efDT).DisplayLabel, QStringLiteral("Дата"));
    EXPECT_EQ(d.memDay.Field(efDT).DisplayFormat, QStringLiteral("dd.mm.yy hh:nn"));
    EXPECT_EQ(d.memCurrent.Field(efDT).DisplayLabel, QStringLiteral("Дата/время опроса"));
    EXPECT_EQ(d.memLoad.Field(lfREACTIVEMINUS).DisplayLabel, QStringLiteral("Реактивная энергия -"));
}

TEST(ReaderData, EventTypeTableKeepsTheGridOrder)
{
    const auto& types = EventTypes();
    // The table holds 17 entries: code 100 first, then 0, then 1 to 15 at positions 2 to 16. For
    // example, position 5 holds code 4, as the loop below checks with i - 1.
    ASSERT_EQ(types.size(), 17u);
    EXPECT_EQ(types[0].EventType, 100);
    EXPECT_EQ(types[1].EventType, 0);
    for (size_t i = 2; i < types.size(); ++i)
        EXPECT_EQ(types[i].EventType, i - 1);
    EXPECT_EQ(EventTypeName(100), QStringLiteral("Отключение питания"));
    EXPECT_EQ(EventTypeName(5), QStringLiteral("Очистка макс. demand"));
    EXPECT_EQ(EventTypeName(15), QStringLiteral("Установка корпуса"));
    // A code that is not in the table, such as 16, yields an empty name rather than a placeholder.
    EXPECT_EQ(EventTypeName(16), QString());
}

TEST(ReaderData, ClearEmptiesTablesAndResetsTheDocumentState)
{
    TReaderData d;
    // The phase count and relay state are set before Clear so that the end of the test can show
    // Clear keeps them.
    d.SetPhases(3);
    d.SetRelayEnabled(RelayClosed);
    d.memDay.Append();
    d.memDay.SetDateTime(efDT, EncodeDate(2024, 1, 1));
    d.memDay.Post();
    d.SetLastDay(EncodeDate(2024, 1, 1));
    // RaiseMaxLoad only ever raises the maximum: 5 and then 3 leave 5.
    d.RaiseMaxLoad(5);
    d.RaiseMaxLoad(3);
    EXPECT_EQ(d.MaxLoad(), 5);
    d.SetFileChanged(true);
    d.Clear();
    EXPECT_EQ(d.memDay.RecordCount(), 0);
    EXPECT_EQ(d.LastDay(), 0);
    EXPECT_EQ(d.MaxLoad(), 0);
    EXPECT_FALSE(d.FileChanged());
    // Clear resets the rows, the last day, the maximum load and the changed flag, but not the
    // phases or the relay state.
    EXPECT_EQ(d.Phases(), 3);
    EXPECT_EQ(d.RelayEnabled(), RelayClosed);
    // Only 1 and 3 are kept as phase counts; a 2 reads back as 1.
    d.SetPhases(2);
    EXPECT_EQ(d.Phases(), 1) << "only 1 and 3 exist";
}

} // namespace
