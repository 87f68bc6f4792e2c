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
    // An edited cell offers its texts and stores the key.
    std::map<int64_t, QString> PickList;
    // A lookup: the cell shows LookupResultField of the LookupTable row whose
    // LookupKeyField equals the stored value, and an edited cell offers that
    // table's rows. The lookup table must outlive the model.
    const TMemTable* LookupTable = nullptr;
    int LookupKeyField = -1;
    int LookupResultField = -1;
    // The rows an edited lookup cell offers, when they are not all of
    // LookupTable (e.g. a filtered second view of its rows); null: LookupTable.
    const TMemTable* LookupPickTable = nullptr;
    bool ReadOnly = false; // not edited even when the model is editable
};

// One choice of a pick list or lookup: the value stored and the text shown.
struct TPickItem
{
    QVariant Key;
    QString Text;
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

    // --- Editing ---
    // Off by default: the reader's grids only show. An editable model lets a
    // view change every visible column that is not ReadOnly or calculated.
    void SetEditable(bool on) { FEditable = on; }
    bool Editable() const { return FEditable; }
    // The choices of a pick-list or lookup column (empty for a plain column).
    std::vector<TPickItem> PickItems(int column) const;
    // Adds a row (the fields' defaults) and posts it; deletes the row at a
    // position. On refusal (row limit, BeforeInsert/BeforeDelete, a required
    // field) nothing changes, editRefused carries the reason and false returns.
    bool AppendRow();
    bool DeleteRow(int row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Stores an edited value at once (the table's Edit, SetValue, Post); a
    // value the field refuses is not stored and editRefused says why.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    // The table's cursor moved to a row (-1: none), for a view to follow it.
    void currentRowChanged(int row);
    // An edit, a new row or a deletion was refused; text is the reason for the person.
    void editRefused(const QString& text);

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
    const TModelColumn* VisibleColumn(int column) const;
    bool Refuse();

    TMemTable& FTable;
    std::vector<TModelColumn> FColumns; // all configured columns
    std::vector<int> FVisible;          // indexes into FColumns of the shown ones
    TColorHook FColorHook;
    QString FEmptyText;
    bool FResetting = false;
    bool FEditable = false;
};
