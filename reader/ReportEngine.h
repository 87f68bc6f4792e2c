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
//
// The load profile is reported hour by hour ("ГрафикНагрузки", and by day in
// "ГрафикНагрузкиПоДням" with the day's hours in "ЧАСЫ"): every hour of the
// period from its first whole hour up to the last row before its end. HOUR is
// the hour's start ("hh:nn"), DT the time of its row (the end of its first half
// hour), LOADACTIVE.. the hour's values. An hour the archive lacks keeps HOUR and
// DT, has empty values and MISSING set. LOADMAXACTIVEDT.. is the start of the
// hour of the maximum, as the table shows it.

#include "DateTimeUtil.h"
#include "MemTable.h"

#include <QString>
#include <QStringList>

#include <memory>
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

// What a report reads. The tables are the document's own: RenderReport puts
// every table of Kept back where it stood, with its display frozen meanwhile.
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

// --- What a template may use -----------------------------------------------------

// One name of the designer's catalogue: a data source, one of its fields, a
// variable or a function, with the text that inserts it into a template.
struct TReportCatalogItem
{
    QString Name;
    QString Snippet;     // what is inserted at the cursor
    QString Description; // empty for a plain field
    std::vector<TReportCatalogItem> Items; // a source's fields
};
struct TReportCatalogGroup
{
    QString Caption;
    std::vector<TReportCatalogItem> Items;
};
// The data sources with their fields, the variables and the functions, in the
// window's language.
std::vector<TReportCatalogGroup> ReportCatalog();

// A template to start from: the head with the period and a page that shows it.
QString BlankReportTemplate(const QString& title);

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

// The files a prepared report is saved as, besides printing.
enum class TReportFormat
{
    Pdf,
    Html,
    Odt // OpenDocument text
};

// A prepared report laid out on the report's pages piece by piece: the body's
// top-level tables (a day of the load profile), each with what follows it up to
// the next one, in a document of its own, placed one after another on the pages;
// a table that does not fit the rest of a page is broken between its rows, and
// the pages fall as in one long document. A long report
// lays out in a time in proportion to its pages (one document of thousands of
// pages does not), and written as PDF holds no more than one piece at a time.
// Without top-level tables the whole body is one piece.
class TReportPages
{
public:
    // Lays out html and keeps the pieces, for a preview.
    explicit TReportPages(const QString& html);
    ~TReportPages();
    TReportPages(const TReportPages&) = delete;
    TReportPages& operator=(const TReportPages&) = delete;

    int PageCount() const { return FPages; }
    const QString& Html() const { return FHtml; }
    // The report's text, piece after piece.
    QString PlainText() const;
    // Paints every page onto a printer or PDF writer (put on the report's page).
    void Print(QPagedPaintDevice& device) const;

    struct TPiece;

private:
    QString FHtml;
    std::vector<std::unique_ptr<TPiece>> FPieces;
    int FPages = 0;
};

// Writes the report's HTML as PDF, laid out and painted piece by piece; false
// (error set) when the file cannot be written. pages (optional) gets the count.
bool WriteReportPdf(const QString& html, const QString& fileName, QString& error, int* pages = nullptr);
// The same for a report laid out already.
bool WriteReportPdf(const TReportPages& report, const QString& fileName, QString& error);
// The prepared report in a format: PDF as above, HTML as rendered, OpenDocument
// text through Qt's document writer.
bool WriteReportFile(const TReportPages& report, const QString& fileName, TReportFormat format,
                     QString& error);

// The file name's suffix of a format ("pdf", "html", "odt").
QString ReportFormatSuffix(TReportFormat format);
// Writes the laid-out document in the format (HTML and OpenDocument text through
// Qt's document writer); false (error set) when the file cannot be written.
bool WriteReportFile(QTextDocument& document, const QString& fileName, TReportFormat format,
                     QString& error);
