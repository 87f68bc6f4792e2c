// The data grid driven offscreen as a person drives it: a cell edited through
// its editor, a value the table refuses, a pick list, an edit left open when
// the focus goes elsewhere, a window's own cell drawing and the column layout
// kept in the settings.

#include "DBGrid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Field numbers in the order the fixture adds the fields: NAME 0, COUNT 1, KIND 2. The grid's
// column for a field comes from ColumnOfField, never from these numbers directly.
enum
{
    fName,
    fCount,
    fKind
};

// A name (text key), a count 0..99 and a kind from a pick list.
struct TGridFixture
{
    // Declared first, so it is destroyed last, after the model and the window that read it.
    TMemTable Table;
    // Built only after the rows are posted. Declared before Window, so the grid is destroyed while
    // its model still exists.
    std::unique_ptr<TMemTableModel> Model;
    QWidget Window;
    TDBGrid* Grid = nullptr;
    // A second focusable widget, so a test can take the focus away from the grid.
    QLineEdit* Other = nullptr;
    // Every text the grid reports through its refusal handler, in order.
    QStringList Refusals;

    TGridFixture()
    {
        TFieldDef name;
        name.Name = QStringLiteral("NAME");
        name.Type = ftString;
        Table.AddField(name);
        TFieldDef count;
        count.Name = QStringLiteral("COUNT");
        count.Type = ftInteger;
        // COUNT accepts 0..99, which is the range "4x" is refused against as not a number.
        count.MinValue = 0;
        count.MaxValue = 99;
        Table.AddField(count);
        TFieldDef kind;
        kind.Name = QStringLiteral("KIND");
        kind.Type = ftInteger;
        kind.Default = 1;
        Table.AddField(kind);
        // Rows are kept ordered by NAME: after "alpha" is renamed "gamma" it moves to row 1 and
        // "beta" becomes row 0.
        Table.SetIndex({fName});
        Table.Open();
        for (const char* n : {"alpha", "beta"}) {
            Table.Append();
            Table.SetString(fName, QString::fromLatin1(n));
            Table.Post();
        }
        Model = std::make_unique<TMemTableModel>(Table);
        // The KIND column shows texts for keys 1 and 2. Its field's default of 1 is what a new
        // row's combo starts on.
        Model->Column(fKind).PickList = {{1, QStringLiteral("один")}, {2, QStringLiteral("два")}};
        auto* layout = new QVBoxLayout(&Window);
        Grid = new TDBGrid(Model.get(), &Window);
        Other = new QLineEdit(&Window);
        layout->addWidget(Grid);
        layout->addWidget(Other);
        Grid->SetEditable(true);
        // Refused input goes to Refusals rather than to a message box, so the tests can run
        // offscreen without anyone answering.
        Grid->SetRefusalHandler([this](const QString& text) { Refusals << text; });
        Window.resize(500, 300);
        Window.show();
        // Offscreen the window must be made active for focus changes to reach the grid; each test
        // then waits with qWaitForWindowActive.
        QApplication::setActiveWindow(&Window);
    }

    QModelIndex Cell(int row, int field) const
    {
        return Model->index(row, Model->ColumnOfField(field));
    }

    // The delegate commits and closes an editor on the next turn of the event loop.
    bool EditorClosed() const
    {
        // Waits up to qWaitFor's default time-out until no editor sits on the current cell; false
        // means the editor stayed open.
        return QTest::qWaitFor([this] { return !Grid->indexWidget(Grid->currentIndex()); });
    }

    // Opens the cell's editor the way a key press does and returns it.
    template <class T> T* OpenEditor(int row, int field)
    {
        // Focus goes to the grid first, so the editor opened below takes the focus as it would
        // after a key press.
        Grid->setFocus();
        Grid->setCurrentIndex(Cell(row, field));
        Grid->edit(Cell(row, field));
        // qobject_cast returns nullptr when the editor is of another type or none opened; every
        // caller asserts on that.
        return qobject_cast<T*>(Grid->indexWidget(Cell(row, field)));
    }
};

} // namespace

TEST(DBGrid, TypedValuesAreStoredAndRefusedOnesReported)
{
    TGridFixture f;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.Window));

    auto* editor = f.OpenEditor<QLineEdit>(1, fCount);
    ASSERT_NE(editor, nullptr);
    // Selecting the whole text makes the typed keys replace the old value rather than add to it.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("42"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(f.EditorClosed());
    EXPECT_EQ(f.Table.IntegerAt(f.Table.RowAt(1), fCount), 42);
    EXPECT_TRUE(f.Refusals.isEmpty());

    editor = f.OpenEditor<QLineEdit>(1, fCount);
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("4x"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(f.EditorClosed());
    // The refused "4x" leaves the stored 42 and the shown text unchanged, and exactly one refusal
    // names the text typed.
    EXPECT_EQ(f.Table.IntegerAt(f.Table.RowAt(1), fCount), 42);
    ASSERT_EQ(f.Refusals.size(), 1);
    EXPECT_TRUE(f.Refusals[0].contains(QStringLiteral("4x"))) << f.Refusals[0].toStdString();
    EXPECT_EQ(f.Model->CellText(1, f.Model->ColumnOfField(fCount)), QStringLiteral("42"));
}

TEST(DBGrid, APickListCellOffersItsTextsAndStoresTheKey)
{
    TGridFixture f;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.Window));
    auto* combo = f.OpenEditor<QComboBox>(0, fKind);
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentText(), QStringLiteral("один")); // the new row's default
    // Index 1 is the second pick-list entry; the table is to receive its key 2, not its text.
    combo->setCurrentIndex(1);
    QTest::keyClick(combo, Qt::Key_Return);
    ASSERT_TRUE(f.EditorClosed());
    EXPECT_EQ(f.Table.IntegerAt(f.Table.RowAt(0), fKind), 2);
    EXPECT_EQ(f.Model->CellText(0, f.Model->ColumnOfField(fKind)), QStringLiteral("два"));
}

TEST(DBGrid, AnOpenEditIsPostedWhenTheGridLosesFocus)
{
    TGridFixture f;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.Window));
    auto* editor = f.OpenEditor<QLineEdit>(0, fName);
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("gamma"));
    // Moving the focus commits the open edit without Return. The wait covers the commit on a later
    // turn of the event loop.
    f.Other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Table.RecordCount() == 2 &&
                                             f.Table.StringAt(f.Table.RowAt(1), fName) ==
                                                 u"gamma"; }));
    EXPECT_EQ(f.Table.StringAt(f.Table.RowAt(0), fName), QStringLiteral("beta"));

    // A row the window left in the table's edit buffer is posted as well.
    ASSERT_TRUE(f.Table.Append());
    f.Table.SetString(fName, QStringLiteral("delta"));
    f.Grid->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Grid->hasFocus(); }));
    EXPECT_EQ(f.Table.State(), dsInsert);
    f.Other->setFocus();
    // Losing the focus posts even this buffered row, which takes the count from 2 to 3.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Table.State() == dsBrowse; }));
    EXPECT_EQ(f.Table.RecordCount(), 3);
}

TEST(DBGrid, AWindowsOwnDrawingPaintsItsCells)
{
    TGridFixture f;
    QList<std::pair<TRowId, int>> drawn;
    // The callback returns false for every field but COUNT, which leaves those cells to the grid's
    // own drawing; true means it painted the cell itself.
    f.Grid->SetDrawCell([&](QPainter* p, const QStyleOptionViewItem& option, TRowId row, int field) {
        if (field != fCount)
            return false;
        drawn.append({row, field});
        p->fillRect(option.rect, Qt::red);
        return true;
    });
    // Grabbing renders the viewport right away, so the callback has run for the visible rows
    // before the checks below.
    const QImage image = f.Grid->viewport()->grab().toImage();
    EXPECT_TRUE(drawn.contains({f.Table.RowAt(0), fCount}));
    EXPECT_TRUE(drawn.contains({f.Table.RowAt(1), fCount}));
    const QRect cell = f.Grid->visualRect(f.Cell(1, fCount));
    EXPECT_EQ(image.pixelColor(cell.center()), QColor(Qt::red));
    const QRect other = f.Grid->visualRect(f.Cell(1, fName));
    EXPECT_NE(image.pixelColor(other.center()), QColor(Qt::red));
}

TEST(DBGrid, TheColumnLayoutIsKeptInTheSettings)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("layout.ini")), QSettings::IniFormat);
    {
        TGridFixture f;
        QHeaderView* header = f.Grid->horizontalHeader();
        // moveSection takes visual positions, so KIND's current visual index is looked up before
        // it moves to the front.
        header->moveSection(header->visualIndex(f.Model->ColumnOfField(fKind)), 0);
        header->resizeSection(f.Model->ColumnOfField(fName), 171);
        f.Grid->SaveLayout(settings, QStringLiteral("Scales"));
    }
    TGridFixture g;
    QHeaderView* header = g.Grid->horizontalHeader();
    // The fresh grid must not already be 171 wide, or the restore below would prove nothing.
    ASSERT_NE(header->sectionSize(g.Model->ColumnOfField(fName)), 171);
    g.Grid->RestoreLayout(settings, QStringLiteral("Scales"));
    EXPECT_EQ(header->logicalIndex(0), g.Model->ColumnOfField(fKind));
    EXPECT_EQ(header->logicalIndex(1), g.Model->ColumnOfField(fName));
    EXPECT_EQ(header->sectionSize(g.Model->ColumnOfField(fName)), 171);

    // A layout naming a field the table does not have is applied for the rest.
    settings.setValue(QStringLiteral("Scales/Columns"),
                      QStringList{QStringLiteral("GONE"), QStringLiteral("COUNT")});
    settings.setValue(QStringLiteral("Scales/Widths"), QStringList{"50", "88"});
    g.Grid->RestoreLayout(settings, QStringLiteral("Scales"));
    EXPECT_EQ(header->logicalIndex(0), g.Model->ColumnOfField(fCount));
    EXPECT_EQ(header->sectionSize(g.Model->ColumnOfField(fCount)), 88);
}
