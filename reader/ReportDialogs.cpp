#include "ReportDialogs.h"

#include "wTrans.h"

#include <QAction>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <memory>

// --- Period ----------------------------------------------------------------------

TfrmReportPeriod::TfrmReportPeriod(const QString& title, const TReportPeriod& period,
                                   QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmReportPeriod"));
    setWindowTitle(Translate(QStringLiteral("ReportPeriodCaption"), QStringLiteral("Период отчета")) +
                   QStringLiteral(" — ") + title);
    auto* form = new QFormLayout;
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
    auto* name = new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()), this);
    name->setObjectName(QStringLiteral("labTitle"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(320);
}

TReportPeriod TfrmReportPeriod::Period() const
{
    return {QDateToDateTime(edFrom->date()), QDateToDateTime(edTo->date())};
}

bool AskReportPeriod(QWidget* parent, const QString& title, TReportPeriod& period)
{
    TfrmReportPeriod dialog(title, period, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    period = dialog.Period();
    return true;
}

// --- Preview ---------------------------------------------------------------------

QPrintPreviewDialog* MakeReportPreview(QTextDocument& document, const QString& title,
                                       const std::function<QString()>& fileName, QWidget* parent)
{
    // The printer lives as long as the dialog: the connection below holds it.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    SetReportPage(*printer);
    printer->setDocName(title);
    auto* preview = new QPrintPreviewDialog(printer.get(), parent);
    QObject::connect(preview, &QObject::destroyed, [printer] {});
    preview->setObjectName(QStringLiteral("frmReportPreview"));
    preview->setWindowTitle(
        Translate(QStringLiteral("ReportPreviewCaption"), QStringLiteral("Просмотр отчета")) +
        QStringLiteral(" — ") + title);
    QObject::connect(preview, &QPrintPreviewDialog::paintRequested, preview,
                     [&document](QPrinter* p) { document.print(p); });
    if (QToolBar* bar = preview->findChild<QToolBar*>()) {
        auto* pdf = new QAction(QIcon::fromTheme(QStringLiteral("document-save-as")),
                                Translate(QStringLiteral("ReportSavePdf"),
                                          QStringLiteral("Сохранить в PDF...")),
                                preview);
        pdf->setObjectName(QStringLiteral("actSavePdf"));
        QObject::connect(pdf, &QAction::triggered, preview, [&document, fileName, preview] {
            const QString name = fileName();
            if (name.isEmpty())
                return;
            QString error;
            if (!WriteReportPdf(document, name, error))
                preview->setWindowTitle(error);
        });
        bar->addSeparator();
        bar->addAction(pdf);
    }
    return preview;
}

void ShowReportPreview(QWidget* parent, QTextDocument& document, const QString& title)
{
    const std::unique_ptr<QPrintPreviewDialog> preview(MakeReportPreview(
        document, title,
        [parent, title] {
            QString name = QFileDialog::getSaveFileName(
                parent,
                Translate(QStringLiteral("ReportPdfCaption"), QStringLiteral("Записать отчет в PDF")),
                QDir(GetSpecialFolderPath(CSIDL_PERSONAL)).filePath(title + QStringLiteral(".pdf")),
                Translate(QStringLiteral("ReportPdfFilter"), QStringLiteral("Файлы PDF (*.pdf)")));
            if (!name.isEmpty() && !name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
                name += QStringLiteral(".pdf");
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

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(edText);
    split->addWidget(viewPreview);
    split->setSizes({1, 1});

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(Translate(QStringLiteral("ReportName"), QStringLiteral("Название:")), this));
    top->addWidget(edTitle, 1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* save = buttons->addButton(
        Translate(QStringLiteral("ReportSave"), QStringLiteral("Сохранить")), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("btnSave"));
    QPushButton* close = buttons->addButton(
        Translate(QStringLiteral("ReportClose"), QStringLiteral("Закрыть")), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("btnClose"));
    connect(save, &QPushButton::clicked, this, [this] { SaveTo(UserReportFolder()); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addWidget(labError);
    layout->addWidget(buttons);

    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    FTimer->setInterval(400);
    connect(FTimer, &QTimer::timeout, this, &TfrmReportDesigner::UpdatePreview);
    connect(edText, &QPlainTextEdit::textChanged, FTimer, qOverload<>(&QTimer::start));
    resize(1200, 760);
}

void TfrmReportDesigner::SetTemplate(const QString& title, const QString& text)
{
    edTitle->setText(title);
    edText->setPlainText(text);
    UpdatePreview();
}

void TfrmReportDesigner::UpdatePreview()
{
    FTimer->stop();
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
    static const QRegularExpression bad(QStringLiteral("[/\\\\:*?\"<>|]"));
    if (title.isEmpty() || title.contains(bad)) {
        labError->setText(Translate(QStringLiteral("ReportNoTitle"),
                                    QStringLiteral("Укажите название отчета без знаков / \\ : * ? \" < > |.")));
        return false;
    }
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        labError->setText(Translate(QStringLiteral("SaveError"), QStringLiteral("Ошибка сохранения файла.")));
        return false;
    }
    const QString path = QDir(folder).filePath(ReportFileName(title));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(edText->toPlainText().toUtf8()) < 0 ||
        !file.commit()) {
        labError->setText(Translate(QStringLiteral("SaveError"), QStringLiteral("Ошибка сохранения файла.")) +
                          QStringLiteral(" ") + file.errorString());
        return false;
    }
    FSavedFile = path;
    labError->setText(Translate(QStringLiteral("ReportSaved"), QStringLiteral("Шаблон записан: %1"))
                          .arg(QDir::toNativeSeparators(path)));
    return true;
}
