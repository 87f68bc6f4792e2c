// The report engine without a window: template folders, the period, the
// functions, the hour-by-hour load profile, the two sample templates, template
// errors, the tables kept in place, and the laid-out document and its PDF.

#include "ReaderData.h"
#include "ReportEngine.h"
#include "ReportFixture.h"
#include "ToolProcess.h"
#include "sbdfile.h"

#include <gtest/gtest.h>

#include <ctime>
#include <tuple>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocument>

namespace rf = reportfixture;

namespace {

// Reads the whole file as UTF-8. A file that cannot be opened gives an empty string, not an error,
// so callers check for emptiness themselves, as the sample tests do before rendering.
QString ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Turns a title into a file name with ReportFileName and reads it from the build's
// SARN_REPORTS_DIR. A missing sample comes back as empty text, which the statement and profile
// tests assert against.
QString Sample(const char* title)
{
    return ReadFile(QDir(QStringLiteral(SARN_REPORTS_DIR))
                        .filePath(ReportFileName(QString::fromUtf8(title))));
}

// Every period here lies in 2024 and runs from midnight to midnight, with the day before the
// month. Period(1, 3, 3, 3) covers 1 March 00:00 to 3 March 00:00, the two full days the
// load-profile tests expect.
TReportPeriod Period(int d1, int m1, int d2, int m2)
{
    return {EncodeDate(2024, m1, d1), EncodeDate(2024, m2, d2)};
}

// Each test gets a fresh temporary folder holding the fixture archive m.sbd, opened once, with
// Sources taken from it. Tests that move or delete table rows rely on this, so nothing carries
// over from one test to the next.
class ReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        // The archive must be written before it is opened from the same path. A failed ASSERT here
        // ends SetUp, and the test body does not run.
        ASSERT_TRUE(rf::WriteArchive(Dir.filePath(QStringLiteral("m.sbd")), error)) << error.toStdString();
        ASSERT_TRUE(Archive.Open(Dir.filePath(QStringLiteral("m.sbd")), error)) << error.toStdString();
        // Sources is taken only after Open succeeds, so it refers to the tables of this open
        // archive. Tests that overwrite its fields change only the fixture's copy.
        Sources = Archive.Sources();
    }
    // Renders with the fixture's sources and passes no TReportLimits, unlike the limit test, which
    // passes its own. Without a period the choice is left to RenderReport.
    TReportResult Render(const QString& text, const std::optional<TReportPeriod>& p = std::nullopt)
    {
        return RenderReport(text, Sources, p);
    }
    // The arguments come as one string split at ';', so "01.03.2024;1" becomes two arguments and
    // an empty string becomes one empty argument. A failing call is reported through EXPECT, not
    // ASSERT, so the test goes on and compares the empty result it gets back.
    QString Call(const char* name, const QString& args)
    {
        QString result, error;
        EXPECT_TRUE(CallReportFunction(QString::fromLatin1(name), args.split(QLatin1Char(';')),
                                       Sources, result, error))
            << name << ": " << error.toStdString();
        return result;
    }

    // Members are destroyed in reverse order of declaration, so Sources and Archive are gone
    // before Dir removes the folder that holds m.sbd.
    QTemporaryDir Dir;
    TReportArchive Archive;
    TReportSources Sources;
};

TEST(ReportFiles, TitlesFolderOrderAndDuplicates)
{
    QTemporaryDir a, b;
    // The files are created empty because only their names matter here: the prefix, a non-empty
    // title and the .html suffix.
    for (const auto& [dir, name] : {std::pair{&a, "SARNREAD.Ведомость.html"},
                                    std::pair{&a, "SARNREAD.Акт.html"},
                                    std::pair{&a, "other.html"},
                                    std::pair{&b, "SARNREAD.Ведомость.html"},
                                    std::pair{&b, "SARNREAD..html"}}) {
        QFile f(dir->filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A directory that carries a template's name must not be listed as a report.
    ASSERT_TRUE(QDir(a.path()).mkdir(QStringLiteral("SARNREAD.Папка.html")));
    // The empty string between the two folders checks that an empty entry in the folder list
    // yields nothing and does not stop the search.
    const std::vector<TReportEntry> found = FindReports({a.path(), QString(), b.path()});
    // other.html, the empty-titled name and the directory are skipped, which leaves three entries:
    // Акт and Ведомость from the first folder, and Ведомость again from the second.
    ASSERT_EQ(found.size(), 3u);
    // Entries come sorted by title, and Акт sorts before Ведомость. A duplicate title keeps one
    // entry per folder, in the order the folders were given.
    EXPECT_EQ(found[0].Title, QStringLiteral("Акт"));
    EXPECT_EQ(found[1].Title, QStringLiteral("Ведомость"));
    EXPECT_EQ(found[1].Path, a.filePath(QStringLiteral("SARNREAD.Ведомость.html")));
    EXPECT_EQ(found[2].Path, b.filePath(QStringLiteral("SARNREAD.Ведомость.html")));
    // A title finds the first folder's file; a path is taken as it is.
    EXPECT_EQ(ResolveReport(QStringLiteral("Ведомость"), {a.path(), b.path()}), found[1].Path);
    // A full path resolves to itself even though its folder is not among those searched.
    EXPECT_EQ(ResolveReport(found[2].Path, {a.path()}), found[2].Path);
    EXPECT_TRUE(ResolveReport(QStringLiteral("Нет такого"), {a.path(), b.path()}).isEmpty());
}

// Each sample names its language; a template that names none is offered in
// every language, one of another language is not offered at all.
TEST(ReportFiles, TheLanguageOfTheWindowChoosesTheSamples)
{
    // Three templates are written: one marked rus, one marked eng, and one with only a DATEFROM
    // meta and no LANG, which must be offered under both languages.
    QTemporaryDir dir;
    for (const auto& [name, head] :
         {std::pair{"SARNREAD.Ведомость.html", "<meta name=\"LANG\" content=\"rus\">"},
          std::pair{"SARNREAD.Statement.html", "<meta name=\"LANG\" content=\"eng\">"},
          std::pair{"SARNREAD.Своя.html", "<meta name=\"DATEFROM\" content=\"\">"}}) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Only the head matters, so each file is a minimal page whose head holds the single meta
        // tag.
        f.write(QByteArray("<html><head>") + head + "</head></html>");
    }
    // Collects the titles FindReports offers for one language, in the order it returns them.
    const auto titles = [&](const char* language) {
        QStringList out;
        for (const TReportEntry& e : FindReports({dir.path()}, QString::fromLatin1(language)))
            out << e.Title;
        return out;
    };
    // In the expected lists the unmarked Своя follows each language's own sample: after Ведомость
    // for rus and after Statement for eng.
    EXPECT_EQ(titles("rus"), (QStringList{QStringLiteral("Ведомость"), QStringLiteral("Своя")}));
    EXPECT_EQ(titles("eng"), (QStringList{QStringLiteral("Statement"), QStringLiteral("Своя")}));
    // A Russian title is not resolved for an English report, even though the file is in the
    // searched folder.
    EXPECT_TRUE(ResolveReport(QStringLiteral("Ведомость"), {dir.path()}, QStringLiteral("eng")).isEmpty());
    // The samples shipped say which language they are in.
    for (const QString& name : QDir(QStringLiteral(SARN_REPORTS_DIR)).entryList({QStringLiteral("*.html")})) {
        const QString language = TemplateLanguage(ReadFile(QDir(QStringLiteral(SARN_REPORTS_DIR)).filePath(name)));
        EXPECT_TRUE(language == QLatin1String("rus") || language == QLatin1String("eng")) << name.toStdString();
    }
}

TEST(ReportPeriodRules, VariablesOfTheTemplate)
{
    // today pins the clock, so an empty text has a known result.
    const TDateTime today = EncodeDate(2024, 5, 20);
    // IsEnd says whether the text is the end of the period. An empty end means the day after
    // today, 21 May, so all of 20 May falls inside the period, while an empty start means today at
    // midnight. Blank text counts as empty.
    const struct
    {
        const char* Text;
        bool IsEnd;
        bool Ok;
        TDateTime Expected;
    } cases[] = {
        {"", false, true, EncodeDate(2024, 5, 20)},
        {"  ", true, true, EncodeDate(2024, 5, 21)},
        {"15.03.2024", false, true, EncodeDate(2024, 3, 15)},
        {"1.3.2024 08:30", false, true, EncodeDateTime(2024, 3, 1, 8, 30, 0)},
        {"45366.5", false, true, 45366.5},
        {"31.02.2024", false, false, 0},
        {"завтра", true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // v starts at -1, so a parse that reports success without writing it could not match any
        // expected date.
        TDateTime v = -1;
        QString error;
        EXPECT_EQ(ParseReportDate(QString::fromUtf8(c.Text), c.IsEnd, v, error, today), c.Ok);
        // The values are compared as milliseconds, so the 08:30 case and the plain-number case
        // need not be equal as raw doubles.
        if (c.Ok)
            EXPECT_EQ(DateTimeToMSecs(v), DateTimeToMSecs(c.Expected));
        else
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.Text).trimmed())) << error.toStdString();
    }
    // The period comes from the template's meta tags: DATEFROM 01.03.2024 and an empty DATETO,
    // which, like the empty end above, becomes 21 May.
    const QString text = QStringLiteral("<head><meta name=\"DATEFROM\" content=\"01.03.2024\">\n"
                                        "<meta name=\"DATETO\" content=\"\"></head>");
    TReportPeriod p;
    QString error;
    ASSERT_TRUE(TemplatePeriod(text, p, error, today));
    EXPECT_EQ(p.From, EncodeDate(2024, 3, 1));
    EXPECT_EQ(p.To, EncodeDate(2024, 5, 21));
    // An unreadable DATETO makes the whole period fail.
    EXPECT_FALSE(TemplatePeriod(QStringLiteral("<meta name=\"DATETO\" content=\"x\">"), p, error, today));
}

TEST_F(ReportTest, Functions)
{
    // The expected results show that RoundHour cuts down to the hour (10:47 gives 10:00, not
    // 11:00) and that AddHour goes back across midnight into the leap day. AddMonth clamps 31
    // January plus one month to 29 February, values print with four decimals, and the result is
    // empty for a date with no archive reading or for Sub given an empty operand.
    const struct
    {
        const char* Name;
        const char* Args;
        const char* Expected;
    } cases[] = {
        {"RoundHour", "01.03.2024 10:47", "01.03.2024 10:00"},
        {"TimeOf", "01.03.2024 10:47", "10:47"},
        {"DateOf", "01.03.2024 10:47", "01.03.2024 00:00"},
        {"AddHour", "01.03.2024 10:00;-11", "29.02.2024 23:00"},
        {"AddDay", "31.03.2024 02:30;1", "01.04.2024 02:30"},
        {"AddMonth", "31.01.2024 00:00;1", "29.02.2024 00:00"},
        {"AddMonth", "31.03.2024 12:00;-1", "29.02.2024 12:00"},
        {"GetActiveEnergy", "15.03.2024;10", "1607.5000"},
        {"GetActiveEnergy", "15.05.2024;10", ""},
        {"GetEnergy", "01.04.2024 00:00;ACTIVE2;1", "60.2500"},
        {"Sub", "130.5;100.5", "30.0000"},
        {"Sub", ";100.5", ""},
        {"FormatDateTime", "mm.yyyy;15.03.2024", "03.2024"},
        {"MeterInfo", "", "Счетчик №42, ТП-7"},
        {"GetCopyright", "", "© BRAVIK"},
    };
    for (const auto& c : cases) {
        // The trace names the call, so a failing case shows which function and which arguments it
        // was.
        SCOPED_TRACE(std::string(c.Name) + "(" + c.Args + ")");
        EXPECT_EQ(Call(c.Name, QString::fromUtf8(c.Args)), QString::fromUtf8(c.Expected));
    }
    const struct
    {
        const char* Name;
        const char* Args;
    } refused[] = {
        {"AddDay", "01.03.2024"},        // one argument short
        {"AddDay", "вчера;1"},          // not a date
        {"AddHour", "01.03.2024;1.5"},  // not a whole number
        {"GetEnergy", "01.03.2024;ACTIVE9;1"},
        {"NoSuchFunction", "1"},
    };
    // Each refused call must return false and leave a non-empty error. The result string is not
    // checked.
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.Name) + "(" + c.Args + ")");
        QString result, error;
        EXPECT_FALSE(CallReportFunction(QString::fromLatin1(c.Name),
                                        QString::fromUtf8(c.Args).split(QLatin1Char(';')), Sources,
                                        result, error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST_F(ReportTest, FunctionsNestAsSections)
{
    // Sections are evaluated from the inside out. DATEFROM is rendered first, AddDay's output
    // becomes AddMonth's first argument, and that output becomes FormatDateTime's second argument,
    // each split at ';' as in Call.
    const TReportResult r = Render(
        QStringLiteral("[{{#FormatDateTime}}dd.mm.yyyy;{{#AddMonth}}{{#AddDay}}{{DATEFROM}};30{{/AddDay}};1{{/AddMonth}}{{/FormatDateTime}}]"),
        Period(1, 1, 2, 1));
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    // 01.01 + 30 days = 31.01; + 1 month = 29.02 (leap year).
    EXPECT_EQ(r.Html, QStringLiteral("[29.02.2024]"));
}

TEST_F(ReportTest, LoadProfileHourByHourWithHalfHourMeans)
{
    const QString text = QStringLiteral(
        "{{#ГрафикНагрузки}}{{DT}}={{LOADACTIVE}}/{{АктивнаяЭ}}/{{LOADREACTIVEPLUS}}|{{/ГрафикНагрузки}}");
    // From 13:00 to 16:00 on 2 March there are three hours, 13, 14 and 15, and DT labels each at
    // its half hour. For the same hour LOADACTIVE and АктивнаяЭ can differ: 11 against 10 at
    // 14:30.
    TReportResult r = Render(text, TReportPeriod{EncodeDateTime(2024, 3, 2, 13, 0, 0),
                                                 EncodeDateTime(2024, 3, 2, 16, 0, 0)});
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    // A row exists at the period's start, so no warning is given.
    EXPECT_TRUE(r.Warnings.isEmpty());
    // The first hour is the row after the start; the 16:00 hour is not before the end.
    EXPECT_EQ(r.Html, QStringLiteral("02.03.2024 13:30=4.0000/4.0000/1.0000|"
                                     "02.03.2024 14:30=11.0000/10.0000/1.0000|"
                                     "02.03.2024 15:30=4.0000/4.0000/1.0000|"));

    // The archive's last hour (its second half the last row) ends the list.
    r = Render(text, TReportPeriod{EncodeDateTime(2024, 3, 2, 22, 0, 0), EncodeDate(2024, 3, 4)});
    // The period reaches to 4 March, but only the 22:00 and 23:00 hours lie before the archive's
    // end, so the list has two entries.
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Html, QStringLiteral("02.03.2024 22:30=4.0000/4.0000/1.0000|"
                                     "02.03.2024 23:30=4.0000/4.0000/1.0000|"));
}

// Every hour of the period is listed, a missing one as missing; only a period
// without any row is told ("Ошибка смены позиции.") and has no hours.
TEST_F(ReportTest, LoadProfileListsEveryHourAndMarksTheMissingOnes)
{
    // HOUR labels an hour at its start, and MISSING renders its dash only for an hour without
    // rows. LOADMAXACTIVEDT, placed after the section, gives the hour of the largest LOADACTIVE,
    // or nothing when no hour was listed.
    const QString text = QStringLiteral(
        "{{#ГрафикНагрузки}}{{HOUR}}={{#MISSING}}-{{/MISSING}}{{LOADACTIVE}}|{{/ГрафикНагрузки}}"
        "[{{LOADMAXACTIVEDT}}]");
    // All times fall in March 2024, day first.
    const auto at = [](int day, int hour, int minute) { return EncodeDateTime(2024, 3, day, hour, minute, 0); };
    const struct
    {
        const char* Name;
        std::vector<TDateTime> Deleted; // rows taken out of the fixture first
        TReportPeriod Period;
        const char* Expected;
        bool Warned;
    } cases[] = {
        {"rows in place", {}, {at(2, 13, 0), at(2, 16, 0)},
         "13:00=4.0000|14:00=11.0000|15:00=4.0000|[02.03.2024 14:00]", false},
        // An outage at midnight: the row at the period's start and the first half hour missing.
        {"gap at midnight", {at(1, 23, 30), at(2, 0, 0), at(2, 0, 30)}, {at(2, 0, 0), at(2, 3, 0)},
         "00:00=-|01:00=4.0000|02:00=4.0000|[02.03.2024 01:00]", false},
        // A gap inside the period does not end it.
        {"gap inside", {at(2, 14, 30)}, {at(2, 13, 0), at(2, 17, 0)},
         "13:00=4.0000|14:00=-|15:00=4.0000|16:00=4.0000|[02.03.2024 13:00]", false},
        // The hour's second half missing: the first half's own value.
        {"half hour missing", {at(2, 15, 0)}, {at(2, 14, 0), at(2, 15, 0)},
         "14:00=10.0000|[02.03.2024 14:00]", false},
        // An archive that begins on the period's first day, after its start.
        {"archive begins later that day",
         {at(1, 0, 0), at(1, 0, 30), at(1, 1, 0), at(1, 1, 30), at(1, 2, 0)}, {at(1, 0, 0), at(1, 4, 0)},
         "00:00=-|01:00=-|02:00=2.0000|03:00=2.0000|[01.03.2024 02:00]", false},
        // A start between rows: the first whole hour after it.
        {"start between rows", {}, {at(2, 13, 10), at(2, 16, 0)},
         "14:00=11.0000|15:00=4.0000|[02.03.2024 14:00]", false},
        // Past the archive's end the list stops at its last row.
        {"beyond the archive", {}, {at(2, 22, 0), EncodeDate(2024, 3, 10)},
         "22:00=4.0000|23:00=4.0000|[02.03.2024 22:00]", false},
        {"period without a row", {}, {EncodeDate(2024, 3, 20), EncodeDate(2024, 3, 21)}, "[]", true},
        {"only missing hours before the end", {at(2, 0, 30)}, {at(2, 0, 0), at(2, 0, 30)}, "[]", true},
    };
    // The last two cases list no hour at all, so they show only "[]" and give the single warning.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case reopens the archive, so rows deleted for one case do not carry into the next.
        // m.sbd itself is never saved again here.
        TReportArchive archive;
        QString error;
        ASSERT_TRUE(archive.Open(Dir.filePath(QStringLiteral("m.sbd")), error));
        TMemTable& load = archive.Data().memLoad;
        for (TDateTime dt : c.Deleted) {
            // Every time to delete must exist as a row, or the case would test nothing. A failure
            // prints the time as report date text.
            ASSERT_TRUE(load.Locate(dt)) << ReportDateText(dt).toStdString();
            ASSERT_TRUE(load.Delete());
        }
        TReportSources sources = archive.Sources();
        const TReportResult r = RenderReport(text, sources, c.Period);
        ASSERT_TRUE(r.Ok) << r.Error.toStdString();
        EXPECT_EQ(r.Html, QString::fromUtf8(c.Expected));
        // A warned case must have exactly that one message, and any other case none.
        EXPECT_EQ(r.Warnings, c.Warned ? QStringList{QStringLiteral("Ошибка смены позиции.")} : QStringList());
    }
}

// An archive that begins on the period's first day (its first row the end of
// the first half hour): the sample lists all the day's hours, none missing.
TEST_F(ReportTest, ArchiveBeginningOnThePeriodsFirstDayListsAllItsHours)
{
    // Deleting the 1 March 00:00 row, the one at the period's start, leaves the archive beginning
    // inside the first hour. The sample must still give 24 hours of 2.0000, a day total of 48.0000
    // = 24 × 2, and no warning.
    TMemTable& load = Archive.Data().memLoad;
    ASSERT_TRUE(load.Locate(EncodeDate(2024, 3, 1)));
    ASSERT_TRUE(load.Delete());
    const TReportResult r = Render(Sample("Профиль нагрузки"), Period(1, 3, 2, 3));
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_TRUE(r.Warnings.isEmpty()) << r.Warnings.join('\n').toStdString();
    const QString words = rf::HtmlWords(r.Html);
    EXPECT_TRUE(words.contains(QStringLiteral("Итого за 01.03.2024 48.0000 24.0000 12.0000"))) << words.toStdString();
    EXPECT_EQ(words.count(QStringLiteral(" 2.0000 1.0000 0.5000")), 24);
    // Each hour label is zero-padded to two digits, from 00:00 to 23:00.
    for (int hour = 0; hour < 24; ++hour)
        EXPECT_TRUE(words.contains(QStringLiteral("%1:00 2.0000").arg(hour, 2, 10, QLatin1Char('0')))) << hour;
}

// The archive's times are the meter's wall clock: under a zone with daylight
// saving the report still steps hour by hour through the changes. A meter that
// follows the clock has no 02:00 hour on the day the clocks go forward.
TEST(ReportDaylightSaving, HoursAcrossTheClockChanges)
{
    // Both the value of TZ and whether it was set at all are kept, so the guard can unset it again
    // rather than leave an empty value behind.
    const QByteArray oldTz = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // The guard restores TZ and calls tzset in its destructor, so even an ASSERT that returns
    // early does not leave Europe/Berlin set for the tests that follow.
    struct TRestore
    {
        QByteArray Tz;
        bool Had;
        ~TRestore()
        {
            if (Had)
                qputenv("TZ", Tz);
            else
                qunsetenv("TZ");
            tzset();
        }
    } restore{oldTz, hadTz};
    // The zone must be there and keep summer time, or the test proves nothing.
    ASSERT_EQ(QDateTime(QDate(2024, 7, 1), QTime(12, 0)).offsetFromUtc(), 7200)
        << "the time zone Europe/Berlin is missing (tzdata)";
    ASSERT_EQ(QDateTime(QDate(2024, 1, 1), QTime(12, 0)).offsetFromUtc(), 3600);

    // The archive is built by hand for two days, 31 March and 27 October 2024. Each has 48
    // half-hour rows stamped at their end, 00:30 through 24:00, so k = 48 lands on the next
    // midnight.
    TSBDFile f;
    f.SetPhases(3);
    for (const QDate day : {QDate(2024, 3, 31), QDate(2024, 10, 27)}) {
        const TDateTime start = QDateToDateTime(day);
        for (int k = 1; k <= 48; ++k) {
            TDataLine l;
            l.DateTime = IncMinute(start, int64_t(k) * 30);
            // 02:00..03:00 does not exist on the day the clocks go forward.
            if (day.month() == 3 && (k == 5 || k == 6))
                continue;
            // Active is the row's number within the day, so each hour's mean is easy to predict.
            // The reactive values are constant.
            l.Active = k;
            l.ReactivePlus = 1;
            l.ReactiveMinus = 0;
            f.Loads().push_back(l);
        }
    }
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(f.SaveToFile(dir.filePath(QStringLiteral("dst.sbd")), error)) << error.toStdString();
    TReportArchive archive;
    ASSERT_TRUE(archive.Open(dir.filePath(QStringLiteral("dst.sbd")), error)) << error.toStdString();
    const QString text = QStringLiteral(
        "{{#ГрафикНагрузкиПоДням}}{{DATE}}:{{#ЧАСЫ}}{{HOUR}}={{#MISSING}}-{{/MISSING}}{{LOADACTIVE}} {{/ЧАСЫ}}"
        "{{DAYACTIVE}}|{{/ГрафикНагрузкиПоДням}}");
    // Builds the expected line for one day. Hour h shows 2h + 1.5, the mean of its two rows: 1.5
    // at 00:00 and 47.5 at 23:00. The total is 588.0000 for 27 October, and 588 − 5.5 = 582.5000
    // for 31 March, whose 02:00 hour shows a dash instead.
    const auto expected = [](const char* date, bool forward) {
        QString out = QString::fromLatin1(date) + QLatin1Char(':');
        double total = 0;
        for (int h = 0; h < 24; ++h) {
            out += QStringLiteral("%1:00=").arg(h, 2, 10, QLatin1Char('0'));
            if (forward && h == 2) {
                out += QStringLiteral("- ");
                continue;
            }
            // The hour's rows are numbers 2h + 1 and 2h + 2 of the day, with those values.
            const double hour = 2.0 * h + 1.5;
            out += FormatDecimals(hour, 4) + QLatin1Char(' ');
            total += hour;
        }
        return out + FormatDecimals(total, 4) + QLatin1Char('|');
    };
    for (const auto& [from, date, forward] :
         {std::tuple{QDate(2024, 3, 31), "31.03.2024", true},
          std::tuple{QDate(2024, 10, 27), "27.10.2024", false}}) {
        SCOPED_TRACE(date);
        TReportSources sources = archive.Sources();
        // Each period runs from the day's midnight to the next, and the 23:00 hour still takes the
        // row stamped at that next midnight, which gives 47.5.
        const TReportResult r = RenderReport(
            text, sources, TReportPeriod{QDateToDateTime(from), QDateToDateTime(from.addDays(1))});
        ASSERT_TRUE(r.Ok) << r.Error.toStdString();
        EXPECT_TRUE(r.Warnings.isEmpty());
        EXPECT_EQ(r.Html, expected(date, forward));
    }
}

TEST_F(ReportTest, TablesStayWhereTheyStoodAndShowAgain)
{
    TMemTable& load = Archive.Data().memLoad;
    TMemTable& months = Archive.Data().memMonth;
    // Rows 17 and 2 serve as marks. Whatever the render's outcome (success, a failing function or
    // a template error), both tables must be back at these rows afterwards.
    ASSERT_TRUE(load.SetRecNo(17));
    ASSERT_TRUE(months.SetRecNo(2));
    const QString cases[] = {
        QStringLiteral("{{#ГрафикНагрузки}}{{DT}}{{/ГрафикНагрузки}}"),      // success
        QStringLiteral("{{#ГрафикНагрузки}}{{#AddDay}}x;1{{/AddDay}}{{/ГрафикНагрузки}}"), // function fails
        QStringLiteral("{{#ГрафикНагрузки}}"),                                // template error
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        // The result is ignored, because only the state of the tables after the call matters here.
        Render(text, Period(1, 3, 3, 3));
        EXPECT_EQ(load.RecNo(), 17);
        EXPECT_EQ(months.RecNo(), 2);
        // No table in Sources.Kept may be left with its controls disabled after the render.
        for (TMemTable* t : Sources.Kept)
            EXPECT_FALSE(t->ControlsDisabled()) << t->Name().toStdString();
    }
}

TEST_F(ReportTest, TemplateErrorsTellTheirLine)
{
    const struct
    {
        const char* Text;
        int Line;
    } cases[] = {
        {"<p>\n{{#ГрафикНагрузки}}\n<td>{{DT}}</td>\n", 2},          // section never closed
        {"<p>\n\n\n<td>{{DT}</td>\n", 4},                            // tag never closed
        {"<p>\n{{/Информация}}\n", 2},                               // closed, never opened
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const TReportResult r = Render(QString::fromUtf8(c.Text), Period(1, 3, 2, 3));
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.ErrorLine, c.Line);
        EXPECT_TRUE(r.Error.contains(QString::number(c.Line))) << r.Error.toStdString();
        EXPECT_TRUE(r.Html.isEmpty());
    }
    // A function that cannot read its argument names itself and the value.
    const TReportResult r = Render(QStringLiteral("{{#AddDay}}31.02.2024;1{{/AddDay}}"), Period(1, 3, 2, 3));
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Error.contains(QStringLiteral("AddDay"))) << r.Error.toStdString();
    EXPECT_TRUE(r.Error.contains(QStringLiteral("31.02.2024"))) << r.Error.toStdString();
}

// A template that nests too deep, grows too large or takes too long ends with an error
// that names the limit, and leaves the tables where they stood.
TEST_F(ReportTest, LimitsEndAHostileTemplateWithTheirName)
{
    // Builds depth copies of open, then inner, then depth copies of close. Depth 2 of AddDay puts
    // two openings around DATEFROM, followed by ";1{{/AddDay}}" twice.
    const auto nested = [](const QString& open, const QString& inner, const QString& close,
                           int depth) {
        QString text;
        for (int i = 0; i < depth; ++i)
            text += open;
        text += inner;
        for (int i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    // The limits are far below the defaults: depth 32, output 1 << 20 = 1,048,576 bytes and half a
    // second.
    TReportLimits small;
    small.MaxDepth = 32;
    small.MaxOutputBytes = 1 << 20;
    small.MaxMilliseconds = 500;
    // Each case must trip the limit its word names. 800 functions, 100,000 sections and 40
    // sections under changed delimiters all exceed depth 32. The 30 empty tariff loops stay within
    // depth and are expected to run out of time. The rest give too much output: 48 hours of 30,000
    // characters are at least 1,440,000 bytes, against 1,048,576.
    const struct
    {
        const char* What;
        QString Text;
        const char* Named; // a word of the error
    } cases[] = {
        {"800 nested functions", nested("{{#AddDay}}", "{{DATEFROM}}", ";1{{/AddDay}}", 800),
         "вложенности"},
        {"100,000 nested sections", nested("{{#Информация}}", "x", "{{/Информация}}", 100000),
         "вложенности"},
        {"nested sections behind other delimiters",
         "{{=<% %>=}}" + nested("<%#Тарифы%>", "x", "<%/Тарифы%>", 40), "вложенности"},
        {"nested tariff loops without text", nested("{{#Тарифы}}", "", "{{/Тарифы}}", 30),
         "времени"},
        {"nested tariff loops on one line", nested("{{#Тарифы}}", QString(200, u'x'), "{{/Тарифы}}", 12),
         "размера"},
        {"nested tariff loops line by line", nested("{{#Тарифы}}\n", "{{ТАРИФ}}\n", "{{/Тарифы}}\n", 12),
         "размера"},
        {"every hour with a long text",
         "{{#ГрафикНагрузки}}" + QString(30000, u'y') + "{{/ГрафикНагрузки}}", "размера"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // The load table is moved to its first row before each case, so its position after the
        // failed render can be compared with a known one.
        Sources.Load->First();
        const TRowId before = Sources.Load->CurrentRow();
        const TReportResult r = RenderReport(c.Text, Sources, Period(1, 3, 3, 3), small);
        EXPECT_FALSE(r.Ok);
        EXPECT_TRUE(r.Html.isEmpty());
        EXPECT_TRUE(r.Error.contains(QString::fromUtf8(c.Named))) << r.Error.toStdString();
        EXPECT_EQ(Sources.Load->CurrentRow(), before);
    }
    // Within the limits the same kinds of template render.
    const TReportResult ok = RenderReport(nested("{{#AddDay}}", "{{DATEFROM}}", ";1{{/AddDay}}", 30) +
                                              nested("{{#Тарифы}}", "{{ТАРИФ}}", "{{/Тарифы}}", 3),
                                          Sources, Period(1, 3, 3, 3), small);
    ASSERT_TRUE(ok.Ok) << ok.Error.toStdString();
    EXPECT_TRUE(ok.Html.startsWith(QStringLiteral("31.03.2024 00:00"))) << ok.Html.left(40).toStdString();
    EXPECT_EQ(ok.Html.count(QStringLiteral("Т1")), 25);
    // The defaults are the documented ones.
    EXPECT_EQ(TReportLimits().MaxDepth, 32);
    EXPECT_EQ(TReportLimits().MaxOutputBytes, qint64(256) << 20);
    EXPECT_EQ(TReportLimits().MaxMilliseconds, 30000);
}

// A partial names no template of ours: an archive's note that looks like one is text.
TEST_F(ReportTest, NoTextOfTheArchiveIsTakenAsATemplate)
{
    // The meter note is given text that would be a partial and nested sections if it were read as
    // a template.
    Sources.MeterInfo = QStringLiteral("{{>MeterInfo}}{{#Тарифы}}{{#Тарифы}}x{{/Тарифы}}{{/Тарифы}}");
    const TReportResult r =
        Render(QStringLiteral("[{{>MeterInfo}}][{{MeterInfo}}]"), Period(1, 3, 2, 3));
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    // The partial renders nothing. The note is printed as escaped text: its '>' becomes &gt; and
    // its braces stay as they are, not rendered.
    EXPECT_EQ(r.Html, QStringLiteral("[][{{&gt;MeterInfo}}{{#Тарифы}}{{#Тарифы}}x{{/Тарифы}}{{/Тарифы}}]"));
}

TEST_F(ReportTest, SourcesWithTheirAliases)
{
    // The section lists all three months of the archive, each with its date at midnight, although
    // the period covers only 1 to 2 March. The Russian and English tag names read the same
    // columns.
    const TReportResult r = Render(
        QStringLiteral("{{#МесячныеПоказания}}{{МЕСЯЦ}}:{{АКТИВНАЯ_Т1}}+{{ACTIVE2}}={{АКТИВНАЯ_ИТОГ}}|{{/МесячныеПоказания}}"),
        Period(1, 3, 2, 3));
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(r.Html, QStringLiteral("01.02.2024 00:00:80.0000+40.0000=128.0000|"
                                     "01.03.2024 00:00:100.5000+50.2500=160.7500|"
                                     "01.04.2024 00:00:130.5000+60.2500=203.2500|"));
}

TEST_F(ReportTest, MonthlyStatementPerTariff)
{
    const QString text = Sample("Месячная ведомость");
    ASSERT_FALSE(text.isEmpty());
    // A period of 15 to 16 March gives the statement for 03.2024. Each tariff shows its start
    // reading, its end reading and their difference, e.g. T1 130.5 − 100.5 = 30.0. The total row
    // runs from 160.75 to 203.25, a difference of 42.5 = 30 + 10 + 2.5 + 0.
    const TReportResult r = Render(text, Period(15, 3, 16, 3));
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    const QString words = rf::HtmlWords(r.Html);
    EXPECT_TRUE(words.contains(QStringLiteral("Ведомость показаний за 03.2024"))) << words.toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("Счетчик №42, ТП-7")));
    for (const char* row : {"Т1 100.5000 130.5000 30.0000", "Т2 50.2500 60.2500 10.0000",
                            "Т3 10.0000 12.5000 2.5000", "Т4 0.0000 0.0000 0.0000",
                            "Итого 160.7500 203.2500 42.5000"})
        EXPECT_TRUE(words.contains(QString::fromUtf8(row))) << row << "\n" << words.toStdString();

    // The statement does not read the load profile: no row at its start is no trouble.
    EXPECT_TRUE(r.Warnings.isEmpty()) << r.Warnings.join('\n').toStdString();

    // A month whose end reading is missing leaves the end and the difference empty.
    const TReportResult april = Render(text, Period(1, 4, 2, 4));
    ASSERT_TRUE(april.Ok);
    // In April only the start readings are there, so the T1 figure 130.5000 is followed directly
    // by the T2 row.
    EXPECT_TRUE(rf::HtmlWords(april.Html).contains(QStringLiteral("Т1 130.5000 Т2 60.2500")))
        << rf::HtmlWords(april.Html).toStdString();
}

TEST_F(ReportTest, HourlyLoadProfileWithDayTotalsAndMaximum)
{
    const QString text = Sample("Профиль нагрузки");
    ASSERT_FALSE(text.isEmpty());
    // Over 1 to 3 March the first day has 24 hours of 2.0, a total of 48. The second has 23 hours
    // of 4.0 plus the 14:00 hour at 11.0, a total of 23 × 4 + 11 = 103, and that 11.0 is also the
    // period's maximum.
    const TReportResult r = Render(text, Period(1, 3, 3, 3));
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    const QString words = rf::HtmlWords(r.Html);
    EXPECT_TRUE(words.contains(QStringLiteral("Итого за 01.03.2024 48.0000 24.0000 12.0000")))
        << words.toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("Итого за 02.03.2024 103.0000 24.0000 12.0000")));
    EXPECT_TRUE(words.contains(QStringLiteral("14:00 11.0000 1.0000 0.5000")));
    EXPECT_TRUE(words.contains(QStringLiteral("Максимум активной нагрузки за период: 11.0000 кВт в 02.03.2024 14:00")));
    EXPECT_EQ(words.count(QStringLiteral(" 4.0000 1.0000 0.5000")), 23);
    EXPECT_EQ(words.count(QStringLiteral(" 2.0000 1.0000 0.5000")), 24);
}

TEST_F(ReportTest, PdfOfTheExpectedPages)
{
    const TReportResult r = Render(Sample("Профиль нагрузки"), Period(1, 3, 3, 3));
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    QTextDocument document;
    // The page count is read after LayoutReport, and it is the number the PDF must match.
    LayoutReport(document, r.Html);
    // 48 hours with their day lines do not fit on one A4 page at 10 pt.
    ASSERT_GE(document.pageCount(), 2);
    const QString pdf = Dir.filePath(QStringLiteral("p.pdf"));
    QString error;
    ASSERT_TRUE(WriteReportPdf(document, pdf, error)) << error.toStdString();
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // A complete file starts with %PDF- and ends with %%EOF. Its page count, read by the fixture's
    // PdfPageCount, must equal the laid-out document's.
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));
    EXPECT_EQ(rf::PdfPageCount(bytes), document.pageCount());

    // A folder that does not exist makes the write fail and leaves an error message.
    EXPECT_FALSE(WriteReportPdf(document, Dir.filePath(QStringLiteral("no/such/dir/p.pdf")), error));
    EXPECT_FALSE(error.isEmpty());
}

// The report laid out piece by piece (a document per top-level table, placed one
// after another on the pages) holds the whole report, breaks a table that does
// not fit between its rows as one document does, and its PDF has its pages.
TEST_F(ReportTest, PagesLaidOutPieceByPiece)
{
    const TReportResult r = Render(Sample("Профиль нагрузки"), Period(1, 3, 3, 3));
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    QTextDocument whole;
    LayoutReport(whole, r.Html);
    // TReportPages lays out the same HTML in pieces. Its plain text, compared word by word, must
    // match that of the single document.
    const TReportPages report(r.Html);
    EXPECT_EQ(rf::Words(report.PlainText()), rf::Words(whole.toPlainText()));
    // Two day tables of 24 hours: the second does not fit below the first and is
    // broken between its rows onto the second page, as in one document.
    EXPECT_EQ(report.PageCount(), whole.pageCount());
    EXPECT_EQ(report.PageCount(), 2);

    // written receives the page count from the overload that writes straight from HTML, while the
    // other overload writes an already laid-out TReportPages. Both files must have the same number
    // of pages.
    int written = 0;
    QString error;
    const QString streamed = Dir.filePath(QStringLiteral("s.pdf"));
    const QString kept = Dir.filePath(QStringLiteral("k.pdf"));
    ASSERT_TRUE(WriteReportPdf(r.Html, streamed, error, &written)) << error.toStdString();
    ASSERT_TRUE(WriteReportPdf(report, kept, error)) << error.toStdString();
    EXPECT_EQ(written, report.PageCount());
    for (const QString& path : {streamed, kept}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_TRUE(bytes.startsWith("%PDF-"));
        EXPECT_EQ(rf::PdfPageCount(bytes), report.PageCount()) << path.toStdString();
    }
    EXPECT_FALSE(WriteReportPdf(r.Html, Dir.filePath(QStringLiteral("no/such/dir/p.pdf")), error));
    EXPECT_FALSE(error.isEmpty());

    // Tables inside another element, in comments or nested are never cut apart.
    const QString row = QStringLiteral("<tr><td>a</td><td>b</td></tr>");
    // Three inputs must stay whole: tables inside a div, a table nested in another with a closing
    // tag hidden in a comment, and HTML with neither html nor body element. Each fits on one page.
    const QString cases[] = {
        QStringLiteral("<html><body><div><table>%1</table><table>%1</table></div><p>end</p></body></html>").arg(row),
        QStringLiteral("<html><body><!-- </table> --><table><tr><td><table>%1</table></td></tr>%1</table>"
                       "<p>x</p><table>%1</table></body></html>").arg(row),
        QStringLiteral("<p>no body</p><table>%1</table><table>%1</table>").arg(row),
    };
    for (const QString& html : cases) {
        SCOPED_TRACE(html.toStdString());
        QTextDocument one;
        LayoutReport(one, html);
        const TReportPages pieces(html);
        EXPECT_EQ(rf::Words(pieces.PlainText()), rf::Words(one.toPlainText()));
        EXPECT_EQ(pieces.PageCount(), 1);
    }
}

// --- sarnfile report ------------------------------------------------------------------

TRun RunSarnFile(const QStringList& args)
{
    // Runs the built sarnfile with a 60-second limit in RussianEnvironment().
    return RunProcess(QStringLiteral(SARNFILE_PATH), args, 60000, RussianEnvironment());
}

class SarnFileReport : public ::testing::Test
{
protected:
    // Only the archive is written here. The tool runs as a separate process and opens it by
    // itself.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(rf::WriteArchive(ArchivePath(), error)) << error.toStdString();
    }
    QString ArchivePath() const { return Dir.filePath(QStringLiteral("m.sbd")); }
    QString SamplePath(const char* title) const
    {
        return QDir(QStringLiteral(SARN_REPORTS_DIR)).filePath(ReportFileName(QString::fromUtf8(title)));
    }
    QString Out(const char* name) const { return Dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir Dir;
};

TEST_F(SarnFileReport, BothSamplesToHtml)
{
    // With --from alone, 15.03.2024 gives the March statement with the same figures as the
    // in-process render.
    TRun r = RunSarnFile({QStringLiteral("report"), ArchivePath(), SamplePath("Месячная ведомость"),
                          QStringLiteral("--from"), QStringLiteral("15.03.2024"), QStringLiteral("-o"),
                          Out("month.html")});
    ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
    QString words = rf::HtmlWords(ReadFile(Out("month.html")));
    EXPECT_TRUE(words.contains(QStringLiteral("Т2 50.2500 60.2500 10.0000"))) << words.toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("Итого 160.7500 203.2500 42.5000")));

    r = RunSarnFile({QStringLiteral("report"), ArchivePath(), SamplePath("Профиль нагрузки"),
                     QStringLiteral("--from"), QStringLiteral("02.03.2024"), QStringLiteral("--to"),
                     QStringLiteral("03.03.2024"), QStringLiteral("-o"), Out("load.html")});
    ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
    words = rf::HtmlWords(ReadFile(Out("load.html")));
    EXPECT_TRUE(words.contains(QStringLiteral("Итого за 02.03.2024 103.0000"))) << words.toStdString();
    // From 2 to 3 March the load profile must not mention 1 March anywhere.
    EXPECT_FALSE(words.contains(QStringLiteral("01.03.2024")));
    EXPECT_TRUE(words.contains(QStringLiteral("11.0000 кВт в 02.03.2024 14:00")));
}

// Each sample speaks one language only: an English one laid out on an English
// system has no Cyrillic letter, a Russian one on a Russian system no Latin
// word (the company's name aside). A title finds the samples of the report's
// language: the system's, or the one --lang gives.
TEST_F(SarnFileReport, EachSampleSpeaksOnlyItsLanguage)
{
    QTemporaryDir home;
    const QString documents = home.filePath(QStringLiteral("Documents"));
    ASSERT_TRUE(QDir().mkpath(documents));
    for (const QString& name : QDir(QStringLiteral(SARN_REPORTS_DIR)).entryList({QStringLiteral("*.html")}))
        ASSERT_TRUE(QFile::copy(QDir(QStringLiteral(SARN_REPORTS_DIR)).filePath(name),
                                QDir(documents).filePath(name)));
    // Points HOME and the XDG folders at the temporary home, where Documents holds the copied
    // samples. Both LC_ALL and LANG are set to the locale that chooses the system language.
    const auto environment = [&](const char* locale) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
        env.insert(QStringLiteral("LANG"), QString::fromLatin1(locale));
        return env;
    };
    // A Latin word is two or more ASCII letters in a row, so a single letter is not counted.
    static const QRegularExpression latinWord(QStringLiteral("[A-Za-z]{2,}"));
    struct Case
    {
        const char* title;
        const char* locale;
        const char* lang; // --lang, or nullptr
        bool english;     // the report's language
        const char* expect;
    };
    // The first four cases take the language from the locale. The last two override it with
    // --lang, each in the other direction.
    const Case cases[] = {
        {"Monthly statement", "en_US.UTF-8", nullptr, true, "T2 50.2500 60.2500 10.0000"},
        {"Load profile", "en_US.UTF-8", nullptr, true, "Total for 02.03.2024 103.0000"},
        {"Месячная ведомость", "ru_RU.UTF-8", nullptr, false, "Итого 160.7500 203.2500 42.5000"},
        {"Профиль нагрузки", "ru_RU.UTF-8", nullptr, false, "Итого за 02.03.2024 103.0000"},
        {"Load profile", "ru_RU.UTF-8", "eng", true, "Total for 02.03.2024 103.0000"},
        {"Месячная ведомость", "en_US.UTF-8", "rus", false, "Итого 160.7500 203.2500 42.5000"},
    };
    for (const Case& c : cases) {
        const QString title = QString::fromUtf8(c.title);
        SCOPED_TRACE(title.toStdString() + " " + c.locale);
        const QString out = Out("sample.html");
        // The output is removed before each run, so a file left by an earlier case cannot pass the
        // checks.
        QFile::remove(out);
        QStringList args{QStringLiteral("report"), ArchivePath(), title, QStringLiteral("--from"),
                         QStringLiteral("02.03.2024"), QStringLiteral("--to"),
                         QStringLiteral("03.03.2024"), QStringLiteral("-o"), out};
        if (c.lang)
            args << QStringLiteral("--lang") << QString::fromLatin1(c.lang);
        const TRun r = RunProcess(QStringLiteral(SARNFILE_PATH), args, 60000, environment(c.locale));
        ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
        QString words = rf::HtmlWords(ReadFile(out));
        EXPECT_TRUE(words.contains(QString::fromUtf8(c.expect))) << words.toStdString();
        // The archive's own note is the user's text, in whatever language it was written.
        words.remove(QStringLiteral("Счетчик №42, ТП-7"));
        if (c.english) {
            // An English report must hold no letter in the Unicode Cyrillic block U+0400 to U+04FF
            // once the note is removed.
            for (const QChar ch : words)
                ASSERT_FALSE(ch.unicode() >= 0x0400 && ch.unicode() <= 0x04FF) << words.toStdString();
        } else {
            QStringList latin;
            for (auto m = latinWord.globalMatch(words); m.hasNext();)
                latin << m.next().captured();
            latin.removeAll(QStringLiteral("BRAVIK"));
            EXPECT_TRUE(latin.isEmpty()) << latin.join(u' ').toStdString();
        }
    }
    // A title of the other language is not offered.
    for (const auto& [title, locale] : {std::pair{"Load profile", "ru_RU.UTF-8"},
                                        std::pair{"Профиль нагрузки", "en_US.UTF-8"}}) {
        // A title in the other language finds no template. The run exits with 1 and writes no
        // file.
        const TRun r = RunProcess(QStringLiteral(SARNFILE_PATH),
                                  {QStringLiteral("report"), ArchivePath(), QString::fromUtf8(title),
                                   QStringLiteral("-o"), Out("other.html")},
                                  60000, environment(locale));
        EXPECT_EQ(r.Code, 1) << title << " " << locale;
        EXPECT_FALSE(QFileInfo::exists(Out("other.html")));
    }
}

TEST_F(SarnFileReport, PdfByTitleFromTheReportFolders)
{
    // A title is looked up in the folders; the program's own folder is one of them,
    // the user's documents folder comes first.
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Documents")));
    // The profile sample is copied into Documents under a new title, Нагрузка, found in no other
    // folder, so a successful run shows the documents folder was searched.
    ASSERT_TRUE(QFile::copy(SamplePath("Профиль нагрузки"),
                            home.filePath(QStringLiteral("Documents/SARNREAD.Нагрузка.html"))));
    QProcess p;
    // A Russian template is offered on a Russian system.
    QProcessEnvironment env = RussianEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(SARNFILE_PATH),
            {QStringLiteral("report"), ArchivePath(), QStringLiteral("Нагрузка"), QStringLiteral("--from"),
             QStringLiteral("01.03.2024"), QStringLiteral("--to"), QStringLiteral("03.03.2024"),
             QStringLiteral("-o"), Out("load.pdf")});
    // The run gets 60 seconds. Its error output is shown if the exit code is not 0.
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QFile f(Out("load.pdf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray pdf = f.readAll();
    EXPECT_TRUE(pdf.startsWith("%PDF-"));

    // The same report laid out here gives the page count the file must have.
    TReportArchive archive;
    QString error;
    ASSERT_TRUE(archive.Open(ArchivePath(), error));
    TReportSources sources = archive.Sources();
    // The same sample and period are rendered in-process, and the PDF's page count must match that
    // of the laid-out document.
    const TReportResult r = RenderReport(ReadFile(SamplePath("Профиль нагрузки")), sources,
                                         Period(1, 3, 3, 3));
    ASSERT_TRUE(r.Ok);
    QTextDocument document;
    LayoutReport(document, r.Html);
    ASSERT_GE(document.pageCount(), 2);
    EXPECT_EQ(rf::PdfPageCount(pdf), document.pageCount());
}

TEST_F(SarnFileReport, FailuresAndWrongCommandLines)
{
    QFile bad(Out("SARNREAD.Плохой.html"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("<p>\n{{#ГрафикНагрузки}}\n");
    bad.close();
    // Code 1 marks a run that failed and 2 a wrong command line. The missing-archive case has an
    // empty Says, which every message contains, so it checks only the exit code.
    const struct
    {
        QStringList Args;
        int Code;
        const char* Says;
    } cases[] = {
        // A template error names its line; nothing is written.
        {{QStringLiteral("report"), ArchivePath(), Out("SARNREAD.Плохой.html"), QStringLiteral("-o"), Out("x.html")}, 1, "(строка 2)"},
        {{QStringLiteral("report"), ArchivePath(), QStringLiteral("Нет такого"), QStringLiteral("-o"), Out("x.html")}, 1, "no such template"},
        {{QStringLiteral("report"), Out("none.sbd"), SamplePath("Профиль нагрузки"), QStringLiteral("-o"), Out("x.html")}, 1, ""},
        // No profile row at the start: the report is written, the run fails.
        {{QStringLiteral("report"), ArchivePath(), SamplePath("Профиль нагрузки"), QStringLiteral("--from"), QStringLiteral("10.03.2024"), QStringLiteral("-o"), Out("y.html")}, 1, "Ошибка смены позиции."},
        {{QStringLiteral("report"), ArchivePath(), SamplePath("Профиль нагрузки"), QStringLiteral("-o"), Out("x.txt")}, 2, ".pdf or .html"},
        {{QStringLiteral("report"), ArchivePath(), SamplePath("Профиль нагрузки")}, 2, "-o"},
        {{QStringLiteral("report"), ArchivePath(), SamplePath("Профиль нагрузки"), QStringLiteral("--from"), QStringLiteral("32.13.2024"), QStringLiteral("-o"), Out("x.html")}, 2, "--from"},
        {{QStringLiteral("dump"), ArchivePath(), QStringLiteral("-o"), Out("x.html")}, 2, "not an option of dump"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        const TRun r = RunSarnFile(c.Args);
        EXPECT_EQ(r.Code, c.Code) << r.Err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(r.Err).contains(QString::fromUtf8(c.Says))) << r.Err.toStdString();
    }
    // None of the failing runs may write x.html. The run that warns about the missing profile row
    // still writes y.html.
    EXPECT_FALSE(QFile::exists(Out("x.html")));
    EXPECT_TRUE(QFile::exists(Out("y.html")));
}

} // namespace
