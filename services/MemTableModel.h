#pragma once

// Shows a TMemTable in a Qt view. The table keeps the data; the model only
// maps columns to fields and formats values. Rows follow the table's visiting
// order (index order, filter applied). The table must outlive the model.

#include "MemTable.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QSize>

#include <functional>
#include <map>
#include <vector>

struct TModelColumn
{
    int Field = -1;
    QString Caption;       // empty: the field's DisplayLabel (or its name); "Group|Column" shows as two lines
    QString DisplayFormat; // empty: the field's DisplayFormat
    bool Visible = true;
    int Width = 0; // a hint for the view, in pixels (0 = the view decides)
    // A pick list: stored value (as integer) -> shown text; values not in it are shown as they are.
    std::map<int64_t, QString> PickList;
};

// Colours of one cell; the hook leaves invalid colours for the view's defaults.
struct TCellColors
{
    QColor Background;
    QColor Foreground;
};

class TMemTableModel : public QAbstractTableModel, private TMemTableObserver
{
    Q_OBJECT
public:
    // One column per field of the table, in field order, calculated fields included.
    explicit TMemTableModel(TMemTable& table, QObject* parent = nullptr);
    ~TMemTableModel() override;

    TMemTable& Table() const { return FTable; }

    // The columns shown (hidden ones are left out of the model's columns).
    void SetColumns(std::vector<TModelColumn> columns);
    const std::vector<TModelColumn>& Columns() const { return FColumns; }
    TModelColumn& Column(int field); // by field index; created visible when missing
    void SetColumnVisible(int field, bool visible);
    // Model column of a field, -1 when not shown.
    int ColumnOfField(int field) const;
    int FieldOfColumn(int column) const;

    // Called for every painted cell (row in visiting order, field index).
    using TColorHook = std::function<void(TRowId row, int field, TCellColors& colors)>;
    void SetColorHook(TColorHook hook) { FColorHook = std::move(hook); }

    // The text a view shows when the table has no rows.
    void SetEmptyText(const QString& text) { FEmptyText = text; }
    const QString& EmptyText() const { return FEmptyText; }

    // The text of a cell as the view shows it (also used by exports).
    QString CellText(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

signals:
    // The table's cursor moved to a row (-1: none), for a view to follow it.
    void currentRowChanged(int row);

private:
    void TableAboutToReset() override;
    void TableReset() override;
    void RowAboutToBeInserted(int pos) override;
    void RowInserted(int pos) override;
    void RowAboutToBeRemoved(int pos) override;
    void RowRemoved(int pos) override;
    void RowChanged(int pos) override;
    void CurrentChanged(int pos) override;
    void RebuildVisible();

    TMemTable& FTable;
    std::vector<TModelColumn> FColumns; // all configured columns
    std::vector<int> FVisible;          // indexes into FColumns of the shown ones
    TColorHook FColorHook;
    QString FEmptyText;
    bool FResetting = false;
};
