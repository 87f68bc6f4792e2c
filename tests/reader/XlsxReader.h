/*
 * Reads the first worksheet of an .xlsx file into a map of cells that tests can inspect. ReadXlsx
 * opens the zip with minizip and loads the sheet, styles and optional shared-strings parts into
 * memory through ReadPart. It then parses the styles into a TStyles, collects the shared strings
 * in order, and walks the sheet XML once to fill a TXlsxSheet. Each cell's style index resolves
 * through TStyles to a number-format code and a bold flag. String cells take their text from the
 * shared table by index or from inline t elements, and col ranges give the column widths and
 * formats.
 */
#pragma once

// A small reader of .xlsx workbooks for the tests: the first sheet's cells
// (value, type, number format, bold) and column widths, read from the zip
// container with minizip and from its XML parts with Qt. Only what our export
// writes is understood.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QXmlStreamReader>

#include <unzip.h>

#include <map>
#include <utility>
#include <vector>

struct TXlsxCell
{
    QString Type;         // "s" shared, "inlineStr", "str", "b", empty: number
    QString Text;         // the string, or the number / boolean as written
    QString NumberFormat; // "" general, "@", "0.0000", "dd.mm.yyyy hh:mm:ss", ...
    bool Bold = false;
    bool IsString() const { return Type == u"s" || Type == u"inlineStr" || Type == u"str"; }
    double Number() const { return Text.toDouble(); }
};

struct TXlsxSheet
{
    std::map<std::pair<int, int>, TXlsxCell> Cells; // (row from 1, column from 0)
    std::map<int, double> ColumnWidth;              // column from 0
    std::map<int, QString> ColumnFormat;            // number format of the column's style
    int Rows = 0;                                   // the last row holding a cell
    // A count, one past the highest zero-based column seen: a single cell in column C makes it 3.
    int Columns = 0;

    // Null when the sheet has no such cell; otherwise a pointer into Cells, which std::map keeps
    // valid as other cells are added.
    const TXlsxCell* At(int row, int column) const
    {
        auto it = Cells.find({row, column});
        return it == Cells.end() ? nullptr : &it->second;
    }
};

namespace xlsx_detail {

// The output is cleared only once the entry is found and opened, so a missing part leaves it as it
// was. Reading goes in 64 KiB chunks until unzReadCurrentFile returns 0 at the end; a negative
// return is an error, so success needs both a final 0 and a successful close.
inline bool ReadPart(unzFile zip, const char* name, QByteArray& out)
{
    if (unzLocateFile(zip, name, 0) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    out.clear();
    char buf[65536];
    int n = 0;
    while ((n = unzReadCurrentFile(zip, buf, sizeof buf)) > 0)
        out.append(buf, n);
    const bool ok = n == 0 && unzCloseCurrentFile(zip) == UNZ_OK;
    return ok;
}

// Gives the code of a built-in numFmtId that styles.xml does not define itself; 0 is general and
// gives empty text. An id outside the table comes back as "?" plus the id, e.g. "?5", so a test
// shows which id it met.
inline QString BuiltInFormat(int id)
{
    static const std::map<int, QString> builtIn = {{0, QString()},
                                                   {1, QStringLiteral("0")},
                                                   {2, QStringLiteral("0.00")},
                                                   {3, QStringLiteral("#,##0")},
                                                   {4, QStringLiteral("#,##0.00")},
                                                   {9, QStringLiteral("0%")},
                                                   {14, QStringLiteral("m/d/yyyy")},
                                                   {20, QStringLiteral("h:mm")},
                                                   {21, QStringLiteral("h:mm:ss")},
                                                   {22, QStringLiteral("m/d/yyyy h:mm")},
                                                   {49, QStringLiteral("@")}};
    auto it = builtIn.find(id);
    return it == builtIn.end() ? QStringLiteral("?%1").arg(id) : it->second;
}

// "C12" -> (12, 2).
inline std::pair<int, int> CellRef(const QString& ref)
{
    // Leading letters build a base-26 number with A as 1: "AB" gives 1*26+2 = 28, then 27 once
    // made zero-based; the digits that follow give the row.
    int col = 0, i = 0;
    while (i < ref.size() && ref[i].isLetter()) {
        col = col * 26 + (ref[i].toUpper().unicode() - 'A' + 1);
        ++i;
    }
    return {ref.mid(i).toInt(), col - 1};
}

// XfFormat and XfFont are indexed by a cell's s attribute, the position of its xf in cellXfs;
// FontBold is indexed by a font's position in fonts, and Formats holds the file's own numFmt codes
// by id.
struct TStyles
{
    std::map<int, QString> Formats; // numFmtId -> code
    std::vector<int> XfFormat, XfFont;
    std::vector<bool> FontBold;
    // A style out of range gives empty text, the general format; a code defined in the file wins
    // over the built-in table for the same id.
    QString FormatOf(int s) const
    {
        if (s < 0 || size_t(s) >= XfFormat.size())
            return QString();
        auto it = Formats.find(XfFormat[size_t(s)]);
        return it != Formats.end() ? it->second : BuiltInFormat(XfFormat[size_t(s)]);
    }
    // Both the style index and the font it names are range-checked; either one out of range reads
    // as not bold.
    bool BoldOf(int s) const
    {
        if (s < 0 || size_t(s) >= XfFont.size())
            return false;
        const int f = XfFont[size_t(s)];
        return f >= 0 && size_t(f) < FontBold.size() && FontBold[size_t(f)];
    }
};

// A single streaming pass. The inFonts and inCellXfs flags let only font and xf elements inside
// those lists count, so the xf elements of other lists do not shift positions. A b element marks
// the most recently pushed font as bold.
inline TStyles ParseStyles(const QByteArray& xml)
{
    TStyles st;
    QXmlStreamReader r(xml);
    bool inFonts = false, inCellXfs = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const auto n = r.name();
            const auto a = r.attributes();
            if (n == u"numFmt")
                st.Formats[a.value(QLatin1String("numFmtId")).toInt()] =
                    a.value(QLatin1String("formatCode")).toString();
            else if (n == u"fonts")
                inFonts = true;
            else if (n == u"font" && inFonts)
                st.FontBold.push_back(false);
            else if (n == u"b" && inFonts && !st.FontBold.empty())
                st.FontBold.back() = true;
            else if (n == u"cellXfs")
                inCellXfs = true;
            else if (n == u"xf" && inCellXfs) {
                // A missing numFmtId or fontId attribute reads as 0 through toInt on empty text.
                st.XfFormat.push_back(a.value(QLatin1String("numFmtId")).toInt());
                st.XfFont.push_back(a.value(QLatin1String("fontId")).toInt());
            }
        } else if (r.isEndElement()) {
            if (r.name() == u"fonts")
                inFonts = false;
            else if (r.name() == u"cellXfs")
                inCellXfs = false;
        }
    }
    return st;
}

} // namespace xlsx_detail

// Reads the first sheet of fileName; false with the reason in error.
inline bool ReadXlsx(const QString& fileName, TXlsxSheet& sheet, QString& error)
{
    using namespace xlsx_detail;
    unzFile zip = unzOpen(QFile::encodeName(fileName).constData());
    if (!zip) {
        error = QStringLiteral("not a zip file");
        return false;
    }
    QByteArray sheetXml, stylesXml, sharedXml;
    // The sheet and the styles are required; && skips the styles once the sheet is missing.
    const bool ok = ReadPart(zip, "xl/worksheets/sheet1.xml", sheetXml) &&
                    ReadPart(zip, "xl/styles.xml", stylesXml);
    // The result is ignored. Without the part, sharedXml stays empty and so does the shared table.
    ReadPart(zip, "xl/sharedStrings.xml", sharedXml); // absent when strings are inline
    // Closed before any parsing, since every part is already in memory.
    unzClose(zip);
    if (!ok) {
        error = QStringLiteral("sheet1.xml or styles.xml missing");
        return false;
    }
    const TStyles styles = ParseStyles(stylesXml);
    std::vector<QString> shared;
    {
        // Each si opens a new entry and every t inside it is appended, so the runs of a rich-text
        // string join into one; an entry's index is its position among the si elements.
        QXmlStreamReader r(sharedXml);
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement() && r.name() == u"si")
                shared.push_back(QString());
            else if (r.isStartElement() && r.name() == u"t" && !shared.empty())
                shared.back() += r.readElementText();
        }
    }
    QXmlStreamReader r(sheetXml);
    // Points at the cell whose c element is open and is cleared at its end, so a v or t outside a
    // cell is ignored.
    TXlsxCell* cell = nullptr;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const auto n = r.name();
            const auto a = r.attributes();
            if (n == u"col") {
                // min and max are one-based and inclusive: min=2, max=4 sets zero-based columns 1
                // to 3.
                const int from = a.value(QLatin1String("min")).toInt() - 1,
                          to = a.value(QLatin1String("max")).toInt() - 1;
                for (int c = from; c <= to; ++c) {
                    sheet.ColumnWidth[c] = a.value(QLatin1String("width")).toDouble();
                    if (a.hasAttribute(QLatin1String("style")))
                        sheet.ColumnFormat[c] =
                            styles.FormatOf(a.value(QLatin1String("style")).toInt());
                }
            } else if (n == u"c") {
                const auto [row, col] = CellRef(a.value(QLatin1String("r")).toString());
                cell = &sheet.Cells[{row, col}];
                cell->Type = a.value(QLatin1String("t")).toString();
                // A cell with no s attribute takes style 0, the first xf of cellXfs.
                const int s =
                    a.hasAttribute(QLatin1String("s")) ? a.value(QLatin1String("s")).toInt() : 0;
                cell->NumberFormat = styles.FormatOf(s);
                cell->Bold = styles.BoldOf(s);
                // Only c elements grow these bounds, so an empty row element adds nothing.
                sheet.Rows = std::max(sheet.Rows, row);
                sheet.Columns = std::max(sheet.Columns, col + 1);
            } else if (n == u"v" && cell) {
                const QString v = r.readElementText();
                // For shared strings v is an index into the table, and an index out of range gives
                // empty text. Any other type keeps v as written: a number, a boolean 0 or 1, or a
                // formula's string result.
                if (cell->Type == u"s") {
                    const int i = v.toInt();
                    cell->Text =
                        i >= 0 && size_t(i) < shared.size() ? shared[size_t(i)] : QString();
                } else {
                    cell->Text = v;
                }
            } else if (n == u"t" && cell && cell->Type == u"inlineStr") {
                cell->Text += r.readElementText();
            }
        } else if (r.isEndElement() && r.name() == u"c") {
            cell = nullptr;
        }
    }
    // Only errors in the sheet's XML are reported; by then the sheet may be partly filled.
    if (r.hasError()) {
        error = r.errorString();
        return false;
    }
    return true;
}
