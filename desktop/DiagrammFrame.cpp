/*
 * Shows a meter's network quantities as a table and, for a three-phase meter, as a vector diagram
 * drawn from name=value answers. SetParameters or SetParametersText stores a copy of the list and
 * calls FillInfo. FillInfo runs the free ::FillInfo to get the table rows and the diagram values,
 * refills memInfo, then calls FitInfoColumns, DrawDiagramm and UpdateView in that order. Changing
 * a list or resizing the picture label only redraws the picture from the stored values, through
 * Settings. FModel presents memInfo to gridInfo and tints cells through a colour hook that reads
 * the row's hidden COLOR field.
 */
#include "DiagrammFrame.h"

#include "MemTableModel.h"
#include "wTrans.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace {
// Settings indexes these three tables by the current positions of cbUnom, cbImax and cbScale, so
// their order must match the items the constructor gives those lists.
constexpr double kUNom[] = {57.7, 230};
constexpr double kIMax[] = {2, 7.5, 10, 60, 80, 100};
constexpr double kScale[] = {1, 4, 10, 25, 100};

// Builds a list with its object name and hint, fills it and selects the item at current.
QComboBox* MakeList(QWidget* parent, const char* name, const QString& hint,
                    const QStringList& items, int current)
{
    auto* cb = new QComboBox(parent);
    cb->setObjectName(QLatin1String(name));
    cb->setToolTip(hint);
    cb->addItems(items);
    cb->setCurrentIndex(current);
    return cb;
}
} // namespace

// Each caption is looked up under the key "memInfo" + field name + ".Caption", so NAME becomes
// "memInfoNAME.Caption", with the field's DisplayLabel as the fallback; the hidden COLOR field is
// not looked up.
void TframeDiagramm::TranslateTexts()
{
    if (CurLangFile().isEmpty())
        return;
    // Labels and lists are the form's; the table is not a component of it.
    const QString section = QStringLiteral("frameDiagramm");
    for (int f : {fName, fValue1, fValue2, fValue3, fValue}) {
        const TFieldDef& d = memInfo.Field(f);
        FModel->Column(f).Caption = Translate(
            section, QStringLiteral("memInfo") + d.Name + QStringLiteral(".Caption"), d.DisplayLabel);
    }
    FModel->SetEmptyText(
        Translate(section, QStringLiteral("gridInfo.EmptyText"), FModel->EmptyText()));
    // The guard keeps the signal from carrying the empty range 0..-1; the signal makes the view
    // fetch the new captions.
    if (FModel->columnCount() > 0)
        emit FModel->headerDataChanged(Qt::Horizontal, 0, FModel->columnCount() - 1);
}

TframeDiagramm::TframeDiagramm(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frameDiagramm"));

    // The information table.
    auto text = [](const char* name, const QString& label) {
        TFieldDef d;
        d.Name = QLatin1String(name);
        d.Type = ftString;
        d.Size = 64;
        d.DisplayLabel = label;
        return d;
    };
    // AddField returns each field's index, and the colour hook, FillInfo and FitInfoColumns use
    // these indexes instead of names.
    fName = memInfo.AddField(text("NAME", QStringLiteral("Параметр")));
    fValue1 = memInfo.AddField(text("VALUE1", QStringLiteral("Фаза 1")));
    fValue2 = memInfo.AddField(text("VALUE2", QStringLiteral("Фаза 2")));
    fValue3 = memInfo.AddField(text("VALUE3", QStringLiteral("Фаза 3")));
    // The value of a row without phases, or the total over the phases.
    fValue = memInfo.AddField(text("VALUE", QStringLiteral("Значение")));
    // Holds one RGB value per row; its column is hidden, and the colour hook reads it.
    TFieldDef colour;
    colour.Name = QStringLiteral("COLOR");
    colour.Type = ftInteger;
    fColor = memInfo.AddField(colour);
    memInfo.Open();

    FModel = std::make_unique<TMemTableModel>(memInfo);
    FModel->SetColumnVisible(fColor, false);
    FModel->SetEmptyText(QStringLiteral("(Нет данных)"));
    // A nonzero row colour paints every cell of the row. Otherwise, only if some phase cell is
    // filled does each phase cell take its phase colour. For example, with COLOR 0 and VALUE1
    // filled, the VALUE1 cell takes INFO_PHASE_COLOURS[0] and VALUE keeps the usual background.
    FModel->SetColorHook([this](TRowId row, int field, TCellColors& c) {
        const auto rowColour = QRgb(memInfo.IntegerAt(row, fColor));
        if (rowColour != 0) {
            c.Background = QColor(rowColour);
            return;
        }
        const int phaseFields[3] = {fValue1, fValue2, fValue3};
        bool anyPhase = false;
        for (int f : phaseFields)
            anyPhase = anyPhase || !memInfo.StringAt(row, f).isEmpty();
        if (!anyPhase)
            return;
        for (int i = 0; i < 3; ++i)
            if (field == phaseFields[i])
                c.Background = QColor(INFO_PHASE_COLOURS[i]);
    });

    // splInfo stacks the table panel (splNote: the table on the left, the note on the right) above
    // the diagram panel.
    splInfo = new QSplitter(Qt::Vertical, this);
    splInfo->setObjectName(QStringLiteral("splInfo"));
    splInfo->setChildrenCollapsible(false);

    panInfoTop = new QWidget(splInfo);
    panInfoTop->setObjectName(QStringLiteral("panInfoTop"));
    panInfoTop->setMinimumHeight(200);
    splNote = new QSplitter(Qt::Horizontal, panInfoTop);
    splNote->setObjectName(QStringLiteral("splNote"));
    splNote->setChildrenCollapsible(false);
    auto* topLayout = new QVBoxLayout(panInfoTop);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addWidget(splNote);

    gridInfo = new QTableView(splNote);
    gridInfo->setObjectName(QStringLiteral("gridInfo"));
    gridInfo->setMinimumWidth(139);
    gridInfo->setModel(FModel.get());
    gridInfo->setSelectionBehavior(QAbstractItemView::SelectRows);
    gridInfo->setSelectionMode(QAbstractItemView::ExtendedSelection);
    gridInfo->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridInfo->setAlternatingRowColors(false);
    gridInfo->verticalHeader()->setDefaultSectionSize(gridInfo->fontMetrics().height() + 6);
    gridInfo->horizontalHeader()->setStretchLastSection(true);
    gridInfo->setContextMenuPolicy(Qt::CustomContextMenu);
    // Nothing pops up until SetGridMenu has given a menu; the position arrives in viewport
    // coordinates, hence the mapping through the viewport.
    connect(gridInfo, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (FGridMenu)
            FGridMenu->popup(gridInfo->viewport()->mapToGlobal(pos));
    });
    // WidgetShortcut makes Ctrl+C copy the selection only while the table has focus.
    auto* copy = new QAction(gridInfo);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &TframeDiagramm::CopySelection);
    gridInfo->addAction(copy);

    panNote = new QWidget(splNote);
    panNote->setObjectName(QStringLiteral("panNote"));
    panNote->setMinimumWidth(200);
    auto* noteLabel = new QLabel(QStringLiteral("Примечание к счетчику *"), panNote);
    noteLabel->setObjectName(QStringLiteral("labNote"));
    memo = new QPlainTextEdit(panNote);
    memo->setObjectName(QStringLiteral("memo"));
    auto* noteLayout = new QVBoxLayout(panNote);
    noteLayout->setContentsMargins(4, 4, 0, 0);
    noteLayout->addWidget(noteLabel);
    noteLayout->addWidget(memo);
    // With these factors a change of width goes to the note, and the table keeps its own width.
    splNote->setStretchFactor(0, 0);
    splNote->setStretchFactor(1, 1);
    splNote->setSizes({400, 307});

    // The diagram panel.
    panDiagramm = new QWidget(splInfo);
    panDiagramm->setObjectName(QStringLiteral("panDiagramm"));
    panDiagramm->setAutoFillBackground(true);
    QPalette grey = panDiagramm->palette();
    grey.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    panDiagramm->setPalette(grey);
    // The initial positions select 230 V, 60 A and 1:4 in the constant tables above.
    cbUnom = MakeList(panDiagramm, "cbUnom", QStringLiteral("Номинал"),
                      {QStringLiteral("57,7 В"), QStringLiteral("230 В")}, 1);
    cbImax = MakeList(panDiagramm, "cbImax", QStringLiteral("Максимум"),
                      {QStringLiteral("2 A"), QStringLiteral("7,5 A"), QStringLiteral("10 A"),
                       QStringLiteral("60 A"), QStringLiteral("80 A"), QStringLiteral("100 A")},
                      3);
    cbScale = MakeList(panDiagramm, "cbScale", QStringLiteral("Масштаб"),
                       {QStringLiteral("1:1"), QStringLiteral("1:4"), QStringLiteral("1:10"),
                        QStringLiteral("1:25"), QStringLiteral("1:100")},
                       1);
    image = new QLabel(panDiagramm);
    image->setObjectName(QStringLiteral("image"));
    image->setAlignment(Qt::AlignCenter);
    image->setMinimumSize(1, 1);
    // An Ignored size policy keeps the pixmap from setting the label's size; the label follows the
    // space it is given, and the event filter redraws the picture to fit.
    image->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    image->installEventFilter(this);
    labDiagramm = new QLabel(
        QStringLiteral(
            "Диаграмма отображается только для параметров сети трехфазного (САРН КТ 3) счетчика."),
        panDiagramm);
    labDiagramm->setObjectName(QStringLiteral("labDiagramm"));
    labDiagramm->setAlignment(Qt::AlignCenter);
    labDiagramm->setWordWrap(true);
    QPalette white = labDiagramm->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    labDiagramm->setPalette(white);

    auto* strip = new QHBoxLayout;
    strip->addWidget(cbUnom);
    strip->addWidget(cbImax);
    strip->addWidget(cbScale);
    strip->addStretch();
    auto* diagLayout = new QVBoxLayout(panDiagramm);
    diagLayout->setContentsMargins(4, 4, 4, 4);
    diagLayout->addLayout(strip);
    diagLayout->addWidget(image, 1);
    // The picture and the no-diagram text share the same stretch, and UpdateView shows exactly one
    // of them.
    diagLayout->addWidget(labDiagramm, 1);

    splInfo->setStretchFactor(0, 0);
    splInfo->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splInfo);
    // The splitter has no height yet at this point, so SetInfoHeight falls back to 200 + 100 and
    // sets the sizes {200, 100}.
    SetInfoHeight(200);

    // A new nominal, maximum or scale only redraws the picture; the table is not recomputed.
    for (QComboBox* cb : {cbUnom, cbImax, cbScale})
        connect(cb, &QComboBox::currentIndexChanged, this, &TframeDiagramm::DrawDiagramm);

    FitInfoColumns();
    UpdateView();
}

TframeDiagramm::~TframeDiagramm()
{
    // FModel, a member, is destroyed before QWidget deletes its child gridInfo, so the view must
    // let go of the model first.
    gridInfo->setModel(nullptr);
}

// Both branches rebuild the table, so clearing the list also empties the table and the picture.
void TframeDiagramm::SetParameters(const TStringList* list)
{
    if (list)
        FParameters = *list;
    else
        FParameters.reset();
    FillInfo();
}

QString TframeDiagramm::ParametersText() const
{
    return FParameters ? FParameters->Text() : QString();
}

void TframeDiagramm::SetParametersText(const QString& text)
{
    TStringList list;
    list.SetText(text);
    SetParameters(&list);
}

// Any value other than 3 becomes 1 (SetPhases(2) stores 1); an unchanged value skips the refit.
void TframeDiagramm::SetPhases(uint8_t value)
{
    if (value != 3)
        value = 1;
    if (value == FPhases)
        return;
    FPhases = value;
    for (int f : {fValue1, fValue2, fValue3})
        FModel->SetColumnVisible(f, FPhases == 3);
    FitInfoColumns();
    UpdateView();
}

// The stretching of the last section is switched off while measuring, or the last column would
// report its stretched width instead of its content width.
void TframeDiagramm::FitInfoColumns()
{
    // Names as wide as they need up to a limit, so the values stay in view.
    // The last column measured before it stretches over the rest again.
    gridInfo->horizontalHeader()->setStretchLastSection(false);
    gridInfo->resizeColumnsToContents();
    const int last = FModel->columnCount() - 1;
    const int lastWidth = last >= 0 ? gridInfo->columnWidth(last) : 0;
    gridInfo->horizontalHeader()->setStretchLastSection(true);
    const int nameColumn = FModel->ColumnOfField(fName);
    // For example, with an 'x' 7 px wide the name column is capped at 238 px.
    const int nameLimit = gridInfo->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 34;
    if (nameColumn >= 0 && gridInfo->columnWidth(nameColumn) > nameLimit)
        gridInfo->setColumnWidth(nameColumn, nameLimit);
    // The table keeps the room of every column, the total too; the note
    // beside it yields.
    const QHeaderView* header = gridInfo->horizontalHeader();
    // The frame, the row numbers, the vertical scroll bar and the grid's
    // closing line beside the columns.
    const int scrollBar =
        std::max(gridInfo->verticalScrollBar()->sizeHint().width(),
                 gridInfo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, gridInfo));
    int width = 2 * gridInfo->frameWidth() + gridInfo->verticalHeader()->sizeHint().width() +
                scrollBar + 4;
    for (int c = 0; c <= last; ++c)
        width += c == last ? std::max(lastWidth, header->sectionSizeHint(c)) : gridInfo->columnWidth(c);
    // An empty table needs no room beyond its least.
    gridInfo->setMinimumWidth(memInfo.RecordCount() > 0 ? std::max(width, 139) : 139);
}

QString TframeDiagramm::Note() const
{
    return memo->toPlainText();
}

void TframeDiagramm::SetNote(const QString& text)
{
    memo->setPlainText(text);
    SetShowNote(true);
}

bool TframeDiagramm::ShowNote() const
{
    return !panNote->isHidden();
}

void TframeDiagramm::SetShowNote(bool value)
{
    panNote->setVisible(value);
}

// Before the splitter is laid out its sizes can be zero, so the note panel's own width is returned
// instead.
int TframeDiagramm::NoteWidth() const
{
    const QList<int> sizes = splNote->sizes();
    return sizes.size() > 1 && sizes[1] > 0 ? sizes[1] : panNote->width();
}

void TframeDiagramm::SetNoteWidth(int value)
{
    value = std::max(value, panNote->minimumWidth());
    // The handle between them is not the table's: the note, which takes a
    // change of width, would lose it.
    const int total =
        std::max(splNote->width() - splNote->handleWidth(), value + gridInfo->minimumWidth());
    splNote->setSizes({total - value, value});
}

int TframeDiagramm::InfoHeight() const
{
    const QList<int> sizes = splInfo->sizes();
    return !sizes.isEmpty() && sizes[0] > 0 ? sizes[0] : panInfoTop->height();
}

void TframeDiagramm::SetInfoHeight(int value)
{
    value = std::max(value, panInfoTop->minimumHeight());
    // The lower panel gets at least 100 px even when the splitter has no height yet.
    const int total = std::max(splInfo->height(), value + 100);
    splInfo->setSizes({value, total - value});
}

int TframeDiagramm::PictureSize() const
{
    // The diagram is square, so its side is the shorter side of the label.
    return std::min(image->width(), image->height());
}

TDiagramSettings TframeDiagramm::Settings() const
{
    TDiagramSettings s;
    // The clamps turn an index of -1 (no current item) or any index beyond the table into a valid
    // position.
    s.UNom = kUNom[std::clamp(cbUnom->currentIndex(), 0, 1)];
    s.IMax = kIMax[std::clamp(cbImax->currentIndex(), 0, 5)];
    s.Scale = kScale[std::clamp(cbScale->currentIndex(), 0, 4)];
    s.Size = PictureSize();
    s.StartAngle = -90;
    return s;
}

void TframeDiagramm::FillInfo()
{
    if (!FParameters) {
        // No answers: the table's empty text and no diagram, not zeros.
        memInfo.EmptyTable();
        FValues = TDiagramValues();
        FHaveValues = false;
        FitInfoColumns();
        DrawDiagramm();
        UpdateView();
        return;
    }
    TDiagramSettings s = Settings();
    // The voltage-current angles of the table do not depend on the size of
    // the picture; a frame not yet laid out still computes them.
    s.Size = std::max(s.Size, 64);
    // The current locale is passed so the values are formatted for the user's locale. The result
    // carries both the table rows and the values the diagram is drawn from.
    const TInfoResult r = ::FillInfo(*FParameters, FPhases, s, QLocale());
    FValues = r.Values;
    // A single-phase meter still stores its values but never gets a picture.
    FHaveValues = FPhases == 3;

    // The bulk refill runs between DisableControls and EnableControls; each row is Append, then
    // the Set calls, then Post, and First puts the cursor back on the first row.
    memInfo.DisableControls();
    memInfo.EmptyTable();
    for (const TInfoRow& row : r.Rows) {
        memInfo.Append();
        memInfo.SetString(fName, row.Name);
        memInfo.SetString(fValue1, row.Value1);
        memInfo.SetString(fValue2, row.Value2);
        memInfo.SetString(fValue3, row.Value3);
        memInfo.SetString(fValue, row.Value);
        memInfo.SetInteger(fColor, int64_t(row.Color));
        memInfo.Post();
    }
    memInfo.First();
    memInfo.EnableControls();
    FitInfoColumns();
    DrawDiagramm();
    UpdateView();
}

void TframeDiagramm::DrawDiagramm()
{
    // Without three phases or without values the picture is cleared instead of drawn with zeros.
    if (FPhases != 3 || !FHaveValues) {
        FPicture = QImage();
        image->clear();
        return;
    }
    const TDiagramSettings s = Settings();
    TDiagramValues v = FValues;
    FPicture = Draw3Diagram(s.Size, s.Scale, s.IMax, s.UNom, s.StartAngle, v);
    // A null result from Draw3Diagram leaves the label empty instead of showing a stale picture.
    if (FPicture.isNull())
        image->clear();
    else
        image->setPixmap(QPixmap::fromImage(FPicture));
}

void TframeDiagramm::UpdateView()
{
    // Three phases show the picture and enable the lists; one phase shows the explanatory text
    // instead.
    const bool three = FPhases == 3;
    image->setVisible(three);
    for (QComboBox* cb : {cbUnom, cbImax, cbScale})
        cb->setEnabled(three);
    labDiagramm->setVisible(!three);
    if (!three) {
        FPicture = QImage();
        image->clear();
    }
}

bool TframeDiagramm::eventFilter(QObject* watched, QEvent* event)
{
    // Only a resize of the picture label redraws, and only for three phases; the event then goes
    // on to the base filter.
    if (watched == image && event->type() == QEvent::Resize && FPhases == 3)
        DrawDiagramm();
    return QWidget::eventFilter(watched, event);
}

void TframeDiagramm::CopySelection()
{
    std::map<int, QStringList> rows;
    const QModelIndexList sel = gridInfo->selectionModel()->selectedIndexes();
    // Nested maps sort the cells by row and then by column, whatever the order of the selection.
    // Columns that are not selected are left out, so selecting columns 0 and 4 of rows 0 and 2
    // gives "a\tb\r\nc\td".
    std::map<int, std::map<int, QString>> cells;
    for (const QModelIndex& i : sel)
        cells[i.row()][i.column()] = FModel->CellText(i.row(), i.column());
    QStringList lines;
    for (const auto& [row, cols] : cells) {
        QStringList line;
        for (const auto& [col, text] : cols)
            line << text;
        lines << line.join(QLatin1Char('\t'));
    }
    QApplication::clipboard()->setText(lines.join(QStringLiteral("\r\n")));
}
