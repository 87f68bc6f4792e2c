/*
 * Builds HTML reports from Mustache templates over a meter archive's tables, then lays them out on
 * A4 pages and writes them as PDF, HTML or ODT. Templates are found in a list of folders by file
 * name and an optional LANG meta, and their period comes from DATEFROM and DATETO metas unless the
 * caller passes one. RenderReport checks the template's nesting depth and then fills a root data
 * object: monthly and info tables are turned into lists at once, while the load profile is built
 * into hourly and daily items only as each section renders. Function names are bound to lambdas
 * that call CallReportFunction. One TLimitGuard is shared by the data context, the output and
 * those lambdas, and it throws TLimitExceeded past the size or time limit. TKeptTables puts the
 * tables' positions back on every exit, and the rendered HTML is cut before top-level tables so
 * that Paginate can lay it out piece by piece for printing or PDF.
 */
#include "ReportEngine.h"

#include "DiagrammCalc.h"
#include "ReaderData.h"
#include "StringList.h"
#include "sbdfile.h"
#include "wTrans.h"

#include <kainjow/mustache.hpp>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QAbstractTextDocumentLayout>
#include <QPageLayout>
#include <QPainter>
#include <QPalette>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentWriter>
#include <QTextFrame>

#include <cmath>
#include <functional>
#include <map>
#include <memory>

namespace mst = kainjow::mustache;

namespace {

// Function-local static list of folders. When it is not empty it replaces the default search list
// in ReportFolders, and its first entry becomes UserReportFolder.
QStringList& FolderOverride()
{
    static QStringList folders;
    return folders;
}

// Mustache data holds std::string; QString::toStdString yields UTF-8, so Cyrillic names and values
// keep their text.
std::string U8(const QString& text)
{
    return text.toStdString();
}

// Applied to every function result before it is returned into the rendered HTML, so characters
// such as '<' or '&' in a meter note show as text.
QString HtmlEscape(const QString& text)
{
    return text.toHtmlEscaped();
}

// The single place where numbers become text, so cells, hourly loads, day totals, period totals
// and function results all share one format.
QString NumberText(double value)
{
    return FormatDecimals(value, 4);
}

// A number argument: "." always, the user's decimal separator too.
bool ParseNumber(const QString& text, double& value)
{
    const QString t = text.trimmed();
    // TryGetFloat is tried first; the default QLocale is only a fallback for text it refuses, such
    // as a number written with a comma in a comma locale.
    if (TryGetFloat(t, value))
        return true;
    bool ok = false;
    const double v = QLocale().toDouble(t, &ok);
    // A locale parse that gives infinity or NaN is refused, so callers only ever receive finite
    // values.
    if (ok && std::isfinite(v)) {
        value = v;
        return true;
    }
    return false;
}

// "dd.mm.yyyy" with an optional "hh:nn" or "hh:nn:ss".
bool ParseDayMonthYear(const QString& text, TDateTime& result)
{
    // Compiled once per process. Groups 1 to 3 are the day, month and four-digit year; groups 4 to
    // 6 are the optional hour, minute and second, and seconds are allowed only after minutes.
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})(?:\\s+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    // Groups that did not match capture as empty text, and toInt turns that into 0, so text
    // without a time gives 00:00:00. The millisecond is always 0, and TryEncodeDateTime rejects
    // impossible values such as day 31 of a 30-day month or hour 25.
    return TryEncodeDateTime(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt(),
                             m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), 0,
                             result);
}

// A date-time argument of a function: the text a report writes, or a serial number.
bool ParseDateArgument(const QString& text, TDateTime& result)
{
    // The day-month-year form is tried first, so text in that form never reaches the number
    // parser. A bare number is accepted only when IsValidDateTime accepts it.
    if (ParseDayMonthYear(text, result))
        return true;
    double v = 0;
    if (ParseNumber(text, v) && IsValidDateTime(v)) {
        result = v;
        return true;
    }
    return false;
}

// Message template with %1 for the rejected text. Every caller fills it with the argument trimmed.
QString ConversionError()
{
    return Translate(QStringLiteral("ReportConvert"),
                     QStringLiteral("Значение «%1» не является датой или числом."));
}

// --- Fields of the sources with their aliases ------------------------------------

struct TAlias
{
    // Latin name of the field, looked up in the table and set on the item.
    const char* Field;
    // A second key under which the same value is also set; null when the field has no alias, as
    // VALUE1 to VALUE3 in InfoAliases.
    const char* Alias;
};

// Fields set on each item of the load profile, both for an hour that is present and for one that
// is missing.
constexpr TAlias LoadAliases[] = {{"DT", "ДатаВремя"},
                                  {"ACTIVE", "АктивнаяЭ"},
                                  {"REACTIVEPLUS", "РеактивнаяПлюс"},
                                  {"REACTIVEMINUS", "РеактивнаяМинус"}};
// NAME and VALUE carry Cyrillic aliases; VALUE1 to VALUE3 are set under their Latin names only.
constexpr TAlias InfoAliases[] = {{"NAME", "ПАРАМЕТР"}, {"VALUE", "ЗНАЧЕНИЕ"},
                                  {"VALUE1", nullptr}, {"VALUE2", nullptr}, {"VALUE3", nullptr}};
// Monthly fields: tariffs 1 to 4 and the total for active energy and for reactive energy in each
// direction. The Latin names without a digit are the totals, which matches the empty suffix of the
// last TariffList item.
constexpr TAlias MonthAliases[] = {
    {"DT", "МЕСЯЦ"},
    {"ACTIVE1", "АКТИВНАЯ_Т1"},         {"ACTIVE2", "АКТИВНАЯ_Т2"},
    {"ACTIVE3", "АКТИВНАЯ_Т3"},         {"ACTIVE4", "АКТИВНАЯ_Т4"},
    {"ACTIVE", "АКТИВНАЯ_ИТОГ"},        {"REACTIVEP1", "РЕАКТИВНАЯП_Т1"},
    {"REACTIVEP2", "РЕАКТИВНАЯП_Т2"},   {"REACTIVEP3", "РЕАКТИВНАЯП_Т3"},
    {"REACTIVEP4", "РЕАКТИВНАЯП_Т4"},   {"REACTIVEP", "РЕАКТИВНАЯП_ИТОГ"},
    {"REACTIVEM1", "РЕАКТИВНАЯМ_Т1"},   {"REACTIVEM2", "РЕАКТИВНАЯМ_Т2"},
    {"REACTIVEM3", "РЕАКТИВНАЯМ_Т3"},   {"REACTIVEM4", "РЕАКТИВНАЯМ_Т4"},
    {"REACTIVEM", "РЕАКТИВНАЯМ_ИТОГ"}};

// A cell as the report writes it.
QString CellText(const TMemTable& t, TRowId row, int f)
{
    // Dates go through ReportDateText, fixed and float fields through NumberText, and every other
    // type is written as the table stores it.
    switch (t.Field(f).Type) {
    case ftDateTime:
        return ReportDateText(t.FloatAt(row, f));
    case ftFixed:
    case ftFloat:
        return NumberText(t.FloatAt(row, f));
    default:
        return t.StringAt(row, f);
    }
}

// Sets every listed field on the item, under its Latin name and under its alias. A field the table
// lacks gets an empty string, so the name is still set on the item.
template <size_t N>
void SetFields(mst::data& item, const TMemTable& t, TRowId row, const TAlias (&aliases)[N])
{
    for (const TAlias& a : aliases) {
        const int f = t.FieldIndex(QString::fromLatin1(a.Field));
        const std::string value = f < 0 ? std::string() : U8(CellText(t, row, f));
        item.set(a.Field, value);
        if (a.Alias)
            item.set(a.Alias, value);
    }
}

// Builds the whole list at once in visible order (RowAt over RecordCount). A null table gives an
// empty list, which makes an inverted {{^...}} section show.
template <size_t N>
mst::data WalkedSource(const TMemTable* t, const TAlias (&aliases)[N])
{
    mst::data list{mst::data::type::list};
    if (!t)
        return list;
    for (int pos = 0, n = t->RecordCount(); pos < n; ++pos) {
        mst::data item{mst::data::type::object};
        SetFields(item, *t, t->RowAt(pos), aliases);
        list.push_back(item);
    }
    return list;
}

// Cuts the minutes, seconds and milliseconds: 14:45:10 becomes 14:00:00.
TDateTime RoundHourOf(TDateTime value)
{
    const TDateParts p = DecodeDateTime(value);
    return EncodeDateTime(p.Year, p.Month, p.Day, p.Hour, 0, 0);
}

// --- The load profile, hour by hour ----------------------------------------------

// A load row's time is the end of its half hour: the hour that starts at H is
// the row at H + 30 minutes with the row at H + 60 minutes after it.
struct THourRow
{
    TRowId Row = NoRow; // the row at H + 30 minutes; NoRow: the hour is missing
    TDateTime DT = 0;   // H + 30 minutes, whether the row is there or not
    double Load[3] = {}; // LOADACTIVE, LOADREACTIVEPLUS, LOADREACTIVEMINUS
    bool Missing() const { return Row == NoRow; }
};

// Parallel to LoadVariableFields and to THourRow::Load. Index i names the value taken from field
// LoadVariableFields[i].
constexpr const char* LoadVariables[3] = {"LOADACTIVE", "LOADREACTIVEPLUS", "LOADREACTIVEMINUS"};
constexpr int LoadVariableFields[3] = {lfACTIVE, lfREACTIVEPLUS, lfREACTIVEMINUS};

// The start of the hour a row stands for in the table.
TDateTime HourStart(TDateTime rowDT)
{
    // Steps back half an hour and then truncates to the hour. A row at 14:30 and the row at 15:00
    // after it both give 14:00.
    return RoundHourOf(IncMinute(rowDT, -30));
}

// The first visible position whose DT is not before dt (RecordCount when none).
int FirstPosFrom(const TMemTable& t, TDateTime dt)
{
    // Binary search over visible positions, which requires rows in ascending DT order. Comparing
    // whole milliseconds lets two float date-times for the same instant compare as equal.
    const int64_t key = DateTimeToMSecs(dt);
    int lo = 0, hi = t.RecordCount();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (DateTimeToMSecs(t.FloatAt(t.RowAt(mid), lfDT)) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Every hour of the period, from the first whole hour at or after its start
// up to the last row before its end; an hour whose row is missing (a gap, an
// outage at midnight, an archive that begins later than the period) is listed
// as missing. A period without any row is told with "Ошибка смены позиции."
// and has no hours. The hour's values are the mean of its row and the half
// hour after it when the profile has that half hour, else the row's own.
std::vector<THourRow> WalkLoad(const TMemTable& t, const TReportPeriod& period, QStringList& warnings)
{
    std::vector<THourRow> rows;
    // First whole hour at or after the period's start. From 10:20 rounds down to 10:00, which is
    // before From, so it moves to 11:00; a From of exactly 10:00 stays.
    TDateTime firstHour = RoundHourOf(period.From);
    if (DateTimeToMSecs(firstHour) < DateTimeToMSecs(period.From))
        firstHour = IncMinute(firstHour, 60);
    // The row that stands for an hour starting at H is stamped H + 30 minutes.
    const TDateTime firstSlot = IncMinute(firstHour, 30);
    // Positions first to end cover the rows from firstSlot up to, but not including, the period's
    // end.
    const int first = FirstPosFrom(t, firstSlot);
    const int end = FirstPosFrom(t, period.To);
    if (first >= end) {
        warnings << Translate(QStringLiteral("ErrorPos"), QStringLiteral("Ошибка смены позиции."));
        return rows;
    }
    // DT of the last row before the end. Hours past it are not listed, while gaps before it are
    // listed as missing.
    const int64_t last = DateTimeToMSecs(t.FloatAt(t.RowAt(end - 1), lfDT));
    const int64_t to = DateTimeToMSecs(period.To);
    // The k-th hour's row time is firstSlot + k hours. The loop stops at the first slot after the
    // last row or at or after the period's end.
    for (int64_t k = 0;; ++k) {
        THourRow h;
        h.DT = IncMinute(firstSlot, k * 60);
        const int64_t at = DateTimeToMSecs(h.DT);
        if (at > last || at >= to)
            break;
        // An exact lookup by DT. When it fails, Row stays NoRow and Load stays all zeros, which is
        // what day totals add for a missing hour.
        if (t.FindKey(h.DT, h.Row)) {
            TRowId next = NoRow;
            // Example: the 10:30 row holds active 4 and the 11:00 row holds 6, so the hour's
            // active load is 5. Without an 11:00 row it stays 4.
            const bool paired = t.FindKey(IncMinute(h.DT, 30), next);
            for (int i = 0; i < 3; ++i) {
                const double own = t.FloatAt(h.Row, LoadVariableFields[i]);
                h.Load[i] = paired ? (own + t.FloatAt(next, LoadVariableFields[i])) / 2 : own;
            }
        }
        rows.push_back(h);
    }
    return rows;
}

mst::data HourItem(const TMemTable& t, const THourRow& h)
{
    // Every hour item carries HOUR and MISSING, so a template can show a gap with {{#MISSING}} or
    // {{^MISSING}} in its row.
    mst::data item{mst::data::type::object};
    // The hour the row stands for, as a time: what a per-hour line shows first.
    item.set("HOUR", U8(FormatDateTime(QStringLiteral("hh:nn"), HourStart(h.DT))));
    item.set("MISSING", mst::data(h.Missing()));
    if (h.Missing()) {
        // The hour's time, its values empty.
        for (const TAlias& a : LoadAliases) {
            // DT of a missing hour is its H + 30 minutes time, written like the DT of a present
            // row. Every other field and every LOAD variable is an empty string.
            const std::string value = a.Field == std::string_view("DT") ? U8(ReportDateText(h.DT)) : std::string();
            item.set(a.Field, value);
            item.set(a.Alias, value);
        }
        for (const char* name : LoadVariables)
            item.set(name, std::string());
        return item;
    }
    // Field cells come from the H + 30 row itself, while LOADACTIVE and the other LOAD variables
    // carry the mean with the following half hour.
    SetFields(item, t, h.Row, LoadAliases);
    for (int i = 0; i < 3; ++i)
        item.set(LoadVariables[i], U8(NumberText(h.Load[i])));
    return item;
}

// Renders a section's body once per item, each item built only for its turn and
// pushed on the context: a ten-year profile is never held as data all at once.
class TItemWalker
{
public:
    virtual ~TItemWalker() = default;
    // Asked again each time the section renders, so a section that appears twice walks its items
    // twice.
    virtual size_t Count() const = 0;
    // Builds item i anew on every call and returns it by value.
    virtual mst::data Item(size_t i) const = 0;
};

// The hours, the same hours grouped by day with the day's totals, and the
// period's totals and maxima. Both lists are walked item by item as their
// sections render (or are empty lists when the period has no hours, so that an
// inverted section shows).
class THourWalker : public TItemWalker
{
public:
    // Keeps references to the table and the hour vector. Both must outlive the walker, which in
    // RenderReport lives inside a lambda stored in the root data.
    THourWalker(const TMemTable& t, const std::vector<THourRow>& hours) : FTable(t), FHours(hours) {}
    size_t Count() const override { return FHours.size(); }
    mst::data Item(size_t i) const override { return HourItem(FTable, FHours[i]); }

private:
    const TMemTable& FTable;
    const std::vector<THourRow>& FHours;
};

class TDayWalker : public TItemWalker
{
public:
    // Records the index where each day's run of hours begins. This relies on the hours being in
    // ascending order, so that each day is one contiguous run.
    TDayWalker(const TMemTable& t, const std::vector<THourRow>& hours) : FTable(t), FHours(hours)
    {
        for (size_t i = 0; i < hours.size(); ++i)
            if (i == 0 || DayOf(hours[i]) != DayOf(hours[i - 1]))
                FStarts.push_back(i);
    }
    size_t Count() const override { return FStarts.size(); }
    mst::data Item(size_t d) const override
    {
        static const char* const Suffix[3] = {"ACTIVE", "REACTIVEPLUS", "REACTIVEMINUS"};
        // A day ends where the next day starts; the last day ends at the last hour.
        const size_t end = d + 1 < FStarts.size() ? FStarts[d + 1] : FHours.size();
        mst::data hours{mst::data::type::list};
        double total[3] = {};
        // Only the current day's hours are built as data, so at most one day is held at a time.
        // Missing hours add their zero loads to the totals.
        for (size_t i = FStarts[d]; i < end; ++i) {
            hours.push_back(HourItem(FTable, FHours[i]));
            for (int k = 0; k < 3; ++k)
                total[k] += FHours[i].Load[k];
        }
        mst::data item{mst::data::type::object};
        // The day's date is taken from its first hour.
        item.set("DATE", U8(FormatDateTime(QStringLiteral("dd.mm.yyyy"), DayOf(FHours[FStarts[d]]))));
        for (int k = 0; k < 3; ++k)
            item.set(std::string("DAY") + Suffix[k], U8(NumberText(total[k])));
        // Templates in English name the hours by the Latin name.
        item.set("HOURS", hours);
        item.set("ЧАСЫ", hours);
        return item;
    }

private:
    // An hour ending at midnight belongs to the day before.
    static TDateTime DayOf(const THourRow& h) { return DateOf(IncMinute(h.DT, -1)); }

    const TMemTable& FTable;
    const std::vector<THourRow>& FHours;
    std::vector<size_t> FStarts;
};

// The period's totals and maxima. Without hours they stay unset, so that
// {{#LOADMAXACTIVE}} sections drop out.
void SetLoadTotals(mst::data& root, const std::vector<THourRow>& hours)
{
    static const char* const Suffix[3] = {"ACTIVE", "REACTIVEPLUS", "REACTIVEMINUS"};
    // With no hours no variable is set, so a template's LOADTOTAL and LOADMAX names find nothing.
    if (hours.empty())
        return;
    double total[3] = {};
    double max[3] = {};
    TDateTime maxDT[3] = {};
    bool any = false;
    for (const THourRow& h : hours) {
        // Missing hours are skipped, so totals and maxima cover only the hours that are present.
        // When every hour is missing, nothing is set.
        if (h.Missing())
            continue;
        for (int i = 0; i < 3; ++i) {
            total[i] += h.Load[i];
            // A strict comparison keeps the earliest hour among equal maxima: loads 3, 5, 5 give a
            // maximum of 5 at the second hour.
            if (!any || h.Load[i] > max[i]) {
                max[i] = h.Load[i];
                // The start of the hour, as the table shows the value.
                maxDT[i] = HourStart(h.DT);
            }
        }
        any = true;
    }
    if (!any)
        return;
    for (int i = 0; i < 3; ++i) {
        root.set(std::string("LOADTOTAL") + Suffix[i], U8(NumberText(total[i])));
        root.set(std::string("LOADMAX") + Suffix[i], U8(NumberText(max[i])));
        root.set(std::string("LOADMAX") + Suffix[i] + "DT", U8(ReportDateText(maxDT[i])));
    }
}

// --- Limits of a rendering --------------------------------------------------------

// Which limit a rendering went past; thrown from the context or the output
// and caught by RenderReport.
struct TLimitExceeded
{
    // The translated message, ready to be placed in the result's Error.
    QString Text;
};

// Filled with the configured maximum depth.
QString DepthLimitText(int limit)
{
    return Translate(QStringLiteral("ReportDepthLimit"),
                     QStringLiteral("Превышен предел вложенности разделов шаблона (%1)."))
        .arg(limit);
}

QString OutputLimitText(qint64 limit)
{
    return Translate(QStringLiteral("ReportOutputLimit"),
                     QStringLiteral("Превышен предел размера отчета (%1 МБ)."))
        .arg(limit / (1024 * 1024));
}

// Milliseconds become seconds as a fraction: 2500 shows 2.5.
QString TimeLimitText(int limitMs)
{
    return Translate(QStringLiteral("ReportTimeLimit"),
                     QStringLiteral("Превышен предел времени построения отчета (%1 с)."))
        .arg(limitMs / 1000.0);
}

// What the template text itself says before it is rendered: how deep its sections
// nest and the longest text that stands directly in one section (outside the
// sections inside it), read with the delimiters the template sets.
struct TTemplateShape
{
    // Greatest number of # and ^ sections open at once.
    int Depth = 0;
    // Bytes of the largest text found directly inside one section. TLimitGuard adds this for every
    // item pushed as an estimate of its output.
    size_t SectionText = 0;
};

// A light scan of the tags, not a full parse. Example: "{{#a}}xx{{#b}}yyy{{/b}}z{{/a}}" gives
// Depth 2 and SectionText 3, since b holds "yyy" and a holds "xx" plus "z".
TTemplateShape TemplateShape(const std::string& text)
{
    TTemplateShape shape;
    std::string open = "{{", close = "}}";
    // One counter per open section; only the innermost one grows, and text outside every section
    // is not counted.
    std::vector<size_t> direct; // text directly in each open section
    size_t pos = 0;
    const auto addText = [&](size_t n) {
        if (!direct.empty())
            direct.back() += n;
    };
    while (pos < text.size()) {
        const size_t at = text.find(open, pos);
        if (at == std::string::npos) {
            addText(text.size() - pos);
            break;
        }
        addText(at - pos);
        size_t start = at + open.size();
        std::string end = close;
        // The triple-brace form is recognised only with the default delimiters, and it closes on
        // "}}}" rather than "}}".
        if (open == "{{" && start < text.size() && text[start] == '{')
            end = "}" + close; // {{{unescaped}}}
        const size_t stop = text.find(end, start);
        // An unclosed tag ends the scan, and what was counted so far still stands.
        if (stop == std::string::npos)
            break; // the parser tells the error
        std::string tag = text.substr(start, stop - start);
        // Leading whitespace is dropped, so "{{ #a }}" counts as a section.
        const size_t first = tag.find_first_not_of(" \t\r\n");
        tag = first == std::string::npos ? std::string() : tag.substr(first);
        pos = stop + end.size();
        if (tag.empty())
            continue;
        switch (tag[0]) {
        case '#':
        case '^':
            direct.push_back(0);
            shape.Depth = std::max(shape.Depth, int(direct.size()));
            break;
        // A closing tag ends the innermost open section whatever its name; a close with nothing
        // open is ignored.
        case '/':
            if (!direct.empty()) {
                shape.SectionText = std::max(shape.SectionText, direct.back());
                direct.pop_back();
            }
            break;
        case '=': {
            // {{=<% %>=}}: the new opening and closing delimiters.
            std::string d = tag.substr(1);
            if (!d.empty() && d.back() == '=')
                d.pop_back();
            const size_t a = d.find_first_not_of(" \t");
            const size_t b = d.find_first_of(" \t", a);
            const size_t c = b == std::string::npos ? b : d.find_first_not_of(" \t", b);
            // Both delimiters must be present; otherwise the ones in use stay.
            if (a != std::string::npos && c != std::string::npos) {
                open = d.substr(a, b - a);
                close = d.substr(c, d.find_first_of(" \t", c) - c);
            }
            break;
        }
        default:
            break;
        }
    }
    // Sections still open at the end of the text count too.
    for (size_t n : direct)
        shape.SectionText = std::max(shape.SectionText, n);
    return shape;
}

// The renderer's data lookups and output, watched against the limits. Every
// section item pushed and every name looked up checks the time; the output counts
// exactly once a line is complete, and until then by an estimate (the values looked
// up, and for each item pushed the longest text a section holds directly), so
// that a line that never ends cannot grow without bound either.
class TLimitGuard
{
public:
    // The clock starts here, so time spent after the guard is created counts against the limit.
    TLimitGuard(const TReportLimits& limits, size_t sectionText)
        : FLimits(limits), FSectionText(qint64(sectionText))
    {
        FClock.start();
    }

    // Each pushed item is assumed to write the longest direct text of any section.
    void Pushed() { Grow(FSectionText); }
    void LookedUp(const mst::data* value)
    {
        // Only string values add their length; names that are not found and values that are not
        // strings add nothing.
        Grow(value && value->is_string() ? qint64(value->string_value().size()) : 0);
    }
    void Written(size_t bytes)
    {
        // Real bytes replace the estimate: pending goes back to zero once output is written.
        FWritten += qint64(bytes);
        FPending = 0;
        Check();
    }
    // Text a function section returns is part of the line being built.
    void Grow(qint64 bytes)
    {
        FPending += bytes;
        Check();
    }

private:
    void Check()
    {
        // The size is checked on every call. Example: with a 1000-byte limit, 900 bytes written
        // and 150 pending, the call throws.
        if (FWritten + FPending > FLimits.MaxOutputBytes)
            throw TLimitExceeded{OutputLimitText(FLimits.MaxOutputBytes)};
        // The clock is read only on every 256th call, since the low eight bits of the counter are
        // zero then.
        if ((++FCalls & 0xFF) == 0 && FClock.elapsed() > FLimits.MaxMilliseconds)
            throw TLimitExceeded{TimeLimitText(FLimits.MaxMilliseconds)};
    }

    TReportLimits FLimits;
    qint64 FSectionText;
    qint64 FWritten = 0;
    // Estimated bytes since the last real write.
    qint64 FPending = 0;
    quint64 FCalls = 0;
    QElapsedTimer FClock;
};

// The data stack of a rendering, with the library's lookup rules. Partials are not
// part of our templates: a name after ">" (an archive's note among them) is never
// taken as template text.
class TGuardedContext : public mst::context<std::string>
{
public:
    // The root is pushed through the base class, so it is not counted as an item.
    TGuardedContext(const mst::data* root, TLimitGuard& guard) : FGuard(guard)
    {
        mst::context<std::string>::push(root);
    }

    // Every push, whether a section's item or a walker's item, is counted before it goes on the
    // stack.
    void push(const mst::data* data) override
    {
        FGuard.Pushed();
        mst::context<std::string>::push(data);
    }
    const mst::data* get(const std::string& name) const override
    {
        const mst::data* value = mst::context<std::string>::get(name);
        // The lookup follows the library's rules; only the result is counted.
        FGuard.LookedUp(value);
        return value;
    }
    // Every partial name is reported as not found.
    const mst::data* get_partial(const std::string&) const override { return nullptr; }

private:
    TLimitGuard& FGuard;
};

// The rendered text, counted as it comes.
class TGuardedOutput
{
public:
    explicit TGuardedOutput(TLimitGuard& guard) : FGuard(guard) {}
    TGuardedOutput& operator<<(const std::string& text)
    {
        // The check runs before the text is appended, so text that would pass the limit throws and
        // is never added.
        FGuard.Written(text.size());
        FText += text;
        return *this;
    }
    // Returns a reference to the collected text; RenderReport copies it only after a successful
    // render.
    std::string& Text() { return FText; }

private:
    TLimitGuard& FGuard;
    std::string FText;
};

// The tariffs with their field names, so one template row serves them all.
mst::data TariffList()
{
    mst::data list{mst::data::type::list};
    // Items 1 to 4 get their digit as suffix. The fifth has an empty suffix, so its fields are the
    // plain ACTIVE, REACTIVEP and REACTIVEM, the totals among the MonthAliases; item 2 gives
    // ACTIVEFIELD "ACTIVE2".
    for (int i = 1; i <= 5; ++i) {
        const QString n = i <= 4 ? QString::number(i) : QString();
        mst::data item{mst::data::type::object};
        const QString tariff =
            i <= 4 ? Translate(QStringLiteral("ReportTariff"), QStringLiteral("Т%1")).arg(n)
                   : Translate(QStringLiteral("ReportTotal"), QStringLiteral("Итого"));
        item.set("ТАРИФ", U8(tariff));
        item.set("TARIFF", U8(tariff));
        item.set("ACTIVEFIELD", U8(QStringLiteral("ACTIVE") + n));
        item.set("REACTIVEPFIELD", U8(QStringLiteral("REACTIVEP") + n));
        item.set("REACTIVEMFIELD", U8(QStringLiteral("REACTIVEM") + n));
        list.push_back(item);
    }
    return list;
}

// Saves the tables' positions and freezes their displays; the destructor
// restores both, however the report ended.
class TKeptTables
{
public:
    explicit TKeptTables(const std::vector<TMemTable*>& tables)
    {
        // Null entries are skipped, so a source the archive lacks is harmless here.
        for (TMemTable* t : tables) {
            if (!t)
                continue;
            // Displays are frozen before the bookmark is taken, so any moves the report makes do
            // not repaint them.
            t->DisableControls();
            FKept.push_back({t, t->GetBookmark()});
        }
    }
    ~TKeptTables()
    {
        // Restores in reverse order. A bookmark is used only while the table still accepts it, and
        // controls are re-enabled in either case.
        for (auto it = FKept.rbegin(); it != FKept.rend(); ++it) {
            if (it->Table->BookmarkValid(it->Mark))
                it->Table->GotoBookmark(it->Mark);
            it->Table->EnableControls();
        }
    }
    // Copying is deleted because a copy would restore and re-enable each table a second time.
    TKeptTables(const TKeptTables&) = delete;
    TKeptTables& operator=(const TKeptTables&) = delete;

private:
    struct TKept
    {
        TMemTable* Table;
        TBookmark Mark;
    };
    std::vector<TKept> FKept;
};

int LineOf(const std::string& text, size_t offset)
{
    offset = std::min(offset, text.size());
    return 1 + int(std::count(text.begin(), text.begin() + std::ptrdiff_t(offset), '\n'));
}

} // namespace

// --- Templates on disk -----------------------------------------------------------

QString ReportFileName(const QString& title)
{
    // Given "*" it gives the wildcard pattern that FindReports searches for.
    return QLatin1String(ReportFilePrefix) + title + QLatin1String(ReportFileSuffix);
}

// The inverse of ReportFileName. Prefix and suffix match in any case, and the name must be longer
// than both together, so a title is never empty; anything else gives an empty string, which
// FindReports skips.
QString ReportTitle(const QString& fileName)
{
    const QString prefix = QLatin1String(ReportFilePrefix), suffix = QLatin1String(ReportFileSuffix);
    if (fileName.size() <= prefix.size() + suffix.size() ||
        !fileName.startsWith(prefix, Qt::CaseInsensitive) ||
        !fileName.endsWith(suffix, Qt::CaseInsensitive))
        return {};
    return fileName.mid(prefix.size(), fileName.size() - prefix.size() - suffix.size());
}

// The order is the search order. ResolveReport takes the first title match, so an earlier folder
// wins over a later one with the same title.
QStringList ReportFolders()
{
    // A non-empty override replaces the whole default list.
    if (!FolderOverride().isEmpty())
        return FolderOverride();
    QStringList folders;
    folders << GetSpecialFolderPath(CSIDL_PERSONAL);
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // The user's own writable data location is left out; every other system data location
    // contributes a reports subfolder.
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        if (dir != home)
            folders << QDir(dir).filePath(QStringLiteral("sarn/reports"));
    // An installation under any prefix keeps its samples beside its programs' folder.
    const QString program = QCoreApplication::applicationDirPath();
    const QString installed =
        QDir::cleanPath(QDir(program).filePath(QStringLiteral("../share/sarn/reports")));
    // Added only when it is not listed already.
    if (!folders.contains(installed))
        folders << installed;
    folders << program;
    return folders;
}

QString UserReportFolder()
{
    // First override folder, else the documents location.
    if (!FolderOverride().isEmpty())
        return FolderOverride().first();
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void SetReportFolders(const QStringList& folders)
{
    // An empty list brings back the default folders.
    FolderOverride() = folders;
}

QString TemplateLanguage(const QString& templateText)
{
    // Trimmed and in lower case; empty when the template names no LANG.
    return ReportVariable(templateText, QStringLiteral("LANG")).value_or(QString()).trimmed().toLower();
}

QString ReportLanguage()
{
    // Lower-cased; "rus" when no language is set.
    const QString lang = CurLang().toLower();
    return lang.isEmpty() ? QStringLiteral("rus") : lang;
}

std::vector<TReportEntry> FindReports(const QStringList& folders, const QString& language)
{
    std::vector<TReportEntry> found;
    // A readable file matching the pattern in any folder is listed; the same title in two folders
    // appears twice.
    const QString pattern = ReportFileName(QStringLiteral("*"));
    for (const QString& folder : folders) {
        // Empty folder entries are skipped, since a QDir built from an empty path means the
        // current directory.
        if (folder.isEmpty())
            continue;
        const QDir dir(folder);
        for (const QFileInfo& fi :
             dir.entryInfoList({pattern}, QDir::Files | QDir::Readable, QDir::Name)) {
            const QString title = ReportTitle(fi.fileName());
            if (title.isEmpty())
                continue;
            // The language is named in the head: the first few kilobytes tell.
            QFile file(fi.absoluteFilePath());
            // A file that cannot be opened, or whose head names no language, is kept. Only a
            // template naming another language is dropped.
            if (!language.isEmpty() && file.open(QIODevice::ReadOnly)) {
                // Only the first 8192 bytes are read, so a LANG meta further in is not seen here.
                const QString written = TemplateLanguage(QString::fromUtf8(file.read(8192)));
                if (!written.isEmpty() && written != language.toLower())
                    continue;
            }
            found.push_back({title, fi.absoluteFilePath()});
        }
    }
    return found;
}

QString ResolveReport(const QString& pathOrTitle, const QStringList& folders, const QString& language)
{
    // An existing file path is used as it is.
    if (QFileInfo(pathOrTitle).isFile())
        return pathOrTitle;
    // Titles compare with exact case; the result is empty when nothing matches.
    for (const TReportEntry& e : FindReports(folders, language))
        if (e.Title == pathOrTitle)
            return e.Path;
    return {};
}

// --- Period ----------------------------------------------------------------------

std::optional<QString> ReportVariable(const QString& templateText, const QString& name)
{
    // Built on every call. The name is escaped, so it matches literally, and name must come before
    // content in the tag.
    const QRegularExpression re(
        QStringLiteral("<meta\\s+name\\s*=\\s*\"%1\"\\s+content\\s*=\\s*\"([^\"]*)\"")
            .arg(QRegularExpression::escape(name)),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(templateText);
    // An absent meta gives nullopt, while content="" gives an empty string; callers that use
    // value_or treat both as empty. Only the first match counts.
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

bool ParseReportDate(const QString& text, bool isEnd, TDateTime& result, QString& error,
                     TDateTime today)
{
    const QString t = text.trimmed();
    // Empty text means today: the start gets today's date at 00:00 and the end gets the next day
    // at 00:00, so blank metas cover today whole.
    if (t.isEmpty()) {
        result = DateOf(today) + (isEnd ? 1 : 0);
        return true;
    }
    if (ParseDayMonthYear(t, result))
        return true;
    double v = 0;
    if (ParseNumber(t, v) && IsValidDateTime(v)) {
        result = v;
        return true;
    }
    // On failure the message names the trimmed text.
    error = ConversionError().arg(t);
    return false;
}

QString ReportDateText(TDateTime value)
{
    // Minute precision, the form ParseDayMonthYear reads back.
    return FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn"), value);
}

bool TemplatePeriod(const QString& templateText, TReportPeriod& period, QString& error,
                    TDateTime today)
{
    // The start is parsed first; when it fails, the end is not parsed and the error is the
    // start's.
    return ParseReportDate(ReportVariable(templateText, QStringLiteral("DATEFROM")).value_or(QString()),
                           false, period.From, error, today) &&
           ParseReportDate(ReportVariable(templateText, QStringLiteral("DATETO")).value_or(QString()),
                           true, period.To, error, today);
}

// --- Data ------------------------------------------------------------------------

QString ProgramCopyright()
{
    return QStringLiteral("© BRAVIK");
}

void SetupInfoTable(TMemTable& info)
{
    // This order fixes the field indexes 0 to 4 that FillInfoTable writes by position, with COLOR
    // at index 5; reordering these calls would put values in the wrong fields.
    for (const char* name : {"NAME", "VALUE1", "VALUE2", "VALUE3", "VALUE"}) {
        TFieldDef d;
        d.Name = QString::fromLatin1(name);
        d.Type = ftString;
        info.AddField(d);
    }
    TFieldDef colour;
    colour.Name = QStringLiteral("COLOR");
    colour.Type = ftInteger;
    info.AddField(colour);
    // The table is opened only after all fields are defined.
    info.Open();
}

void FillInfoTable(TMemTable& info, const QString& parameters, int phases)
{
    TStringList list;
    list.SetText(parameters);
    // Uses default diagram settings and the default locale.
    const TInfoResult r = FillInfo(list, uint8_t(phases), TDiagramSettings(), QLocale());
    info.DisableControls();
    // Earlier rows are cleared, so opening another archive replaces the table rather than adding
    // to it.
    info.EmptyTable();
    for (const TInfoRow& row : r.Rows) {
        info.Append();
        info.SetString(0, row.Name);
        info.SetString(1, row.Value1);
        info.SetString(2, row.Value2);
        info.SetString(3, row.Value3);
        info.SetString(4, row.Value);
        info.SetInteger(5, int64_t(row.Color));
        info.Post();
    }
    // Leaves the cursor on the first row before the displays are enabled again.
    info.First();
    info.EnableControls();
}

// The reader data is owned by the archive, and the info table is set up once here; each Open only
// refills it.
TReportArchive::TReportArchive() : FData(std::make_unique<TReaderData>())
{
    SetupInfoTable(FInfo);
}

TReportArchive::~TReportArchive() = default;

bool TReportArchive::Open(const QString& fileName, QString& error)
{
    // On failure the error comes from OpenDocument, and the info table and memo keep what they
    // held.
    std::unique_ptr<TSBDFile> f = OpenDocument(fileName, *FData, error);
    if (!f)
        return false;
    FillInfoTable(FInfo, f->Parameters(), f->Phases());
    FMemo = f->Memo();
    return true;
}

// The pointers point into this archive and stay valid only while it lives and is not reopened.
TReportSources TReportArchive::Sources()
{
    TReportSources s;
    s.Load = &FData->memLoad;
    s.Months = &FData->memMonth;
    s.Info = &FInfo;
    // Lists every table the report might move, including ones it does not read, so that
    // TKeptTables restores all their positions.
    s.Kept = {&FData->memCurrent, &FData->memLoad, &FData->memMonth,
              &FData->memEvent,   &FData->memDay,  &FInfo};
    s.MeterInfo = FMemo;
    s.Copyright = ProgramCopyright();
    return s;
}

// --- Functions -------------------------------------------------------------------

namespace {

using TFunction = std::function<bool(const QStringList& args, const TReportSources& sources,
                                     QString& result, QString& error)>;

struct TFunctionDef
{
    // Exact argument count, checked by CallReportFunction before Run is called.
    int Arguments;
    TFunction Run;
};

bool DateArg(const QStringList& args, int i, TDateTime& value, QString& error)
{
    // Indexes args directly; CallReportFunction's count check keeps the index in range.
    if (ParseDateArgument(args[i], value))
        return true;
    error = ConversionError().arg(args[i].trimmed());
    return false;
}

bool NumberArg(const QStringList& args, int i, double& value, QString& error)
{
    if (ParseNumber(args[i], value))
        return true;
    error = ConversionError().arg(args[i].trimmed());
    return false;
}

bool IntArg(const QStringList& args, int i, int& value, QString& error)
{
    double v = 0;
    if (!NumberArg(args, i, v, error))
        return false;
    // Fractions are refused, and so is any magnitude above one million, which keeps the int
    // conversion in range: "2.5" fails and "3" gives 3.
    if (v != std::trunc(v) || std::abs(v) > 1e6) {
        error = Translate(QStringLiteral("ReportInteger"), QStringLiteral("Значение «%1» не является целым числом."))
                    .arg(args[i].trimmed());
        return false;
    }
    value = int(v);
    return true;
}

// A monthly reading: field of the row at the first day (00:00) of date's month, times coef;
// empty when the archive has no such month.
bool MonthValue(const TReportSources& s, TDateTime date, const QString& fieldName, double coef,
                QString& result, QString& error)
{
    result.clear();
    // Without a monthly table the result is empty and the call still succeeds.
    if (!s.Months)
        return true;
    const int f = s.Months->FieldIndex(fieldName.trimmed());
    // The field at efDT is refused as well as an unknown name, so only value fields can be asked
    // for.
    if (f < 0 || f == efDT) {
        error = Translate(QStringLiteral("ReportField"), QStringLiteral("Нет поля «%1» в месячных показаниях."))
                    .arg(fieldName.trimmed());
        return false;
    }
    TRowId row = NoRow;
    // Any day of a month finds that month's row. When no such row exists, the result stays empty
    // and the call succeeds.
    if (s.Months->FindKey(StartOfMonth(date), row))
        result = NumberText(s.Months->FloatAt(row, f) * coef);
    return true;
}

const std::map<QString, TFunctionDef>& Functions()
{
    using A = const QStringList&;
    using S = const TReportSources&;
    // Keys are upper case, and CallReportFunction upper-cases the name, so templates may write a
    // function in any case.
    static const std::map<QString, TFunctionDef> functions = {
        {QStringLiteral("ROUNDHOUR"), {1, [](A a, S, QString& r, QString& e) {
             TDateTime d = 0;
             if (!DateArg(a, 0, d, e))
                 return false;
             r = ReportDateText(RoundHourOf(d));
             return true;
         }}},
        {QStringLiteral("TIMEOF"), {1, [](A a, S, QString& r, QString& e) {
             TDateTime d = 0;
             if (!DateArg(a, 0, d, e))
                 return false;
             // Only the time of day, as hours and minutes.
             r = FormatDateTime(QStringLiteral("hh:nn"), TimeOf(d));
             return true;
         }}},
        {QStringLiteral("DATEOF"), {1, [](A a, S, QString& r, QString& e) {
             TDateTime d = 0;
             if (!DateArg(a, 0, d, e))
                 return false;
             // Written with ReportDateText, so the time shows as 00:00.
             r = ReportDateText(DateOf(d));
             return true;
         }}},
        {QStringLiteral("ADDHOUR"), {2, [](A a, S, QString& r, QString& e) {
             TDateTime d = 0;
             int n = 0;
             if (!DateArg(a, 0, d, e) || !IntArg(a, 1, n, e))
                 return false;
             // The hour count is widened to 64 bits before being turned into minutes.
             r = ReportDateText(IncMinute(d, int64_t(n) * 60));
             return true;
         }}},
        {QStringLiteral("ADDDAY"), {2, [](A a, S, QString& r, QString& e) {
             TDateTime d = 0;
             int n = 0;
             if (!DateArg(a, 0, d, e) || !IntArg(a, 1, n, e))
                 return false;
             r = ReportDateText(IncMinute(d, int64_t(n) * 24 * 60));
             return true;
         }}},
        {QStringLiteral("ADDMONTH"), {2, [](A a, S, QString& r, QString& e) {
             TDateTime d = 0;
             int n = 0;
             if (!DateArg(a, 0, d, e) || !IntArg(a, 1, n, e))
                 return false;
             r = ReportDateText(IncMonth(d, n));
             return true;
         }}},
        {QStringLiteral("METERINFO"), {0, [](A, S s, QString& r, QString&) {
             r = s.MeterInfo;
             return true;
         }}},
        {QStringLiteral("GETCOPYRIGHT"), {0, [](A, S s, QString& r, QString&) {
             r = s.Copyright;
             return true;
         }}},
        {QStringLiteral("GETACTIVEENERGY"), {2, [](A a, S s, QString& r, QString& e) {
             TDateTime d = 0;
             int coef = 0;
             // The coefficient must be a whole number here, while GETENERGY accepts fractions.
             return DateArg(a, 0, d, e) && IntArg(a, 1, coef, e) &&
                    MonthValue(s, d, QStringLiteral("ACTIVE"), coef, r, e);
         }}},
        // Beyond the classic set: any monthly field, a difference and a date in
        // a pattern of one's own, which a statement per tariff needs.
        {QStringLiteral("GETENERGY"), {3, [](A a, S s, QString& r, QString& e) {
             TDateTime d = 0;
             double coef = 0;
             // Argument 1 is the field name, passed to MonthValue as text.
             return DateArg(a, 0, d, e) && NumberArg(a, 2, coef, e) &&
                    MonthValue(s, d, a[1], coef, r, e);
         }}},
        {QStringLiteral("SUB"), {2, [](A a, S, QString& r, QString& e) {
             r.clear();
             // When either side is blank the result is empty and no error is raised: "10;4" gives
             // 6, while ";4" gives an empty result.
             if (a[0].trimmed().isEmpty() || a[1].trimmed().isEmpty())
                 return true; // a missing value stays missing
             double x = 0, y = 0;
             if (!NumberArg(a, 0, x, e) || !NumberArg(a, 1, y, e))
                 return false;
             r = NumberText(x - y);
             return true;
         }}},
        {QStringLiteral("FORMATDATETIME"), {2, [](A a, S, QString& r, QString& e) {
             TDateTime d = 0;
             if (!DateArg(a, 1, d, e))
                 return false;
             // The pattern is the first argument and the date the second; the pattern is trimmed.
             r = FormatDateTime(a[0].trimmed(), d);
             return true;
         }}},
    };
    return functions;
}

// The names templates use, in the case they are written.
constexpr const char* FunctionNames[] = {"RoundHour", "TimeOf", "DateOf", "AddHour",
                                         "AddDay", "AddMonth", "GetActiveEnergy",
                                         "GetEnergy", "Sub", "FormatDateTime"};

} // namespace

bool CallReportFunction(const QString& name, const QStringList& args, const TReportSources& sources,
                        QString& result, QString& error)
{
    // Names are matched in upper case.
    const auto it = Functions().find(name.toUpper());
    if (it == Functions().end()) {
        error = Translate(QStringLiteral("ReportFunction"), QStringLiteral("Неизвестная функция «%1»."))
                    .arg(name);
        return false;
    }
    // An empty body splits into one empty string, which counts as no arguments.
    // "{{#Sub}}1;2{{/Sub}}" gives 2, and a trailing ';' adds an empty argument.
    const int given = args.size() == 1 && args[0].trimmed().isEmpty() ? 0 : int(args.size());
    if (given != it->second.Arguments) {
        error = Translate(QStringLiteral("ReportArgs"),
                          QStringLiteral("Функция %1 ждет аргументов: %2, получено: %3."))
                    .arg(name)
                    .arg(it->second.Arguments)
                    .arg(given);
        return false;
    }
    // Argument count is already checked, so every Run may index its arguments freely.
    return it->second.Run(args, sources, result, error);
}

// --- What a template may use -----------------------------------------------------

namespace {

TReportCatalogItem Field(const QString& name)
{
    // A name with {{name}} as the text to insert and no description.
    return {name, QStringLiteral("{{%1}}").arg(name), QString(), {}};
}

template <size_t N>
std::vector<TReportCatalogItem> AliasFields(const TAlias (&aliases)[N])
{
    std::vector<TReportCatalogItem> items;
    for (const TAlias& a : aliases) {
        // An alias is listed before its Latin name; a field without an alias gives one entry.
        if (a.Alias)
            items.push_back(Field(QString::fromUtf8(a.Alias)));
        items.push_back(Field(QString::fromLatin1(a.Field)));
    }
    return items;
}

TReportCatalogItem Source(const char* name, const QString& description,
                          std::vector<TReportCatalogItem> fields)
{
    const QString n = QString::fromUtf8(name);
    // The insert text is an opening and closing section with an empty line between them.
    return {n, QStringLiteral("{{#%1}}\n\n{{/%1}}").arg(n), description, std::move(fields)};
}

} // namespace

std::vector<TReportCatalogGroup> ReportCatalog()
{
    // Hour fields are listed once and reused both for the hourly profile and for each day's ЧАСЫ
    // list.
    std::vector<TReportCatalogItem> hourFields;
    for (const char* name : {"HOUR", "LOADACTIVE", "LOADREACTIVEPLUS", "LOADREACTIVEMINUS", "MISSING"})
        hourFields.push_back(Field(QString::fromLatin1(name)));
    for (TReportCatalogItem& f : AliasFields(LoadAliases))
        hourFields.push_back(std::move(f));
    std::vector<TReportCatalogItem> dayFields;
    for (const char* name : {"DATE", "DAYACTIVE", "DAYREACTIVEPLUS", "DAYREACTIVEMINUS"})
        dayFields.push_back(Field(QString::fromLatin1(name)));
    // ЧАСЫ appears nested inside a day's fields, as TDayWalker sets it on each day item.
    dayFields.push_back(Source("ЧАСЫ", Translate(QStringLiteral("ReportSrcDayHours"), QStringLiteral("Часы дня (поля как у профиля нагрузки)")),
                               hourFields));
    std::vector<TReportCatalogItem> tariffFields;
    for (const char* name : {"ТАРИФ", "ACTIVEFIELD", "REACTIVEPFIELD", "REACTIVEMFIELD"})
        tariffFields.push_back(Field(QString::fromUtf8(name)));

    TReportCatalogGroup sources{Translate(QStringLiteral("ReportGroupSources"), QStringLiteral("Источники данных")), {}};
    sources.Items.push_back(Source("ГрафикНагрузки",
                                   Translate(QStringLiteral("ReportSrcLoad"), QStringLiteral("Профиль нагрузки, час за часом")), hourFields));
    sources.Items.push_back(Source("ГрафикНагрузкиПоДням",
                                   Translate(QStringLiteral("ReportSrcLoadDays"), QStringLiteral("Профиль нагрузки по дням, с итогами дня")),
                                   dayFields));
    sources.Items.push_back(Source("МесячныеПоказания", Translate(QStringLiteral("ReportSrcMonths"), QStringLiteral("Месячные показания")),
                                   AliasFields(MonthAliases)));
    sources.Items.push_back(Source("Информация", Translate(QStringLiteral("ReportSrcInfo"), QStringLiteral("Информационная таблица")),
                                   AliasFields(InfoAliases)));
    sources.Items.push_back(Source("Тарифы", Translate(QStringLiteral("ReportSrcTariffs"), QStringLiteral("Тарифы Т1..Т4 и итог с именами их полей")),
                                   tariffFields));

    TReportCatalogGroup variables{Translate(QStringLiteral("ReportGroupVariables"), QStringLiteral("Переменные")), {}};
    // Each variable is a Field with a description added.
    const auto variable = [&](const QString& name, const QString& description) {
        TReportCatalogItem v = Field(name);
        v.Description = description;
        variables.Items.push_back(v);
    };
    variable(QStringLiteral("DATEFROM"), Translate(QStringLiteral("ReportVarFrom"), QStringLiteral("Начало периода отчета")));
    variable(QStringLiteral("DATETO"), Translate(QStringLiteral("ReportVarTo"), QStringLiteral("Конец периода отчета")));
    variable(QStringLiteral("MeterInfo"), Translate(QStringLiteral("ReportFnMeterInfo"), QStringLiteral("Функция возвращает примечание к счетчику, указанное в файле.")));
    variable(QStringLiteral("GetCopyright"), Translate(QStringLiteral("ReportFnCopyright"), QStringLiteral("Функция возвращает информацию об авторских правах на ПО.")));
    for (const char* suffix : {"ACTIVE", "REACTIVEPLUS", "REACTIVEMINUS"}) {
        const QString s = QString::fromLatin1(suffix);
        variable(QStringLiteral("LOADTOTAL") + s, Translate(QStringLiteral("ReportVarTotal"), QStringLiteral("Сумма за период")));
        variable(QStringLiteral("LOADMAX") + s, Translate(QStringLiteral("ReportVarMax"), QStringLiteral("Максимум часа за период")));
        variable(QStringLiteral("LOADMAX") + s + QStringLiteral("DT"),
                 Translate(QStringLiteral("ReportVarMaxDT"), QStringLiteral("Начало часа максимума")));
    }

    TReportCatalogGroup functions{Translate(QStringLiteral("ReportGroupFunctions"), QStringLiteral("Функции")), {}};
    const struct
    {
        const char* Name;
        // Sample body placed between the section tags when the call is inserted.
        const char* Arguments; // what the inserted call holds
        const char* Key;
        const char16_t* Description;
    } calls[] = {
        {"RoundHour", "{{DATEFROM}}", "ReportFnRoundHour", u"Функция округляет дату и время до часа, обрезает минуты и секунды."},
        {"TimeOf", "{{DATEFROM}}", "ReportFnTimeOf", u"Функция возвращает временную часть переменной."},
        {"DateOf", "{{DATEFROM}}", "ReportFnDateOf", u"Функция возвращает дату, обрезая время."},
        {"AddHour", "{{DATEFROM}};1", "ReportFnAddHour", u"Функция добавляет указанное количество часов."},
        {"AddDay", "{{DATEFROM}};1", "ReportFnAddDay", u"Функция добавляет указанное количество дней."},
        {"AddMonth", "{{DATEFROM}};1", "ReportFnAddMonth", u"Функция добавляет указанное количество месяцев."},
        {"GetActiveEnergy", "{{DATEFROM}};1", "ReportFnActiveEnergy", u"Функция возвращает накопленную активную энергию на первое число месяца с учетом коэффициента."},
        {"GetEnergy", "{{DATEFROM}};ACTIVE1;1", "ReportFnEnergy", u"Функция возвращает показание любого поля месячных показаний на первое число месяца с учетом коэффициента."},
        {"Sub", "1;2", "ReportFnSub", u"Функция возвращает разность двух чисел; пустое значение остается пустым."},
        {"FormatDateTime", "dd.mm.yyyy;{{DATEFROM}}", "ReportFnFormat", u"Функция записывает дату и время по шаблону (dd, mm, yyyy, hh, nn, ss)."},
    };
    for (const auto& c : calls) {
        const QString n = QString::fromLatin1(c.Name);
        // "Sub" inserts "{{#Sub}}1;2{{/Sub}}". The description is translated by Key, with the
        // Russian text as its default.
        functions.Items.push_back({n, QStringLiteral("{{#%1}}%2{{/%1}}").arg(n, QString::fromUtf8(c.Arguments)),
                                   Translate(QString::fromLatin1(c.Key), QString::fromUtf16(c.Description)), {}});
    }
    return {sources, variables, functions};
}

QString BlankReportTemplate(const QString& title)
{
    // The empty DATEFROM and DATETO metas mean today in ParseReportDate. The title is
    // HTML-escaped, since it is put into the markup twice.
    return QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                          "<meta name=\"DATEFROM\" content=\"\">\n<meta name=\"DATETO\" content=\"\">\n"
                          "<title>%1</title>\n</head>\n<body>\n<h2>%1</h2>\n"
                          "<p>{{DATEFROM}} – {{DATETO}}<br>{{MeterInfo}}</p>\n\n"
                          "<p style=\"font-size: 8pt\">{{GetCopyright}}</p>\n</body>\n</html>\n")
        .arg(title.toHtmlEscaped());
}

// --- Rendering -------------------------------------------------------------------

namespace {

TReportLimits& CurrentLimits()
{
    // Default-constructed process-wide limits. RenderReport takes its limits as a parameter, so it
    // uses these only when a caller passes ReportLimits().
    static TReportLimits limits;
    return limits;
}

// A section that walks items: its body rendered once per item on the context.
mst::data WalkedSection(const std::shared_ptr<TItemWalker>& walker, TGuardedContext& context,
                        TLimitGuard& guard)
{
    // An empty walker gives an empty list rather than a lambda, so an inverted section shows.
    if (walker->Count() == 0)
        return mst::data{mst::data::type::list}; // an inverted section shows
    // The walker is held by shared pointer, so it lives as long as the stored lambda. Context and
    // guard are captured by reference, so the section can only be rendered inside RenderReport.
    return mst::lambda2{[walker, &context, &guard](const std::string& body,
                                                  const mst::renderer& render) {
        std::string out;
        for (size_t i = 0, n = walker->Count(); i < n; ++i) {
            const mst::data item = walker->Item(i);
            // The item is pushed by address and popped before it goes out of scope; reversing
            // these steps would leave a dangling pointer on the stack.
            context.push(&item);
            const std::string text = render(body, false);
            context.pop();
            // Each item's rendered text adds to the pending output estimate, so a long walk is
            // checked before its text is returned.
            guard.Grow(qint64(text.size()));
            out += text;
        }
        return out;
    }};
}

} // namespace

TReportLimits ReportLimits()
{
    return CurrentLimits();
}

void SetReportLimits(const TReportLimits& limits)
{
    CurrentLimits() = limits;
}

TReportResult RenderReport(const QString& templateText, TReportSources& sources,
                           const std::optional<TReportPeriod>& period, const TReportLimits& limits)
{
    TReportResult result;
    // From here on every return restores the tables' positions and displays.
    const TKeptTables kept(sources.Kept);

    const std::string text = U8(templateText);
    // Deeper nesting is refused before the parser, which follows it recursively.
    const TTemplateShape shape = TemplateShape(text);
    if (shape.Depth > limits.MaxDepth) {
        result.Error = DepthLimitText(limits.MaxDepth);
        return result;
    }
    // Parsed only after the depth check has passed.
    mst::mustache tmpl{text};
    if (!tmpl.is_valid()) {
        const std::string& message = tmpl.error_message();
        // The parser's message ends with " at " and a byte offset. That offset becomes a line
        // number and is removed from the text; without it the line is 0.
        static const QRegularExpression at(QStringLiteral(" at (\\d+)$"));
        const QRegularExpressionMatch m = at.match(QString::fromStdString(message));
        result.ErrorLine = m.hasMatch() ? LineOf(text, size_t(m.captured(1).toULongLong())) : 0;
        result.Error = Translate(QStringLiteral("ReportSyntax"),
                                 QStringLiteral("Ошибка в шаблоне (строка %1): %2"))
                           .arg(result.ErrorLine)
                           .arg(QString::fromStdString(message).remove(at));
        return result;
    }

    TReportPeriod p;
    // A period passed by the caller overrides the template's metas.
    if (period) {
        p = *period;
    } else if (!TemplatePeriod(templateText, p, result.Error)) {
        return result;
    }

    // Created after all the early checks, so time spent parsing is not counted.
    TLimitGuard guard(limits, shape.SectionText);
    mst::data root{mst::data::type::object};
    // Holds a pointer to root, so the values set below are visible when rendering starts.
    TGuardedContext context(&root, guard);
    root.set("DATEFROM", U8(ReportDateText(p.From)));
    root.set("DATETO", U8(ReportDateText(p.To)));
    root.set("MeterInfo", U8(sources.MeterInfo));
    root.set("GetCopyright", U8(sources.Copyright));
    root.set("МесячныеПоказания", WalkedSource(sources.Months, MonthAliases));
    root.set("Информация", WalkedSource(sources.Info, InfoAliases));
    // The lists also go by Latin names, for templates written in English.
    root.set("Тарифы", TariffList());
    root.set("Tariffs", TariffList());
    // The load profile is walked (and a missing start row told) only for a
    // template that names it, as a band opens only the data set it shows.
    std::vector<THourRow> hours;
    // A plain search of the whole template text, comments included.
    static const QRegularExpression usesLoad(
        QStringLiteral("ГрафикНагрузки|LoadProfile|LOADMAX|LOADTOTAL"));
    // Otherwise hours stays empty: the profile sections become empty lists and no LOAD totals are
    // set.
    if (sources.Load && templateText.contains(usesLoad))
        hours = WalkLoad(*sources.Load, p, result.Warnings);
    // Each name gets its own walker over the same hours.
    if (sources.Load) {
        for (const char* name : {"ГрафикНагрузки", "LoadProfile"})
            root.set(name, WalkedSection(std::make_shared<THourWalker>(*sources.Load, hours), context,
                                         guard));
        for (const char* name : {"ГрафикНагрузкиПоДням", "LoadProfileByDays"})
            root.set(name, WalkedSection(std::make_shared<TDayWalker>(*sources.Load, hours), context,
                                         guard));
    } else {
        for (const char* name : {"ГрафикНагрузки", "LoadProfile", "ГрафикНагрузкиПоДням",
                                 "LoadProfileByDays"})
            root.set(name, mst::data{mst::data::type::list});
    }
    SetLoadTotals(root, hours);

    // A function's failure ends the report; the first one is told.
    QString functionError;
    for (const char* name : FunctionNames) {
        const QString qname = QString::fromLatin1(name);
        root.set(name, mst::lambda2{[qname, &sources, &functionError, &guard](
                                        const std::string& body, const mst::renderer& render) {
                     if (!functionError.isEmpty())
                         return std::string();
                     // The body is rendered first, so names inside the arguments, such as
                     // {{DATEFROM}}, are filled in before the text is split on ';'.
                     const QString args = QString::fromStdString(render(body, false));
                     QString value, error;
                     if (!CallReportFunction(qname, args.split(QLatin1Char(';')), sources, value, error)) {
                         functionError = qname + QStringLiteral(": ") + error;
                         return std::string();
                     }
                     // The escaped result adds to the pending estimate, since it becomes part of
                     // the line being built.
                     std::string out = U8(HtmlEscape(value));
                     guard.Grow(qint64(out.size()));
                     return out;
                 }});
    }

    TGuardedOutput output(guard);
    try {
        // Only TLimitExceeded is caught here; other exceptions reach the caller, while the tables
        // are still restored.
        tmpl.render(context, output);
    } catch (const TLimitExceeded& limit) {
        result.Error = limit.Text;
        return result;
    }
    // A limit is reported before a render error, and a render error before a function error.
    if (!tmpl.is_valid()) {
        result.Error = Translate(QStringLiteral("ReportRender"), QStringLiteral("Ошибка в шаблоне: %1"))
                           .arg(QString::fromStdString(tmpl.error_message()));
        return result;
    }
    if (!functionError.isEmpty()) {
        result.Error = functionError;
        return result;
    }
    result.Html = QString::fromStdString(output.Text());
    result.Ok = true;
    return result;
}

namespace {

// The resolution a text document lays out at when it has no paint device.
double LayoutDpi()
{
    // 96 when the application forces it, else the primary screen's logical vertical dpi rounded,
    // else 100 when there is no screen.
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi))
        return 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return std::round(screen->logicalDotsPerInchY());
    return 100;
}

QPageLayout ReportPageLayout()
{
    // A4 portrait with the same margin on all four sides, in millimetres.
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                       QMarginsF(ReportMarginMm, ReportMarginMm, ReportMarginMm, ReportMarginMm),
                       QPageLayout::Millimeter);
}

} // namespace

void LayoutReport(QTextDocument& document, const QString& html)
{
    QFont font(QStringLiteral("Sans Serif"), ReportFontPoints);
    font.setStyleHint(QFont::SansSerif);
    document.setDefaultFont(font);
    // The margins are already in the page layout, so the document adds none of its own.
    document.setDocumentMargin(0);
    // The page less its margins, in the document's own units, so that the
    // preview, the printer and the PDF break the pages where the document does.
    const QRectF paint = ReportPageLayout().paintRect(QPageLayout::Inch);
    const double dpi = LayoutDpi();
    // The paint rect's inches times the dpi: a 6.5-inch width at 96 dpi gives 624 units.
    document.setPageSize(QSizeF(paint.width() * dpi, paint.height() * dpi));
    // HTML is set after the page size and default font, so the first layout uses both.
    document.setHtml(html);
}

void SetReportPage(QPagedPaintDevice& device)
{
    // The same layout that LayoutReport sizes the document to.
    device.setPageLayout(ReportPageLayout());
}

bool WriteReportPdf(QTextDocument& document, const QString& fileName, QString& error)
{
    {
        // Opening for writing first means a failure comes with the file's error text, and an
        // existing file is truncated; the probe closes at the end of this block, before the writer
        // opens the file.
        QFile probe(fileName);
        if (!probe.open(QIODevice::WriteOnly)) {
            error = Translate(QStringLiteral("SaveError"), QStringLiteral("Ошибка сохранения файла.")) +
                    QStringLiteral(" ") + probe.errorString();
            return false;
        }
    }
    QPdfWriter writer(fileName);
    SetReportPage(writer);
    writer.setCreator(QStringLiteral("SarnRead"));
    document.print(&writer);
    // An empty file after printing counts as a failure.
    if (QFileInfo(fileName).size() == 0) {
        error = Translate(QStringLiteral("SaveError"), QStringLiteral("Ошибка сохранения файла."));
        return false;
    }
    return true;
}

QString ReportFormatSuffix(TReportFormat format)
{
    // Pdf, and any value not listed, gives "pdf".
    switch (format) {
    case TReportFormat::Html:
        return QStringLiteral("html");
    case TReportFormat::Odt:
        return QStringLiteral("odt");
    case TReportFormat::Pdf:
        break;
    }
    return QStringLiteral("pdf");
}

bool WriteReportFile(QTextDocument& document, const QString& fileName, TReportFormat format,
                     QString& error)
{
    if (format == TReportFormat::Pdf)
        return WriteReportPdf(document, fileName, error);
    // The writer closes its device when done (the zip of an OpenDocument text),
    // which a file saved whole at once does not allow: it writes to memory first.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QTextDocumentWriter writer(&buffer, format == TReportFormat::Odt ? QByteArrayLiteral("ODF")
                                                                     : QByteArrayLiteral("HTML"));
    // The document is written into memory. QSaveFile then writes a temporary file and renames it
    // on commit, so an existing file stays as it was when any step fails.
    const bool written = writer.write(&document);
    QSaveFile file(fileName);
    if (written && file.open(QIODevice::WriteOnly) && file.write(buffer.data()) == buffer.data().size() &&
        file.commit())
        return true;
    error = Translate(QStringLiteral("SaveError"), QStringLiteral("Ошибка сохранения файла.")) +
            QStringLiteral(" ") + file.errorString();
    return false;
}

// --- Laid out piece by piece ----------------------------------------------------------

struct TReportPages::TPiece
{
    QTextDocument Document;
    int FirstPage = 0; // the report's page the document's first page falls on
    int Pages = 0;     // the document's pages that hold something
};

namespace {

// The report's HTML cut before and after its body, and the body cut before
// every top-level table that no other element encloses.
struct TReportSplit
{
    // Head runs up to and including <body>, and Tail from the last </body>. Both are empty when
    // there is no body tag, and then the whole text counts as body.
    QString Head, Tail;
    QStringList Pieces;
};

TReportSplit SplitReport(const QString& html)
{
    TReportSplit split;
    static const QRegularExpression bodyOpen(QStringLiteral("<body\\b[^>]*>"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bodyClose(QStringLiteral("</body\\s*>"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch open = bodyOpen.match(html);
    qsizetype start = 0, end = html.size();
    if (open.hasMatch()) {
        start = open.capturedEnd();
        split.Head = html.left(start);
        // The last closing body tag is used, and only when it lies after the opening one.
        qsizetype close = html.lastIndexOf(bodyClose);
        if (close >= start) {
            end = close;
            split.Tail = html.mid(close);
        }
    }
    const QString body = html.mid(start, end - start);
    // Comments are passed over whole; elements that may wrap tables are counted.
    static const QRegularExpression tag(QStringLiteral("<!--.*?-->|<(/?)([a-zA-Z][a-zA-Z0-9]*)\\b[^>]*>"),
                                        QRegularExpression::CaseInsensitiveOption |
                                            QRegularExpression::DotMatchesEverythingOption);
    // Elements counted as possibly enclosing a table: a table opened inside one of them does not
    // start a piece.
    static const QStringList wrappers = {
        QStringLiteral("div"),  QStringLiteral("center"), QStringLiteral("blockquote"), QStringLiteral("ul"),
        QStringLiteral("ol"),   QStringLiteral("dl"),     QStringLiteral("pre"),        QStringLiteral("form"),
        QStringLiteral("span"), QStringLiteral("font"),   QStringLiteral("a"),          QStringLiteral("b"),
        QStringLiteral("i"),    QStringLiteral("u"),      QStringLiteral("strong"),     QStringLiteral("em")};
    // Nesting counts of open tables and open wrappers. Stray closing tags are clamped at zero.
    int tables = 0, wrapping = 0;
    qsizetype from = 0;
    for (auto it = tag.globalMatch(body); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedLength(2) == 0)
            continue; // a comment
        const QString name = m.captured(2).toLower();
        const bool closing = !m.captured(1).isEmpty();
        if (name == QLatin1String("table")) {
            // A piece begins with its table, so that what follows a table is laid
            // out after it as in one document.
            if (!closing && tables == 0 && wrapping == 0 && m.capturedStart() > from) {
                split.Pieces << body.mid(from, m.capturedStart() - from);
                from = m.capturedStart();
            }
            tables = closing ? std::max(0, tables - 1) : tables + 1;
        } else if (wrappers.contains(name) && !m.captured(0).endsWith(QLatin1String("/>"))) {
            wrapping = closing ? std::max(0, wrapping - 1) : wrapping + 1;
        }
    }
    const QString rest = body.mid(from);
    // The rest is kept when it holds something, or when there are no pieces yet, so there is
    // always at least one piece.
    if (!rest.trimmed().isEmpty() || split.Pieces.isEmpty())
        split.Pieces << rest;
    return split;
}

// Where a laid-out piece's content ends, from the top of its first page: the
// bottom of its lowest table or of a block that holds something.
double ContentBottom(QTextDocument& document)
{
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    double bottom = 0;
    // Only the root frame's direct children are visited: child frames, which are tables, by their
    // bounding rect, and blocks by theirs.
    for (auto it = document.rootFrame()->begin(); !it.atEnd(); ++it) {
        if (QTextFrame* frame = it.currentFrame())
            bottom = std::max(bottom, layout->frameBoundingRect(frame).bottom());
        else if (it.currentBlock().length() > 1)
            bottom = std::max(bottom, layout->blockBoundingRect(it.currentBlock()).bottom());
    }
    return bottom;
}

// Lays out the report piece after piece, each starting where the one before
// ended on its page, and hands each one on.
int Paginate(const QString& html, const std::function<void(std::unique_ptr<TReportPages::TPiece>)>& placed)
{
    const TReportSplit split = SplitReport(html);
    double pageHeight = 0;
    double y = 0; // on the current page
    int page = 0;
    bool any = false;
    for (const QString& text : split.Pieces) {
        auto piece = std::make_unique<TReportPages::TPiece>();
        // Each piece is laid out with the report's head and tail around it, so styles in the head
        // apply to every piece.
        LayoutReport(piece->Document, split.Head + text + split.Tail);
        pageHeight = piece->Document.pageSize().height();
        // The first piece starts at the top of page 0 and gets no spacer.
        if (&text != &split.Pieces.first()) {
            // The piece begins below what is on the page already: an empty line
            // of that height before it. (Pieces begin with their table: the empty
            // block a document keeps before a table takes no room.)
            QTextCursor(piece->Document.begin()).insertBlock();
            QTextBlockFormat format;
            format.setLineHeight(y, QTextBlockFormat::FixedHeight);
            // The inserted first block gets a fixed line height equal to y, the height already
            // used on the current page: with y = 300 the piece starts 300 units down.
            QTextCursor(piece->Document.begin()).setBlockFormat(format);
        }
        // Called only to force the layout before ContentBottom reads it.
        piece->Document.pageCount(); // lays it out
        const double bottom = std::max(y, ContentBottom(piece->Document));
        // Index of the piece's page that holds its bottom. With page height 1000 and bottom 2500,
        // ceil gives 3, so last is 2 and the piece spans 3 pages.
        const int last = bottom > 0 ? int(std::ceil(bottom / pageHeight)) - 1 : 0;
        piece->FirstPage = page;
        piece->Pages = last + 1;
        // The next piece starts on the page where this one ended. In the example y becomes 500; a
        // bottom of exactly 2000 gives last 1 and y 1000, a full page.
        page += last;
        y = bottom - last * pageHeight;
        any = true;
        placed(std::move(piece));
    }
    // The total page count, at least 1 even when there are no pieces.
    return any ? page + 1 : 1;
}

// Paints the piece's pages; the painter stands on the page before the piece's first.
void PaintPiece(const TReportPages::TPiece& piece, QPainter& painter, QPagedPaintDevice& device,
                int& current)
{
    const QSizeF size = piece.Document.pageSize();
    // The document is in units of LayoutDpi, so it is scaled to the device's dpi.
    const double scaleX = device.logicalDpiX() / LayoutDpi();
    const double scaleY = device.logicalDpiY() / LayoutDpi();
    for (int k = 0; k < piece.Pages; ++k) {
        // new pages are started until the painter is on this page. current is shared across
        // pieces, so a piece that starts on the page the previous one ended on adds none.
        while (current < piece.FirstPage + k) {
            device.newPage();
            ++current;
        }
        // The k-th page of this piece's document: shifted up to it and clipped to it.
        const QRectF view(0, k * size.height(), size.width(), size.height());
        painter.save();
        painter.scale(scaleX, scaleY);
        painter.translate(0, -view.top());
        painter.setClipRect(view);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = view;
        // Text without a colour of its own is painted black, whatever the application palette
        // holds.
        context.palette.setColor(QPalette::Text, Qt::black);
        piece.Document.documentLayout()->draw(&painter, context);
        painter.restore();
    }
}

QString SaveErrorText(const QString& detail)
{
    // The detail follows after a space, and only when it is not empty.
    return Translate(QStringLiteral("SaveError"), QStringLiteral("Ошибка сохранения файла.")) +
           (detail.isEmpty() ? QString() : QStringLiteral(" ") + detail);
}

// A PDF writer on the file, after a check that the file can be written at all.
std::unique_ptr<QPdfWriter> OpenPdf(const QString& fileName, QString& error)
{
    QFile probe(fileName);
    if (!probe.open(QIODevice::WriteOnly)) {
        error = SaveErrorText(probe.errorString());
        return nullptr;
    }
    // The probe is closed before the writer opens the same file.
    probe.close();
    auto writer = std::make_unique<QPdfWriter>(fileName);
    SetReportPage(*writer);
    writer->setCreator(QStringLiteral("SarnRead"));
    return writer;
}

} // namespace

TReportPages::TReportPages(const QString& html) : FHtml(html)
{
    // Lays out the whole report once and keeps every piece for later printing.
    FPages = Paginate(html, [this](std::unique_ptr<TPiece> piece) { FPieces.push_back(std::move(piece)); });
}

TReportPages::~TReportPages() = default;

QString TReportPages::PlainText() const
{
    QStringList texts;
    for (const auto& piece : FPieces)
        texts << piece->Document.toPlainText();
    // Each piece's text, joined with newlines.
    return texts.join(QLatin1Char('\n'));
}

void TReportPages::Print(QPagedPaintDevice& device) const
{
    QPainter painter(&device);
    // When the device cannot start painting, nothing is printed and no error is given.
    if (!painter.isActive())
        return;
    // Starts at 0, since the device opens on its first page.
    int current = 0;
    for (const auto& piece : FPieces)
        PaintPiece(*piece, painter, device, current);
}

bool WriteReportPdf(const QString& html, const QString& fileName, QString& error, int* pages)
{
    const std::unique_ptr<QPdfWriter> writer = OpenPdf(fileName, error);
    if (!writer)
        return false;
    QPainter painter(writer.get());
    if (!painter.isActive()) {
        error = SaveErrorText(QString());
        return false;
    }
    int current = 0;
    // Each piece is painted as soon as it is laid out and then dropped, so only one piece's
    // document is in memory at a time.
    const int count = Paginate(html, [&](std::unique_ptr<TReportPages::TPiece> piece) {
        PaintPiece(*piece, painter, *writer, current);
    });
    // The page count is given even when the save then fails.
    if (pages)
        *pages = count;
    // Ending the painter finishes the file; a failed end or an empty file counts as a failure.
    if (!painter.end() || QFileInfo(fileName).size() == 0) {
        error = SaveErrorText(QString());
        return false;
    }
    return true;
}

bool WriteReportPdf(const TReportPages& report, const QString& fileName, QString& error)
{
    const std::unique_ptr<QPdfWriter> writer = OpenPdf(fileName, error);
    if (!writer)
        return false;
    // Print's painter ends when Print returns, so the file is finished before its size is checked.
    report.Print(*writer);
    if (QFileInfo(fileName).size() == 0) {
        error = SaveErrorText(QString());
        return false;
    }
    return true;
}

bool WriteReportFile(const TReportPages& report, const QString& fileName, TReportFormat format,
                     QString& error)
{
    switch (format) {
    case TReportFormat::Pdf:
        return WriteReportPdf(report, fileName, error);
    case TReportFormat::Html: {
        // The report as rendered: what the preview lays out.
        QSaveFile file(fileName);
        if (file.open(QIODevice::WriteOnly) && file.write(report.Html().toUtf8()) >= 0 && file.commit())
            return true;
        error = SaveErrorText(file.errorString());
        return false;
    }
    case TReportFormat::Odt:
        break;
    }
    // For ODT the whole report is laid out again as one document and handed to the document
    // writer.
    QTextDocument document;
    LayoutReport(document, report.Html());
    return WriteReportFile(document, fileName, format, error);
}
