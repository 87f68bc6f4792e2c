// The reader window's reports, offscreen: the report menu built from the
// template folders, a report run through the window with the period the user
// chose, the preview's PDF, and the designer with its errors and its save.

#include "DiagrammFrame.h"
#include "ReadMain.h"
#include "ReportDialogs.h"
#include "ReportFixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>

#include <memory>

namespace rf = reportfixture;

namespace {

class ReportWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (QTemporaryDir* d : {&User, &Shared, &Program})
            ASSERT_TRUE(d->isValid());
        SetReportFolders({User.path(), Shared.path(), Program.path()});
        QString error;
        ASSERT_TRUE(rf::WriteArchive(Dir.filePath(QStringLiteral("m.sbd")), error));
    }
    void TearDown() override { SetReportFolders({}); }

    void CopySample(const char* title, const QTemporaryDir& to, const QString& as = QString())
    {
        const QString name = ReportFileName(QString::fromUtf8(title));
        ASSERT_TRUE(QFile::copy(QDir(QStringLiteral(SARN_REPORTS_DIR)).filePath(name),
                                to.filePath(as.isEmpty() ? name : ReportFileName(as))));
    }

    // A window on the fixture archive; every question is answered here.
    void Open()
    {
        Window = std::make_unique<TfrmMain>(QStringList{QStringLiteral("/NOREG")});
        TReadMainPrompts prompts;
        prompts.Ask = [this](QMessageBox::Icon, const QString& text, QMessageBox::StandardButtons,
                         QMessageBox::StandardButton) {
            Messages << text;
            return QMessageBox::Ok;
        };
        prompts.FileName = [](bool, const QString&, const QString&, const QString&) { return QString(); };
        prompts.Connection = [](int&, int&, QString&, QString&, bool&, QString&, QString&) { return false; };
        prompts.ReportPeriod = [this](const QString& title, TReportPeriod& period) {
            Offered = period;
            PeriodTitle = title;
            if (!Chosen)
                return false;
            period = *Chosen;
            return true;
        };
        prompts.ReportPreview = [this](QTextDocument& document, const QString& title) {
            PreviewTitle = title;
            PreviewText = rf::Words(document.toPlainText());
            PreviewPages = document.pageCount();
            QString error;
            PdfWritten = WriteReportPdf(document, Dir.filePath(QStringLiteral("preview.pdf")), error);
        };
        Window->SetPrompts(prompts);
        ASSERT_TRUE(Window->OpenDataFile(Dir.filePath(QStringLiteral("m.sbd"))));
        Window->RebuildReportMenu();
    }

    QList<QAction*> ReportItems() const
    {
        QList<QAction*> items;
        for (QAction* a : Window->mnuReports->actions())
            if (a->data().isValid())
                items << a;
        return items;
    }

    QTemporaryDir User, Shared, Program, Dir;
    std::unique_ptr<TfrmMain> Window;
    QStringList Messages;
    std::optional<TReportPeriod> Chosen;
    TReportPeriod Offered;
    QString PeriodTitle, PreviewTitle, PreviewText;
    int PreviewPages = 0;
    bool PdfWritten = false;
};

TEST_F(ReportWindow, NoTemplateHidesTheWholeMenu)
{
    Open();
    EXPECT_FALSE(Window->mnuReports->menuAction()->isVisible());
    EXPECT_TRUE(Window->ReportList().isEmpty());
}

TEST_F(ReportWindow, MenuListsTheFoldersInOrderWithDuplicates)
{
    CopySample("Профиль нагрузки", Program);
    CopySample("Месячная ведомость", User, QStringLiteral("Ведомость"));
    CopySample("Месячная ведомость", Shared, QStringLiteral("Ведомость"));
    Open();
    EXPECT_TRUE(Window->mnuReports->menuAction()->isVisible());
    const QList<QAction*> all = Window->mnuReports->actions();
    ASSERT_EQ(all.size(), 5);
    EXPECT_EQ(all[0], Window->actDesignReport);
    EXPECT_TRUE(all[1]->isSeparator());
    const QList<QAction*> items = ReportItems();
    ASSERT_EQ(items.size(), 3);
    const QString expected[] = {QStringLiteral("Ведомость"), QStringLiteral("Ведомость"),
                                QStringLiteral("Профиль нагрузки")};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i]->text(), expected[i]);
        EXPECT_EQ(items[i]->data().toInt(), 100 + i);
    }
    EXPECT_EQ(Window->ReportList()[1], Shared.filePath(QStringLiteral("SARNREAD.Ведомость.html")));
}

TEST_F(ReportWindow, ThePeriodChosenReachesTheReport)
{
    CopySample("Профиль нагрузки", User);
    Open();
    // The table's cursor and display come back after the report.
    TMemTable& load = Window->Data().memLoad;
    ASSERT_TRUE(load.SetRecNo(40));
    Chosen = TReportPeriod{EncodeDate(2024, 3, 2), EncodeDate(2024, 3, 3)};
    ReportItems().at(0)->trigger();
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('\n').toStdString();
    EXPECT_EQ(PeriodTitle, QStringLiteral("Профиль нагрузки"));
    // The dialog was offered the template's own period (empty: today .. tomorrow).
    EXPECT_EQ(Offered.From, Today());
    EXPECT_EQ(Offered.To, Today() + 1);
    EXPECT_EQ(PreviewTitle, QStringLiteral("Профиль нагрузки"));
    EXPECT_TRUE(PreviewText.contains(QStringLiteral("Период: 02.03.2024 00:00 – 03.03.2024 00:00")))
        << PreviewText.toStdString();
    EXPECT_TRUE(PreviewText.contains(QStringLiteral("Итого за 02.03.2024 103.0000 24.0000 12.0000")));
    EXPECT_FALSE(PreviewText.contains(QStringLiteral("Итого за 01.03.2024")));
    EXPECT_EQ(load.RecNo(), 40);
    EXPECT_FALSE(load.ControlsDisabled());
    EXPECT_TRUE(PdfWritten);
    QFile pdf(Dir.filePath(QStringLiteral("preview.pdf")));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_EQ(rf::PdfPageCount(pdf.readAll()), PreviewPages);

    // The monthly statement through the window.
    PreviewText.clear();
    CopySample("Месячная ведомость", User);
    Window->RebuildReportMenu();
    Chosen = TReportPeriod{EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 2)};
    Window->miShowReport(100); // "Месячная ведомость" sorts first now
    EXPECT_TRUE(PreviewText.contains(QStringLiteral("Т1 100.5000 130.5000 30.0000"))) << PreviewText.toStdString();
    EXPECT_TRUE(PreviewText.contains(QStringLiteral("Итого 160.7500 203.2500 42.5000")));
}

TEST_F(ReportWindow, CancelledPeriodShowsNothingAndAMissingRowIsTold)
{
    CopySample("Профиль нагрузки", User);
    Open();
    ReportItems().at(0)->trigger();
    EXPECT_TRUE(PreviewTitle.isEmpty());
    EXPECT_TRUE(Messages.isEmpty());

    Chosen = TReportPeriod{EncodeDate(2024, 3, 20), EncodeDate(2024, 3, 21)};
    ReportItems().at(0)->trigger();
    EXPECT_EQ(Messages, QStringList{QStringLiteral("Ошибка смены позиции.")});
    EXPECT_EQ(PreviewTitle, QStringLiteral("Профиль нагрузки")); // the empty report still shows

    // A template deleted since the menu was built is passed over without a word.
    Messages.clear();
    PreviewTitle.clear();
    ASSERT_TRUE(QFile::remove(Window->ReportList()[0]));
    ReportItems().at(0)->trigger();
    EXPECT_TRUE(Messages.isEmpty());
    EXPECT_TRUE(PreviewTitle.isEmpty());
}

TEST_F(ReportWindow, DesignerShowsErrorsWithTheirLineAndSavesIntoTheMenu)
{
    CopySample("Месячная ведомость", Program);
    Open();
    bool ran = false;
    // Keep the other answers; only the designer is scripted here.
    Window->SetPrompts([&] {
        TReadMainPrompts p;
        p.Ask = [this](QMessageBox::Icon, const QString& text, QMessageBox::StandardButtons,
                         QMessageBox::StandardButton) {
            Messages << text;
            return QMessageBox::Ok;
        };
        p.ReportDesigner = [&](TfrmReportDesigner& d) {
            ran = true;
            EXPECT_EQ(d.edTitle->text(), QStringLiteral("Месячная ведомость"));
            EXPECT_TRUE(d.ErrorText().isEmpty()) << d.ErrorText().toStdString();
            // A live preview of the archive's note.
            d.edText->setPlainText(QStringLiteral("<p>{{MeterInfo}}</p>\n<p>\n{{#Тарифы}}{{ТАРИФ}}\n"));
            d.UpdatePreview();
            EXPECT_TRUE(d.ErrorText().contains(QStringLiteral("(строка 3)"))) << d.ErrorText().toStdString();
            d.edText->setPlainText(QStringLiteral("<p>{{MeterInfo}}</p>\n<p>{{#Тарифы}}{{ТАРИФ}} {{/Тарифы}}</p>\n"));
            d.UpdatePreview();
            EXPECT_TRUE(d.ErrorText().isEmpty());
            EXPECT_EQ(rf::Words(d.viewPreview->toPlainText()),
                      QStringLiteral("Счетчик №42, ТП-7 Т1 Т2 Т3 Т4 Итого"));
            d.edTitle->setText(QStringLiteral("Тарифы"));
            // "Сохранить" writes into the user's folder, the first of the list.
            auto* save = d.findChild<QPushButton*>(QStringLiteral("btnSave"));
            ASSERT_TRUE(save);
            save->click();
            EXPECT_EQ(d.SavedFile(), User.filePath(QStringLiteral("SARNREAD.Тарифы.html")));
        };
        return p;
    }());
    Window->actDesignReport->trigger();
    ASSERT_TRUE(ran);
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('\n').toStdString();
    const QList<QAction*> items = ReportItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Тарифы"));
    QFile saved(User.filePath(QStringLiteral("SARNREAD.Тарифы.html")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("{{#Тарифы}}"));
}

TEST(ReportDialogs, PeriodDialogStartsOnTheTemplatesPeriod)
{
    const TReportPeriod p{EncodeDate(2024, 3, 1), EncodeDate(2024, 4, 1)};
    TfrmReportPeriod dialog(QStringLiteral("Ведомость"), p);
    EXPECT_EQ(dialog.edFrom->date(), QDate(2024, 3, 1));
    EXPECT_EQ(dialog.edTo->date(), QDate(2024, 4, 1));
    dialog.edTo->setDate(QDate(2024, 3, 15));
    EXPECT_EQ(dialog.Period().To, EncodeDate(2024, 3, 15));
    EXPECT_EQ(dialog.Period().From, EncodeDate(2024, 3, 1));
}

TEST(ReportDialogs, PreviewSavesThePdfFromItsToolBar)
{
    QTemporaryDir dir;
    QTextDocument document;
    LayoutReport(document, QStringLiteral("<h1>Отчет</h1>"));
    const QString file = dir.filePath(QStringLiteral("r.pdf"));
    std::unique_ptr<QPrintPreviewDialog> preview(
        MakeReportPreview(document, QStringLiteral("Отчет"), [&] { return file; }, nullptr));
    QAction* save = preview->findChild<QAction*>(QStringLiteral("actSavePdf"));
    ASSERT_TRUE(save);
    save->trigger();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray pdf = f.readAll();
    EXPECT_TRUE(pdf.startsWith("%PDF-"));
    EXPECT_EQ(rf::PdfPageCount(pdf), 1);
}

} // namespace
