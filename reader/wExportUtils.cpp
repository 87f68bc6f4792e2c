#include "wExportUtils.h"

#include "ByteStream.h"
#include "DateTimeUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <unzip.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The default width of a sheet column in characters; exported columns get twice that.
constexpr double DefaultColumnWidth = 8.43;

bool HasTimePart(const QString& format)
{
    for (QChar c : format)
        if (c == u'h' || c == u'H' || c == u'n' || c == u'N' || c == u's' || c == u'S' ||
            c == u'z' || c == u'Z')
            return true;
    return false;
}

bool HasDatePart(const QString& format)
{
    for (QChar c : format)
        if (c == u'd' || c == u'D' || c == u'y' || c == u'Y')
            return true;
    return false;
}

const TModelColumn* ShownColumn(const TMemTableModel& model, int field)
{
    for (const TModelColumn& c : model.Columns())
        if (c.Field == field && c.Visible)
            return &c;
    return nullptr;
}

QByteArray CsvQuoted(const QString& text);

void AppendDateTime(QByteArray& out, TDateTime value, TExportKind kind)
{
    const TDateParts p = DecodeDateTime(value);
    char buf[32];
    int n = 0;
    if (kind == ekDate)
        n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
    else if (kind == ekTime)
        n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
    else
        n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day,
                          p.Hour, p.Minute, p.Second);
    out.append(buf, n);
}

// The text a CSV field holds for one cell, appended to out as UTF-8. Dates and
// fixed-point numbers, nearly every cell of a load table, are formatted here
// directly: the general formatters would cost the export most of its time.
void AppendCsvValue(QByteArray& out, const TMemTableModel& model, const TExportColumn& c, int pos)
{
    const TMemTable& t = model.Table();
    const TRowId row = t.RowAt(pos);
    switch (c.Kind) {
    case ekText:
        out += CsvQuoted(CsvSafeText(model.CellText(pos, c.Column)));
        return;
    case ekDate:
    case ekTime:
    case ekDateTime:
        AppendDateTime(out, t.FloatAt(row, c.Field), c.Kind);
        return;
    case ekNumber:
        if (t.Field(c.Field).Type == ftFixed && c.Decimals == 4) {
            // Ten-thousandths held exactly: the digits need no rounding.
            const int64_t raw = t.FixedRawAt(row, c.Field);
            const uint64_t abs = raw < 0 ? uint64_t(-raw) : uint64_t(raw);
            char buf[32];
            const int n = std::snprintf(buf, sizeof buf, "%s%llu.%04llu", raw < 0 ? "-" : "",
                                        static_cast<unsigned long long>(abs / 10000),
                                        static_cast<unsigned long long>(abs % 10000));
            out.append(buf, n);
        } else {
            out += FormatDecimals(t.FloatAt(row, c.Field), c.Decimals).toLatin1();
        }
        return;
    case ekGeneral:
        out += CsvQuoted(t.TextAt(row, c.Field));
        return;
    }
}

QByteArray CsvQuoted(const QString& text)
{
    const bool quote = text.contains(u';') || text.contains(u'"') || text.contains(u'\n') ||
                       text.contains(u'\r') ||
                       (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
    if (!quote)
        return text.toUtf8();
    QString q = text;
    q.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return (u'"' + q + u'"').toUtf8();
}

// libxlsxwriter prints numbers with the C library's formatting, which follows the
// process's numeric locale: under a Russian one a workbook would hold "0,25" where a
// reader of the file format expects 0.25 (and shows nothing). The numbers are written
// in the C locale for this thread while a book is made.
class TCNumericLocale
{
public:
    TCNumericLocale() : FC(newlocale(LC_NUMERIC_MASK, "C", locale_t(0)))
    {
        if (FC)
            FSaved = uselocale(FC);
    }
    ~TCNumericLocale()
    {
        if (FC) {
            uselocale(FSaved);
            freelocale(FC);
        }
    }
    TCNumericLocale(const TCNumericLocale&) = delete;
    TCNumericLocale& operator=(const TCNumericLocale&) = delete;

private:
    locale_t FC;
    locale_t FSaved = LC_GLOBAL_LOCALE;
};

// Whether the finished book at path holds its sheet whole: rows rows (the title
// row included) and the sheet's closing tag. The writer makes the sheet in
// temporary files of its own without checking those writes, so a full disk
// there would give a short sheet in a book it calls complete.
bool SheetComplete(const QString& path, int rows)
{
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return false;
    bool ok = unzLocateFile(zip, "xl/worksheets/sheet1.xml", 0) == UNZ_OK &&
              unzOpenCurrentFile(zip) == UNZ_OK;
    qint64 found = 0;
    QByteArray end;
    if (ok) {
        static const QByteArray row("<row ");
        QByteArray carry; // the last bytes of the previous part: a tag split between parts counts
        char buf[1 << 16];
        int n = 0;
        while ((n = unzReadCurrentFile(zip, buf, sizeof buf)) > 0) {
            const QByteArray part = carry + QByteArray(buf, n);
            found += part.count(row);
            carry = part.right(row.size() - 1);
            end = (end + QByteArray(buf, n)).right(32);
        }
        ok = unzCloseCurrentFile(zip) == UNZ_OK && n == 0;
    }
    unzClose(zip);
    return ok && found == rows && end.trimmed().endsWith("</worksheet>");
}

// The process's file mode mask, read without changing it (umask() would, for a
// moment, for every thread).
mode_t ProcessUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    return 022;
}

// Puts the complete file made at made in place of target: with the mode (and,
// where allowed, the owner) of the file it replaces, or the mode a new file
// gets; on the disk before the rename, so that a crash leaves the old file or
// the new one. False with the system's reason.
bool ReplaceWithComplete(const QString& made, const QString& target, QString& reason)
{
    const QByteArray from = QFile::encodeName(made);
    const QByteArray to = QFile::encodeName(target);
    const int fd = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat old;
    if (::stat(to.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        // The owner may only be given away by a privileged process; the group
        // then still may be kept. Neither is a reason to fail the export.
        const bool owner = ::fchown(fd, old.st_uid, old.st_gid) == 0;
        [[maybe_unused]] const bool group = owner || ::fchown(fd, uid_t(-1), old.st_gid) == 0;
        [[maybe_unused]] const bool mode = ::fchmod(fd, old.st_mode & 07777) == 0;
    } else {
        [[maybe_unused]] const bool mode = ::fchmod(fd, 0666 & ~ProcessUmask()) == 0;
    }
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!synced) {
        reason = QString::fromLocal8Bit(std::strerror(syncError));
        return false;
    }
    if (std::rename(from.constData(), to.constData()) != 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

struct TWorkbookCloser
{
    void operator()(lxw_workbook* w) const
    {
        if (w)
            workbook_close(w);
    }
};

} // namespace

QString CsvSafeText(const QString& text)
{
    if (text.isEmpty())
        return text;
    const QChar first = text.front();
    if (first != u'=' && first != u'+' && first != u'-' && first != u'@' && first != u'\t' &&
        first != u'\r')
        return text;
    if (first == u'-' || first == u'+') {
        // A sign, digits, at most one decimal point with digits after it: a number.
        qsizetype i = 1, digits = 0;
        while (i < text.size() && text.at(i).unicode() >= u'0' && text.at(i).unicode() <= u'9')
            ++i, ++digits;
        if (digits > 0 && i < text.size() && (text.at(i) == u'.' || text.at(i) == u',')) {
            qsizetype j = i + 1;
            while (j < text.size() && text.at(j).unicode() >= u'0' && text.at(j).unicode() <= u'9')
                ++j;
            i = j > i + 1 ? j : i;
        }
        if (digits > 0 && i == text.size())
            return text;
    }
    return u'\'' + text;
}

TSheetFormats SheetFormatsFor(const QLocale& locale)
{
    TSheetFormats f;
    if (locale.language() == QLocale::Russian)
        f.Date = QStringLiteral("dd.mm.yyyy");
    return f;
}

std::vector<TExportColumn> ExportColumns(const TMemTableModel& model, const std::vector<int>& order)
{
    std::vector<int> columns = order;
    if (columns.empty())
        for (int c = 0; c < model.columnCount(); ++c)
            columns.push_back(c);
    std::vector<TExportColumn> out;
    const TMemTable& t = model.Table();
    for (int c : columns) {
        const int f = model.FieldOfColumn(c);
        const TModelColumn* shown = f >= 0 ? ShownColumn(model, f) : nullptr;
        if (!shown)
            continue;
        TExportColumn e;
        e.Column = c;
        e.Field = f;
        // The view shows grouped titles on two lines; the sheet keeps them as written.
        e.Title = model.headerData(c, Qt::Horizontal).toString();
        e.Title.replace(u'\n', u'|');
        const TFieldDef& def = t.Field(f);
        const QString format =
            shown->DisplayFormat.isEmpty() ? def.DisplayFormat : shown->DisplayFormat;
        if (!shown->PickList.empty()) {
            e.Kind = ekText;
        } else {
            switch (def.Type) {
            case ftString:
                e.Kind = ekText;
                break;
            case ftDateTime: {
                const bool date = format.isEmpty() || HasDatePart(format);
                const bool time = format.isEmpty() || HasTimePart(format);
                e.Kind = date && time ? ekDateTime : date ? ekDate : ekTime;
                break;
            }
            case ftFixed:
                e.Kind = ekNumber;
                e.Decimals = DisplayFormatDecimals(format, 4);
                break;
            case ftFloat:
                e.Kind = format.isEmpty() ? ekGeneral : ekNumber;
                e.Decimals = DisplayFormatDecimals(format, 0);
                break;
            case ftInteger:
            case ftBoolean:
                e.Kind = ekGeneral;
                break;
            }
        }
        out.push_back(e);
    }
    return out;
}

QString SheetFormat(const TExportColumn& column, const TSheetFormats& formats)
{
    switch (column.Kind) {
    case ekText:
        return QStringLiteral("@");
    case ekDate:
        return formats.Date;
    case ekTime:
        return formats.Time;
    case ekDateTime:
        return formats.Date + u' ' + formats.Time;
    case ekNumber:
        return column.Decimals > 0 ? QStringLiteral("0.") + QString(column.Decimals, u'0')
                                   : QStringLiteral("0");
    case ekGeneral:
        break;
    }
    return QString();
}

bool ExportToXlsx(const TMemTableModel& model, const QString& fileName, QString& error,
                  const std::vector<int>& order, const TSheetFormats& formats)
{
    const TMemTable& t = model.Table();
    const int rows = t.RecordCount();
    if (rows > MaxSheetRows) {
        error = Translate(QStringLiteral("SheetTooLong"),
                          QStringLiteral("Таблица из %1 строк не помещается на лист (не более %2)."))
                    .arg(rows)
                    .arg(MaxSheetRows);
        return false;
    }
    // The book is made in a temporary file beside fileName and renamed over it
    // once complete, as the archive and CSV saves do: a failed export (a full
    // disk) leaves the file it was to replace as it was. The writer would only
    // say so on standard error when it closes the book: a file that cannot be
    // created is found out first, with the system's reason.
    const QFileInfo target(fileName);
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                        QStringLiteral(".XXXXXX"));
    if (!temp.open()) {
        error = FileAccessError(fileName, temp.errorString());
        return false;
    }
    temp.close();
    const std::vector<TExportColumn> columns = ExportColumns(model, order);
    const QByteArray path = QFile::encodeName(temp.fileName());
    const TCNumericLocale numbers;
    // Rows are written in order, so the sheet need not be held in memory.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    std::unique_ptr<lxw_workbook, TWorkbookCloser> book(
        workbook_new_opt(path.constData(), &options));
    if (!book) {
        error = FileAccessError(fileName, Translate(QStringLiteral("WorkbookNotMade"),
                                                   QStringLiteral("не удалось создать книгу")));
        return false;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(book.get(), nullptr);
    lxw_format* bold = workbook_add_format(book.get());
    format_set_bold(bold);
    std::vector<lxw_format*> cellFormats;
    for (size_t i = 0; i < columns.size(); ++i) {
        const QByteArray code = SheetFormat(columns[i], formats).toUtf8();
        lxw_format* f = nullptr;
        if (!code.isEmpty()) {
            f = workbook_add_format(book.get());
            format_set_num_format(f, code.constData());
        }
        cellFormats.push_back(f);
        worksheet_set_column(sheet, lxw_col_t(i), lxw_col_t(i), DefaultColumnWidth * 2, f);
    }
    lxw_error result = LXW_NO_ERROR;
    auto check = [&result](lxw_error e) {
        if (result == LXW_NO_ERROR)
            result = e;
    };
    for (size_t i = 0; i < columns.size(); ++i)
        check(worksheet_write_string(sheet, 0, lxw_col_t(i), columns[i].Title.toUtf8().constData(),
                                     bold));
    for (int pos = 0; pos < rows && result == LXW_NO_ERROR; ++pos) {
        const TRowId row = t.RowAt(pos);
        const lxw_row_t r = lxw_row_t(pos + 1);
        for (size_t i = 0; i < columns.size(); ++i) {
            const TExportColumn& c = columns[i];
            const lxw_col_t col = lxw_col_t(i);
            switch (c.Kind) {
            case ekText:
                check(worksheet_write_string(sheet, r, col,
                                             model.CellText(pos, c.Column).toUtf8().constData(),
                                             cellFormats[i]));
                break;
            case ekDate:
            case ekTime:
            case ekDateTime:
                // Our date-times and the sheet's serial numbers count days from 30.12.1899.
                check(
                    worksheet_write_number(sheet, r, col, t.FloatAt(row, c.Field), cellFormats[i]));
                break;
            case ekNumber: {
                // Fixed-point values with four decimals are already what the grid shows.
                const double v = t.FloatAt(row, c.Field);
                const bool exact = t.Field(c.Field).Type == ftFixed && c.Decimals >= 4;
                check(worksheet_write_number(
                    sheet, r, col, exact ? v : RoundDecimals(v, c.Decimals), cellFormats[i]));
                break;
            }
            case ekGeneral:
                if (t.Field(c.Field).Type == ftBoolean)
                    check(worksheet_write_boolean(sheet, r, col, t.IntegerAt(row, c.Field) != 0,
                                                  cellFormats[i]));
                else if (t.Field(c.Field).Type == ftFloat)
                    check(worksheet_write_number(sheet, r, col, t.FloatAt(row, c.Field),
                                                 cellFormats[i]));
                else
                    check(worksheet_write_number(sheet, r, col, double(t.IntegerAt(row, c.Field)),
                                                 cellFormats[i]));
                break;
            }
        }
    }
    const lxw_error closed = workbook_close(book.release());
    check(closed);
    if (result != LXW_NO_ERROR) {
        error = FileAccessError(fileName, QString::fromUtf8(lxw_strerror(result)));
        return false;
    }
    if (!SheetComplete(temp.fileName(), rows + 1)) {
        error = FileAccessError(fileName, QStringLiteral("книга записана не полностью"));
        return false;
    }
    QString reason;
    if (!ReplaceWithComplete(temp.fileName(), fileName, reason)) {
        error = FileAccessError(fileName, reason);
        return false;
    }
    temp.setAutoRemove(false);
    return true;
}

QByteArray CsvBytes(const TMemTableModel& model, const std::vector<int>& order)
{
    const std::vector<TExportColumn> columns = ExportColumns(model, order);
    const int rows = model.Table().RecordCount();
    QByteArray out("\xEF\xBB\xBF");
    out.reserve(qsizetype(rows + 1) * qsizetype(columns.size()) * 12);
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i)
            out += ';';
        out += CsvQuoted(CsvSafeText(columns[i].Title));
    }
    out += "\r\n";
    for (int pos = 0; pos < rows; ++pos) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i)
                out += ';';
            AppendCsvValue(out, model, columns[i], pos);
        }
        out += "\r\n";
    }
    return out;
}

bool ExportToCsv(const TMemTableModel& model, const QString& fileName, QString& error,
                 const std::vector<int>& order)
{
    return SaveBytesToFile(fileName, CsvBytes(model, order), error);
}
