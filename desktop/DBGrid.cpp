/*
 * A table view over a TMemTableModel whose current row follows the table's record number and the
 * other way round, with FSyncing stopping either side's change from echoing back. Its delegate
 * lets an optional DrawCell callback paint cells, edits pick-list columns in a combo box that
 * stores the item key, and edits other fields as plain text. Columns are sized either from their
 * captions (FitColumns) or, after FitColumnsToContent, from captions, cell texts, field widths and
 * pick texts, refitted once per burst of model changes through Later. Edits are posted on focus
 * loss or by PostPending, and refusals go to FOnRefused or a message box; SaveLayout and
 * RestoreLayout keep column order and widths by field name.
 */
#include "DBGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>

// ------------------------------------------------------------------ delegate

TDBGridDelegate::TDBGridDelegate(TDBGrid* grid) : QStyledItemDelegate(grid), FGrid(grid) {}

void TDBGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    // When the callback returns true it has painted the cell itself and the default painting is
    // skipped; false falls through to the standard look.
    const TDBGrid::TDrawCell& draw = FGrid->DrawCell();
    if (draw) {
        TMemTableModel* model = FGrid->Model();
        // The view row picks the table row and the view column is mapped to its field, which may
        // be -1 for a column with no field.
        if (draw(painter, option, model->Table().RowAt(index.row()),
                 model->FieldOfColumn(index.column())))
            return;
    }
    QStyledItemDelegate::paint(painter, option, index);
}

QWidget* TDBGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                       const QModelIndex& index) const
{
    // A column with pick items is edited in a combo box showing the item texts, with each item's
    // key as its data.
    const std::vector<TPickItem> items = FGrid->Model()->PickItems(index.column());
    if (!items.empty()) {
        auto* combo = new QComboBox(parent);
        for (const TPickItem& item : items)
            combo->addItem(item.Text, item.Key);
        return combo;
    }
    // Every other field is typed as the grid shows it; the table checks the text.
    auto* line = new QLineEdit(parent);
    line->setFrame(false);
    return line;
}

void TDBGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        const QVariant stored = index.data(Qt::EditRole);
        int at = -1;
        // The item whose key equals the stored value is selected; when none matches, the index
        // stays -1 and the combo shows no item.
        for (int i = 0; i < combo->count() && at < 0; ++i)
            if (combo->itemData(i) == stored)
                at = i;
        combo->setCurrentIndex(at);
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(index.data(Qt::DisplayRole).toString());
    }
}

void TDBGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                   const QModelIndex& index) const
{
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // With no item selected nothing is written, so a stored value that matched no item is
        // kept.
        if (combo->currentIndex() >= 0)
            model->setData(index, combo->currentData(), Qt::EditRole);
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        // The text is written only when it differs from what the cell shows, so opening and
        // closing the editor without typing sends no setData.
        if (line->text() != index.data(Qt::DisplayRole).toString())
            model->setData(index, line->text(), Qt::EditRole);
    }
}

// ------------------------------------------------------------------ grid

namespace {

// Runs run once the event loop is back, however often it is asked before:
// after the table's change is over (the model shows no values while it
// resets) and once for a burst of changes.
void Later(QObject* owner, bool& queued, std::function<void()> run)
{
    // queued is captured by reference, so it must live as long as owner; the timer is bound to
    // owner and its callback is dropped if owner goes first.
    if (queued)
        return;
    queued = true;
    QTimer::singleShot(0, owner, [&queued, run = std::move(run)] {
        queued = false;
        run();
    });
}

} // namespace

TDBGrid::TDBGrid(TMemTableModel* model, QWidget* parent) : QTableView(parent), FModel(model)
{
    setModel(model);
    setItemDelegate(new TDBGridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Editing stays off until SetEditable turns it on.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(true);
    setWordWrap(false);
    // Fixed row heights: a view over a ten-year profile must not measure rows.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is the font height plus 6 pixels; VisibleRowCount divides the viewport by this
    // same size.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->hide();
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // This default width, wide enough for "00000000.0000" plus 12 pixels, is also the smallest
    // width FitColumns gives a column.
    horizontalHeader()->setDefaultSectionSize(
        fontMetrics().horizontalAdvance(QStringLiteral("00000000.0000")) + 12);
    connect(model, &TMemTableModel::currentRowChanged, this, &TDBGrid::FollowTable);
    connect(model, &TMemTableModel::editRefused, this, &TDBGrid::Refused);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // An invalid current index, as during a reset, does not move the table.
                if (FSyncing || !current.isValid())
                    return;
                // The table follows the view here: the view keeps the rows the
                // user selected (Ctrl-click, Shift-click).
                FSyncing = true;
                // Record numbers start at 1: view row 0 is record 1.
                FModel->Table().SetRecNo(current.row() + 1);
                FSyncing = false;
            });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        // In content-fit mode the refit waits for the event loop, as the model shows no values
        // mid-reset; otherwise columns are refitted only when their count changed, keeping widths
        // the user set.
        if (FContentFit)
            Later(this, FRefitQueued, [this] { RefitContent(); });
        else if (FModel->columnCount() != FFittedColumns)
            FitColumns();
        const int recNo = FModel->Table().RecNo();
        // The selection moves to the table's current record (RecNo 1 gives row 0); RecNo 0 gives
        // -1, which FollowTable leaves alone.
        FollowTable(recNo - 1);
    });
    FitColumns();
}

void TDBGrid::SetEditable(bool on)
{
    FModel->SetEditable(on);
    setEditTriggers(on ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed
                       : QAbstractItemView::NoEditTriggers);
}

void TDBGrid::FitColumns()
{
    // Remembered so a reset with the same number of columns skips refitting.
    FFittedColumns = FModel->columnCount();
    const QFontMetrics fm(horizontalHeader()->font());
    const int minimum = horizontalHeader()->defaultSectionSize();
    for (int c = 0; c < FFittedColumns; ++c) {
        int w = minimum;
        const QStringList lines = FModel->headerData(c, Qt::Horizontal).toString().split(u'\n');
        for (const QString& line : lines)
            w = std::max(w, fm.horizontalAdvance(line) + 24);
        setColumnWidth(c, w);
    }
}

namespace {

// The header's font as a section with a selected cell paints it (bold).
QFont HeaderFont(const QHeaderView* header)
{
    QFont f = header->font();
    f.setBold(true);
    return f;
}

// Room a header section keeps beside its caption.
int HeaderPadding(const QHeaderView* header)
{
    return 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 8;
}

} // namespace

void TDBGrid::FitColumnsToContent(const QList<int>& stretch)
{
    // From here on a reset refits from content on the next turn instead of calling FitColumns.
    FContentFit = true;
    FStretchColumns = stretch;
    QHeaderView* header = horizontalHeader();
    // The style draws the caption with these flags: word wrap is one of them.
    header->setDefaultAlignment(Qt::Alignment(QFlag(Qt::AlignCenter | Qt::TextWordWrap)));
    // No eliding and no stretched last section: captions wrap instead of being cut, and only the
    // listed columns stretch.
    header->setTextElideMode(Qt::ElideNone);
    header->setStretchLastSection(false);
    const auto later = [this] { Later(this, FRefitQueued, [this] { RefitContent(); }); };
    // Inserted, removed or changed rows each ask for a refit; Later folds a burst of them into
    // one.
    connect(FModel, &QAbstractItemModel::rowsInserted, this, later);
    connect(FModel, &QAbstractItemModel::rowsRemoved, this, later);
    connect(FModel, &QAbstractItemModel::dataChanged, this, later);
    // A resized section can change how many lines its caption wraps to, so the header height is
    // worked out again.
    connect(header, &QHeaderView::sectionResized, this, &TDBGrid::FitHeaderHeight);
    RefitContent();
}

void TDBGrid::RefitContent()
{
    QHeaderView* header = horizontalHeader();
    // Captions are measured in bold, as a section with a selected cell paints them, so they still
    // fit when highlighted.
    const QFontMetrics captionMetrics(HeaderFont(header));
    const int captionPadding = HeaderPadding(header);
    const int cellPadding = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 8;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // The view never scrolls sideways: it is at least as wide as its columns
    // with the stretching ones at their own width.
    int total = 2 * frameWidth() +
                std::max(verticalScrollBar()->sizeHint().width(),
                         style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this)) +
                (verticalHeader()->isHidden() ? 0 : verticalHeader()->sizeHint().width());
    for (int c = 0; c < FModel->columnCount(); ++c) {
        int w = 0;
        const QString caption = FModel->headerData(c, Qt::Horizontal).toString();
        // Since the header wraps, the widest single word of the caption, not the whole caption,
        // sets its lower bound.
        for (const QString& word : caption.split(blanks, Qt::SkipEmptyParts))
            w = std::max(w, captionMetrics.horizontalAdvance(word) + captionPadding);
        // Every row's shown text is measured, so the cost grows with the number of rows.
        for (int r = 0; r < FModel->rowCount(); ++r)
            w = std::max(w, fontMetrics().horizontalAdvance(
                                FModel->index(r, c).data(Qt::DisplayRole).toString()) +
                                cellPadding);
        // The view's hint holds for rows still to come.
        if (const int field = FModel->FieldOfColumn(c); field >= 0)
            w = std::max(w, FModel->Column(field).Width);
        // Pick texts are measured too, as the combo editor shows them in the cell.
        for (const TPickItem& item : FModel->PickItems(c))
            w = std::max(w, fontMetrics().horizontalAdvance(item.Text) + cellPadding);
        // A hidden column adds nothing to the minimum width.
        if (!header->isSectionHidden(c))
            total += w;
        // A stretching column's width counts in the total but is not applied: the header sizes it.
        if (FStretchColumns.contains(c)) {
            header->setSectionResizeMode(c, QHeaderView::Stretch);
        } else {
            header->setSectionResizeMode(c, QHeaderView::Interactive);
            header->resizeSection(c, w);
        }
    }
    setMinimumWidth(total);
    FitHeaderHeight();
}

void TDBGrid::FitHeaderHeight()
{
    // Does nothing before FitColumnsToContent.
    if (!FContentFit)
        return;
    QHeaderView* header = horizontalHeader();
    const QFontMetrics metrics(HeaderFont(header));
    const int padding = HeaderPadding(header);
    int lines = metrics.height();
    for (int c = 0; c < FModel->columnCount(); ++c) {
        if (header->isSectionHidden(c))
            continue;
        // Each caption is wrapped into its section's width less the padding (at least 1 pixel)
        // with a height of 65536 as no limit; the tallest result, and at least one line, sets the
        // height.
        const QRect room(0, 0, std::max(header->sectionSize(c) - padding, 1), 1 << 16);
        lines = std::max(lines, metrics
                                    .boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap,
                                                  FModel->headerData(c, Qt::Horizontal).toString())
                                    .height());
    }
    const int height =
        lines + 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 2;
    // Only a changed height relayouts the view, so repeated calls with the same result cost
    // nothing.
    if (header->minimumHeight() != height) {
        header->setMinimumHeight(height);
        updateGeometries();
    }
}

void TDBGrid::FollowTable(int row)
{
    // Setting the current index below fires the selection model's currentRowChanged, whose handler
    // would otherwise set RecNo again.
    if (FSyncing)
        return;
    FSyncing = true;
    // A row out of range, -1 included, leaves the selection as it is.
    if (row >= 0 && row < FModel->rowCount()) {
        // The current column is kept, column 0 when there is none.
        const QModelIndex index = FModel->index(row, std::max(currentIndex().column(), 0));
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
        scrollTo(index);
    }
    FSyncing = false;
}

int TDBGrid::VisibleRowCount() const
{
    // A zero row height is taken as 1, and at least one row is reported even for a viewport
    // smaller than a row.
    const int rowHeight = std::max(verticalHeader()->defaultSectionSize(), 1);
    return std::max(viewport()->height() / rowHeight, 1);
}

bool TDBGrid::MultiSelected() const
{
    return selectionModel() && selectionModel()->selectedRows().size() > 1;
}

void TDBGrid::Refused(const QString& text)
{
    if (FOnRefused)
        FOnRefused(text);
    else
        QMessageBox::warning(this, QApplication::applicationDisplayName(), text);
}

bool TDBGrid::PostPending()
{
    // An open editor's text is pushed into the model first, so what is being typed is part of the
    // post.
    if (state() == QAbstractItemView::EditingState) {
        if (QWidget* editor = indexWidget(currentIndex()))
            commitData(editor);
    }
    TMemTable& table = FModel->Table();
    // Not editing counts as success; a failed post reports the table's LastError and returns
    // false.
    if (!table.Editing() || table.Post())
        return true;
    Refused(table.LastError());
    return false;
}

void TDBGrid::focusOutEvent(QFocusEvent* event)
{
    // Focus that moves into the grid's own editor is not leaving the grid.
    QWidget* to = QApplication::focusWidget();
    // Only an editable grid posts here; a refused post is shown, but focus still leaves.
    if (FModel->Editable() && !(to && isAncestorOf(to)))
        PostPending();
    QTableView::focusOutEvent(event);
}

namespace {
QString LayoutKey(const QString& group, const char* key)
{
    return group + u'/' + QLatin1String(key);
}
} // namespace

void TDBGrid::SaveLayout(QSettings& settings, const QString& group) const
{
    const QHeaderView* header = horizontalHeader();
    QStringList order, widths;
    // Sections are walked in their on-screen order, so the saved list keeps the user's
    // arrangement; columns with no field are left out.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        const int field = FModel->FieldOfColumn(column);
        if (field < 0)
            continue;
        order << FModel->Table().Field(field).Name;
        widths << QString::number(header->sectionSize(column));
    }
    // Names and widths are saved as two lists paired by position.
    settings.setValue(LayoutKey(group, "Columns"), order);
    settings.setValue(LayoutKey(group, "Widths"), widths);
}

void TDBGrid::RestoreLayout(QSettings& settings, const QString& group)
{
    const QStringList order = settings.value(LayoutKey(group, "Columns")).toStringList();
    const QStringList widths = settings.value(LayoutKey(group, "Widths")).toStringList();
    QHeaderView* header = horizontalHeader();
    int visual = 0;
    for (int i = 0; i < order.size(); ++i) {
        // A field the table no longer has (or no longer shows) is skipped.
        const int column = FModel->ColumnOfField(FModel->Table().FieldIndex(order[i]));
        if (column < 0)
            continue;
        // Each found column is moved to the next free visual position, so columns the list does
        // not name end up after the named ones.
        header->moveSection(header->visualIndex(column), visual++);
        bool ok = false;
        // A missing, non-numeric or non-positive width leaves the column's current width.
        const int width = i < widths.size() ? widths[i].toInt(&ok) : 0;
        if (ok && width > 0)
            header->resizeSection(column, width);
    }
}
