#pragma once

// The reader's reports, without widgets: report templates found on disk, the
// data they see (load profile, monthly readings, information table), their
// variables and functions, and the rendering into HTML, a laid-out document
// and a PDF file. The main window's report menu, preview and designer and the
// command-line tool sarnfile run the same code.
//
// A template is an HTML file named "SARNREAD.<title>.html" and written in
// Mustache (kainjow mustache renders it):
//   - {{NAME}} a value, {{#LIST}}...{{/LIST}} a data source walked row by row;
//   - the report period is given in the template's head as
//       <meta name="DATEFROM" content="01.03.2024">
//       <meta name="DATETO" content="">
//     an empty or missing value is today 00:00 (DATEFROM) or tomorrow 00:00
//     (DATETO); otherwise "dd.mm.yyyy" (a time "hh:nn" may follow), else a
//     number (a date-time serial, days since 30.12.1899);
//   - a function with arguments is a section whose text, rendered first, is
//     the argument list separated by ";":
//       {{#AddMonth}}{{DATEFROM}};1{{/AddMonth}}
//     so calls nest. Functions without arguments are plain names:
//     {{MeterInfo}}, {{GetCopyright}}.
// Date-times are written "dd.mm.yyyy hh:nn", numbers with "." and four
// decimals; a value that does not exist (GetActiveEnergy of a month not read)
// is empty.

#include "DateTimeUtil.h"
#include "MemTable.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QPagedPaintDevice;
class QTextDocument;
class TReaderData;
class TSBDFile;

// --- Templates on disk -----------------------------------------------------------

inline constexpr char ReportFilePrefix[] = "SARNREAD.";
inline constexpr char ReportFileSuffix[] = ".html";

// "SARNREAD.<title>.html".
QString ReportFileName(const QString& title);
// The title of such a file name (its first nine and last five characters cut),
// empty when the name does not follow the pattern.
QString ReportTitle(const QString& fileName);

// The folders searched, in this order: the user's documents folder, the
// system data folders (<data dir>/sarn/reports, where the program installs
// its samples; also <program folder>/../share/sarn/reports) and the program's
// folder. Tests replace the list.
QStringList ReportFolders();
// Where the designer saves: the user's documents folder (created when missing),
// or the first folder of a replaced list.
QString UserReportFolder();
// A non-empty list replaces the folders (tests); an empty one restores them.
void SetReportFolders(const QStringList& folders);

struct TReportEntry
{
    QString Title;
    QString Path;
};
// The language a template is written in: the code of its
// <meta name="LANG" content="..."> ("rus", "eng"), empty when it names none.
QString TemplateLanguage(const QString& templateText);
// The language of the templates the program offers: "rus" when no language
// file is selected (the built-in Russian texts), else the selected one's code.
QString ReportLanguage();
// The templates directly in each folder, folder by folder in the given order
// and by name within one; the same title in two folders is listed twice. A
// template written in another language than language (TemplateLanguage) is
// left out; one that names no language is offered in every language.
std::vector<TReportEntry> FindReports(const QStringList& folders = ReportFolders(),
                                      const QString& language = ReportLanguage());
// A template given as a path, or as a title found in the folders (the first
// one wins); empty when neither.
QString ResolveReport(const QString& pathOrTitle, const QStringList& folders = ReportFolders(),
                      const QString& language = ReportLanguage());

// --- Period ----------------------------------------------------------------------

// The value of <meta name="NAME" content="..."> in the template; nullopt when
// the template has no such line.
std::optional<QString> ReportVariable(const QString& templateText, const QString& name);
// The period variable's rule: empty gives today 00:00 (isEnd false) or tomorrow
// 00:00 (isEnd true); "dd.mm.yyyy" with an optional "hh:nn[:ss]"; else a
// number in the user's locale or with ".". False (error set) otherwise.
bool ParseReportDate(const QString& text, bool isEnd, TDateTime& result, QString& error,
                     TDateTime today = Today());
// "dd.mm.yyyy hh:nn", as the report writes every date-time.
QString ReportDateText(TDateTime value);

struct TReportPeriod
{
    TDateTime From = 0;
    TDateTime To = 0;
};
// The template's period; false (error set) when a variable cannot be read.
bool TemplatePeriod(const QString& templateText, TReportPeriod& period, QString& error,
                    TDateTime today = Today());

// --- Data ------------------------------------------------------------------------

// What a report reads. The tables are the document's own: the load-profile
// source moves their cursors as it walks, and RenderReport puts every table of
// Kept back where it stood, with its display frozen meanwhile.
struct TReportSources
{
    TMemTable* Load = nullptr;   // DT, ACTIVE, REACTIVEPLUS, REACTIVEMINUS
    TMemTable* Months = nullptr; // DT, ACTIVE, ACTIVE1..4, REACTIVEP.., REACTIVEM..
    TMemTable* Info = nullptr;   // NAME, VALUE1..VALUE3, VALUE
    std::vector<TMemTable*> Kept;
    QString MeterInfo; // the archive's note
    QString Copyright; // the program's copyright line
};

// The copyright line of our programs (GetCopyright).
QString ProgramCopyright();

// A reading archive opened for a report without a window: its tables, the
// information table built from its parameter answers and its note.
class TReportArchive
{
public:
    TReportArchive();
    ~TReportArchive();
    TReportArchive(const TReportArchive&) = delete;
    TReportArchive& operator=(const TReportArchive&) = delete;

    // False (error set) when the archive is refused.
    bool Open(const QString& fileName, QString& error);
    TReaderData& Data() { return *FData; }
    TMemTable& Info() { return FInfo; }
    TReportSources Sources();

private:
    std::unique_ptr<TReaderData> FData;
    TMemTable FInfo{QStringLiteral("memInfo")};
    QString FMemo;
};

// The information table's columns as the vector diagram frame lays them out.
void SetupInfoTable(TMemTable& info);
// Refills it from an archive's parameter answers.
void FillInfoTable(TMemTable& info, const QString& parameters, int phases);

// --- Rendering -------------------------------------------------------------------

struct TReportResult
{
    bool Ok = false;
    QString Html;
    // Why the report failed (Ok false): a template error with its line, or a
    // function or period that could not be read.
    QString Error;
    int ErrorLine = 0; // 1-based; 0 when the error has no place in the text
    // Troubles that do not stop the report ("Ошибка смены позиции.").
    QStringList Warnings;
};

// Limits of one rendering, so that no template (a slip in the designer, a file
// from elsewhere) can hold the program or its memory: a template that nests its
// sections deeper, or whose report grows larger or takes longer, ends with an
// error that names the limit. The defaults: 32 levels, 256 MB of HTML, 30 s.
// A ten-year load profile, hour by hour, is about 20 MB and 2 s.
struct TReportLimits
{
    int MaxDepth = 32;                          // sections (function calls too) within one another
    qint64 MaxOutputBytes = qint64(256) << 20;  // the HTML produced
    int MaxMilliseconds = 30000;                // rendering time
};
// The limits RenderReport applies unless given others; SetReportLimits changes them
// for the process.
TReportLimits ReportLimits();
void SetReportLimits(const TReportLimits& limits);
// The designer's live preview renders at every pause in typing: at most 3 s.
inline constexpr int DesignerPreviewMaxMs = 3000;

// Renders a template over the sources for the period (nullopt: the template's
// own). The tables are restored in every case.
TReportResult RenderReport(const QString& templateText, TReportSources& sources,
                           const std::optional<TReportPeriod>& period = std::nullopt,
                           const TReportLimits& limits = ReportLimits());

// One script function by name and arguments (what a template's section calls).
// False (error set) for an unknown function, a wrong argument count or an
// argument that is not a date or a number. A null result is an empty text.
bool CallReportFunction(const QString& name, const QStringList& args,
                        const TReportSources& sources, QString& result, QString& error);

// The document's page: A4 portrait, 10 mm margins, a sans font at 10 pt.
inline constexpr double ReportMarginMm = 10;
inline constexpr int ReportFontPoints = 10;
// Fills document with the report's HTML laid out on that page.
void LayoutReport(QTextDocument& document, const QString& html);
// Puts a printer or PDF writer on the report's page.
void SetReportPage(QPagedPaintDevice& device);
// Writes the laid-out document as PDF; false (error set) when the file cannot be written.
bool WriteReportPdf(QTextDocument& document, const QString& fileName, QString& error);
