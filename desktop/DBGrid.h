#pragma once

// TDBGrid: a grid over one in-memory table through its TMemTableModel. The
// view's current row and the table's cursor follow each other. Cells paint
// through TDBGridDelegate, which a window can give its own drawing; when the
// model is editable the delegate edits a cell with a line (or, for a pick
// list or lookup column, a list of the choices), and a value the table
// refuses is not stored and is reported through the refusal handler.

#include "MemTableModel.h"

#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

class QSettings;

class TDBGrid;

class TDBGridDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit TDBGridDelegate(TDBGrid* grid);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

private:
    TDBGrid* FGrid;
};

class TDBGrid : public QTableView
{
    Q_OBJECT
public:
    TDBGrid(TMemTableModel* model, QWidget* parent = nullptr);
    TMemTableModel* Model() const { return FModel; }
    // Rows that fit in the view (the page of the page keys).
    int VisibleRowCount() const;
    bool MultiSelected() const;
    // Widens every column to its caption.
    void FitColumns();
    // Sizes the columns to what they show, for a small table whose columns
    // fit side by side: a caption wraps at its blanks onto as many lines as
    // it needs (the header grows), a column is as wide as its longest caption
    // word, its widest cell and its widest choice, and the columns listed in
    // stretch share what is left of the view. Kept up as rows and values change.
    void FitColumnsToContent(const QList<int>& stretch);

    // Lets a person edit the cells (the model becomes editable too).
    void SetEditable(bool on);

    // A window's own drawing of a cell (row id and field index of the table);
    // returns false to leave the cell to the usual painting.
    using TDrawCell = std::function<bool(QPainter* painter, const QStyleOptionViewItem& option,
                                         TRowId row, int field)>;
    void SetDrawCell(TDrawCell draw) { FDrawCell = std::move(draw); }
    const TDrawCell& DrawCell() const { return FDrawCell; }

    // Where a refused edit is reported; by default a warning box over the grid.
    void SetRefusalHandler(std::function<void(const QString& text)> handler)
    {
        FOnRefused = std::move(handler);
    }

    // Commits an open editor and posts a row the table holds in edit; false
    // when the table refused it (the refusal was reported).
    bool PostPending();

    // The column layout (order and widths, by field name) under a settings group.
    void SaveLayout(QSettings& settings, const QString& group) const;
    void RestoreLayout(QSettings& settings, const QString& group);

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    void RefitContent();
    void FitHeaderHeight();
    void FollowTable(int row);
    void Refused(const QString& text);
    TMemTableModel* FModel;
    TDrawCell FDrawCell;
    std::function<void(const QString&)> FOnRefused;
    bool FSyncing = false;
    int FFittedColumns = -1;
    bool FContentFit = false;
    bool FRefitQueued = false;
    QList<int> FStretchColumns;
};
