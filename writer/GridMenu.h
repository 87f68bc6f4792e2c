#pragma once

// The pop-up menu of the writer's grids: the window's line actions (add and
// delete a row of the grid that has the focus) and the standard edit actions
// (undo, cut, copy, paste, delete, select all). The edit actions work on the
// cell editor when one is open in the grid, else on the grid's cells: copy
// takes the selected cells as tab-separated lines, paste and delete store
// into the current cell through the grid's model (a value the table refuses
// is reported by the grid), undo cancels the row still in edit.

#include <QObject>

#include <initializer_list>

class QAction;
class QMenu;
class QPoint;
class QTableView;
class QWidget;

class TGridMenu : public QObject
{
    Q_OBJECT
public:
    // lineActions go first in the menu; parent: the window (owner of the menu).
    TGridMenu(std::initializer_list<QAction*> lineActions, QWidget* parent);

    // The grid shows this menu on a right click.
    void Attach(QTableView* grid);
    // Shows the menu for grid at pos (viewport coordinates); the grid takes
    // the focus, so that the line actions act on it.
    void Popup(QTableView* grid, const QPoint& pos);

    QMenu* Menu() const { return FMenu; }
    // The grid the menu was last shown for (null before).
    QTableView* Grid() const { return FGrid; }
    // Sets the enabling of the edit actions for grid (also done before every pop-up).
    void UpdateActions(QTableView* grid);

    QAction* actEditUndo = nullptr;
    QAction* actEditCut = nullptr;
    QAction* actEditCopy = nullptr;
    QAction* actEditPaste = nullptr;
    QAction* actEditDelete = nullptr;
    QAction* actEditSelectAll = nullptr;

private:
    void Undo();
    void Cut();
    void Copy();
    void Paste();
    void Delete();
    void SelectAll();
    // Stores text into the selected cells (the current one when none is selected).
    void StoreInSelection(const QString& text);

    QMenu* FMenu;
    QTableView* FGrid = nullptr;
};
