/*
 * Builds the pages of the meter-writing editor: scripts and their lines, the calendar, special
 * days, the LCD frames and the address panel. Each page derives from TWritePage, which puts grids
 * over the TMemTable tables of one shared TWriteEditors, sends grid refusals to an error handler,
 * and wraps the editors' append and delete methods in actions. Delegates in the anonymous
 * namespace shape editing: masked dates and times, eight-digit addresses, script drop-downs drawn
 * as bars, and frame lists narrowed to the row's menu. Draw hooks paint the script bars and
 * unresolved frames, and the pages repaint on the editors' scriptsChanged signal. PostEdits
 * commits the pending edit of every grid a page made through MakeGrid.
 */
#include "WritePages.h"

#include "ScriptPaint.h"
#include "WriteController.h"
#include "WriteEditors.h"
#include "lcdfile.h"
#include "wTrans.h"
#include "wTransFormat.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QHelpEvent>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// A season or special day as "дд.мм", every place required.
const QString DateMask = QStringLiteral("99.99;_");

// Background of an address row the last write did not reach or that failed.
const QColor FailedRowColor(244, 174, 151);

// A selected cell and a cell holding keyboard focus both count as current, so the bar is drawn
// highlighted in either case.
bool IsCurrentCell(const QStyleOptionViewItem& option)
{
    return option.state & (QStyle::State_Selected | QStyle::State_HasFocus);
}

// The entries of a script drop-down drawn as the scripts' bars.
class TScriptListDelegate : public QStyledItemDelegate
{
public:
    // Keeps a reference to the editors, so the editors must outlive every drop-down that uses this
    // delegate.
    TScriptListDelegate(const TWriteEditors& editors, QObject* parent)
        : QStyledItemDelegate(parent), FEditors(editors)
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        // The script ID comes from the item's UserRole data; ScaleRecordOf turns it into the
        // record the bar is drawn from, and the display text is the name written on it.
        const int64_t id = index.data(Qt::UserRole).toLongLong();
        PaintScriptBar(*painter, option.rect, FEditors.ScaleRecordOf(id),
                       index.data(Qt::DisplayRole).toString(), IsCurrentCell(option));
    }

private:
    const TWriteEditors& FEditors;
};

// A grid's script columns: drop-down lists of the scripts, drawn as bars.
class TScriptColumnDelegate : public TDBGridDelegate
{
public:
    TScriptColumnDelegate(TDBGrid* grid, const TWriteEditors& editors)
        : TDBGridDelegate(grid), FEditors(editors)
    {
    }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override
    {
        // The base delegate builds the editor; only a combo box gets the bar-drawing list, and any
        // other editor is returned unchanged.
        QWidget* editor = TDBGridDelegate::createEditor(parent, option, index);
        if (auto* combo = qobject_cast<QComboBox*>(editor))
            combo->view()->setItemDelegate(new TScriptListDelegate(FEditors, combo));
        return editor;
    }

private:
    // A reference, not a copy: lookups see the current scripts at the moment each editor is made.
    const TWriteEditors& FEditors;
};

// A text typed through an input mask ("дд.мм" dates).
class TMaskedColumnDelegate : public TDBGridDelegate
{
public:
    // The mask is kept and applied to every editor this delegate creates.
    TMaskedColumnDelegate(TDBGrid* grid, const QString& mask) : TDBGridDelegate(grid), FMask(mask) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex&) const override
    {
        // A plain frameless line edit replaces the base editor so that the input mask governs
        // every typed place.
        auto* line = new QLineEdit(parent);
        line->setFrame(false);
        line->setInputMask(FMask);
        return line;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        // The editor starts from the text the cell shows, not from the stored value.
        static_cast<QLineEdit*>(editor)->setText(index.data(Qt::DisplayRole).toString());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override
    {
        // The text as shown, blanks included: a place left empty stays where
        // it is (the table refuses such a text), so that "1_.04" never reads
        // as "1.04" or "10.4".
        const QString shown = static_cast<QLineEdit*>(editor)->displayText();
        // An untouched mask shows only its blank places (for the date mask "__.__"), so with no
        // digit in an empty cell nothing is stored and no refusal appears.
        if (!shown.contains(QRegularExpression(QStringLiteral("\\d"))) &&
            index.data(Qt::DisplayRole).toString().isEmpty())
            return; // nothing typed into an empty cell
        // An unchanged text is not stored again, so leaving a cell without typing does not rewrite
        // or re-check it.
        if (shown != index.data(Qt::DisplayRole).toString())
            Store(model, index, shown);
    }

protected:
    // Stores the shown text as it is; a subclass overrides this to turn the text into a typed
    // value first.
    virtual void Store(QAbstractItemModel* model, const QModelIndex& index, const QString& shown) const
    {
        model->setData(index, shown, Qt::EditRole);
    }

private:
    // The Qt input mask string, for example "99.99;_" where each 9 is a required digit and '_'
    // marks an empty place.
    QString FMask;
};

// A meter address: up to eight digits.
class TAddressColumnDelegate : public TDBGridDelegate
{
public:
    using TDBGridDelegate::TDBGridDelegate;
    // The address editor comes from the base delegate and is narrowed only when it is a line edit.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override
    {
        QWidget* editor = TDBGridDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            // The length limit and the validator together allow 0 to 8 digits; an empty text
            // passes the validator.
            line->setMaxLength(8);
            line->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9]{0,8}")), line));
        }
        return editor;
    }
};

// The time of a script line, typed as "HH:NN": the hour's first place may
// stay empty, every other place is required.
class TTimeColumnDelegate : public TMaskedColumnDelegate
{
public:
    // In the mask "09:99;_" the 0 is an optional digit and each 9 a required one, so only the
    // hour's first place may stay blank.
    explicit TTimeColumnDelegate(TDBGrid* grid)
        : TMaskedColumnDelegate(grid, QStringLiteral("09:99;_"))
    {
    }

protected:
    void Store(QAbstractItemModel* model, const QModelIndex& index, const QString& shown) const override
    {
        // Each field from its own places; a field typed in part is refused.
        static const QRegularExpression layout(QStringLiteral("^([ _\\d])(\\d):(\\d\\d)$"));
        // The first hour place may be a space, a blank '_' or a digit; the second hour place and
        // both minute places must be digits, so "1_:05" does not match.
        const QRegularExpressionMatch m = layout.match(shown);
        // Stays zero unless TryEncodeTime fills it in.
        TDateTime time = 0;
        if (m.hasMatch()) {
            // The space or blank is dropped from the first place, so " 7" and "_7" both give "7"
            // and "07" stays "07".
            const QString hour = m.captured(1).trimmed().remove(u'_') + m.captured(2);
            // For " 7:05" this passes hour 7 and minute 5 with zero seconds; a time TryEncodeTime
            // refuses, such as "25:00", falls through to storing the text.
            if (TryEncodeTime(hour.toInt(), m.capturedView(3).toInt(), 0, 0, time)) {
                model->setData(index, time, Qt::EditRole);
                return;
            }
        }
        model->setData(index, shown, Qt::EditRole); // refused by the table with its reason
    }
};

// The frame column of the LCD grid: the drop-down offers the frames of the row's menu.
class TFrameColumnDelegate : public TDBGridDelegate
{
public:
    // A non-const reference, because narrowing the frame list changes the editors' state.
    TFrameColumnDelegate(TDBGrid* grid, TWriteEditors& editors)
        : TDBGridDelegate(grid), FEditors(editors)
    {
    }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override
    {
        // The LCD table is read for the menu of the row whose frame cell is being edited.
        const TMemTable& lcd = FEditors.memLCD;
        // RowAt maps the view row to the table row; the frames are narrowed to that row's menu
        // before the base delegate builds the drop-down from them.
        FEditors.FilterFrames(lcd.IntegerAt(lcd.RowAt(index.row()), lcMENU));
        return TDBGridDelegate::createEditor(parent, option, index);
    }

private:
    TWriteEditors& FEditors;
};

// A column showing one field with every other setting left at its default.
TModelColumn Column(int field)
{
    TModelColumn c;
    c.Field = field;
    return c;
}

// A column whose field holds a script ID and shows that script's name, looked up in memScales by
// scID.
TModelColumn ScriptLookup(int field, const TWriteEditors& editors)
{
    TModelColumn c = Column(field);
    c.LookupTable = &editors.memScales;
    c.LookupKeyField = scID;
    c.LookupResultField = scNAME;
    return c;
}

// The button takes its text, enabled state and trigger from the action and shows text only.
QToolButton* Button(QAction* action, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setDefaultAction(action);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return b;
}

// The buttons sit left-aligned, the trailing stretch taking the spare room; the layout has no
// parent until the caller adds it.
QHBoxLayout* ButtonRow(std::initializer_list<QAction*> actions, QWidget* parent)
{
    auto* row = new QHBoxLayout;
    for (QAction* a : actions)
        row->addWidget(Button(a, parent));
    row->addStretch();
    return row;
}

// Gives a script column its own delegate and the bar painting.
void PaintScriptColumns(TDBGrid* grid, TWriteEditors& editors, std::initializer_list<int> fields)
{
    // A field the model does not show gets no delegate and no width.
    for (int field : fields) {
        const int column = grid->Model()->ColumnOfField(field);
        if (column >= 0)
            grid->setItemDelegateForColumn(column, new TScriptColumnDelegate(grid, editors));
    }
    // A bar needs room for its 24 hour slots.
    const int barWidth = std::max(grid->fontMetrics().horizontalAdvance(QStringLiteral("00")) * 12, 240);
    for (int field : fields)
        if (grid->Model()->ColumnOfField(field) >= 0)
            grid->setColumnWidth(grid->Model()->ColumnOfField(field), barWidth);
    // Copied into a vector because the initializer list's storage ends with this call, while the
    // lambda below keeps drawing later.
    const std::vector<int> painted(fields);
    // The table and the editors are captured by reference and must outlive the grid.
    TMemTable& table = grid->Model()->Table();
    grid->SetDrawCell([&editors, &table, painted](QPainter* painter,
                                                  const QStyleOptionViewItem& option, TRowId row,
                                                  int field) {
        // Returning false leaves the cell to the grid's default drawing: other fields and the
        // empty row are not painted here.
        if (std::find(painted.begin(), painted.end(), field) == painted.end() || row == NoRow)
            return false;
        const int64_t id = table.IntegerAt(row, field);
        // An ID that no script has gives an invalid name, and the bar then shows the bare number.
        const QVariant name =
            editors.memScales.Lookup(scID, QVariant(qlonglong(id)), scNAME);
        // The cell background is cleared before the bar is drawn over it.
        painter->fillRect(option.rect, option.palette.base());
        PaintScriptBar(*painter, option.rect, editors.ScaleRecordOf(id),
                       name.isValid() ? name.toString() : QString::number(id),
                       IsCurrentCell(option));
        return true;
    });
}

} // namespace

// ------------------------------------------------------------------ common

TWritePage::TWritePage(TWriteEditors& editors, QWidget* parent) : QWidget(parent), FEditors(editors)
{
}

// Replaces any earlier handler; an empty function brings back the message box.
void TWritePage::SetErrorHandler(std::function<void(const QString& text)> handler)
{
    FOnError = std::move(handler);
}

void TWritePage::ShowError(const QString& text)
{
    // An empty text is ignored, so callers may pass a reason without checking it first.
    if (text.isEmpty())
        return;
    if (FOnError)
        FOnError(text);
    else
        QMessageBox::warning(this, QApplication::applicationDisplayName(), text);
}

bool TWritePage::PostEdits()
{
    bool ok = true;
    for (TDBGrid* grid : FGrids)
        ok = grid->PostPending() && ok;
    return ok;
}

TDBGrid* TWritePage::MakeGrid(TMemTable& table, std::vector<TModelColumn> columns)
{
    // The model is parented to the page and shows only the listed columns, in that order.
    auto* model = new TMemTableModel(table, this);
    model->SetColumns(std::move(columns));
    auto* grid = new TDBGrid(model, this);
    grid->SetEditable(true);
    // Refused edits reach the same handler as every other error of the page.
    grid->SetRefusalHandler([this](const QString& text) { ShowError(text); });
    model->SetEmptyText(Tr("WriteEdGridEmpty", QStringLiteral("Нет строк")));
    // Recorded so that PostEdits reaches this grid.
    FGrids.push_back(grid);
    return grid;
}

// The run function's bool result is dropped; the name is the object name, and the key and text go
// through Tr to give the label.
QAction* TWritePage::MakeAction(const char* name, const char* key, const QString& text,
                                std::function<bool()> run)
{
    auto* action = new QAction(Tr(key, text), this);
    action->setObjectName(QString::fromLatin1(name));
    // A refusal comes through the editors' editError, which the window shows.
    connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    return action;
}

// ------------------------------------------------------------------ scripts

TScalesPage::TScalesPage(TWriteEditors& editors, QWidget* parent) : TWritePage(editors, parent)
{
    // One column, the script's name, drawn below as the script's bar.
    gridScales = MakeGrid(editors.memScales, {Column(scNAME)});
    gridScales->setObjectName(QStringLiteral("gridScales"));
    gridScales->horizontalHeader()->setStretchLastSection(true);
    gridScales->SetDrawCell([&editors](QPainter* painter, const QStyleOptionViewItem& option,
                                       TRowId row, int field) {
        // Only the name cell of a real row is painted here.
        if (field != scNAME || row == NoRow)
            return false;
        // The bar is found by the script's ID, the text by its name on the same row.
        const int64_t id = editors.memScales.IntegerAt(row, scID);
        painter->fillRect(option.rect, option.palette.base());
        PaintScriptBar(*painter, option.rect, editors.ScaleRecordOf(id),
                       editors.memScales.StringAt(row, scNAME), IsCurrentCell(option));
        if (editors.ScaleTooLong(id)) {
            // More lines than a meter takes: marked until it fits.
            painter->save();
            painter->setPen(QPen(Qt::red, 2));
            painter->drawRect(option.rect.adjusted(1, 1, -1, -1));
            painter->restore();
        }
        return true;
    });

    // The tariff column shows each tariff number from 1 to TariffCount as a labelled choice,
    // "Тариф 1" for 1.
    TModelColumn tariff = Column(slSCALE);
    for (int t = 1; t <= TariffCount; ++t)
        tariff.PickList[t] = Tr("WriteEdTariffN", QStringLiteral("Тариф %1")).arg(t);
    gridScale = MakeGrid(editors.memScale, {Column(slTIME), tariff});
    gridScale->setObjectName(QStringLiteral("gridScale"));
    // The tariff column takes the spare width; the time column fits its content.
    gridScale->FitColumnsToContent({1});
    // Column 0 is the time, so times are typed through the "HH:NN" mask.
    gridScale->setItemDelegateForColumn(0, new TTimeColumnDelegate(gridScale));
    TMemTable& lines = editors.memScale;
    gridScale->SetDrawCell([&lines](QPainter* painter, const QStyleOptionViewItem& option,
                                    TRowId row, int field) {
        if (field != slTIME || row == NoRow)
            return false;
        // PosOf gives the row's place in the table order, which decides its predecessor.
        const int pos = lines.PosOf(row);
        const int count = lines.RecordCount();
        // Before the first switch of the day the last one's tariff applies.
        const TRowId previous = lines.RowAt(pos > 0 ? pos - 1 : count - 1);
        PaintScaleTime(*painter, option.rect, int(lines.IntegerAt(row, slSCALE)),
                       int(lines.IntegerAt(previous, slSCALE)), lines.TextAt(row, slTIME),
                       IsCurrentCell(option));
        return true;
    });

    // Only created and labelled here; nothing on this page reads its state.
    cbFullWrite = new QCheckBox(
        Tr("WriteEdFullWrite", QStringLiteral("Очистка неиспользуемых скриптов в счетчике")), this);
    cbFullWrite->setObjectName(QStringLiteral("cbFullWrite"));
    cbFullWrite->setToolTip(Tr("WriteEdFullWriteHint",
                               QStringLiteral("Очистка неиспользуемых скриптов в счетчике.\r\n"
                                              "Все неиспользуемые скрипты будут очищены.")));

    // Each action calls the matching editors' method; a refusal is shown through the editors, not
    // here.
    actScaleAdd = MakeAction("actScaleAdd", "WriteEdScaleAdd", QStringLiteral("Добавить скрипт"),
                             [&editors] { return editors.AppendScale(); });
    actScaleDelete = MakeAction("actScaleDelete", "WriteEdScaleDelete",
                                QStringLiteral("Удалить скрипт"),
                                [&editors] { return editors.DeleteScale(); });
    actScaleLineAdd = MakeAction("actScaleLineAdd", "WriteEdScaleLineAdd",
                                 QStringLiteral("Добавить строку"),
                                 [&editors] { return editors.AppendScaleLine(); });
    actScaleLineDelete = MakeAction("actScaleLineDelete", "WriteEdScaleLineDelete",
                                    QStringLiteral("Удалить строку"),
                                    [&editors] { return editors.DeleteScaleLine(); });

    auto* left = new QVBoxLayout;
    left->addWidget(gridScales);
    left->addLayout(ButtonRow({actScaleAdd, actScaleDelete}, this));
    auto* right = new QVBoxLayout;
    right->addWidget(gridScale);
    right->addLayout(ButtonRow({actScaleLineAdd, actScaleLineDelete}, this));
    auto* grids = new QHBoxLayout;
    // The scripts take three parts of the width and their lines two.
    grids->addLayout(left, 3);
    grids->addLayout(right, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grids);
    layout->addWidget(cbFullWrite);

    // A script's bar follows its lines.
    connect(&editors, &TWriteEditors::scriptsChanged, gridScales->viewport(),
            qOverload<>(&QWidget::update));
}

// ------------------------------------------------------------------ calendar

TCalendarPage::TCalendarPage(TWriteEditors& editors, QWidget* parent) : TWritePage(editors, parent)
{
    // The date first, then the script for working days, Saturdays and Sundays, each shown by its
    // name.
    gridCalendar = MakeGrid(editors.memCalendar,
                            {Column(clDATE), ScriptLookup(clWORK, editors),
                             ScriptLookup(clSAT, editors), ScriptLookup(clSUN, editors)});
    gridCalendar->setObjectName(QStringLiteral("gridCalendar"));
    // The date as wide as it needs; the three day columns share the rest.
    gridCalendar->FitColumnsToContent({1, 2, 3});
    // Delegates go only to the three script columns; the date column gets its masked delegate
    // next.
    PaintScriptColumns(gridCalendar, editors, {clWORK, clSAT, clSUN});
    // Dates are typed as "дд.мм" through the shared date mask.
    gridCalendar->setItemDelegateForColumn(0, new TMaskedColumnDelegate(gridCalendar, DateMask));
    // The add and delete buttons act on the calendar table through the editors.
    actCalendarAdd = MakeAction("actCalendarAdd", "WriteEdCalendarAdd",
                                QStringLiteral("Добавить строку"),
                                [&editors] { return editors.AppendCalendar(); });
    actCalendarDelete = MakeAction("actCalendarDelete", "WriteEdCalendarDelete",
                                   QStringLiteral("Удалить строку"),
                                   [&editors] { return editors.DeleteCalendar(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gridCalendar);
    layout->addLayout(ButtonRow({actCalendarAdd, actCalendarDelete}, this));
    // The bars in the day columns depend on the scripts' lines, so any script change repaints
    // them.
    connect(&editors, &TWriteEditors::scriptsChanged, gridCalendar->viewport(),
            qOverload<>(&QWidget::update));
}

// ------------------------------------------------------------------ special days

TSpecDaysPage::TSpecDaysPage(TWriteEditors& editors, QWidget* parent) : TWritePage(editors, parent)
{
    // A date and the script that applies on it.
    gridSpecDays = MakeGrid(editors.memSpecDays, {Column(sdDATE), ScriptLookup(sdSCALE, editors)});
    gridSpecDays->setObjectName(QStringLiteral("gridSpecDays"));
    // The script column takes the spare width; the date fits its content.
    gridSpecDays->FitColumnsToContent({1});
    PaintScriptColumns(gridSpecDays, editors, {sdSCALE});
    // Column 0 is the date, typed through the same mask as the calendar.
    gridSpecDays->setItemDelegateForColumn(0, new TMaskedColumnDelegate(gridSpecDays, DateMask));
    actSpecDayAdd = MakeAction("actSpecDayAdd", "WriteEdSpecDayAdd", QStringLiteral("Добавить строку"),
                               [&editors] { return editors.AppendSpecDay(); });
    actSpecDayDelete = MakeAction("actSpecDayDelete", "WriteEdSpecDayDelete",
                                  QStringLiteral("Удалить строку"),
                                  [&editors] { return editors.DeleteSpecDay(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gridSpecDays);
    layout->addLayout(ButtonRow({actSpecDayAdd, actSpecDayDelete}, this));
    // Repainted on script changes for the same reason as the calendar.
    connect(&editors, &TWriteEditors::scriptsChanged, gridSpecDays->viewport(),
            qOverload<>(&QWidget::update));
}

// ------------------------------------------------------------------ LCD

TLCDPage::TLCDPage(TWriteEditors& editors, QWidget* parent) : TWritePage(editors, parent)
{
    auto* label = new QLabel(Tr("WriteEdMeterType", QStringLiteral("Тип счетчика:")), this);
    cbMeterType = new QComboBox(this);
    cbMeterType->setObjectName(QStringLiteral("cbMeterType"));
    // The label's mnemonic moves focus to the meter type list.
    label->setBuddy(cbMeterType);

    // The menu ID is shown as the menu's full name from memMenus.
    TModelColumn menu = Column(lcMENU);
    menu.LookupTable = &editors.memMenus;
    menu.LookupKeyField = mnID;
    menu.LookupResultField = mnFULLNAME;
    // The frame ID is shown by its full name from memFrames, while the drop-down offers the rows
    // of memCopyFrames.
    TModelColumn frame = Column(lcFRAME);
    frame.LookupTable = &editors.memFrames;
    frame.LookupKeyField = frID;
    frame.LookupResultField = frFULLNAME;
    frame.LookupPickTable = &editors.memCopyFrames;
    gridLCD = MakeGrid(editors.memLCD, {Column(lcORDER), menu, frame, Column(lcSECS)});
    gridLCD->setObjectName(QStringLiteral("gridLCD"));
    // The frame's name takes what the order, the menu and the seconds leave.
    gridLCD->FitColumnsToContent({2});
    // Column 2 is the frame, whose drop-down is narrowed to the row's menu.
    gridLCD->setItemDelegateForColumn(2, new TFrameColumnDelegate(gridLCD, editors));
    // A frame the chosen meter type does not list shows the file's code with
    // a question mark, not the empty reference.
    gridLCD->SetDrawCell([&editors](QPainter* painter, const QStyleOptionViewItem& option,
                                    TRowId row, int field) {
        const TMemTable& lcd = editors.memLCD;
        // A frame that memFrames resolves is left to the default drawing; only an ID the lookup
        // misses is painted here.
        if (field != lcFRAME || row == NoRow ||
            editors.memFrames.Lookup(frID, lcd.ValueAt(row, lcFRAME), frID).isValid())
            return false;
        // Selection colours are followed by hand, since the default drawing is skipped.
        const bool selected = option.state & QStyle::State_Selected;
        painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
        painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
        painter->drawText(option.rect.adjusted(3, 0, -3, 0), Qt::AlignRight | Qt::AlignVCenter,
                          QStringLiteral("%1 ?").arg(lcd.IntegerAt(row, lcFRAMECODE)));
        return true;
    });

    // Rows are added and deleted through the editors, which own the LCD table.
    actLCDAdd = MakeAction("actLCDAdd", "WriteEdLCDAdd", QStringLiteral("Добавить строку"),
                           [&editors] { return editors.AppendLCD(); });
    actLCDDelete = MakeAction("actLCDDelete", "WriteEdLCDDelete", QStringLiteral("Удалить строку"),
                              [&editors] { return editors.DeleteLCD(); });

    auto* top = new QHBoxLayout;
    top->addWidget(label);
    top->addWidget(cbMeterType, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(gridLCD);
    layout->addLayout(ButtonRow({actLCDAdd, actLCDDelete}, this));

    // The clearing in FillMeterTypes sends index -1, which is ignored; its signals are blocked
    // anyway.
    connect(cbMeterType, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0)
            return;
        // The editors apply the chosen type and then rebuild the LCD rows from the file.
        TWriteEditors& e = Editors();
        e.ApplyMeterType(cbMeterType->itemText(index));
        // The rows keep their frame IDs: the new type's frames are looked up again.
        e.FileToLCDGrid();
    });
    // Moving in the table offers the frames of the new row's menu.
    connect(gridLCD->Model(), &TMemTableModel::currentRowChanged, this,
            [this](int) { Editors().FilterFramesOfCurrentLCD(); });
    // The list is filled when the page is built, which also applies the file's type.
    FillMeterTypes();
}

// Refills the meter type list from the configurations of the LCD file; without a file the list
// stays empty with no current entry.
void TLCDPage::FillMeterTypes()
{
    TWriteEditors& e = Editors();
    QStringList names;
    // Each configuration's name becomes one entry, in the file's order.
    if (e.LCDFile())
        for (const TConfig& config : e.LCDFile()->configs())
            names << config.name;
    {
        // Signals are blocked so that refilling does not apply each type in turn; the type is
        // applied once by ShowFileMeterType.
        const QSignalBlocker block(cbMeterType);
        cbMeterType->clear();
        cbMeterType->addItems(names);
        cbMeterType->setCurrentIndex(names.isEmpty() ? -1 : 0);
    }
    // The file's own meter type is shown and applied after the refill.
    ShowFileMeterType();
}

// Selects the entry matching the file's meter type, ignoring case; with no match the earlier
// current entry stays.
void TLCDPage::ShowFileMeterType()
{
    TWriteEditors& e = Editors();
    if (e.File()) {
        for (int i = 0; i < cbMeterType->count(); ++i)
            if (cbMeterType->itemText(i).compare(e.File()->MeterType(), Qt::CaseInsensitive) == 0) {
                // Blocked so that the type is applied once below and not again through the change
                // signal.
                const QSignalBlocker block(cbMeterType);
                cbMeterType->setCurrentIndex(i);
                break;
            }
    }
    // The type shown is applied (a file naming no known type takes its name),
    // and the LCD rows look their frames up in it.
    if (cbMeterType->currentIndex() >= 0)
        e.ApplyMeterType(cbMeterType->currentText());
    // Runs even with no type shown, so the LCD rows always follow the file.
    e.FileToLCDGrid();
}

// ------------------------------------------------------------------ addresses

TAddressPanel::TAddressPanel(TWriteEditors& editors, QWidget* parent) : TWritePage(editors, parent)
{
    labAddress = new QLabel(Tr("WriteEdAddresses", QStringLiteral("Адрес(а):")), this);
    labAddress->setObjectName(QStringLiteral("labAddress"));
    // Result and reason come from the last write and are not editable.
    TModelColumn result = Column(adRESULTNAME);
    result.ReadOnly = true;
    TModelColumn reason = Column(adREASON);
    reason.ReadOnly = true;
    TModelColumn address = Column(adADDRESS);
    // Room for a whole address before the first row is typed.
    address.Width = fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 16;
    gridAddress = MakeGrid(editors.memAddress, {address, result, reason});
    // The whole reason of a row shows as the tip of its cells.
    gridAddress->viewport()->installEventFilter(this);
    gridAddress->setObjectName(QStringLiteral("gridAddress"));
    // The reason of a failed row gets what the address and the result leave;
    // its whole text is the row's tip.
    gridAddress->FitColumnsToContent({2});
    // Four rows in view, so that the side panel's groups below it stay in
    // view on a screen 768 pixels high; more rows scroll.
    QHeaderView* header = gridAddress->horizontalHeader();
    // As wide as the side panel's buttons make it, not wider.
    gridAddress->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Four default rows, the header at the larger of its minimum and hinted heights, and the frame
    // on both sides.
    gridAddress->setFixedHeight(4 * gridAddress->verticalHeader()->defaultSectionSize() +
                                std::max(header->minimumHeight(), header->sizeHint().height()) +
                                2 * gridAddress->frameWidth());
    // Column 0 is the address, typed as up to eight digits.
    gridAddress->setItemDelegateForColumn(0, new TAddressColumnDelegate(gridAddress));
    TMemTable& table = editors.memAddress;
    // The hook reads the row's result code; any code besides RowNotRun and RowOk colours the row.
    gridAddress->Model()->SetColorHook([&table](TRowId row, int, TCellColors& colors) {
        // Only a row that was not written is marked; "ОК" keeps the plain background.
        const int64_t result = table.IntegerAt(row, adRESULT);
        if (result != RowNotRun && result != RowOk)
            colors.Background = FailedRowColor;
    });
    // After a successful append the new row's address cell is opened for typing.
    actAdressAdd = MakeAction("actAdressAdd", "WriteEdAddressAdd", QStringLiteral("Добавить"),
                              [this, &editors] {
                                  if (!editors.AppendAddress())
                                      return false;
                                  gridAddress->setFocus();
                                  const QModelIndex at = gridAddress->Model()->index(
                                      editors.memAddress.RecNo() - 1, 0);
                                  gridAddress->setCurrentIndex(at);
                                  gridAddress->edit(at);
                                  return true;
                              });
    // Deleting goes through the editors, which also report a refusal.
    actAdressDelete = MakeAction("actAdressDelete", "WriteEdAddressDelete", QStringLiteral("Удалить"),
                                 [&editors] { return editors.DeleteAddress(); });
    auto* layout = new QVBoxLayout(this);
    // No margins, so the panel lines up with what surrounds it.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(labAddress);
    layout->addWidget(gridAddress);
    layout->addLayout(ButtonRow({actAdressAdd, actAdressDelete}, this));
    // The caption follows every change in the number of addresses.
    connect(&editors, &TWriteEditors::addressCountChanged, this,
            [this] { labAddress->setText(Editors().AddressCaption()); });
}

// Gives the result name alone, or "name: reason" when a reason is stored; a name "X" with reason
// "Y" gives "X: Y".
QString TAddressPanel::RowToolTip(int row) const
{
    const TMemTable& t = Editors().memAddress;
    // A row outside the table gives an empty tip, which hides any tip shown.
    if (row < 0 || row >= t.RecordCount())
        return QString();
    const TRowId r = t.RowAt(row);
    const QString reason = t.StringAt(r, adREASON);
    const QString name = t.StringAt(r, adRESULTNAME);
    if (reason.isEmpty())
        return name;
    return QStringLiteral("%1: %2").arg(name, reason);
}

// Handles tooltip events of the grid's viewport itself and passes every other event to the base
// class.
bool TAddressPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == gridAddress->viewport() && event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // A point below the last row gives an invalid index and so no tip.
        const QModelIndex at = gridAddress->indexAt(help->pos());
        const QString tip = at.isValid() ? RowToolTip(at.row()) : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, gridAddress->viewport());
        // Tooltip events are consumed here, so the grid's default tips never appear.
        return true;
    }
    return TWritePage::eventFilter(watched, event);
}
