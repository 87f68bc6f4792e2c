// The writer's grid pages offscreen: the script bars and time cells as they
// are painted (colours of the hour slots, the digit in the next tariff's
// colour, the bold name), the script drop-downs, the LCD frame list of the
// row's menu, the address list's tint and label, and pending edits posted.

#include "EditorsFixture.h"
#include "ScriptPaint.h"
#include "WritePages.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

namespace {

// Checks the writer's grid pages by painting into offscreen images and reading pixels back. Free
// helpers paint script bars and time cells into white images, then count pixels of one exact
// colour or of dark ink. HourColour samples one hour's slot so a test can compare it with
// TariffColor of ScriptHours. TPageFixture loads the editors' data, builds one page over it, shows
// it and waits until it is exposed, so viewport grabs and cell rectangles share the viewport's
// coordinates. The page tests drive actions, cell editors and the meter type box, then check both
// the file and the painted grid. HourWidth of ten pixels makes a 240-pixel bar in which hour h
// starts at x = 10h.
constexpr int HourWidth = 10;

// The image is RGB32 and filled white, so any painted colour stands out and CountDark finds no ink
// before painting.
QImage Blank(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

// Pixels of exactly this colour within the rectangle.
int CountColour(const QImage& img, const QRect& r, const QColor& c)
{
    int n = 0;
    // Clipping to the image lets callers pass rectangles that run past its edge.
    const QRect in = r.intersected(img.rect());
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            n += img.pixelColor(x, y) == c;
    return n;
}

// Counts pixels darker than 90 in every channel, taken as text ink, and reports the leftmost and
// rightmost such column. With no ink, minX stays at the image width and maxX at -1. Unlike
// CountColour, the rectangle is not clipped to the image.
int CountDark(const QImage& img, const QRect& r, int* minX = nullptr, int* maxX = nullptr)
{
    int n = 0;
    int lo = img.width(), hi = -1;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() < 90 && c.green() < 90 && c.blue() < 90) {
                ++n;
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
        }
    if (minX)
        *minX = lo;
    if (maxX)
        *maxX = hi;
    return n;
}

// The colour of hour h at the top edge of a bar painted over rect (away from the digits).
QColor HourColour(const QImage& img, const QRect& rect, int h)
{
    // Samples 80% of the way across hour h and one pixel below the top, where a digit at a span's
    // left does not reach. With a 240-pixel rect, hour 0 samples x = 8 and hour 23 samples x =
    // 238.
    const int x = rect.left() + int(rect.width() * (h + 0.8) / 24.0);
    return img.pixelColor(x, rect.top() + 1);
}

// ScriptHours gives the tariff in force at each whole hour. The empty case expects the zero-filled
// array that {} produces.
TEST(ScriptPaint, HoursOfAScript)
{
    const struct
    {
        const char* Name;
        TScaleRecord Script;
        std::array<int, 24> Hours;
    } cases[] = {
        {"empty", TScaleRecord(), {}},
        {"one line all day", MakeScript({{At(0), 3}}),
         {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
        // The last switch of the day runs on until the first one.
        {"night tariff over midnight", MakeScript({{At(6), 1}, {At(22), 2}}),
         {2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2}},
        {"lines out of order", MakeScript({{At(22), 2}, {At(6), 1}}),
         {2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2}},
        // Minutes are not drawn: a switch at 7:45 paints from hour 7.
        {"minutes", MakeScript({{At(7, 45), 4}, {At(8, 10), 1}, {At(20, 59), 3}}),
         {3, 3, 3, 3, 3, 3, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ScriptHours(c.Script), c.Hours);
    }
}

// Only tariffs 1 to 4 have colours, and 0 or 5 give an invalid QColor. NextTariff cycles 1, 2, 3,
// 4, 1, so a digit drawn in the next tariff's colour differs from the span it sits on.
TEST(ScriptPaint, TariffColoursAndTheirDigits)
{
    EXPECT_EQ(TariffColor(1), QColor(255, 255, 128));
    EXPECT_EQ(TariffColor(2), QColor(255, 183, 183));
    EXPECT_EQ(TariffColor(3), QColor(166, 255, 166));
    EXPECT_EQ(TariffColor(4), QColor(176, 199, 244));
    EXPECT_FALSE(TariffColor(0).isValid());
    EXPECT_FALSE(TariffColor(5).isValid());
    EXPECT_EQ(NextTariff(1), 2);
    EXPECT_EQ(NextTariff(3), 4);
    EXPECT_EQ(NextTariff(4), 1);
}

TEST(ScriptPaint, BarPaintsHourSlotsAndDigits)
{
    // 0:00 tariff 4, 12:00 tariff 3, 18:00 tariff 1.
    const TScaleRecord script = MakeScript({{At(0), 4}, {At(12), 3}, {At(18), 1}});
    // 24 hours of HourWidth make a 240 by 22 bar, so hour h covers x from 10h to 10h + 9.
    QImage img = Blank(24 * HourWidth, 22);
    {
        QPainter p(&img);
        // With an empty name and not current, only slots and digits are painted.
        PaintScriptBar(p, img.rect(), script, QString(), false);
    }
    const std::array<int, 24> hours = ScriptHours(script);
    for (int h = 0; h < 24; ++h) {
        SCOPED_TRACE(h);
        EXPECT_EQ(HourColour(img, img.rect(), h), TariffColor(hours[size_t(h)]));
    }
    // Each digit sits at the left of its span in the next tariff's colour:
    // 4 in tariff 1's colour, 3 in tariff 4's, 1 in tariff 2's.
    const struct
    {
        int Hour;
        int DigitTariff;
    } digits[] = {{0, 1}, {12, 4}, {18, 2}};
    for (const auto& d : digits) {
        SCOPED_TRACE(d.Hour);
        // The window is two hours wide from the span's start. More than three pixels of the
        // expected colour are required, not just one.
        const QRect at(d.Hour * HourWidth, 0, 2 * HourWidth, img.height());
        EXPECT_GT(CountColour(img, at, TariffColor(d.DigitTariff)), 3);
    }
    // Tariff 2's colour only comes from the digit "1" at 18:00.
    EXPECT_EQ(CountColour(img, QRect(0, 0, 18 * HourWidth, img.height()), TariffColor(2)), 0);
}

TEST(ScriptPaint, NameIsCentredAndBoldWhenCurrent)
{
    const TScaleRecord script = MakeScript({{At(0), 1}});
    const QString name = QStringLiteral("№ 01");
    QImage plain = Blank(240, 22);
    QImage bold = Blank(240, 22);
    {
        QPainter p(&plain);
        PaintScriptBar(p, plain.rect(), script, name, false);
        QPainter q(&bold);
        PaintScriptBar(q, bold.rect(), script, name, true);
    }
    // lo and hi bound the ink horizontally; a midpoint within 4 pixels of 120, half of 240, shows
    // the name is centred.
    int lo = 0, hi = 0;
    const int plainInk = CountDark(plain, plain.rect(), &lo, &hi);
    ASSERT_GT(plainInk, 10);
    EXPECT_NEAR((lo + hi) / 2.0, 120.0, 4.0);
    // Bold strokes add dark pixels, so the current script's bar has more ink than the plain one.
    EXPECT_GT(CountDark(bold, bold.rect()), plainInk);
}

TEST(ScriptPaint, TimeCellHasThePreviousTariffsStrip)
{
    QImage img = Blank(80, 20);
    int strip = 0;
    {
        QPainter p(&img);
        // The strip is measured with this painter's font: one digit's advance plus four pixels.
        strip = p.fontMetrics().horizontalAdvance(QLatin1Char('9')) + 4;
        // Tariff 2 with tariff 4 before it. Pixels left of the strip's width take tariff 4's
        // colour, and the rest of the cell takes tariff 2's.
        PaintScaleTime(p, img.rect(), 2, 4, QStringLiteral("07:00"), false);
    }
    EXPECT_EQ(img.pixelColor(0, 1), TariffColor(4));
    EXPECT_EQ(img.pixelColor(strip - 1, 1), TariffColor(4));
    EXPECT_EQ(img.pixelColor(strip, 1), TariffColor(2));
    EXPECT_EQ(img.pixelColor(79, 18), TariffColor(2));
    int lo = 0, hi = 0;
    EXPECT_GT(CountDark(img, img.rect(), &lo, &hi), 10);
    // The time text is centred on the whole 80-pixel cell, not on the part right of the strip.
    EXPECT_NEAR((lo + hi) / 2.0, 40.0, 4.0);
}

// A page over the filled file, shown offscreen.
template <class TPage>
struct TPageFixture : TEditorsFixture
{
    // Created after Load, so the page opens over the filled editors.
    std::unique_ptr<TPage> Page;
    // Every text the page passes to its error handler, in order; the action test expects it to
    // stay empty.
    QStringList Shown;

    TPageFixture()
    {
        Load();
        Page = std::make_unique<TPage>(Ed);
        Page->SetErrorHandler([this](const QString& text) { Shown << text; });
        Page->resize(900, 500);
        Page->show();
        // Grabs are only taken once the window has been exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Page.get()));
    }

    // Grabs only the viewport, whose coordinates match visualRect, so Cell rectangles index
    // straight into the image.
    static QImage Shot(TDBGrid* grid) { return grid->viewport()->grab().toImage(); }
    static QRect Cell(TDBGrid* grid, int row, int column)
    {
        return grid->visualRect(grid->Model()->index(row, column));
    }
};

TEST(WritePages, ScriptListShowsEachScriptsDay)
{
    TPageFixture<TScalesPage> f;
    TDBGrid* grid = f.Page->gridScales;
    const QImage img = f.Shot(grid);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const QRect cell = f.Cell(grid, row, 0);
        const std::array<int, 24> hours = ScriptHours(f.File.GetScaleRecord(row));
        for (int h : {1, 5, 9, 13, 20})
            EXPECT_EQ(HourColour(img, cell.adjusted(0, 2, 0, 0), h), TariffColor(hours[size_t(h)])) << h;
        // The script of ten lines is marked; the others are not.
        const QColor edge = img.pixelColor(cell.left() + 1, cell.center().y());
        // A red pixel at the cell's left edge appears on row 2 only, the script of ten lines.
        EXPECT_EQ(edge == QColor(Qt::red), row == 2);
    }
}

TEST(WritePages, TimeColumnShowsTariffAndTheOneBefore)
{
    TPageFixture<TScalesPage> f;
    f.SelectScript(2); // 0:00 tariff 3, 8:30 tariff 1, 20:00 tariff 4
    // Lets the line grid refill for the selected script before it is grabbed.
    QCoreApplication::processEvents();
    TDBGrid* grid = f.Page->gridScale;
    ASSERT_EQ(grid->Model()->rowCount(), 3);
    const QImage img = f.Shot(grid);
    const struct
    {
        int Row, Tariff, Before;
    } rows[] = {{0, 3, 4}, {1, 1, 3}, {2, 4, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Row);
        const QRect cell = f.Cell(grid, r.Row, 0);
        // The previous tariff's strip lies near the left edge and the current tariff near the
        // right. Row 0's previous tariff is 4 because the 20:00 switch runs on over midnight.
        EXPECT_EQ(img.pixelColor(cell.left() + 1, cell.top() + 2), TariffColor(r.Before));
        EXPECT_EQ(img.pixelColor(cell.right() - 2, cell.top() + 2), TariffColor(r.Tariff));
    }
}

TEST(WritePages, ScriptActionsChangeFileAndList)
{
    TPageFixture<TScalesPage> f;
    f.SelectScript(1);
    // The selected script has two lines before the add, so the line table then holds three.
    f.Page->actScaleLineAdd->trigger();
    EXPECT_EQ(f.Ed.memScale.RecordCount(), 3);
    // The new line takes the first free hour after 23:00: midnight, tariff 1.
    const TScaleLine first = f.File.GetScaleRecord(0).ScaleLines[0];
    EXPECT_EQ(first.Time, At(0));
    EXPECT_EQ(first.Tariff, 1);
    // After the new midnight line, the existing tariff-2 line is the third.
    EXPECT_EQ(f.File.GetScaleRecord(0).ScaleLines[2].Tariff, 2);
    f.Page->actScaleAdd->trigger();
    EXPECT_EQ(f.Ed.memScales.RecordCount(), 4);
    EXPECT_EQ(f.File.ScaleCount(), 4);
    f.Page->actScaleDelete->trigger(); // the new, unused script
    EXPECT_EQ(f.Ed.memScales.RecordCount(), 3);
    EXPECT_EQ(f.File.ScaleCount(), 3);
    // None of the three actions reported an error through the page.
    EXPECT_TRUE(f.Shown.isEmpty());
}

TEST(WritePages, CalendarScriptColumnsAndTheirDropDownArePaintedAsBars)
{
    TPageFixture<TCalendarPage> f;
    TDBGrid* grid = f.Page->gridCalendar;
    // One date column and three script columns; editing column 0 opens a line editor and column 1
    // opens a combo.
    ASSERT_EQ(grid->Model()->columnCount(), 4);
    const QImage img = f.Shot(grid);
    // Row 1 ("15.04"): weekdays script 2, Saturday and Sunday script 3.
    const std::array<int, 24> two = ScriptHours(f.File.GetScaleRecord(1));
    const QRect work = f.Cell(grid, 1, 1);
    for (int h : {2, 12, 22})
        EXPECT_EQ(HourColour(img, work.adjusted(0, 2, 0, 0), h), TariffColor(two[size_t(h)])) << h;

    // The drop-down of a script column lists the scripts, each drawn as its bar.
    const QModelIndex at = grid->Model()->index(0, 1);
    grid->setCurrentIndex(at);
    // Editing a script column puts a QComboBox in the cell as its index widget.
    grid->edit(at);
    auto* combo = qobject_cast<QComboBox*>(grid->indexWidget(at));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(1), QStringLiteral("№ 02"));
    QImage item = Blank(240, 20);
    {
        QPainter p(&item);
        QStyleOptionViewItem option;
        option.rect = item.rect();
        // Paints item 1 with the combo view's own delegate into a blank image, so the list entry
        // is checked as a bar and not only as text.
        combo->view()->itemDelegate()->paint(&p, option, combo->model()->index(1, 0));
    }
    for (int h : {2, 12, 22})
        EXPECT_EQ(HourColour(item, item.rect(), h), TariffColor(two[size_t(h)])) << h;
}

TEST(WritePages, PendingDateIsPostedAndABadOneReported)
{
    TPageFixture<TCalendarPage> f;
    QStringList reported;
    // Collects the editors' editError signals as well as the page's own handler.
    QObject::connect(&f.Ed, &TWriteEditors::editError, [&](const QString& t) { reported << t; });
    TDBGrid* grid = f.Page->gridCalendar;
    const QModelIndex at = grid->Model()->index(0, 0);
    grid->setCurrentIndex(at);
    grid->edit(at);
    auto* line = qobject_cast<QLineEdit*>(grid->indexWidget(at));
    ASSERT_NE(line, nullptr);
    // Day and month only: 02.03 becomes 2 March of the current year.
    line->setText(QStringLiteral("02.03"));
    // PostEdits commits the open cell editor into the file and reports success.
    ASSERT_TRUE(f.Page->PostEdits());
    EXPECT_EQ(f.File.GetCalendarLine(0).Date, EncodeDate(ThisYear(), 3, 2));
    EXPECT_TRUE(reported.isEmpty());

    grid->setCurrentIndex(at);
    grid->edit(at);
    line = qobject_cast<QLineEdit*>(grid->indexWidget(at));
    ASSERT_NE(line, nullptr);
    // 30.02 is no date; posting it reports exactly one error that quotes the text.
    line->setText(QStringLiteral("30.02"));
    f.Page->PostEdits();
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].contains(QStringLiteral("30.02")));
    EXPECT_EQ(f.File.GetCalendarLine(2).Date, EncodeDate(ThisYear(), 10, 20));
}

TEST(WritePages, FrameListOffersTheFramesOfTheRowsMenu)
{
    TPageFixture<TLCDPage> f;
    // Two meter types are offered, and the file's type is selected.
    ASSERT_EQ(f.Page->cbMeterType->count(), 2);
    EXPECT_EQ(f.Page->cbMeterType->currentText(), QStringLiteral("SARN-1"));
    TDBGrid* grid = f.Page->gridLCD;
    // Columns: order, menu, frame, seconds.
    ASSERT_EQ(grid->Model()->columnCount(), 4);
    // Cells show a code and a name; row 1 is menu 3 with frame 2.
    EXPECT_EQ(grid->Model()->CellText(1, 1), QStringLiteral("3 Сеть"));
    EXPECT_EQ(grid->Model()->CellText(1, 2), QStringLiteral("2 Напряжение"));
    const struct
    {
        int Row;
        QStringList Frames;
    } cases[] = {{1, {QStringLiteral("2 Напряжение"), QStringLiteral("5 Ток")}},
                 {0, {QStringLiteral("1 Сумма"), QStringLiteral("2 Тариф 1")}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Row);
        // The frame editor of a row lists only the frames of that row's menu.
        const QModelIndex at = grid->Model()->index(c.Row, 2);
        grid->setCurrentIndex(at);
        grid->edit(at);
        auto* combo = qobject_cast<QComboBox*>(grid->indexWidget(at));
        ASSERT_NE(combo, nullptr);
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        EXPECT_EQ(texts, c.Frames);
        // The editor is closed and the grid refocused before the next row is edited.
        grid->closePersistentEditor(at);
        grid->setFocus();
    }
    // The list offered is menu 1's now; the cells still show every row's frame.
    EXPECT_EQ(grid->Model()->CellText(1, 2), QStringLiteral("2 Напряжение"));
    EXPECT_EQ(grid->Model()->CellText(2, 2), QStringLiteral("2 Тариф 1"));

    // A frame SARN-1 does not list (menu 3, code 9) shows its code, marked;
    // a listed one is left to the usual painting.
    const auto draw = [&](int row) {
        QImage img = Blank(120, 20);
        QPainter p(&img);
        QStyleOptionViewItem option;
        option.rect = img.rect();
        option.palette = grid->palette();
        // DrawCell returns true when it painted the cell itself. Row 3 holds a frame the type does
        // not list, so its code is drawn with ink. Row 1's listed frame returns false and is left
        // to the grid's usual painting.
        const bool drawn = grid->DrawCell()(&p, option, f.Ed.memLCD.RowAt(row), lcFRAME);
        p.end();
        return std::make_pair(drawn, CountDark(img, img.rect()));
    };
    const auto unknown = draw(3);
    EXPECT_TRUE(unknown.first);
    EXPECT_GT(unknown.second, 10);
    EXPECT_FALSE(draw(1).first);

    // Another meter type: the file takes its name.
    f.Page->cbMeterType->setCurrentIndex(1);
    EXPECT_EQ(f.File.MeterType(), QStringLiteral("SARN-E"));
    // After the switch, the menu table holds one record.
    EXPECT_EQ(f.Ed.memMenus.RecordCount(), 1);
}

TEST(WritePages, AddressListTintsFailedRowsAndCountsRows)
{
    TPageFixture<TAddressPanel> f;
    // Before any row is added or deleted, the label carries no count.
    EXPECT_EQ(f.Page->labAddress->text(), QStringLiteral("Адрес(а):"));
    f.Ed.memAddress.Last();
    ASSERT_TRUE(f.Ed.memAddress.Edit());
    // A negative result marks the address as failed; here -3 is set on the last row, row 1.
    f.Ed.memAddress.SetInteger(adRESULT, -3);
    ASSERT_TRUE(f.Ed.memAddress.Post());
    f.Ed.memAddress.First();
    QCoreApplication::processEvents();
    TDBGrid* grid = f.Page->gridAddress;
    const QImage img = f.Shot(grid);
    const QRect failed = f.Cell(grid, 1, 1);
    const QRect ok = f.Cell(grid, 0, 1);
    // Only the failed row's result cell carries the tint; healthy row 0 does not.
    EXPECT_EQ(img.pixelColor(failed.right() - 2, failed.center().y()), QColor(244, 174, 151));
    EXPECT_NE(img.pixelColor(ok.right() - 2, ok.center().y()), QColor(244, 174, 151));
    // The result cell of the failed row shows a text instead of the number.
    EXPECT_EQ(grid->Model()->CellText(1, 1), QStringLiteral("Ошибка"));

    // Adding a row raises the label's count to three and gives focus to a line editor for the new
    // row's address inside the grid.
    f.Page->actAdressAdd->trigger();
    EXPECT_EQ(f.Page->labAddress->text(), QStringLiteral("Адрес (кол-во 3):"));
    // The new row's address is being typed: digits only, at most eight.
    auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(grid->isAncestorOf(line));
    // Letters are dropped and input stops at eight digits, so 12ab3456789 keeps 12345678.
    QTest::keyClicks(line, QStringLiteral("12ab3456789"));
    EXPECT_EQ(line->text(), QStringLiteral("12345678"));
    ASSERT_TRUE(f.Page->PostEdits());
    EXPECT_EQ(f.File.Address().Lines().value(2), QStringLiteral("12345678"));
    // Deleting the current row brings the label's count back to two.
    f.Page->actAdressDelete->trigger();
    EXPECT_EQ(f.Page->labAddress->text(), QStringLiteral("Адрес (кол-во 2):"));
}

} // namespace
