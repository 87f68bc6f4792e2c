/*
 * Builds the reader's report windows: a period dialog whose two date edits become a TReportPeriod,
 * a print preview that lays the report onto a shared high-resolution printer and adds save-to-file
 * actions to its tool bar, and the template designer. The designer remembers the open template's
 * path in FCurrentFile. Opening a template, starting a new one and saving all end in SetTemplate
 * or SaveTo, which clear the editor's modified flag and reselect that path in the template list.
 * Each edit restarts a single-shot timer, so the render callback runs only after a pause in
 * typing. A failed render keeps the last good preview and marks the error's line, and MayDiscard
 * guards unsaved text before anything replaces it.
 */
#include "ReportDialogs.h"

#include "wTrans.h"

#include <QAction>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

// --- Period ----------------------------------------------------------------------

TfrmReportPeriod::TfrmReportPeriod(const QString& title, const TReportPeriod& period,
                                   QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmReportPeriod"));
    // The window caption joins the translated dialog name and the report's title with " — ", so
    // several period dialogs can be told apart by report.
    setWindowTitle(Translate(QStringLiteral("ReportPeriodCaption"), QStringLiteral("Период отчета")) +
                   QStringLiteral(" — ") + title);
    auto* form = new QFormLayout;
    // Both edits are parented to the dialog, show only the day (dd.MM.yyyy) and offer a calendar
    // popup, so a period is always chosen as whole days.
    const auto makeEdit = [this](TDateTime value) {
        auto* e = new QDateEdit(DateTimeToQDate(value), this);
        e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        e->setCalendarPopup(true);
        return e;
    };
    edFrom = makeEdit(period.From);
    edFrom->setObjectName(QStringLiteral("edFrom"));
    edTo = makeEdit(period.To);
    edTo->setObjectName(QStringLiteral("edTo"));
    form->addRow(Translate(QStringLiteral("ReportFrom"), QStringLiteral("С:")), edFrom);
    form->addRow(Translate(QStringLiteral("ReportTo"), QStringLiteral("До:")), edTo);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The title is HTML-escaped before it goes inside the bold markup, so characters such as "<"
    // or "&" in a report's name are shown as text.
    auto* name = new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()), this);
    name->setObjectName(QStringLiteral("labTitle"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(320);
}

// Reads both edits each time it is called and converts them back with QDateToDateTime. From and To
// are returned as entered, without reordering.
TReportPeriod TfrmReportPeriod::Period() const
{
    return {QDateToDateTime(edFrom->date()), QDateToDateTime(edTo->date())};
}

// The dialog is modal and lives on the stack. period is written only when the user presses OK, so
// on cancel the caller's prefilled value stays as it was.
bool AskReportPeriod(QWidget* parent, const QString& title, TReportPeriod& period)
{
    TfrmReportPeriod dialog(title, period, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    period = dialog.Period();
    return true;
}

// --- Preview ---------------------------------------------------------------------

QPrintPreviewDialog* MakeReportPreview(const TReportPages& report, const QString& title,
                                       const std::function<QString(TReportFormat)>& fileName,
                                       QWidget* parent)
{
    // The printer lives as long as the dialog: the connection below holds it.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    // The page set-up is applied to the printer before the preview dialog is built on it, so the
    // first layout already uses the report's page.
    SetReportPage(*printer);
    printer->setDocName(title);
    auto* preview = new QPrintPreviewDialog(printer.get(), parent);
    QObject::connect(preview, &QObject::destroyed, [printer] {});
    preview->setObjectName(QStringLiteral("frmReportPreview"));
    preview->setWindowTitle(
        Translate(QStringLiteral("ReportPreviewCaption"), QStringLiteral("Просмотр отчета")) +
        QStringLiteral(" — ") + title);
    // The report is captured by reference, so it must outlive the dialog. Each time the preview
    // needs its pages again (zoom, page set-up, printing), the report prints itself anew onto the
    // printer it is given.
    QObject::connect(preview, &QPrintPreviewDialog::paintRequested, preview,
                     [&report](QPrinter* p) { report.Print(*p); });
    // Only the first tool bar the preview holds gets the save actions. If it has none, the preview
    // works without them.
    if (QToolBar* bar = preview->findChild<QToolBar*>()) {
        bar->addSeparator();
        // One row per save format: the format, the action's object name, the translation key and
        // the caption used when no translation exists.
        const struct
        {
            TReportFormat Format;
            const char* Name;
            const char* Key;
            const char16_t* Caption;
        } saves[] = {
            {TReportFormat::Pdf, "actSavePdf", "ReportSavePdf", u"Сохранить в PDF..."},
            {TReportFormat::Html, "actSaveHtml", "ReportSaveHtml", u"Сохранить в HTML..."},
            {TReportFormat::Odt, "actSaveOdt", "ReportSaveOdt", u"Сохранить в ODT..."},
        };
        for (const auto& save : saves) {
            auto* action = new QAction(QIcon::fromTheme(QStringLiteral("document-save-as")),
                                       Translate(QString::fromLatin1(save.Key), QString::fromUtf16(save.Caption)),
                                       preview);
            action->setObjectName(QString::fromLatin1(save.Name));
            // The format is copied out of the table because the table lives on this function's
            // stack, and the action's handler runs after the function has returned.
            const TReportFormat format = save.Format;
            // Each click asks fileName for a target. An empty name means the user cancelled and
            // nothing is written. A write failure shows WriteReportFile's error text in a warning;
            // success shows nothing.
            QObject::connect(action, &QAction::triggered, preview, [&report, fileName, preview, format] {
                const QString name = fileName(format);
                if (name.isEmpty())
                    return;
                QString error;
                if (!WriteReportFile(report, name, format, error))
                    QMessageBox::warning(preview, preview->windowTitle(), error);
            });
            bar->addAction(action);
        }
    }
    return preview;
}

void ShowReportPreview(QWidget* parent, const TReportPages& report, const QString& title)
{
    // The unique_ptr deletes the dialog when the function returns after exec. That also drops the
    // connection that keeps the printer alive.
    const std::unique_ptr<QPrintPreviewDialog> preview(MakeReportPreview(
        report, title,
        [parent, title](TReportFormat format) {
            // The file filter follows the format: PDF, HTML, and everything else is treated as
            // OpenDocument.
            const QString suffix = ReportFormatSuffix(format);
            const QString filter =
                format == TReportFormat::Pdf
                    ? Translate(QStringLiteral("ReportPdfFilter"), QStringLiteral("Файлы PDF (*.pdf)"))
                : format == TReportFormat::Html
                    ? Translate(QStringLiteral("ReportHtmlFilter"), QStringLiteral("Файлы HTML (*.html *.htm)"))
                    : Translate(QStringLiteral("ReportOdtFilter"), QStringLiteral("Документы OpenDocument (*.odt)"));
            // The suggested name is the report title plus "." and the format's suffix, placed in
            // the user's documents folder.
            QString name = QFileDialog::getSaveFileName(
                parent, Translate(QStringLiteral("ReportFileCaption"), QStringLiteral("Записать отчет")),
                QDir(GetSpecialFolderPath(CSIDL_PERSONAL)).filePath(title + QLatin1Char('.') + suffix),
                filter);
            // The suffix is added only when the chosen name has none: "report" gets "." and the
            // format's suffix, while a name that already ends in ".txt" is kept as typed.
            if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty())
                name += QLatin1Char('.') + suffix;
            return name;
        },
        parent));
    preview->resize(900, 1000);
    preview->exec();
}

// --- Designer --------------------------------------------------------------------

TfrmReportDesigner::TfrmReportDesigner(std::function<TReportResult(const QString&)> render,
                                       QWidget* parent)
    : QDialog(parent), FRender(std::move(render))
{
    setObjectName(QStringLiteral("frmReportDesigner"));
    setWindowTitle(Translate(QStringLiteral("ReportDesignerCaption"), QStringLiteral("Дизайнер отчетов")));
    edTitle = new QLineEdit(this);
    edTitle->setObjectName(QStringLiteral("edTitle"));
    edText = new QPlainTextEdit(this);
    edText->setObjectName(QStringLiteral("edText"));
    edText->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    edText->setFont(mono);
    viewPreview = new QTextBrowser(this);
    viewPreview->setObjectName(QStringLiteral("viewPreview"));
    labError = new QLabel(this);
    labError->setObjectName(QStringLiteral("labError"));
    labError->setWordWrap(true);
    labError->setStyleSheet(QStringLiteral("color: #b00000"));

    lstTemplates = new QListWidget(this);
    lstTemplates->setObjectName(QStringLiteral("lstTemplates"));
    // A click (or Enter) on a template opens it.
    const auto open = [this](QListWidgetItem* item) {
        const QString path = item->data(Qt::UserRole).toString();
        if (path == FCurrentFile)
            return;
        if (MayDiscard())
            OpenTemplate(path);
        else
            SelectCurrent();
    };
    // Both signals run open. When a click also activates the item, the second call returns at once
    // because FCurrentFile already equals the path, though only if the first call opened it.
    connect(lstTemplates, &QListWidget::itemActivated, this, open);
    connect(lstTemplates, &QListWidget::itemClicked, this, open);
    treeCatalog = new QTreeWidget(this);
    treeCatalog->setObjectName(QStringLiteral("treeCatalog"));
    treeCatalog->setHeaderHidden(true);
    // Activating a catalogue item (double-click or Enter) inserts it just as the Insert button
    // does.
    connect(treeCatalog, &QTreeWidget::itemActivated, this, [this] { InsertCurrentItem(); });
    btnInsert = new QPushButton(Translate(QStringLiteral("ReportInsert"), QStringLiteral("Вставить")), this);
    btnInsert->setObjectName(QStringLiteral("btnInsert"));
    btnInsert->setToolTip(Translate(QStringLiteral("ReportInsertHint"),
                                    QStringLiteral("Вставить выбранное в шаблон у курсора")));
    connect(btnInsert, &QPushButton::clicked, this, [this] { InsertCurrentItem(); });

    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(new QLabel(Translate(QStringLiteral("ReportTemplates"), QStringLiteral("Шаблоны:")), left));
    leftLayout->addWidget(lstTemplates, 1);
    leftLayout->addWidget(new QLabel(Translate(QStringLiteral("ReportCatalog"),
                                               QStringLiteral("Данные, переменные и функции:")), left));
    leftLayout->addWidget(treeCatalog, 2);
    leftLayout->addWidget(btnInsert);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(left);
    split->addWidget(edText);
    split->addWidget(viewPreview);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);
    split->setStretchFactor(2, 2);

    btnNew = new QPushButton(Translate(QStringLiteral("ReportNew"), QStringLiteral("Создать из образца")), this);
    btnNew->setObjectName(QStringLiteral("btnNew"));
    // The menu starts empty; FillSamples fills it each time the template list is set.
    btnNew->setMenu(new QMenu(btnNew));
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(Translate(QStringLiteral("ReportName"), QStringLiteral("Название:")), this));
    top->addWidget(edTitle, 1);
    top->addWidget(btnNew);
    auto* buttons = new QDialogButtonBox(this);
    // ApplyRole buttons do not close the dialog; only the RejectRole Close button does, through
    // reject.
    btnSave = buttons->addButton(
        Translate(QStringLiteral("ReportSave"), QStringLiteral("Сохранить")), QDialogButtonBox::ApplyRole);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSaveAs = buttons->addButton(
        Translate(QStringLiteral("ReportSaveAs"), QStringLiteral("Сохранить как...")), QDialogButtonBox::ApplyRole);
    btnSaveAs->setObjectName(QStringLiteral("btnSaveAs"));
    QPushButton* close = buttons->addButton(
        Translate(QStringLiteral("ReportClose"), QStringLiteral("Закрыть")), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("btnClose"));
    // Save writes under the title in the title box. After the title has been edited, this creates
    // a new file rather than overwriting the open one.
    connect(btnSave, &QPushButton::clicked, this, [this] { SaveTo(UserReportFolder()); });
    connect(btnSaveAs, &QPushButton::clicked, this, [this] {
        const QString title = AskTitle(edTitle->text());
        if (!title.isEmpty())
            SaveAs(title);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The default question has No as its default button, so pressing Enter keeps the changes.
    // Callers may replace it, for example to answer without a dialog.
    ConfirmDiscard = [this] {
        return QMessageBox::question(this, windowTitle(),
                                     Translate(QStringLiteral("ReportDiscard"),
                                               QStringLiteral("Шаблон изменен и не сохранен. Отбросить изменения?")),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    // The answer is trimmed, so a title made only of blanks comes back empty and is treated as
    // cancelled.
    AskTitle = [this](const QString& current) {
        return QInputDialog::getText(this, windowTitle(),
                                     Translate(QStringLiteral("ReportName"), QStringLiteral("Название:")),
                                     QLineEdit::Normal, current)
            .trimmed();
    };

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addWidget(labError);
    layout->addWidget(buttons);

    // The timer fires once, 400 ms after it was last started, and every text change restarts it.
    // With keystrokes 200 ms apart the preview waits until typing stops for 400 ms.
    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    FTimer->setInterval(400);
    connect(FTimer, &QTimer::timeout, this, &TfrmReportDesigner::UpdatePreview);
    connect(edText, &QPlainTextEdit::textChanged, FTimer, qOverload<>(&QTimer::start));
    // The catalogue is filled before the templates are read from disk. The list then starts with
    // nothing selected, because no file is open yet.
    FillCatalog();
    RefreshTemplates();
    resize(1200, 760);
}

void TfrmReportDesigner::SetTemplates(const std::vector<TReportEntry>& templates)
{
    // The list is kept because FillSamples builds the sample menu from it and NewFromSample checks
    // it for titles that are already taken.
    FTemplates = templates;
    lstTemplates->clear();
    for (const TReportEntry& e : FTemplates) {
        auto* item = new QListWidgetItem(e.Title, lstTemplates);
        item->setData(Qt::UserRole, e.Path);
        item->setToolTip(QDir::toNativeSeparators(e.Path));
    }
    // The list was rebuilt, so the open file's row is selected again and the sample menu is
    // rebuilt from the same entries.
    SelectCurrent();
    FillSamples();
}

void TfrmReportDesigner::RefreshTemplates()
{
    SetTemplates(FindReports());
}

void TfrmReportDesigner::SelectCurrent()
{
    // Signals are blocked so that moving the selection here does not look like a user click. The
    // row is cleared first, so when the open file is not in the list no row stays selected. If a
    // path appears twice, the last match wins.
    const QSignalBlocker block(lstTemplates);
    lstTemplates->setCurrentRow(-1);
    for (int i = 0; i < lstTemplates->count(); ++i)
        if (lstTemplates->item(i)->data(Qt::UserRole).toString() == FCurrentFile)
            lstTemplates->setCurrentRow(i);
}

void TfrmReportDesigner::FillSamples()
{
    // The menu is rebuilt from scratch: "Blank template", a separator, then each known template as
    // a sample. Every entry first asks MayDiscard.
    QMenu* menu = btnNew->menu();
    menu->clear();
    QAction* blank = menu->addAction(Translate(QStringLiteral("ReportBlank"), QStringLiteral("Пустой шаблон")));
    blank->setObjectName(QStringLiteral("actNewBlank"));
    connect(blank, &QAction::triggered, this, [this] {
        if (MayDiscard())
            NewFromSample(QString());
    });
    menu->addSeparator();
    for (const TReportEntry& e : FTemplates) {
        QAction* a = menu->addAction(e.Title);
        a->setData(e.Path);
        a->setToolTip(QDir::toNativeSeparators(e.Path));
        // The path is copied so the handler does not refer to the loop's entry after the list
        // changes.
        const QString path = e.Path;
        connect(a, &QAction::triggered, this, [this, path] {
            if (MayDiscard())
                NewFromSample(path);
        });
    }
}

void TfrmReportDesigner::FillCatalog()
{
    treeCatalog->clear();
    // The lambda calls itself through the std::function it is stored in, so catalogue items nest
    // to any depth. The tooltip shows the description above the snippet, or only the snippet when
    // there is no description.
    const std::function<void(QTreeWidgetItem*, const TReportCatalogItem&)> add =
        [&add](QTreeWidgetItem* parent, const TReportCatalogItem& c) {
            auto* item = new QTreeWidgetItem(parent, {c.Name});
            item->setData(0, Qt::UserRole, c.Snippet);
            item->setToolTip(0, c.Description.isEmpty() ? c.Snippet : c.Description + QLatin1Char('\n') + c.Snippet);
            for (const TReportCatalogItem& f : c.Items)
                add(item, f);
        };
    for (const TReportCatalogGroup& g : ReportCatalog()) {
        auto* group = new QTreeWidgetItem(treeCatalog, {g.Caption});
        for (const TReportCatalogItem& c : g.Items)
            add(group, c);
        group->setExpanded(true);
    }
}

void TfrmReportDesigner::InsertCurrentItem()
{
    // Nothing is inserted when no item is selected or when the item has no snippet, as with group
    // headings.
    const QTreeWidgetItem* item = treeCatalog->currentItem();
    if (!item)
        return;
    const QString snippet = item->data(0, Qt::UserRole).toString();
    if (!snippet.isEmpty())
        InsertSnippet(snippet);
}

void TfrmReportDesigner::InsertSnippet(const QString& snippet)
{
    edText->insertPlainText(snippet);
    edText->setFocus();
}

bool TfrmReportDesigner::MayDiscard()
{
    // Returns true without asking when the text is unmodified or when no ConfirmDiscard is set.
    // Otherwise the user's answer decides.
    return !edText->document()->isModified() || !ConfirmDiscard || ConfirmDiscard();
}

// setPlainText starts the preview timer through textChanged; the UpdatePreview call below renders
// at once and stops that timer. The modified flag is cleared after the text is set, so a freshly
// loaded text does not count as unsaved.
void TfrmReportDesigner::SetTemplate(const QString& title, const QString& text)
{
    edTitle->setText(title);
    edText->setPlainText(text);
    edText->document()->setModified(false);
    SelectCurrent();
    UpdatePreview();
}

bool TfrmReportDesigner::OpenTemplate(const QString& path)
{
    QFile f(path);
    // When the file cannot be opened, FCurrentFile and the editor keep what they held, and the
    // list selection returns to the open template.
    if (!f.open(QIODevice::ReadOnly)) {
        labError->setText(Translate(QStringLiteral("ReportOpenError"), QStringLiteral("Не удалось открыть шаблон: %1"))
                              .arg(QDir::toNativeSeparators(path)));
        SelectCurrent();
        return false;
    }
    // The path is set before SetTemplate so that its SelectCurrent highlights the newly opened
    // entry. The title comes from the file name and the content is read as UTF-8.
    FCurrentFile = path;
    SetTemplate(ReportTitle(QFileInfo(path).fileName()), QString::fromUtf8(f.readAll()));
    return true;
}

bool TfrmReportDesigner::NewFromSample(const QString& samplePath)
{
    // A title no template found has.
    const QString base = Translate(QStringLiteral("ReportNewTitle"), QStringLiteral("Новый отчет"));
    // A title is taken if a found template has it (letter case ignored) or if its file already
    // exists in the user's folder. If the base title and base plus " 2" are both taken, the loop
    // stops at base plus " 3".
    QString title = base;
    const auto taken = [this](const QString& t) {
        return std::any_of(FTemplates.begin(), FTemplates.end(),
                           [&t](const TReportEntry& e) { return e.Title.compare(t, Qt::CaseInsensitive) == 0; }) ||
               QFileInfo::exists(QDir(UserReportFolder()).filePath(ReportFileName(t)));
    };
    for (int n = 2; taken(title); ++n)
        title = base + QLatin1Char(' ') + QString::number(n);
    QString text;
    if (samplePath.isEmpty()) {
        text = BlankReportTemplate(title);
    } else {
        QFile f(samplePath);
        // When the sample cannot be read, the editor, its title and FCurrentFile are left as they
        // were.
        if (!f.open(QIODevice::ReadOnly)) {
            labError->setText(Translate(QStringLiteral("ReportOpenError"), QStringLiteral("Не удалось открыть шаблон: %1"))
                                  .arg(QDir::toNativeSeparators(samplePath)));
            return false;
        }
        text = QString::fromUtf8(f.readAll());
    }
    // No file is attached, so the first Save writes a new file under the title and the list shows
    // no selection.
    FCurrentFile.clear();
    SetTemplate(title, text);
    // Not saved yet: leaving it asks first.
    edText->document()->setModified(true);
    return true;
}

void TfrmReportDesigner::UpdatePreview()
{
    FTimer->stop();
    // The render always gets the whole current text. Its warnings are shown whether or not it
    // succeeded.
    const TReportResult r = FRender(edText->toPlainText());
    QStringList notes = r.Warnings;
    if (r.Ok) {
        viewPreview->setHtml(r.Html);
        MarkLine(0);
    } else {
        // The last good picture stays; the error says what is wrong and where.
        notes.prepend(r.Error);
        MarkLine(r.ErrorLine);
    }
    labError->setText(notes.join(QLatin1Char('\n')));
}

void TfrmReportDesigner::MarkLine(int line)
{
    QList<QTextEdit::ExtraSelection> marks;
    if (line > 0) {
        QTextEdit::ExtraSelection mark;
        mark.format.setBackground(QColor(0xFF, 0xD0, 0xD0));
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        mark.cursor = QTextCursor(edText->document()->findBlockByLineNumber(line - 1));
        marks << mark;
    }
    edText->setExtraSelections(marks);
}

QString TfrmReportDesigner::ErrorText() const
{
    return labError->text();
}

bool TfrmReportDesigner::SaveTo(const QString& folder)
{
    const QString title = edTitle->text().trimmed();
    // The title becomes part of a file name, so characters that file names on Windows cannot hold
    // are refused. Leading and trailing blanks are trimmed first.
    static const QRegularExpression bad(QStringLiteral("[/\\\\:*?\"<>|]"));
    if (title.isEmpty() || title.contains(bad)) {
        labError->setText(Translate(QStringLiteral("ReportNoTitle"),
                                    QStringLiteral("Укажите название отчета без знаков / \\ : * ? \" < > |.")));
        return false;
    }
    // mkpath creates every missing folder on the path. An empty folder name is treated as an
    // error.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        labError->setText(Translate(QStringLiteral("SaveError"), QStringLiteral("Ошибка сохранения файла.")));
        return false;
    }
    const QString path = QDir(folder).filePath(ReportFileName(title));
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(edText->toPlainText().toUtf8()) < 0 ||
        !file.commit()) {
        labError->setText(Translate(QStringLiteral("SaveError"), QStringLiteral("Ошибка сохранения файла.")) +
                          QStringLiteral(" ") + file.errorString());
        return false;
    }
    // After a save the file counts as both saved and open, and the text as unmodified. The list is
    // then read again, so a new template appears in it and is selected.
    FSavedFile = path;
    FCurrentFile = path;
    edText->document()->setModified(false);
    RefreshTemplates();
    labError->setText(Translate(QStringLiteral("ReportSaved"), QStringLiteral("Шаблон записан: %1"))
                          .arg(QDir::toNativeSeparators(path)));
    return true;
}

bool TfrmReportDesigner::SaveAs(const QString& title)
{
    // The new title is set only for the save. On failure the old title is restored, while SaveTo's
    // error message stays in the status line.
    const QString old = edTitle->text();
    edTitle->setText(title);
    if (SaveTo(UserReportFolder()))
        return true;
    const QString error = labError->text();
    edTitle->setText(old);
    labError->setText(error);
    return false;
}
