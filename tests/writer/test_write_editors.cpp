// The writer's editor tables against a parameter file: row limits and the
// defaults of new rows, both directions of the mapping, deleting a script in
// the middle, dates that are no day of the year, scripts longer than a meter
// takes, and the LCD frames offered per menu.

#include "EditorsFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using TAppend = bool (TWriteEditors::*)();

// The lines of a script record that are used, as (minutes, tariff).
std::vector<std::pair<int, int>> UsedLines(const TScaleRecord& r)
{
    std::vector<std::pair<int, int>> out;
    for (const TScaleLine& l : r.ScaleLines)
        if (l.Tariff != 0)
            out.emplace_back(int(TimeOf(l.Time) * 24 * 60 + 0.5), l.Tariff);
    return out;
}

// Edits the current row of a table as a grid does: Edit, SetValue, Post.
bool SetCell(TMemTable& t, int field, const QVariant& value)
{
    return t.Edit() && t.SetValue(field, value) && t.Post();
}

TEST(WriteEditors, RowLimitsRefuseSilently)
{
    const struct
    {
        const char* Name;
        TAppend Append;
        TMemTable TWriteEditors::*Table;
        int Limit;
    } cases[] = {
        {"scripts", &TWriteEditors::AppendScale, &TWriteEditors::memScales, 36},
        {"script lines", &TWriteEditors::AppendScaleLine, &TWriteEditors::memScale, 8},
        {"calendar", &TWriteEditors::AppendCalendar, &TWriteEditors::memCalendar, 12},
        {"special days", &TWriteEditors::AppendSpecDay, &TWriteEditors::memSpecDays, 32},
        {"LCD", &TWriteEditors::AppendLCD, &TWriteEditors::memLCD, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TEditorsFixture f;
        // Calendar rows and special days need a script to refer to.
        ASSERT_TRUE(f.Ed.AppendScale());
        TMemTable& table = f.Ed.*c.Table;
        while (table.RecordCount() < c.Limit)
            ASSERT_TRUE((f.Ed.*c.Append)()) << table.RecordCount() << " " << f.Ed.LastError().toStdString();
        EXPECT_FALSE((f.Ed.*c.Append)());
        EXPECT_EQ(table.RecordCount(), c.Limit);
        EXPECT_TRUE(f.Ed.LastError().isEmpty());
        EXPECT_EQ(f.Errors.count(), 0);
    }
}

TEST(WriteEditors, NinthScriptLineIsRefusedAndTheFileKeepsEight)
{
    TEditorsFixture f;
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(f.Ed.AppendScaleLine());
    EXPECT_FALSE(f.Ed.AppendScaleLine());
    ASSERT_EQ(f.File.ScaleCount(), 1);
    const auto lines = UsedLines(f.File.GetScaleRecord(0));
    ASSERT_EQ(lines.size(), 8u);
    // New lines start an hour apart, each with tariff 1.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(lines[size_t(i)], std::make_pair(i * 60, 1));
}

TEST(WriteEditors, DefaultsOfNewRows)
{
    TEditorsFixture f;
    // A line without a script adds the script first.
    ASSERT_TRUE(f.Ed.AppendScaleLine());
    ASSERT_EQ(f.Ed.memScales.RecordCount(), 1);
    ASSERT_TRUE(f.Ed.AppendScale());
    EXPECT_EQ(f.Ed.memScales.AsString(scNAME), QStringLiteral("№ 02"));
    EXPECT_EQ(f.Ed.memScales.AsInteger(scNUM), 2);
    // The new script has its place in the file, still empty; the new line shows
    // nothing of the first script.
    EXPECT_EQ(f.File.ScaleCount(), 2);
    EXPECT_TRUE(f.File.GetScaleRecord(1).IsEmptyRecord());
    EXPECT_EQ(f.Ed.memScale.RecordCount(), 0);

    f.Ed.memScales.First();
    const int64_t first = f.Ed.memScales.AsInteger(scID);
    EXPECT_EQ(f.Ed.memScales.AsString(scNAME), QStringLiteral("№ 01"));
    ASSERT_EQ(f.Ed.memScale.RecordCount(), 1);
    EXPECT_EQ(f.Ed.memScale.AsInteger(slSCALE), 1);
    EXPECT_EQ(f.Ed.memScale.AsInteger(slSCALE_ID), first);

    // Calendar and special days start on the first script of the list.
    f.Ed.memScales.Last();
    ASSERT_TRUE(f.Ed.AppendCalendar());
    for (int field : {clWORK, clSAT, clSUN})
        EXPECT_EQ(f.Ed.memCalendar.AsInteger(field), first);
    ASSERT_TRUE(f.Ed.AppendSpecDay());
    EXPECT_EQ(f.Ed.memSpecDays.AsInteger(sdSCALE), first);
    // Both show today's date, and the file holds what they show.
    const QString today = FormatDateTime(QStringLiteral("dd.mm"), Today());
    EXPECT_EQ(f.Ed.memCalendar.AsString(clDATE), today);
    EXPECT_EQ(f.Ed.memSpecDays.AsString(sdDATE), today);
    EXPECT_EQ(f.File.GetCalendarLine(0).Date, Today());
    EXPECT_EQ(f.File.GetSpecDayLines(0).Date, Today());

    ASSERT_TRUE(f.Ed.AppendLCD());
    ASSERT_TRUE(f.Ed.AppendLCD());
    EXPECT_EQ(f.Ed.memLCD.AsInteger(lcORDER), 2);
    EXPECT_EQ(f.Ed.memLCD.AsInteger(lcSECS), 4);

    ASSERT_TRUE(f.Ed.AppendAddress());
    EXPECT_EQ(f.Ed.memAddress.AsInteger(adRESULT), 0);
    EXPECT_EQ(f.Ed.memAddress.AsString(adRESULTNAME), QString());
    EXPECT_EQ(f.Errors.count(), 0);
}

TEST(WriteEditors, CalendarRowWithoutScriptsIsRefusedWithAReason)
{
    TEditorsFixture f;
    EXPECT_FALSE(f.Ed.AppendCalendar());
    EXPECT_EQ(f.Ed.memCalendar.RecordCount(), 0);
    ASSERT_EQ(f.Errors.count(), 1);
    EXPECT_TRUE(f.LastErrorText().contains(QStringLiteral("Будние дни"))) << f.LastErrorText().toStdString();
}

TEST(WriteEditors, EveryTableGoesBackIntoTheFileUnchanged)
{
    TEditorsFixture f;
    f.Load();
    const QByteArray before = f.File.SaveToBytes();
    ASSERT_EQ(f.Ed.memScales.RecordCount(), 3);
    ASSERT_EQ(f.Ed.memCalendar.RecordCount(), 3);
    ASSERT_EQ(f.Ed.memSpecDays.RecordCount(), 3);
    ASSERT_EQ(f.Ed.memLCD.RecordCount(), 4);
    ASSERT_EQ(f.Ed.memAddress.RecordCount(), 2);

    // Wipe the file's tables, then write every grid back.
    for (int i = 0; i < 3; ++i)
        f.File.SetScaleRecord(i, TScaleRecord());
    f.File.ClearCalendar();
    f.File.ClearSpecDays();
    f.File.ClearLCD();
    f.File.SetAddress(TStringList());
    for (int num = 1; num <= 3; ++num) {
        f.SelectScript(num);
        ASSERT_TRUE(f.Ed.ScaleGridToFile());
    }
    ASSERT_TRUE(f.Ed.CalendarGridToFile());
    ASSERT_TRUE(f.Ed.SpecDayGridToFile());
    ASSERT_TRUE(f.Ed.LCDGridToFile());
    f.Ed.AddressToFile();
    EXPECT_EQ(f.File.SaveToBytes(), before);
    EXPECT_EQ(f.Errors.count(), 0);
}

TEST(WriteEditors, TablesShowWhatTheFileHolds)
{
    TEditorsFixture f;
    f.Load();
    // Refilling writes nothing back.
    EXPECT_FALSE(f.File.Changed());

    f.SelectScript(2);
    EXPECT_EQ(f.Ed.memScales.AsString(scNAME), QStringLiteral("№ 02"));
    ASSERT_EQ(f.Ed.memScale.RecordCount(), 3);
    f.Ed.memScale.First();
    EXPECT_EQ(f.Ed.memScale.TextAt(f.Ed.memScale.CurrentRow(), slTIME), QStringLiteral("00:00"));
    f.Ed.memScale.Next();
    EXPECT_EQ(f.Ed.memScale.TextAt(f.Ed.memScale.CurrentRow(), slTIME), QStringLiteral("08:30"));
    EXPECT_EQ(f.Ed.memScale.AsInteger(slSCALE), 1);

    f.Ed.memCalendar.First();
    f.Ed.memCalendar.Next();
    EXPECT_EQ(f.Ed.memCalendar.AsString(clDATE), QStringLiteral("15.04"));
    EXPECT_EQ(f.Ed.NumOfScaleId(f.Ed.memCalendar.AsInteger(clWORK)), 2);
    EXPECT_EQ(f.Ed.NumOfScaleId(f.Ed.memCalendar.AsInteger(clSUN)), 3);

    f.Ed.memSpecDays.Last();
    EXPECT_EQ(f.Ed.memSpecDays.AsString(sdDATE), QStringLiteral("31.12"));
    EXPECT_EQ(f.Ed.memSpecDays.AsDateTime(sdDATEGEN), EncodeDate(ThisYear(), 12, 31));

    // (menu, frame code) -> the frame row of that menu: code 2 is "Тариф 1" in
    // menu 1 and "Напряжение" in menu 3.
    const struct
    {
        int Order;
        int64_t FrameId;
        const char* FrameName;
    } lcd[] = {{1, 1, "1 Сумма"}, {2, 3, "2 Напряжение"}, {3, 2, "2 Тариф 1"}, {4, 0, nullptr}};
    for (const auto& c : lcd) {
        SCOPED_TRACE(c.Order);
        ASSERT_TRUE(f.Ed.memLCD.LocateField(lcORDER, c.Order));
        EXPECT_EQ(f.Ed.memLCD.AsInteger(lcFRAME), c.FrameId);
        const QVariant name = f.Ed.memFrames.Lookup(frID, QVariant(qlonglong(c.FrameId)), frFULLNAME);
        if (c.FrameName)
            EXPECT_EQ(name.toString(), QString::fromUtf8(c.FrameName));
        else
            EXPECT_FALSE(name.isValid());
    }

    f.Ed.memAddress.Last();
    EXPECT_EQ(f.Ed.memAddress.AsString(adADDRESS), QStringLiteral("00000042"));
    EXPECT_EQ(f.Ed.AddressCaption(), QStringLiteral("Адрес (кол-во 2):"));
}

TEST(WriteEditors, CalendarDateIsStoredInThisYear)
{
    TEditorsFixture f;
    ASSERT_TRUE(f.Ed.AppendScale());
    ASSERT_TRUE(f.Ed.AppendScaleLine());
    ASSERT_TRUE(f.Ed.AppendCalendar());
    ASSERT_TRUE(SetCell(f.Ed.memCalendar, clDATE, QStringLiteral("15.04")));
    const TCalendarLine line = f.File.GetCalendarLine(0);
    EXPECT_EQ(line.Date, EncodeDate(ThisYear(), 4, 15));
    EXPECT_EQ(line.ScaleWork, 1);
    EXPECT_EQ(line.ScaleSat, 1);
    EXPECT_EQ(line.ScaleSun, 1);
    EXPECT_EQ(f.File.GetCalendarLine(1).ScaleWork, 0);
    EXPECT_TRUE(f.File.Changed());
}

TEST(WriteEditors, DateThatIsNoDayOfTheYearIsRefusedNamingTheRow)
{
    const struct
    {
        const char* Name;
        TAppend Append;
        TMemTable TWriteEditors::*Table;
        int DateField;
        const char* Where;
    } cases[] = {
        // The row takes its place by its text: "31.02" is third of the calendar.
        {"calendar", &TWriteEditors::AppendCalendar, &TWriteEditors::memCalendar, clDATE, "Календарь, строка 3"},
        {"special days", &TWriteEditors::AppendSpecDay, &TWriteEditors::memSpecDays, sdDATE,
         "Специальные дни, строка 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TEditorsFixture f;
        f.Load();
        TMemTable& table = f.Ed.*c.Table;
        const QByteArray before = f.File.SaveToBytes();
        // The second row of the grid's order ("15.04", "09.05") gets 31.02.
        table.First();
        table.Next();
        EXPECT_TRUE(SetCell(table, c.DateField, QStringLiteral("31.02")));
        ASSERT_EQ(f.Errors.count(), 1);
        EXPECT_TRUE(f.LastErrorText().contains(QString::fromUtf8(c.Where))) << f.LastErrorText().toStdString();
        EXPECT_TRUE(f.LastErrorText().contains(QStringLiteral("31.02")));
        // The row stays in the grid; the file keeps what it had.
        EXPECT_EQ(table.RecordCount(), 3);
        EXPECT_TRUE(table.LocateField(c.DateField, QStringLiteral("31.02")));
        EXPECT_EQ(f.File.SaveToBytes(), before);

        // Mended, the row goes in.
        EXPECT_TRUE(SetCell(table, c.DateField, QStringLiteral("28.02")));
        EXPECT_EQ(f.Errors.count(), 1);
        EXPECT_NE(f.File.SaveToBytes(), before);
    }
}

// A date is two digits of the day, a point and two of the month, read from
// their own places; nothing is completed with today's day or month.
TEST(WriteEditors, DatesAreReadFromTheirPlacesOrRefused)
{
    const struct
    {
        const char* Text;
        int Day, Month; // 0: refused
    } cases[] = {
        {"15.04", 15, 4}, {"01.12", 1, 12}, {"1.04", 0, 0},  {"1_.04", 0, 0}, {"01.4", 0, 0},
        {"01.4_", 0, 0},  {"31.02", 0, 0},  {"00.05", 0, 0}, {"12.13", 0, 0}, {"", 0, 0},
        {"__.__", 0, 0},  {"15-04", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TEditorsFixture f;
        ASSERT_TRUE(f.Ed.AppendScale());
        ASSERT_TRUE(f.Ed.AppendScaleLine());
        ASSERT_TRUE(f.Ed.AppendCalendar());
        ASSERT_TRUE(f.Ed.AppendSpecDay());
        ASSERT_TRUE(SetCell(f.Ed.memCalendar, clDATE, QStringLiteral("10.10")));
        ASSERT_TRUE(SetCell(f.Ed.memSpecDays, sdDATE, QStringLiteral("11.11")));
        const int errors = int(f.Errors.count());
        for (TMemTable* t : {&f.Ed.memCalendar, &f.Ed.memSpecDays}) {
            const bool calendar = t == &f.Ed.memCalendar;
            SCOPED_TRACE(calendar ? "calendar" : "special days");
            const QByteArray before = f.File.SaveToBytes();
            t->First();
            EXPECT_TRUE(SetCell(*t, calendar ? clDATE : sdDATE, QString::fromLatin1(c.Text)));
            QString error;
            const bool valid = f.Ed.DatesValid(error);
            if (c.Day) {
                const TDateTime date = calendar ? f.File.GetCalendarLine(0).Date
                                                : f.File.GetSpecDayLines(0).Date;
                EXPECT_EQ(date, EncodeDate(ThisYear(), c.Month, c.Day));
                EXPECT_TRUE(valid) << error.toStdString();
                EXPECT_EQ(f.Errors.count(), errors);
                continue;
            }
            const QString where = calendar ? QStringLiteral("Календарь, строка 1")
                                           : QStringLiteral("Специальные дни, строка 1");
            EXPECT_EQ(f.File.SaveToBytes(), before);
            EXPECT_FALSE(valid);
            EXPECT_TRUE(error.startsWith(where)) << error.toStdString();
            EXPECT_TRUE(f.LastErrorText().startsWith(where)) << f.LastErrorText().toStdString();
            // Mended, the next table is tried with the same text.
            EXPECT_TRUE(SetCell(*t, calendar ? clDATE : sdDATE,
                                calendar ? QStringLiteral("10.10") : QStringLiteral("11.11")));
        }
    }
}

TEST(WriteEditors, DeletingScriptTwoOfThreeRenumbersFileAndList)
{
    TEditorsFixture f;
    FillFile(f.File);
    // Nothing may refer to the script deleted; the calendar refers to script 3.
    f.File.ClearCalendar();
    f.File.ClearSpecDays();
    f.File.SetCalendarLine(0, {EncodeDate(ThisYear(), 3, 1), 3, 1, 3});
    f.File.SetSpecDayLines(0, {EncodeDate(ThisYear(), 5, 9), 3});
    const TScaleRecord first = f.File.GetScaleRecord(0);
    const TScaleRecord third = f.File.GetScaleRecord(2);
    f.Ed.FileToGrids();

    f.SelectScript(2);
    ASSERT_TRUE(f.Ed.DeleteScale()) << f.Ed.LastError().toStdString();
    ASSERT_EQ(f.File.ScaleCount(), 2);
    EXPECT_EQ(UsedLines(f.File.GetScaleRecord(0)), UsedLines(first));
    EXPECT_EQ(UsedLines(f.File.GetScaleRecord(1)), UsedLines(third));
    const TCalendarLine cal = f.File.GetCalendarLine(0);
    EXPECT_EQ(cal.ScaleWork, 2);
    EXPECT_EQ(cal.ScaleSat, 1);
    EXPECT_EQ(cal.ScaleSun, 2);
    EXPECT_EQ(f.File.GetSpecDayLines(0).Scale, 2);

    // The list follows the file: names and numbers 1 and 2, the old third
    // script's lines under number 2, the calendar naming it.
    ASSERT_EQ(f.Ed.memScales.RecordCount(), 2);
    f.Ed.memScales.Last();
    EXPECT_EQ(f.Ed.memScales.AsString(scNAME), QStringLiteral("№ 02"));
    EXPECT_EQ(f.Ed.memScales.AsInteger(scNUM), 2);
    EXPECT_EQ(f.Ed.memScale.RecordCount(), 10);
    f.Ed.memCalendar.First();
    EXPECT_EQ(f.Ed.memCalendar.AsInteger(clWORK), f.Ed.memScales.AsInteger(scID));
    EXPECT_EQ(f.Errors.count(), 0);

    // Written back, nothing moves again.
    const QByteArray after = f.File.SaveToBytes();
    ASSERT_TRUE(f.Ed.CalendarGridToFile());
    ASSERT_TRUE(f.Ed.SpecDayGridToFile());
    EXPECT_EQ(f.File.SaveToBytes(), after);
}

TEST(WriteEditors, ScriptInUseIsNotDeleted)
{
    TEditorsFixture f;
    f.Load();
    const QByteArray before = f.File.SaveToBytes();
    f.SelectScript(1); // in calendar rows 1 and 3 and on 31.12
    EXPECT_FALSE(f.Ed.DeleteScale());
    ASSERT_EQ(f.Errors.count(), 1);
    const QString text = f.LastErrorText();
    EXPECT_TRUE(text.contains(QStringLiteral("№ 01"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("календарь, строка 1")));
    EXPECT_TRUE(text.contains(QStringLiteral("календарь, строка 3")));
    EXPECT_TRUE(text.contains(QStringLiteral("специальные дни, строка 3")));
    EXPECT_EQ(f.Ed.memScales.RecordCount(), 3);
    EXPECT_EQ(f.File.SaveToBytes(), before);
}

TEST(WriteEditors, ScriptLongerThanAMeterTakesIsShownWholeAndHeldBack)
{
    TEditorsFixture f;
    f.Load();
    f.SelectScript(3);
    // All ten lines of the file are in the grid.
    EXPECT_EQ(f.Ed.memScale.RecordCount(), 10);
    EXPECT_TRUE(f.Ed.ScaleTooLong(f.Ed.memScales.AsInteger(scID)));
    QString why;
    EXPECT_FALSE(f.Ed.ScalesFit(why));
    EXPECT_TRUE(why.contains(QStringLiteral("№ 03"))) << why.toStdString();
    EXPECT_FALSE(why.contains(QStringLiteral("№ 01")));
    // No new line while it is too long.
    EXPECT_FALSE(f.Ed.AppendScaleLine());

    // Two lines deleted: it fits, and the file holds the eight that are left.
    f.Ed.memScale.Last();
    ASSERT_TRUE(f.Ed.DeleteScaleLine());
    f.Ed.memScale.Last();
    ASSERT_TRUE(f.Ed.DeleteScaleLine());
    EXPECT_TRUE(f.Ed.ScalesFit(why));
    EXPECT_TRUE(why.isEmpty());
    const auto lines = UsedLines(f.File.GetScaleRecord(2));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines.back(), std::make_pair(14 * 60, 4));
}

TEST(WriteEditors, EditedLineIsStoredInTimeOrder)
{
    TEditorsFixture f;
    f.Load();
    f.SelectScript(1);
    // 23:00 moved to 05:00: it becomes the first line of the script.
    f.Ed.memScale.Last();
    ASSERT_TRUE(SetCell(f.Ed.memScale, slTIME, At(5)));
    const auto lines = UsedLines(f.File.GetScaleRecord(0));
    const std::vector<std::pair<int, int>> expected{{5 * 60, 2}, {7 * 60, 1}};
    EXPECT_EQ(lines, expected);
    // The tariff is one of four.
    f.Ed.memScale.First();
    EXPECT_FALSE(SetCell(f.Ed.memScale, slSCALE, 5));
    f.Ed.memScale.Cancel();
    EXPECT_EQ(UsedLines(f.File.GetScaleRecord(0)), expected);
}

TEST(WriteEditors, FramesOfferedAreThoseOfTheRowsMenu)
{
    TEditorsFixture f;
    f.Load();
    const struct
    {
        int Menu;
        std::vector<int64_t> Ids;
    } cases[] = {{1, {1, 2}}, {3, {3, 4}}, {0, {}}, {7, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Menu);
        f.Ed.FilterFrames(c.Menu);
        std::vector<int64_t> ids;
        for (int pos = 0; pos < f.Ed.memCopyFrames.RecordCount(); ++pos)
            ids.push_back(f.Ed.memCopyFrames.IntegerAt(f.Ed.memCopyFrames.RowAt(pos), frID));
        EXPECT_EQ(ids, c.Ids);
        // The lookup table keeps every frame.
        EXPECT_EQ(f.Ed.memFrames.RecordCount(), 4);
    }
    // The current LCD row decides.
    ASSERT_TRUE(f.Ed.memLCD.LocateField(lcORDER, 2)); // menu 3
    f.Ed.FilterFramesOfCurrentLCD();
    EXPECT_EQ(f.Ed.memCopyFrames.RecordCount(), 2);
    EXPECT_EQ(f.Ed.memCopyFrames.IntegerAt(f.Ed.memCopyFrames.RowAt(0), frMENUCODE), 3);
}

TEST(WriteEditors, MeterTypeRefillsMenusAndFramesAndNamesTheFile)
{
    TEditorsFixture f;
    f.Load();
    ASSERT_TRUE(f.Ed.ApplyMeterType(QStringLiteral("sarn-e")));
    EXPECT_EQ(f.File.MeterType(), QStringLiteral("SARN-E"));
    EXPECT_TRUE(f.File.Changed());
    ASSERT_EQ(f.Ed.memMenus.RecordCount(), 1);
    f.Ed.memMenus.First();
    EXPECT_EQ(f.Ed.memMenus.AsInteger(mnID), 1);
    EXPECT_EQ(f.Ed.memMenus.AsString(mnFULLNAME), QStringLiteral("1 Энергия"));
    EXPECT_EQ(f.Ed.memFrames.RecordCount(), 1);
    EXPECT_FALSE(f.Ed.ApplyMeterType(QStringLiteral("NONE")));
    EXPECT_EQ(f.File.MeterType(), QStringLiteral("SARN-E"));

    // The LCD rows looked up in the new type keep their codes on the way back.
    const QByteArray before = f.File.SaveToBytes();
    f.Ed.FileToLCDGrid();
    ASSERT_TRUE(f.Ed.LCDGridToFile());
    EXPECT_EQ(f.File.SaveToBytes(), before);
}

TEST(WriteEditors, LCDRowsGoIntoTheFileInTheirOrder)
{
    TEditorsFixture f;
    f.Load();
    // The row shown first swaps places with the last.
    ASSERT_TRUE(f.Ed.memLCD.LocateField(lcORDER, 1));
    ASSERT_TRUE(SetCell(f.Ed.memLCD, lcORDER, 9));
    const TFrameLine first = f.File.GetFrameLines(0);
    EXPECT_EQ(first.Menu, 3);
    EXPECT_EQ(first.Frame, 2);
    EXPECT_EQ(first.Secs, 10);
    const TFrameLine last = f.File.GetFrameLines(3);
    EXPECT_EQ(last.Menu, 1);
    EXPECT_EQ(last.Frame, 1);
    EXPECT_EQ(last.Secs, 4);

    // Another frame picked for a row: its code goes in.
    ASSERT_TRUE(f.Ed.memLCD.LocateField(lcORDER, 2));
    ASSERT_TRUE(SetCell(f.Ed.memLCD, lcFRAME, 4));
    EXPECT_EQ(f.File.GetFrameLines(0).Frame, 5);

    // A deleted row leaves the file.
    ASSERT_TRUE(f.Ed.DeleteLCD());
    EXPECT_EQ(f.File.GetFrameLines(3).Secs, 0);
    EXPECT_EQ(f.File.GetFrameLines(0).Menu, 1); // the row of order 3 comes first
    EXPECT_EQ(f.File.GetFrameLines(0).Frame, 2);
}

TEST(WriteEditors, AddressListFollowsTheGrid)
{
    TEditorsFixture f;
    f.Load();
    QSignalSpy counts(&f.Ed, &TWriteEditors::addressCountChanged);
    ASSERT_TRUE(f.Ed.AppendAddress());
    // An address not typed yet stays out of the file.
    EXPECT_EQ(f.File.Address().Count(), 2);
    ASSERT_TRUE(SetCell(f.Ed.memAddress, adADDRESS, QStringLiteral("555")));
    EXPECT_EQ(f.File.Address().Lines(),
              (QStringList{QStringLiteral("12345678"), QStringLiteral("00000042"), QStringLiteral("555")}));
    f.Ed.memAddress.First();
    ASSERT_TRUE(f.Ed.DeleteAddress());
    EXPECT_EQ(f.File.Address().Lines(), (QStringList{QStringLiteral("00000042"), QStringLiteral("555")}));
    ASSERT_FALSE(counts.isEmpty());
    EXPECT_EQ(counts.last().at(0).toInt(), 2);
    EXPECT_EQ(f.Ed.AddressCaption(), QStringLiteral("Адрес (кол-во 2):"));

    // The result of a row shows as its name.
    f.Ed.memAddress.First();
    ASSERT_TRUE(SetCell(f.Ed.memAddress, adRESULT, 1));
    EXPECT_EQ(f.Ed.memAddress.AsString(adRESULTNAME), QStringLiteral("ОК"));
    ASSERT_TRUE(SetCell(f.Ed.memAddress, adRESULT, -5));
    EXPECT_EQ(f.Ed.memAddress.AsString(adRESULTNAME), QStringLiteral("Ошибка"));
}

TEST(WriteEditors, CalendarWithoutScriptsInTheFileNamesScript255)
{
    // A file without scripts, holding calendar lines that name 255: they go
    // back as they came.
    TEditorsFixture f;
    f.File.SetCalendarLine(0, {EncodeDate(ThisYear(), 6, 1), 255, 255, 255});
    f.File.SetSpecDayLines(0, {EncodeDate(ThisYear(), 6, 2), 255});
    f.Ed.FileToGrids();
    ASSERT_EQ(f.Ed.memCalendar.RecordCount(), 1);
    const QByteArray before = f.File.SaveToBytes();
    ASSERT_TRUE(f.Ed.CalendarGridToFile());
    ASSERT_TRUE(f.Ed.SpecDayGridToFile());
    EXPECT_EQ(f.File.SaveToBytes(), before);
}

} // namespace
