/*
 * Presents a TMemTable to Qt views as a flat table model. FColumns holds every configured column,
 * and FVisible lists the indexes of the shown ones, so each model column goes through FVisible to
 * a TModelColumn and then to its field. Rows are the table's visiting positions, turned into row
 * ids by RowAt on each read. The model observes the table and turns its reset, insert, remove and
 * change notices into Qt's paired begin/end calls. Edits, appends and deletions go through the
 * table's Edit/Post/Cancel cycle, and any refusal is reported through editRefused.
 */
#include "MemTableModel.h"

TMemTableModel::TMemTableModel(TMemTable& table, QObject* parent)
    : QAbstractTableModel(parent), FTable(table)
{
    // Starts with one visible column per field, in field order. The observer is added only after
    // the columns exist, so the first notice already finds FVisible filled.
    for (int f = 0; f < table.FieldCount(); ++f) {
        TModelColumn c;
        c.Field = f;
        FColumns.push_back(c);
    }
    RebuildVisible();
    FTable.AddObserver(this);
}

TMemTableModel::~TMemTableModel()
{
    // Unregisters so the table never calls back into a destroyed model.
    FTable.RemoveObserver(this);
}

// Keeps only visible columns whose field index is in range, so a column naming a missing field
// quietly drops out. Example: columns for fields {0,1,2} with the second hidden give FVisible
// {0,2}, and model column 1 shows field 2.
void TMemTableModel::RebuildVisible()
{
    FVisible.clear();
    for (size_t i = 0; i < FColumns.size(); ++i)
        if (FColumns[i].Visible && FColumns[i].Field >= 0 && FColumns[i].Field < FTable.FieldCount())
            FVisible.push_back(int(i));
}

void TMemTableModel::SetColumns(std::vector<TModelColumn> columns)
{
    beginResetModel();
    FColumns = std::move(columns);
    RebuildVisible();
    endResetModel();
}

// Returns the first column configured for the field, or appends a visible one. The reference
// points into a vector, so a later append or SetColumns can invalidate it. Changing Visible
// through it does not update FVisible; SetColumnVisible does.
TModelColumn& TMemTableModel::Column(int field)
{
    for (TModelColumn& c : FColumns)
        if (c.Field == field)
            return c;
    beginResetModel();
    TModelColumn c;
    c.Field = field;
    FColumns.push_back(c);
    RebuildVisible();
    endResetModel();
    return FColumns.back();
}

void TMemTableModel::SetColumnVisible(int field, bool visible)
{
    // A new column is created visible, so asking to show it returns at the next check, while
    // asking to hide it resets the model a second time.
    TModelColumn& c = Column(field);
    if (c.Visible == visible)
        return;
    beginResetModel();
    c.Visible = visible;
    RebuildVisible();
    endResetModel();
}

// Linear search over the shown columns; the first one using the field wins.
int TMemTableModel::ColumnOfField(int field) const
{
    for (size_t i = 0; i < FVisible.size(); ++i)
        if (FColumns[size_t(FVisible[i])].Field == field)
            return int(i);
    return -1;
}

int TMemTableModel::FieldOfColumn(int column) const
{
    if (column < 0 || size_t(column) >= FVisible.size())
        return -1;
    return FColumns[size_t(FVisible[size_t(column)])].Field;
}

int TMemTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: valid parents have no children, and the root's row count is the table's count
    // of visiting rows.
    return parent.isValid() ? 0 : FTable.RecordCount();
}

int TMemTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(FVisible.size());
}

// Precedence is pick list, then lookup, then the formatted value. A stored value missing from the
// pick list, or a lookup with no match, falls through to the next step.
QString TMemTableModel::CellText(int row, int column) const
{
    if (column < 0 || size_t(column) >= FVisible.size())
        return QString();
    const TRowId r = FTable.RowAt(row);
    if (r == NoRow)
        return QString();
    const TModelColumn& c = FColumns[size_t(FVisible[size_t(column)])];
    if (!c.PickList.empty()) {
        auto it = c.PickList.find(FTable.IntegerAt(r, c.Field));
        if (it != c.PickList.end())
            return it->second;
    }
    if (c.LookupTable) {
        const QVariant found =
            c.LookupTable->Lookup(c.LookupKeyField, FTable.ValueAt(r, c.Field), c.LookupResultField);
        if (found.isValid())
            return found.toString();
    }
    const TFieldDef& def = FTable.Field(c.Field);
    // With no column format, or the field's own format, the table's text is used unchanged. Only
    // date-time and fixed/float fields are reformatted with the column's format; other types
    // ignore it.
    if (c.DisplayFormat.isEmpty() || c.DisplayFormat == def.DisplayFormat)
        return FTable.TextAt(r, c.Field);
    switch (def.Type) {
    case ftDateTime:
        return FormatDateTime(c.DisplayFormat, FTable.FloatAt(r, c.Field));
    case ftFixed:
    case ftFloat:
        return FormatDecimals(FTable.FloatAt(r, c.Field),
                              DisplayFormatDecimals(c.DisplayFormat, 4));
    default:
        return FTable.TextAt(r, c.Field);
    }
}

QVariant TMemTableModel::data(const QModelIndex& index, int role) const
{
    // Between TableAboutToReset and TableReset, FResetting keeps views from reading the table
    // while its rows change.
    if (!index.isValid() || FResetting)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return CellText(index.row(), index.column());
    case Qt::EditRole:
        // The edit role gives the stored value, not the shown text, so an editor starts from the
        // raw data.
        return FTable.ValueAt(FTable.RowAt(index.row()), FieldOfColumn(index.column()));
    case Qt::TextAlignmentRole: {
        const int f = FieldOfColumn(index.column());
        if (f < 0)
            return QVariant();
        const TFieldType t = FTable.Field(f).Type;
        // A number shown through a pick list reads as text.
        const size_t c =
            size_t(index.column()) < FVisible.size() ? size_t(FVisible[size_t(index.column())]) : 0;
        const bool picked = c < FColumns.size() && !FColumns[c].PickList.empty();
        // Numeric fields are right-aligned unless a pick list turns them into words; a lookup
        // column on a numeric field still aligns right.
        if (!picked && (t == ftFixed || t == ftFloat || t == ftInteger))
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    }
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        if (!FColorHook)
            return QVariant();
        TCellColors colors;
        // The hook runs once per requested role, so a view asking for both colours calls it twice
        // per cell. An invalid colour yields an empty variant, which leaves the view's default.
        FColorHook(FTable.RowAt(index.row()), FieldOfColumn(index.column()), colors);
        const QColor& c = role == Qt::BackgroundRole ? colors.Background : colors.Foreground;
        return c.isValid() ? QVariant(c) : QVariant();
    }
    default:
        return QVariant();
    }
}

QVariant TMemTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
    if (section < 0 || size_t(section) >= FVisible.size())
        return QVariant();
    const TModelColumn& c = FColumns[size_t(FVisible[size_t(section)])];
    if (role == Qt::DisplayRole) {
        const TFieldDef& def = FTable.Field(c.Field);
        QString caption = !c.Caption.isEmpty()        ? c.Caption
                          : !def.DisplayLabel.isEmpty() ? def.DisplayLabel
                                                        : def.Name;
        // "Group|Column" captions of grouped columns show as two lines.
        caption.replace(QLatin1Char('|'), QLatin1Char('\n'));
        return caption;
    }
    // Only the width is hinted; height 0 leaves the height to the view.
    if (role == Qt::SizeHintRole && c.Width > 0)
        return QSize(c.Width, 0);
    return QVariant();
}

void TMemTableModel::TableAboutToReset()
{
    FResetting = true;
    // Paired with TableReset, which clears FResetting after the reset ends.
    beginResetModel();
}

void TMemTableModel::TableReset()
{
    endResetModel();
    FResetting = false;
}

void TMemTableModel::RowAboutToBeInserted(int pos)
{
    // Rows arrive and leave one at a time, so each begin call covers the single position pos and
    // must be followed by the matching end call from the table.
    beginInsertRows(QModelIndex(), pos, pos);
}

void TMemTableModel::RowInserted(int)
{
    endInsertRows();
}

void TMemTableModel::RowAboutToBeRemoved(int pos)
{
    beginRemoveRows(QModelIndex(), pos, pos);
}

void TMemTableModel::RowRemoved(int)
{
    endRemoveRows();
}

void TMemTableModel::RowChanged(int pos)
{
    // A negative position or no shown columns gives no valid range to report, so nothing is
    // emitted.
    if (pos < 0 || FVisible.empty())
        return;
    emit dataChanged(index(pos, 0), index(pos, int(FVisible.size()) - 1));
}

void TMemTableModel::CurrentChanged(int pos)
{
    emit currentRowChanged(pos);
}

const TModelColumn* TMemTableModel::VisibleColumn(int column) const
{
    if (column < 0 || size_t(column) >= FVisible.size())
        return nullptr;
    // The pointer goes into FColumns and is valid only until the column vector changes.
    return &FColumns[size_t(FVisible[size_t(column)])];
}

std::vector<TPickItem> TMemTableModel::PickItems(int column) const
{
    std::vector<TPickItem> items;
    const TModelColumn* c = VisibleColumn(column);
    if (!c)
        return items;
    // Pick-list items come first in ascending key order (std::map), with keys as qlonglong. Lookup
    // rows follow in the visiting order of LookupPickTable, or of LookupTable when that is null.
    for (const auto& [key, text] : c->PickList)
        items.push_back({QVariant(qlonglong(key)), text});
    if (c->LookupTable) {
        const TMemTable& t = c->LookupPickTable ? *c->LookupPickTable : *c->LookupTable;
        for (int pos = 0; pos < t.RecordCount(); ++pos) {
            const TRowId r = t.RowAt(pos);
            items.push_back({t.ValueAt(r, c->LookupKeyField), t.TextAt(r, c->LookupResultField)});
        }
    }
    return items;
}

Qt::ItemFlags TMemTableModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    const TModelColumn* c = VisibleColumn(index.column());
    // Editable only when the model allows edits and the column is shown, not ReadOnly and not a
    // calculated field.
    if (FEditable && c && !c->ReadOnly && !FTable.Field(c->Field).Calculated)
        f |= Qt::ItemIsEditable;
    return f;
}

// Cancels a pending edit so the table is not left in edit mode, reports the table's last error,
// and returns false so callers can return its result directly.
bool TMemTableModel::Refuse()
{
    if (FTable.Editing())
        FTable.Cancel();
    emit editRefused(FTable.LastError());
    return false;
}

bool TMemTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable) ||
        index.row() >= FTable.RecordCount())
        return false;
    // A row the table still holds in its edit buffer goes in first.
    if (FTable.Editing() && !FTable.Post())
        return Refuse();
    // RecNo is 1-based while model rows are 0-based: model row 0 is record 1.
    if (FTable.RecNo() != index.row() + 1)
        FTable.SetRecNo(index.row() + 1);
    if (!FTable.Edit())
        return false;
    // A refused value or failed post is cancelled, so the row keeps its stored values.
    if (!FTable.SetValue(FieldOfColumn(index.column()), value) || !FTable.Post())
        return Refuse();
    return true;
}

bool TMemTableModel::AppendRow()
{
    if (FTable.Editing() && !FTable.Post())
        return Refuse();
    if (!FTable.Append()) {
        emit editRefused(FTable.LastError());
        return false;
    }
    // The new row is posted at once with its defaults, so no row stays half-made in the edit
    // buffer.
    if (!FTable.Post())
        return Refuse();
    return true;
}

bool TMemTableModel::DeleteRow(int row)
{
    if (row < 0 || row >= FTable.RecordCount())
        return false;
    if (FTable.Editing() && !FTable.Post())
        return Refuse();
    // Same 0-based to 1-based mapping as in setData: row 4 deletes record 5.
    if (FTable.RecNo() != row + 1)
        FTable.SetRecNo(row + 1);
    if (!FTable.Delete()) {
        emit editRefused(FTable.LastError());
        return false;
    }
    return true;
}
