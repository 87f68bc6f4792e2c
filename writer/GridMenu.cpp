/*
 * Builds one context menu for table views, with the caller's line actions first and then undo,
 * cut, copy, paste, delete and select all. Attach routes a grid's context-menu request to Popup,
 * which records the grid in FGrid, sets which actions are enabled and shows the menu. The slots
 * then act on FGrid, so one menu can serve several attached grids. Each slot first looks for a
 * line editor open in the current cell and hands the operation to it. Otherwise it works on the
 * grid's cells, writing only into a TDBGrid whose model reports Editable().
 */
#include "GridMenu.h"

#include "DBGrid.h"
#include "MemTableModel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>

#include <map>

namespace {

// The line editor open in a grid's cell, null when none is.
QLineEdit* CellEditor(QTableView* grid)
{
    // An open editor is the widget at the current cell.
    if (!grid || !grid->currentIndex().isValid())
        return nullptr;
    return qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
}

// Only a TDBGrid whose model reports Editable() accepts writes; for any other view, or a null one,
// this returns null and every write path below then does nothing.
TDBGrid* EditableGrid(QTableView* grid)
{
    auto* g = qobject_cast<TDBGrid*>(grid);
    return g && g->Model()->Editable() ? g : nullptr;
}

} // namespace

TGridMenu::TGridMenu(std::initializer_list<QAction*> lineActions, QWidget* parent)
    : QObject(parent), FMenu(new QMenu(parent))
{
    setObjectName(QStringLiteral("GridMenu"));
    FMenu->setObjectName(QStringLiteral("pmGrid"));
    // Each edit action is owned by this object, given an object name and connected to its slot;
    // the slots use FGrid, not the sender.
    auto make = [this](QAction*& action, const char* name, const QString& caption,
                       void (TGridMenu::*run)()) {
        action = new QAction(caption, this);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, run);
    };
    make(actEditUndo, "actEditUndo", QStringLiteral("Отменить"), &TGridMenu::Undo);
    make(actEditCut, "actEditCut", QStringLiteral("Вырезать"), &TGridMenu::Cut);
    make(actEditCopy, "actEditCopy", QStringLiteral("Копировать"), &TGridMenu::Copy);
    make(actEditPaste, "actEditPaste", QStringLiteral("Вставить"), &TGridMenu::Paste);
    make(actEditDelete, "actEditDelete", QStringLiteral("Удалить"), &TGridMenu::Delete);
    make(actEditSelectAll, "actEditSelectAll", QStringLiteral("Выделить все"),
         &TGridMenu::SelectAll);
    // The caller's line actions come first, then the edit group between separators, then select
    // all on its own.
    for (QAction* a : lineActions)
        FMenu->addAction(a);
    FMenu->addSeparator();
    FMenu->addActions({actEditUndo, actEditCut, actEditCopy, actEditPaste, actEditDelete});
    FMenu->addSeparator();
    FMenu->addAction(actEditSelectAll);
}

// The grid's own request carries the click position in viewport coordinates, which Popup maps to
// the screen.
void TGridMenu::Attach(QTableView* grid)
{
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid, &QWidget::customContextMenuRequested, this,
            [this, grid](const QPoint& pos) { Popup(grid, pos); });
}

void TGridMenu::Popup(QTableView* grid, const QPoint& pos)
{
    FGrid = grid;
    // Focus moves only when it lies outside the grid, so an open cell editor keeps its focus and
    // its text selection for Cut and Copy.
    if (!grid->isAncestorOf(QApplication::focusWidget()))
        grid->setFocus(Qt::PopupFocusReason);
    // Enabled states are worked out just before showing, against the editor and clipboard as they
    // are at that moment.
    UpdateActions(grid);
    FMenu->popup(grid->viewport()->mapToGlobal(pos));
}

void TGridMenu::UpdateActions(QTableView* grid)
{
    FGrid = grid;
    QLineEdit* editor = CellEditor(grid);
    TDBGrid* editable = EditableGrid(grid);
    // rows means there is something to copy or select; cell means the current cell can be written,
    // which needs an editable TDBGrid and an item flagged editable.
    const bool rows = grid && grid->model() && grid->model()->rowCount() > 0;
    const QModelIndex current = grid ? grid->currentIndex() : QModelIndex();
    const bool cell = editable && current.isValid() &&
                      (grid->model()->flags(current) & Qt::ItemIsEditable);
    const bool clip = !QApplication::clipboard()->text().isEmpty();
    // With an editor open, only the editor's own state decides, and the grid-based states below
    // are skipped.
    if (editor) {
        actEditUndo->setEnabled(editor->isUndoAvailable());
        actEditCut->setEnabled(editor->hasSelectedText());
        actEditCopy->setEnabled(editor->hasSelectedText());
        actEditPaste->setEnabled(clip);
        actEditDelete->setEnabled(editor->hasSelectedText());
        actEditSelectAll->setEnabled(!editor->text().isEmpty());
        return;
    }
    // Outside an editor, Undo is offered only while the table is in an edit, and it cancels that
    // whole edit.
    actEditUndo->setEnabled(editable && editable->Model()->Table().Editing());
    actEditCut->setEnabled(cell);
    actEditCopy->setEnabled(rows);
    actEditPaste->setEnabled(cell && clip);
    actEditDelete->setEnabled(cell);
    actEditSelectAll->setEnabled(rows);
}

void TGridMenu::Undo()
{
    if (QLineEdit* editor = CellEditor(FGrid)) {
        editor->undo();
        return;
    }
    if (TDBGrid* grid = EditableGrid(FGrid))
        if (grid->Model()->Table().Editing())
            grid->Model()->Table().Cancel();
}

void TGridMenu::Cut()
{
    if (QLineEdit* editor = CellEditor(FGrid)) {
        editor->cut();
        return;
    }
    // Copies first, then blanks each editable cell of the same selection through StoreInSelection.
    Copy();
    StoreInSelection(QString());
}

void TGridMenu::Copy()
{
    if (QLineEdit* editor = CellEditor(FGrid)) {
        editor->copy();
        return;
    }
    if (!FGrid || !FGrid->model())
        return;
    // A selection takes precedence; with none, the current cell alone is copied.
    QModelIndexList cells = FGrid->selectionModel() ? FGrid->selectionModel()->selectedIndexes()
                                                    : QModelIndexList();
    if (cells.isEmpty() && FGrid->currentIndex().isValid())
        cells << FGrid->currentIndex();
    // Ordered maps sort cells by row, then column, whatever order the selection lists them in. For
    // example, cells (2,1), (1,3) and (1,0) give row 1 as columns 0 and 3, then row 2. Gaps within
    // a row are closed up, not padded.
    std::map<int, std::map<int, QString>> rows;
    for (const QModelIndex& i : cells)
        rows[i.row()][i.column()] = i.data(Qt::DisplayRole).toString();
    QStringList lines;
    for (const auto& [row, columns] : rows) {
        QStringList line;
        for (const auto& [column, text] : columns)
            line << text;
        lines << line.join(u'\t');
    }
    if (!lines.isEmpty())
        QApplication::clipboard()->setText(lines.join(QStringLiteral("\r\n")));
}

void TGridMenu::Paste()
{
    if (QLineEdit* editor = CellEditor(FGrid)) {
        editor->paste();
        return;
    }
    // The first cell of what was copied goes into the current cell.
    const QString text = QApplication::clipboard()->text();
    // Cuts at the first CRLF, then at any LF, then at the first tab, so "a\tb\r\nc" pastes only a.
    const QString first = text.section(QStringLiteral("\r\n"), 0, 0).section(u'\n', 0, 0).section(u'\t', 0, 0);
    TDBGrid* grid = EditableGrid(FGrid);
    if (!grid || !grid->currentIndex().isValid())
        return;
    // Goes through the model's setData in EditRole; whether the value is taken is up to the model.
    grid->model()->setData(grid->currentIndex(), first, Qt::EditRole);
}

void TGridMenu::Delete()
{
    if (QLineEdit* editor = CellEditor(FGrid)) {
        editor->del();
        return;
    }
    // Blanks the selected editable cells, or the current cell when nothing is selected.
    StoreInSelection(QString());
}

void TGridMenu::SelectAll()
{
    if (QLineEdit* editor = CellEditor(FGrid)) {
        editor->selectAll();
        return;
    }
    if (FGrid)
        FGrid->selectAll();
}

// Writes text into each editable cell of the selection or, when nothing is selected, into the
// current cell; cells without ItemIsEditable are skipped.
void TGridMenu::StoreInSelection(const QString& text)
{
    TDBGrid* grid = EditableGrid(FGrid);
    if (!grid)
        return;
    QModelIndexList cells = grid->selectionModel()->selectedIndexes();
    if (cells.isEmpty() && grid->currentIndex().isValid())
        cells << grid->currentIndex();
    for (const QModelIndex& i : cells)
        if (grid->model()->flags(i) & Qt::ItemIsEditable)
            grid->model()->setData(i, text, Qt::EditRole);
}
