// Export of the reader's tables: workbooks read back with a reader of the
// format (XlsxReader.h) and CSV parsed back, on fixture tables laid out as the
// window's grids lay them out.

#include "ReaderData.h"
#include "XlsxReader.h"
#include "wExportUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <ostream>
#include <string>

// Readable texts in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace Qt::StringLiterals;

namespace {

const TSheetFormats Russian = SheetFormatsFor(QLocale(QLocale::Russian, QLocale::Russia));

void AddEnergy(TMemTable& t, TDateTime dt, double base)
{
    // A failed ASSERT here only returns from this helper, not from the calling test, so the test
    // goes on and fails later on the row count or cells.
    ASSERT_TRUE(t.Append());
    t.SetDateTime(efDT, dt);
    // Every field after the date gets base + f/10000, so each cell's value names its field. For
    // example, base 1234.5 at efACTIVE becomes 1234.5001, as the first test expects.
    for (int f = efACTIVE; f < efCount; ++f)
        t.SetFloat(f, base + f / 10000.0);
    ASSERT_TRUE(t.Post());
}

// Appends one journal row: time, numeric event code and free note text.
void AddEvent(TMemTable& t, TDateTime dt, int code, const QString& note)
{
    ASSERT_TRUE(t.Append());
    t.SetDateTime(evDT, dt);
    t.SetInteger(evEVENT, code);
    t.SetString(evNOTE, note);
    ASSERT_TRUE(t.Post());
}

// RFC 4180 fields back from CSV text (after the byte-order mark).
std::vector<QStringList> ParseCsv(const QString& text)
{
    // A small parser with ';' as the separator and CRLF as the row end. A quoted field may hold
    // ';', a bare LF or CR, and doubled quotes ("" becomes one ").
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = any = true;
        } else if (c == u';') {
            row << field;
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            row << field;
            rows.push_back(row);
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // Keeps a last row that has no closing CRLF. Text ending in CRLF leaves field and row empty
    // here, so no extra empty row is added.
    if (!field.isEmpty() || !row.isEmpty())
        rows.push_back(row << field);
    return rows;
}

class ExportTest : public ::testing::Test
{
protected:
    TReaderData data;
    QTemporaryDir dir;
    // t1 is earlier than t2, so tables that keep rows ordered by DT put t1 first. t2's "00:00:05"
    // checks that seconds and a midnight hour come out with leading zeros.
    const TDateTime t1 = EncodeDateTime(2024, 3, 15, 10, 30, 0);
    const TDateTime t2 = EncodeDateTime(2024, 3, 16, 0, 0, 5);

    // Files go into the temporary directory, which is removed with the fixture, so tests leave
    // nothing behind.
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Each call writes t.xlsx and reads the same path back, replacing the previous call's
    // workbook. EXPECT is used instead of ASSERT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    TXlsxSheet Export(TMemTableModel& model, const std::vector<int>& order = {})
    {
        TXlsxSheet sheet;
        QString error;
        EXPECT_TRUE(ExportToXlsx(model, Path("t.xlsx"), error, order, Russian))
            << error.toStdString();
        EXPECT_TRUE(ReadXlsx(Path("t.xlsx"), sheet, error)) << error.toStdString();
        return sheet;
    }
};

TEST_F(ExportTest, AWorkbookHoldsTitlesTypesFormatsAndValuesOfTheShownColumns)
{
    data.SetPhases(3);
    AddEnergy(data.memCurrent, t2, 200);
    AddEnergy(data.memCurrent, t1, 1234.5);
    TMemTableModel model(data.memCurrent);
    ApplyGridColumns(model, data);
    const TXlsxSheet sheet = Export(model);

    // Sheet rows count from 1, with row 1 holding the titles, while columns count from 0. So two
    // added records give 3 rows.
    ASSERT_EQ(sheet.Columns, efCount);
    ASSERT_EQ(sheet.Rows, 3);
    // A column title joins the group title and the band title with '|'.
    const QString titles[] = {u"Дата/время опроса"_s, u"Активная энергия|Итого"_s,
                              u"Активная энергия|Т1"_s};
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(sheet.At(1, c)->Text, titles[c]);
    EXPECT_EQ(sheet.At(1, efREACTIVEM4)->Text, u"Реактивная энергия -|Т4"_s);
    for (int c = 0; c < efCount; ++c) {
        const TXlsxCell* title = sheet.At(1, c);
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(title->IsString());
        EXPECT_TRUE(title->Bold) << c;
        // Twice the default width of 8.43 characters.
        EXPECT_NEAR(sheet.ColumnWidth.at(c), 16.86, 0.75) << c;
    }
    // Rows in the table's order (by DT), whatever order they were added in.
    const TXlsxCell* dt = sheet.At(2, efDT);
    ASSERT_NE(dt, nullptr);
    EXPECT_FALSE(dt->IsString());
    // The date cell's number is compared with the TDateTime value itself, with no offset, so the
    // two share one day count.
    EXPECT_NEAR(dt->Number(), t1, 1e-9);
    EXPECT_EQ(dt->NumberFormat, u"dd.mm.yyyy hh:mm:ss"_s);
    EXPECT_FALSE(dt->Bold);
    EXPECT_NEAR(sheet.At(3, efDT)->Number(), t2, 1e-9);
    EXPECT_EQ(sheet.ColumnFormat.at(efDT), u"dd.mm.yyyy hh:mm:ss"_s);
    const TXlsxCell* active = sheet.At(2, efACTIVE);
    // 1234.5 + efACTIVE/10000. The format "0.0000" keeps all four decimals the helper adds.
    EXPECT_DOUBLE_EQ(active->Number(), 1234.5001);
    EXPECT_EQ(active->NumberFormat, u"0.0000"_s);
    EXPECT_DOUBLE_EQ(sheet.At(3, efREACTIVEM4)->Number(), 200.0015);
    EXPECT_EQ(sheet.At(3, efREACTIVEM4)->NumberFormat, u"0.0000"_s);
}

TEST_F(ExportTest, HiddenColumnsAreLeftOutAndTheDisplayOrderIsKept)
{
    data.SetPhases(1);
    AddEnergy(data.memDay, t1, 5);
    TMemTableModel model(data.memDay);
    ApplyGridColumns(model, data);
    // With one phase only the date and the active-energy group are shown. Reactive columns are
    // left out, which the loop at the end checks.
    ASSERT_EQ(model.columnCount(), 6); // DT and the active group
    // The user dragged the tariff 2 column to the front; a hidden field given in
    // the order is skipped.
    const TXlsxSheet sheet = Export(model, {model.ColumnOfField(efACTIVE2), 0, 1, 2, 4, 5});
    ASSERT_EQ(sheet.Columns, 6);
    EXPECT_EQ(sheet.At(1, 0)->Text, u"Активная энергия|Т2"_s);
    EXPECT_EQ(sheet.At(1, 1)->Text, u"Дата"_s);
    // 5 + efACTIVE2/10000 = 5.0003, showing that the first sheet column really carries tariff 2's
    // data and not just its title.
    EXPECT_DOUBLE_EQ(sheet.At(2, 0)->Number(), 5.0003);
    EXPECT_NEAR(sheet.At(2, 1)->Number(), t1, 1e-9);
    for (int c = 0; c < sheet.Columns; ++c)
        EXPECT_FALSE(sheet.At(1, c)->Text.startsWith(u"Реактивная"_s)) << c;
}

TEST_F(ExportTest, EventCodesAreWrittenAsTheTextsTheGridShows)
{
    // The note holds the CSV separator and quotes, and the workbook must keep it exactly.
    AddEvent(data.memEvent, t1, 100, u"крышка; \"вскрыта\""_s);
    AddEvent(data.memEvent, t2, 77, QString());
    TMemTableModel model(data.memEvent);
    ApplyGridColumns(model, data);
    const TXlsxSheet sheet = Export(model);
    ASSERT_EQ(sheet.Columns, 3);
    // Code 100 is written as the text the grid maps it to. The whole code column is text format
    // "@", so codes never become numbers.
    EXPECT_EQ(sheet.At(2, 1)->Text, u"Отключение питания"_s);
    EXPECT_TRUE(sheet.At(2, 1)->IsString());
    EXPECT_EQ(sheet.At(2, 1)->NumberFormat, u"@"_s);
    EXPECT_EQ(sheet.At(2, 2)->Text, u"крышка; \"вскрыта\""_s);
    // A code without a text is shown, and written, as the number's text.
    EXPECT_EQ(sheet.At(3, 1)->Text, u"77"_s);
    EXPECT_TRUE(sheet.At(3, 1)->IsString());
}

TEST_F(ExportTest, AnEmptyTableGivesTheBoldTitleRowAlone)
{
    data.SetPhases(3);
    TMemTableModel model(data.memLoad);
    ApplyGridColumns(model, data);
    const TXlsxSheet sheet = Export(model);
    EXPECT_EQ(sheet.Rows, 1);
    // A table with no rows still yields every shown column, each with a bold title.
    ASSERT_EQ(sheet.Columns, lfCount);
    for (int c = 0; c < lfCount; ++c)
        EXPECT_TRUE(sheet.At(1, c)->Bold);
    EXPECT_EQ(sheet.At(1, lfREACTIVEMINUS)->Text, u"Реактивная энергия -"_s);
}

TEST_F(ExportTest, ColumnKindsFollowTheFieldTypeAndTheShownFormat)
{
    TMemTable t;
    // Builds a field definition from its name, type and display format, so that each column kind
    // is decided only by these three.
    auto def = [](const char* name, TFieldType type, const char* format) {
        TFieldDef d;
        d.Name = QString::fromLatin1(name);
        d.Type = type;
        d.DisplayFormat = QString::fromLatin1(format);
        return d;
    };
    t.AddField(def("DAY", ftDateTime, "dd.mm.yyyy"));
    // A time-only display format ("hh:nn") makes the column a time column, written with the
    // sheet's time format "hh:mm:ss" (see below).
    t.AddField(def("AT", ftDateTime, "hh:nn"));
    // A date-time field with no display format still becomes a full date-time column.
    t.AddField(def("WHEN", ftDateTime, ""));
    t.AddField(def("RATIO", ftFloat, "0.00"));
    // Floats without a display format and integers are general columns. They get no number format:
    // the float stays a number, the integer is compared by its text.
    t.AddField(def("RAW", ftFloat, ""));
    t.AddField(def("N", ftInteger, ""));
    t.AddField(def("ON", ftBoolean, ""));
    t.Open();
    ASSERT_TRUE(t.Append());
    t.SetDateTime(0, EncodeDate(2024, 2, 29));
    t.SetDateTime(1, EncodeTime(23, 59, 58));
    t.SetDateTime(2, t1);
    // 2.675 is stored in binary just below 2.675, so a plain two-decimal round gives 2.67. The
    // 2.68 expected below checks the grid's own rounding.
    t.SetFloat(3, 2.675);
    t.SetFloat(4, -0.125);
    t.SetInteger(5, 42);
    t.SetBoolean(6, true);
    ASSERT_TRUE(t.Post());
    TMemTableModel model(t);

    const std::vector<TExportColumn> columns = ExportColumns(model);
    const TExportKind kinds[] = {ekDate,    ekTime,    ekDateTime, ekNumber,
                                 ekGeneral, ekGeneral, ekGeneral};
    ASSERT_EQ(columns.size(), std::size(kinds));
    for (size_t i = 0; i < columns.size(); ++i)
        EXPECT_EQ(columns[i].Kind, kinds[i]) << i;

    const TXlsxSheet sheet = Export(model);
    EXPECT_EQ(sheet.At(2, 0)->NumberFormat, u"dd.mm.yyyy"_s);
    EXPECT_EQ(sheet.At(2, 1)->NumberFormat, u"hh:mm:ss"_s);
    EXPECT_EQ(sheet.At(2, 2)->NumberFormat, u"dd.mm.yyyy hh:mm:ss"_s);
    EXPECT_EQ(sheet.At(2, 3)->NumberFormat, u"0.00"_s);
    // The sheet holds the value the grid shows: 2.675 shows as 2.68.
    EXPECT_DOUBLE_EQ(sheet.At(2, 3)->Number(), 2.68);
    EXPECT_EQ(sheet.At(2, 4)->NumberFormat, QString());
    EXPECT_DOUBLE_EQ(sheet.At(2, 4)->Number(), -0.125);
    EXPECT_EQ(sheet.At(2, 5)->Text, u"42"_s);
    // Booleans become cells of type "b" with text "1" for true.
    EXPECT_EQ(sheet.At(2, 6)->Type, u"b"_s);
    EXPECT_EQ(sheet.At(2, 6)->Text, u"1"_s);
}

TEST(ExportFormats, DayMonthYearOrderFollowsTheLanguage)
{
    const struct
    {
        QLocale::Language Language;
        const char16_t* Date;
    } cases[] = {{QLocale::Russian, u"dd.mm.yyyy"},
                 {QLocale::English, u"dd/mm/yyyy"},
                 {QLocale::German, u"dd/mm/yyyy"}};
    for (const auto& c : cases) {
        // Built from the language alone. Only the date pattern's separator and order vary across
        // these cases, and the time pattern is the same for all.
        const TSheetFormats f = SheetFormatsFor(QLocale(c.Language));
        EXPECT_EQ(f.Date, QString::fromUtf16(c.Date)) << int(c.Language);
        EXPECT_EQ(f.Time, u"hh:mm:ss"_s);
    }
}

TEST_F(ExportTest, AWorkbookThatCannotBeWrittenIsAnErrorAndLeavesNoFile)
{
    TMemTableModel model(data.memLoad);
    // The intermediate folders are never created, so writing fails.
    const QString path = dir.filePath(u"missing/folder/t.xlsx"_s);
    QString error;
    EXPECT_FALSE(ExportToXlsx(model, path, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

// A workbook replaces the file only when it is complete: when the last step (the
// rename over the target) fails, the target stays as it was and the book made
// beside it is gone; a successful export replaces the old workbook.
TEST_F(ExportTest, AWorkbookReplacesTheTargetOnlyWhenComplete)
{
    data.SetPhases(3);
    AddEnergy(data.memCurrent, t1, 1234.5);
    TMemTableModel model(data.memCurrent);
    ApplyGridColumns(model, data);
    // A folder in the target's place: everything succeeds but the rename.
    const QString blocked = Path("blocked.xlsx");
    // A non-empty directory takes the target's name, so the workbook can be built beside it, but
    // the final rename cannot replace it.
    ASSERT_TRUE(QDir().mkpath(blocked + u"/inside"_s));
    QString error;
    EXPECT_FALSE(ExportToXlsx(model, blocked, error, {}, Russian));
    EXPECT_TRUE(error.contains(blocked)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(blocked + u"/inside"_s).isDir());
    // The listing includes hidden entries to show that no temporary book is left behind after the
    // failed rename.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"blocked.xlsx"_s});

    // An old workbook is replaced as a whole, keeping its mode.
    const QString target = Path("t.xlsx");
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an old workbook");
    }
    // Owner read and write, group read, nothing for others. The export must carry these bits over
    // to the new file.
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(target, mode));
    ASSERT_TRUE(ExportToXlsx(model, target, error, {}, Russian)) << error.toStdString();
    TXlsxSheet sheet;
    ASSERT_TRUE(ReadXlsx(target, sheet, error)) << error.toStdString();
    EXPECT_EQ(sheet.Rows, 2);
    // Owner, group and others (the user's bits repeat the owner's).
    EXPECT_EQ(QFile::permissions(target) & QFile::Permissions(0x7077), mode);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"t.xlsx"_s});
}

// The window's export in a process whose numeric locale writes a decimal comma:
// the cells still hold numbers with a point.
TEST_F(ExportTest, NumbersAreNumericCellsUnderARussianNumericLocale)
{
    data.SetPhases(3);
    AddEnergy(data.memCurrent, t1, 1234.5);
    TMemTableModel model(data.memCurrent);
    ApplyGridColumns(model, data);
    // The locale name is copied, because the string setlocale returns may be overwritten by the
    // next setlocale call.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "ru_RU.UTF-8"), nullptr)
        << "the locale ru_RU.UTF-8 is missing: run scripts/setup";
    char probe[16];
    // Formats under the Russian locale, to prove the locale really took effect. It is checked only
    // after the locale is restored.
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    QString error;
    const bool ok = ExportToXlsx(model, Path("t.xlsx"), error, {}, Russian);
    // Restored before any ASSERT can leave the test, so later tests run under the old numeric
    // locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_STREQ(probe, "0,5") << "the process did write a decimal comma";
    ASSERT_TRUE(ok) << error.toStdString();
    TXlsxSheet sheet;
    ASSERT_TRUE(ReadXlsx(Path("t.xlsx"), sheet, error)) << error.toStdString();
    const TXlsxCell* when = sheet.At(2, efDT);
    const TXlsxCell* active = sheet.At(2, efACTIVE);
    ASSERT_TRUE(when && active);
    EXPECT_FALSE(when->IsString());
    EXPECT_FALSE(active->IsString());
    bool okWhen = false, okActive = false;
    EXPECT_NEAR(when->Text.toDouble(&okWhen), t1, 1e-9) << when->Text.toStdString();
    EXPECT_DOUBLE_EQ(active->Text.toDouble(&okActive), 1234.5001) << active->Text.toStdString();
    EXPECT_TRUE(okWhen && okActive);
}

TEST_F(ExportTest, CsvRoundTripsTitlesAndValues)
{
    data.SetPhases(3);
    AddEnergy(data.memMonth, t2, -3);
    AddEnergy(data.memMonth, t1, 99999.5);
    TMemTableModel model(data.memMonth);
    ApplyGridColumns(model, data);
    // All shown columns in model order. The same bytes must later be what ExportToCsv writes to
    // disk.
    const QByteArray bytes = CsvBytes(model);
    // The file starts with the UTF-8 byte-order mark, which mid(3) then strips before parsing.
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QString text = QString::fromUtf8(bytes.mid(3));
    EXPECT_TRUE(text.endsWith(u"\r\n"_s));
    // Every LF in the text must come right after a CR, so rows end only in CRLF.
    EXPECT_FALSE(text.contains(QRegularExpression(u"[^\r]\n"_s)));
    const std::vector<QStringList> rows = ParseCsv(text);
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[0].size(), efCount);
    EXPECT_EQ(rows[0][efACTIVE1], u"Активная энергия|Т1"_s);
    EXPECT_EQ(rows[0][efREACTIVEM], u"Реактивная энергия -|Итого"_s);
    // CSV dates use a fixed year-month-day form, not the locale's sheet formats.
    EXPECT_EQ(rows[1][efDT], u"2024-03-15 10:30:00"_s);
    EXPECT_EQ(rows[2][efDT], u"2024-03-16 00:00:05"_s);
    EXPECT_EQ(rows[1][efACTIVE], u"99999.5001"_s);
    // -3 + efACTIVE3/10000 = -2.9996. The value is negative yet not formula-like, so it is written
    // with no apostrophe.
    EXPECT_EQ(rows[2][efACTIVE3], u"-2.9996"_s);
    // Back to the values the table holds.
    for (int f = efACTIVE; f < efCount; ++f) {
        // RowAt(0) is the t1 record even though it was added second, because the table keeps rows
        // by DT.
        EXPECT_DOUBLE_EQ(rows[1][f].toDouble(), data.memMonth.FloatAt(data.memMonth.RowAt(0), f));
        EXPECT_DOUBLE_EQ(rows[2][f].toDouble(), data.memMonth.FloatAt(data.memMonth.RowAt(1), f));
    }

    QString error;
    ASSERT_TRUE(ExportToCsv(model, dir.filePath(u"m.csv"_s), error)) << error.toStdString();
    QFile f(dir.filePath(u"m.csv"_s));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes);
}

TEST_F(ExportTest, CsvFieldsAreQuotedOnlyWhereTheyMustBe)
{
    // Quoting is needed only for ';', '"', line breaks and leading or trailing spaces. A comma is
    // not special, because the separator is ';'.
    const struct
    {
        const char16_t* Note;
        const char16_t* Written;
    } cases[] = {
        {u"простой текст", u"простой текст"},
        {u"a;b", u"\"a;b\""},
        {u"say \"hi\"", u"\"say \"\"hi\"\"\""},
        {u"two\nlines", u"\"two\nlines\""},
        {u" leading", u"\" leading\""},
        {u"trailing ", u"\"trailing \""},
        {u"1,5", u"1,5"},
    };
    for (const auto& c : cases) {
        // Emptied so that each case exports exactly one row.
        data.memEvent.EmptyTable();
        AddEvent(data.memEvent, t1, 0, QString::fromUtf16(c.Note));
        TMemTableModel model(data.memEvent);
        ApplyGridColumns(model, data);
        // The order {2} exports the note column alone, and mid(3) drops the byte-order mark.
        const QString text = QString::fromUtf8(CsvBytes(model, {2}).mid(3));
        EXPECT_EQ(text, u"Примечание\r\n"_s + QString::fromUtf16(c.Written) + u"\r\n"_s)
            << QString::fromUtf16(c.Note).toStdString();
        const std::vector<QStringList> rows = ParseCsv(text);
        ASSERT_EQ(rows.size(), 2u);
        // value(0) yields an empty string instead of failing if the parsed row is short.
        EXPECT_EQ(rows[1].value(0), QString::fromUtf16(c.Note));
    }
}

// A text a spreadsheet would run as a formula is written with a leading apostrophe,
// so that it shows as the text it is; plain numbers stay numbers, and the workbook's
// strings (which no spreadsheet runs) stay as they are.
TEST_F(ExportTest, CsvTextsThatASpreadsheetWouldRunAreShownAsText)
{
    // A leading '=', '+', '-', '@', tab or CR gets an apostrophe, unless the text is a plain
    // number such as "-5" or "+3,25". The field is then quoted as usual if it needs it, as with
    // the embedded quotes or the CR. A lone "-" is not a number, so it gets an apostrophe. Text
    // already starting with an apostrophe, or with '=' further in, is left alone.
    const struct
    {
        const char16_t* Note;
        const char16_t* Written;
    } cases[] = {
        {u"=HYPERLINK(\"http://x\")", u"\"'=HYPERLINK(\"\"http://x\"\")\""},
        {u"=1+1", u"'=1+1"},
        {u"+7 900 123", u"'+7 900 123"},
        {u"-2+3+cmd|' /C calc'!A0", u"'-2+3+cmd|' /C calc'!A0"},
        {u"@SUM(A1:A2)", u"'@SUM(A1:A2)"},
        {u"\t=1+1", u"'\t=1+1"},
        {u"\r=1+1", u"\"'\r=1+1\""},
        {u"-", u"'-"},
        {u"-5", u"-5"},
        {u"-12.5", u"-12.5"},
        {u"+3,25", u"+3,25"},
        {u"a=1", u"a=1"},
        {u"'quoted", u"'quoted"},
    };
    for (const auto& c : cases) {
        const QString note = QString::fromUtf16(c.Note);
        SCOPED_TRACE(note.toStdString());
        data.memEvent.EmptyTable();
        // The negative code -7 has no text, so it is shown as its number. The loop's end checks
        // that the code column keeps it unprefixed.
        AddEvent(data.memEvent, t1, -7, note);
        TMemTableModel model(data.memEvent);
        ApplyGridColumns(model, data);
        const QString text = QString::fromUtf8(CsvBytes(model, {2}).mid(3));
        EXPECT_EQ(text, u"Примечание\r\n"_s + QString::fromUtf16(c.Written) + u"\r\n"_s);
        // The workbook keeps the note exactly, with no apostrophe added.
        const TXlsxSheet sheet = Export(model);
        ASSERT_TRUE(sheet.At(2, 2));
        // (The format writes a CR as "_x000D_", which the test's reader leaves as it is.)
        if (!note.contains(u'\r'))
            EXPECT_EQ(sheet.At(2, 2)->Text, note);
    }
    // A negative number in a number column stays a number.
    data.memEvent.EmptyTable();
    AddEvent(data.memEvent, t1, -7, u"x"_s);
    TMemTableModel model(data.memEvent);
    ApplyGridColumns(model, data);
    // All columns are exported this time, and column 1 is the code column.
    const std::vector<QStringList> rows = ParseCsv(QString::fromUtf8(CsvBytes(model).mid(3)));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].value(1), u"-7"_s);
}

} // namespace
