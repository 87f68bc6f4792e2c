// The grids' pop-up menu: a grid's visible columns and all rows opened in the
// desktop's spreadsheet application, or saved as CSV. The writing itself is
// the export library's (wExportUtils.h); the window picks the grid, the file
// and tells the user.

#include "ReadMain.h"

#include "DiagrammFrame.h"
#include "MemTableModel.h"
#include "sbdfile.h"
#include "wExportUtils.h"
#include "wTrans.h"
#include "wTransFormat.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryFile>

#include <unistd.h>

namespace {

// Asked of the desktop's MIME database in OpenExported; an empty answer for it means no
// application opens workbooks.
const char XlsxMimeType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The grid's visible columns in the order the user sees them.
std::vector<int> DisplayOrder(const QTableView* grid)
{
    // Walks the visual positions and maps each to its model column, skipping hidden ones: if the
    // user dragged column 2 to the front and hid column 1, three columns give {2, 0}.
    const QHeaderView* h = grid->horizontalHeader();
    std::vector<int> out;
    for (int v = 0; v < h->count(); ++v) {
        const int logical = h->logicalIndex(v);
        if (!h->isSectionHidden(logical))
            out.push_back(logical);
    }
    return out;
}

} // namespace

// Dereferences the five grids and FDiagramm, so it must run after they are created.
void TfrmMain::CreateGridMenu()
{
    GridMenu = new QMenu(this);
    GridMenu->setObjectName(QStringLiteral("GridMenu"));
    EditExportGrid1 = new QAction(QIcon::fromTheme(QStringLiteral("x-office-spreadsheet")),
                                  QStringLiteral("Открыть в Excel"), this);
    EditExportGrid1->setObjectName(QStringLiteral("EditExportGrid1"));
    EditExportGrid1->setToolTip(QStringLiteral("Открыть Excel с текущими данными"));
    EditExportGrid1->setStatusTip(EditExportGrid1->toolTip());
    actExportCsv = new QAction(QIcon::fromTheme(QStringLiteral("document-save-as")),
                               QStringLiteral("Сохранить как CSV…"), this);
    actExportCsv->setObjectName(QStringLiteral("actExportCsv"));
    actExportCsv->setToolTip(QStringLiteral("Записать таблицу в файл CSV"));
    actExportCsv->setStatusTip(actExportCsv->toolTip());
    GridMenu->addActions({EditExportGrid1, actExportCsv});
    connect(EditExportGrid1, &QAction::triggered, this,
            [this] { Guarded("ExportExcel", [this] { EditExportGrid1Execute(); }); });
    connect(actExportCsv, &QAction::triggered, this,
            [this] { Guarded("ExportCsv", [this] { actExportCsvExecute(); }); });

    // Each grid sends its right-click here instead of Qt's default menu, so ShowGridMenu can
    // record which grid was clicked.
    for (QTableView* g : {static_cast<QTableView*>(gridCurrent), static_cast<QTableView*>(gridDays),
                          static_cast<QTableView*>(gridMonths), static_cast<QTableView*>(gridLoad),
                          static_cast<QTableView*>(gridEvents)}) {
        g->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(g, &QWidget::customContextMenuRequested, this,
                [this, g](const QPoint& pos) { ShowGridMenu(g, pos); });
    }
    // The information table pops the menu up itself; the window only learns which grid it was.
    FDiagramm->SetGridMenu(GridMenu);
    // Records the information grid as the target, so ExportGrid picks it over whatever has focus.
    connect(FDiagramm->gridInfo, &QWidget::customContextMenuRequested, this,
            [this] { FMenuGrid = FDiagramm->gridInfo; });
}

void TfrmMain::ShowGridMenu(QTableView* grid, const QPoint& pos)
{
    // Recorded before the popup so the chosen action exports this grid. pos is in viewport
    // coordinates, hence the mapping from the viewport.
    FMenuGrid = grid;
    GridMenu->popup(grid->viewport()->mapToGlobal(pos));
}

QTableView* TfrmMain::ExportGrid() const
{
    // FMenuGrid is a QPointer: a grid destroyed since the menu opened reads as null and the
    // focused widget is used instead.
    if (FMenuGrid)
        return FMenuGrid;
    return qobject_cast<QTableView*>(QApplication::focusWidget());
}

QString TfrmMain::GridTitle(const QTableView* grid) const
{
    // Takes the text of the tab holding the grid, without the mnemonic '&' and any '*': "&Days *"
    // gives "Days". A grid in no tab gets the fixed name.
    for (int i = 0; i < pcMain->count(); ++i)
        if (pcMain->widget(i)->isAncestorOf(grid)) {
            QString t = pcMain->tabText(i);
            t.remove(u'&');
            t.remove(u'*');
            return t.trimmed();
        }
    return QStringLiteral("SarnRead");
}

void TfrmMain::EditExportGrid1Execute()
{
    QTableView* grid = ExportGrid();
    // Cleared at once, even when nothing is exported, so a later trigger without the menu does not
    // reuse an old grid.
    FMenuGrid = nullptr;
    auto* model = grid ? qobject_cast<TMemTableModel*>(grid->model()) : nullptr;
    // A grid without this model or with a closed table exports nothing, silently.
    if (!model || !model->Table().Active())
        return;
    // The workbook is the user's to keep or drop: it stays in the temporary
    // folder under a name of its own after the program ends. The folder is the
    // user's own: one shared by all users belongs to the first, and the others
    // could not export into it.
    const QString folder =
        QDir::tempPath() + QStringLiteral("/SarnRead-") + QString::number(::getuid());
    // mkpath also succeeds when the folder exists, so its rights are reset to owner-only on every
    // export.
    if (QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // QTemporaryFile replaces XXXXXX with unique characters, so repeated exports of one tab do not
    // overwrite each other. Auto-removal is off, so the file outlives this object.
    QTemporaryFile reserve(folder + u'/' + GridTitle(grid) + QStringLiteral("-XXXXXX.xlsx"));
    reserve.setAutoRemove(false);
    if (!reserve.open()) {
        ShowError(Tr("ExportError", QStringLiteral("Ошибка экспорта: %s"))
                      .replace(QStringLiteral("%s"), reserve.errorString()));
        return;
    }
    const QString fileName = reserve.fileName();
    // Closed so the export can write it by name; the empty file keeps the name reserved meanwhile.
    reserve.close();
    QString error;
    LockCursor();
    const bool ok = ExportToXlsx(*model, fileName, error, DisplayOrder(grid));
    UnlockCursor();
    if (!ok) {
        // A failed export leaves no empty or partial workbook behind.
        QFile::remove(fileName);
        ShowError(Tr("ExportError", QStringLiteral("Ошибка экспорта: %s"))
                      .replace(QStringLiteral("%s"), error));
        return;
    }
    OpenExported(fileName);
}

void TfrmMain::OpenExported(const QString& fileName)
{
    // Shown when nothing opens the workbook; the path is given in native separators so the user
    // can find the kept file.
    const auto tell = [this, fileName] {
        Ask(QMessageBox::Information,
            Tr("ExportNoApp", QStringLiteral("Не найдена программа для открытия таблицы.\r\n"
                                             "Файл сохранен: %s"))
                .replace(QStringLiteral("%s"), QDir::toNativeSeparators(fileName)),
            QMessageBox::Ok);
    };
    // A replaced opener (tests) is called directly, without asking the MIME database.
    if (FPrompts.OpenFile) {
        if (!OpenWithDesktop(FPrompts, fileName))
            tell();
        return;
    }
    // The desktop's opener starts nothing useful for a type without an
    // application; ask the MIME database first when it can be asked.
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    // Without xdg-mime on the path, the desktop opener is tried directly.
    if (xdgMime.isEmpty()) {
        if (!OpenWithDesktop(FPrompts, fileName))
            tell();
        return;
    }
    // Runs asynchronously, parented to the window. A default application counts as known only on
    // exit code 0 with non-empty output; the process is freed in whichever handler ends it.
    auto* query = new QProcess(this);
    connect(query, &QProcess::finished, this, [this, query, fileName, tell](int code) {
        const bool known = code == 0 && !query->readAllStandardOutput().trimmed().isEmpty();
        query->deleteLater();
        if (!known || !OpenWithDesktop(FPrompts, fileName))
            tell();
    });
    // Only a failed start is handled here, since finished never follows it; other errors are left
    // to the finished handler.
    connect(query, &QProcess::errorOccurred, this, [query, tell](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            query->deleteLater();
            tell();
        }
    });
    query->start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                           QString::fromLatin1(XlsxMimeType)});
}

void TfrmMain::actExportCsvExecute()
{
    QTableView* grid = ExportGrid();
    FMenuGrid = nullptr;
    auto* model = grid ? qobject_cast<TMemTableModel*>(grid->model()) : nullptr;
    if (!model || !model->Table().Active())
        return;
    QString folder;
    // The dialog starts in the folder of a document that has a file, else in the user's documents
    // folder.
    if (FCurrentFile && !FCurrentFile->IsNew())
        folder = QFileInfo(FCurrentFile->FileName()).absolutePath();
    else
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Suggests the tab's name with .csv, which is also added to a name typed without a suffix; an
    // empty result means the user cancelled.
    const QString fileName =
        AskFileName(true, Tr("ExportCsvCaption", QStringLiteral("Сохранить как CSV")),
                    folder + u'/' + GridTitle(grid) + QStringLiteral(".csv"),
                    Tr("ExportCsvFilter", QStringLiteral("Файлы CSV (*.csv);;Все файлы (*)")),
                    QStringLiteral("csv"));
    if (fileName.isEmpty())
        return;
    QString error;
    LockCursor();
    const bool ok = ExportToCsv(*model, fileName, error, DisplayOrder(grid));
    UnlockCursor();
    // Only a failure is reported; a written file gets no message.
    if (!ok)
        ShowError(Tr("ExportError", QStringLiteral("Ошибка экспорта: %s"))
                      .replace(QStringLiteral("%s"), error));
}
