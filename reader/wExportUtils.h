#pragma once

// Export of a grid's data: a table model with its visible columns, written to
// a spreadsheet workbook (.xlsx) or to CSV. The model decides what a column
// shows (its title, its pick list, its decimals); the export writes the
// columns in the order given (the grid's display order) and every row of the
// table in its visiting order. No widgets: the reader's grids and sarnfile
// share it.

#include "MemTableModel.h"

#include <QLocale>
#include <QString>

#include <vector>

// Cell formats of date and time columns in the workbook. The file format keeps
// format codes in one invariant language; the order of day, month and year
// follows the user's language.
struct TSheetFormats
{
    QString Date = QStringLiteral("dd/mm/yyyy");
    QString Time = QStringLiteral("hh:mm:ss");
};
// Russian: "dd.mm.yyyy" and "hh:mm:ss"; any other language "dd/mm/yyyy" and "hh:mm:ss".
TSheetFormats SheetFormatsFor(const QLocale& locale);

// How a column is written.
enum TExportKind
{
    ekText,     // the shown text ("@" in the workbook): strings and pick-list columns
    ekDate,     // a date-time field shown without a time
    ekTime,     // a date-time field shown without a date
    ekDateTime, // any other date-time field
    ekNumber,   // fixed and float fields, with the column's decimals
    ekGeneral,  // integers and booleans: the value, default format
};

struct TExportColumn
{
    int Column = -1; // model column
    int Field = -1;
    QString Title; // as shown, the levels of a grouped title joined by "|"
    TExportKind Kind = ekGeneral;
    int Decimals = 0; // ekNumber
};

// The columns to write: order holds model columns in display order (empty:
// every model column in model order); columns the model does not show are skipped.
std::vector<TExportColumn> ExportColumns(const TMemTableModel& model,
                                         const std::vector<int>& order = {});

// The workbook's number format of a column ("@", "0.0000", "dd.mm.yyyy hh:mm:ss"; empty: default).
QString SheetFormat(const TExportColumn& column, const TSheetFormats& formats);

// The largest number of table rows a sheet takes below its title row.
inline constexpr int MaxSheetRows = 1048575;

// Writes one sheet: a bold title row, then every row of the table; each
// column twice the default width, formatted by its kind. An empty table gives
// the title row alone. Numbers and date-times are numeric cells whatever the
// process's locale. The book is made in a temporary file beside fileName and
// renamed over it when complete. A table too long for a sheet, or a file that
// cannot be written, returns false with the reason in error; fileName is then
// as it was (an old workbook intact, no new file) and no temporary file is left.
bool ExportToXlsx(const TMemTableModel& model, const QString& fileName, QString& error,
                  const std::vector<int>& order = {},
                  const TSheetFormats& formats = SheetFormatsFor(QLocale::system()));

// A text that a spreadsheet opening a CSV file would run as a formula (one starting
// with "=", "+", "-", "@", a tab or a carriage return) with a leading apostrophe, so
// that it is shown as the text it is. A plain decimal number ("-12.5") stays as it is.
// Texts of a meter (serial number, identification) and of a file reach the cells.
QString CsvSafeText(const QString& text);

// CSV as spreadsheets read it: UTF-8 with a byte-order mark, ";" between
// fields, CR LF line ends, "." as the decimal point; the title row first.
// Date-times as "yyyy-mm-dd hh:nn:ss" (dates and times alone in their part),
// numbers with the column's decimals, texts as shown (CsvSafeText; the
// workbook's strings are written as they are). A field holding ";",
// a double quote, a line break or leading or trailing blanks is quoted, its
// quotes doubled.
QByteArray CsvBytes(const TMemTableModel& model, const std::vector<int>& order = {});
// The same into a file, replaced as a whole; false with the reason in error.
bool ExportToCsv(const TMemTableModel& model, const QString& fileName, QString& error,
                 const std::vector<int>& order = {});
