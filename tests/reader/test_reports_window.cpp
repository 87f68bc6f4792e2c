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
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidget>
#include <QXmlStreamReader>

#include <unzip.h>

#include <map>
#include <memory>

namespace rf = reportfixture;

namespace {

// Fixture for the reader window: the three temporary folders stand for the user, shared and
// program report folders, in that order, and Dir holds the archive and every file a test writes.
// Each test gets fresh folders.
class ReportWindow : public ::testing::Test
{
protected:
    // The folders are registered before any window exists, so the first RebuildReportMenu in Open
    // already scans them. An ASSERT failing here ends the test before its body runs.
    void SetUp() override
    {
        for (QTemporaryDir* d : {&User, &Shared, &Program})
            ASSERT_TRUE(d->isValid());
        // The order of this list is the order of ReportList and of the menu: test
        // MenuListsTheFoldersInOrderWithDuplicates expects the user copy at index 0 and the shared
        // copy at index 1. The designer saves into the first folder.
        SetReportFolders({User.path(), Shared.path(), Program.path()});
        QString error;
        ASSERT_TRUE(rf::WriteArchive(Dir.filePath(QStringLiteral("m.sbd")), error));
    }
    // The folders are cleared so no later code looks into directories that QTemporaryDir removes
    // when the fixture is destroyed.
    void TearDown() override { SetReportFolders({}); }

    // Copies a shipped template into one folder. ReportFileName turns a title into the file name,
    // so passing `as` lists the copy under another title: "Ведомость" becomes
    // SARNREAD.Ведомость.html.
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
        // Every dialog is replaced by a callback. Ask records the message text and answers Ok, so
        // any warning or error the window raises ends up in Messages. Tests check that Messages is
        // empty to show a run had no errors.
        TReadMainPrompts prompts;
        prompts.Ask = [this](QMessageBox::Icon, const QString& text, QMessageBox::StandardButtons,
                         QMessageBox::StandardButton) {
            Messages << text;
            return QMessageBox::Ok;
        };
        prompts.FileName = [](bool, const QString&, const QString&, const QString&) { return QString(); };
        prompts.Connection = [](int&, int&, QString&, QString&, bool&, QString&, QString&) { return false; };
        // Records the period the window offers and the title. With Chosen unset it returns false,
        // which the window treats as a cancelled dialog. Otherwise it overwrites the period with
        // Chosen.
        prompts.ReportPeriod = [this](const QString& title, TReportPeriod& period) {
            Offered = period;
            PeriodTitle = title;
            if (!Chosen)
                return false;
            period = *Chosen;
            return true;
        };
        // Keeps the title, the whitespace-normalised text and the page count, then prints the same
        // pages to preview.pdf so its page count can be compared with PreviewPages.
        prompts.ReportPreview = [this](const TReportPages& report, const QString& title) {
            PreviewTitle = title;
            PreviewText = rf::Words(report.PlainText());
            PreviewPages = report.PageCount();
            QString error;
            PdfWritten = WriteReportPdf(report, Dir.filePath(QStringLiteral("preview.pdf")), error);
        };
        // A copy of these answers is kept so a test can change one callback and restore the rest
        // later.
        Prompts = prompts;
        Window->SetPrompts(prompts);
        ASSERT_TRUE(Window->OpenDataFile(Dir.filePath(QStringLiteral("m.sbd"))));
        // The menu is filled from the folders only here and on later explicit rebuilds.
        Window->RebuildReportMenu();
    }

    // Only report entries carry data. The design action and the separator have none, so they are
    // skipped. Each entry's data is 100 plus its index in ReportList.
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
    TReadMainPrompts Prompts;
    QStringList Messages;
    std::optional<TReportPeriod> Chosen;
    TReportPeriod Offered;
    QString PeriodTitle, PreviewTitle, PreviewText;
    int PreviewPages = 0;
    bool PdfWritten = false;
};

// With no template in any folder, the whole Reports menu is hidden, not just left empty.
TEST_F(ReportWindow, NoTemplateHidesTheWholeMenu)
{
    Open();
    EXPECT_FALSE(Window->mnuReports->menuAction()->isVisible());
    EXPECT_TRUE(Window->ReportList().isEmpty());
}

// Two templates with the same title in different folders are both listed, not merged. The menu
// holds the design action, a separator and three entries (5 actions). Their data runs 100, 101,
// 102.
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

// Record 40 is made current before the report runs. Afterwards the same record is current and
// controls are enabled again, which shows the report restores the table's cursor and display.
TEST_F(ReportWindow, ThePeriodChosenReachesTheReport)
{
    CopySample("Профиль нагрузки", User);
    Open();
    // The table's cursor and display come back after the report.
    TMemTable& load = Window->Data().memLoad;
    ASSERT_TRUE(load.SetRecNo(40));
    // A one-day period from 2 March to 3 March. The preview holds the total for 2 March but none
    // for 1 March, so the chosen period, not the template's own, limits the data.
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
    // The PDF written from the preview pages has exactly as many pages as the preview reported.
    EXPECT_EQ(rf::PdfPageCount(pdf.readAll()), PreviewPages);

    // The monthly statement through the window.
    PreviewText.clear();
    CopySample("Месячная ведомость", User);
    // The new template was copied after Open, so the menu must be rebuilt before it can be shown.
    Window->RebuildReportMenu();
    Chosen = TReportPeriod{EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 2)};
    // Runs the report through the menu handler with an entry's data value instead of triggering
    // the action.
    Window->miShowReport(100); // "Месячная ведомость" sorts first now
    EXPECT_TRUE(PreviewText.contains(QStringLiteral("Т1 100.5000 130.5000 30.0000"))) << PreviewText.toStdString();
    EXPECT_TRUE(PreviewText.contains(QStringLiteral("Итого 160.7500 203.2500 42.5000")));
}

// Chosen is unset, so the period prompt returns false: no preview appears and no message is shown.
TEST_F(ReportWindow, CancelledPeriodShowsNothingAndAMissingRowIsTold)
{
    CopySample("Профиль нагрузки", User);
    Open();
    ReportItems().at(0)->trigger();
    EXPECT_TRUE(PreviewTitle.isEmpty());
    EXPECT_TRUE(Messages.isEmpty());

    // For 20 to 21 March the window reports "Ошибка смены позиции." through Ask, yet still shows
    // the report.
    Chosen = TReportPeriod{EncodeDate(2024, 3, 20), EncodeDate(2024, 3, 21)};
    ReportItems().at(0)->trigger();
    EXPECT_EQ(Messages, QStringList{QStringLiteral("Ошибка смены позиции.")});
    EXPECT_EQ(PreviewTitle, QStringLiteral("Профиль нагрузки")); // the empty report still shows

    // A template deleted since the menu was built is passed over without a word.
    Messages.clear();
    PreviewTitle.clear();
    // ReportList still names the removed file until the menu is rebuilt, so the old entry is still
    // there to trigger.
    ASSERT_TRUE(QFile::remove(Window->ReportList()[0]));
    ReportItems().at(0)->trigger();
    EXPECT_TRUE(Messages.isEmpty());
    EXPECT_TRUE(PreviewTitle.isEmpty());
}

// Only Ask and ReportDesigner are set in this prompt set. The designer is run synchronously inside
// the callback, and its checks run there.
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
            // The only template is the program folder's sample, so the designer opens on it.
            EXPECT_EQ(d.edTitle->text(), QStringLiteral("Месячная ведомость"));
            EXPECT_TRUE(d.ErrorText().isEmpty()) << d.ErrorText().toStdString();
            // A live preview of the archive's note.
            d.edText->setPlainText(QStringLiteral("<p>{{MeterInfo}}</p>\n<p>\n{{#Тарифы}}{{ТАРИФ}}\n"));
            d.UpdatePreview();
            EXPECT_TRUE(d.ErrorText().contains(QStringLiteral("(строка 3)"))) << d.ErrorText().toStdString();
            d.edText->setPlainText(QStringLiteral("<p>{{MeterInfo}}</p>\n<p>{{#Тарифы}}{{ТАРИФ}} {{/Тарифы}}</p>\n"));
            d.UpdatePreview();
            EXPECT_TRUE(d.ErrorText().isEmpty());
            // Once the section is closed it repeats once per tariff row of the fixture archive:
            // four tariffs and then the total row.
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
    // ran shows the designer callback was reached at all. Otherwise its EXPECTs would silently
    // never run.
    ASSERT_TRUE(ran);
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('\n').toStdString();
    const QList<QAction*> items = ReportItems();
    // The menu is rebuilt after the designer closes. The saved "Тарифы" in the user folder comes
    // before the program folder's sample.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Тарифы"));
    QFile saved(User.filePath(QStringLiteral("SARNREAD.Тарифы.html")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("{{#Тарифы}}"));
}

// Returns an empty string when the file cannot be opened, so a comparison then fails instead of
// the test crashing. Contents are decoded as UTF-8.
QString ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Exact, recursive match over the whole catalogue tree. The first hit in tree order is returned,
// or nullptr when none matches.
QTreeWidgetItem* CatalogItem(QTreeWidget* tree, const QString& name)
{
    const QList<QTreeWidgetItem*> found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// ConfirmDiscard counts its calls and always refuses, so an unsaved change blocks switching
// templates. AskTitle supplies the name used by Save As.
TEST_F(ReportWindow, DesignerOpensAnyTemplateStartsFromASampleAndSavesUnderANewTitle)
{
    CopySample("Профиль нагрузки", Shared);
    CopySample("Месячная ведомость", Program);
    Open();
    const QString loadSample = Shared.filePath(ReportFileName(QStringLiteral("Профиль нагрузки")));
    const QString monthSample = Program.filePath(ReportFileName(QStringLiteral("Месячная ведомость")));
    bool ran = false;
    TReadMainPrompts prompts = Prompts;
    prompts.ReportDesigner = [&](TfrmReportDesigner& d) {
        ran = true;
        int asked = 0;
        d.ConfirmDiscard = [&asked] {
            ++asked;
            return false;
        };
        d.AskTitle = [](const QString&) { return QStringLiteral("Мой отчет"); };
        // Every template found is listed; the designer starts on the first.
        ASSERT_EQ(d.lstTemplates->count(), 2);
        EXPECT_EQ(d.lstTemplates->item(0)->text(), QStringLiteral("Профиль нагрузки"));
        EXPECT_EQ(d.lstTemplates->item(1)->text(), QStringLiteral("Месячная ведомость"));
        EXPECT_EQ(d.CurrentFile(), loadSample);
        EXPECT_EQ(d.lstTemplates->currentRow(), 0);

        // The second one opens from the list, its preview with it.
        emit d.lstTemplates->itemActivated(d.lstTemplates->item(1));
        EXPECT_EQ(d.CurrentFile(), monthSample);
        EXPECT_EQ(d.edTitle->text(), QStringLiteral("Месячная ведомость"));
        EXPECT_EQ(d.edText->toPlainText(), ReadText(monthSample));
        EXPECT_EQ(d.lstTemplates->currentRow(), 1);
        EXPECT_TRUE(d.viewPreview->toPlainText().contains(QStringLiteral("Счетчик №42, ТП-7")))
            << d.viewPreview->toPlainText().toStdString();

        // A new template from the load-profile sample, under a title of its own.
        QAction* fromSample = nullptr;
        // Entries of the New menu carry the source sample's path as data, so the load-profile
        // sample is found by path, not by its text.
        for (QAction* a : d.btnNew->menu()->actions())
            if (a->data().toString() == loadSample)
                fromSample = a;
        ASSERT_TRUE(fromSample);
        fromSample->trigger();
        // The loaded sample had not been edited, so switching to a new template asks nothing.
        EXPECT_EQ(asked, 0); // nothing was changed
        EXPECT_EQ(d.edTitle->text(), QStringLiteral("Новый отчет"));
        EXPECT_TRUE(d.CurrentFile().isEmpty());
        EXPECT_EQ(d.edText->toPlainText(), ReadText(loadSample));

        // A field and a function from the catalogue, inserted at the cursor.
        QString text = d.edText->toPlainText();
        text.replace(QStringLiteral("<meta name=\"DATEFROM\" content=\"\">"),
                     QStringLiteral("<meta name=\"DATEFROM\" content=\"02.03.2024\">"));
        text.replace(QStringLiteral("<meta name=\"DATETO\" content=\"\">"),
                     QStringLiteral("<meta name=\"DATETO\" content=\"03.03.2024\">"));
        text.replace(QStringLiteral("</body>"), QStringLiteral("<p>[]</p>\n</body>"));
        d.edText->setPlainText(text);
        QTextCursor cursor = d.edText->textCursor();
        cursor.setPosition(int(text.indexOf(QStringLiteral("[]"))) + 1);
        d.edText->setTextCursor(cursor);
        // Each insert lands at the cursor left by the previous one. The field becomes
        // {{LOADMAXACTIVEDT}}, and the function becomes a section whose default arguments are
        // {{DATEFROM}};1.
        for (const char* name : {"LOADMAXACTIVEDT", "AddDay"}) {
            QTreeWidgetItem* item = CatalogItem(d.treeCatalog, QString::fromLatin1(name));
            ASSERT_TRUE(item) << name;
            d.treeCatalog->setCurrentItem(item);
            d.btnInsert->click();
        }
        EXPECT_TRUE(d.edText->toPlainText().contains(
            QStringLiteral("[{{LOADMAXACTIVEDT}}{{#AddDay}}{{DATEFROM}};1{{/AddDay}}]")))
            << d.edText->toPlainText().toStdString();
        // The sources and their fields are there to pick too.
        for (const char* name : {"ГрафикНагрузкиПоДням", "ЧАСЫ", "МесячныеПоказания", "АКТИВНАЯ_Т1", "ПАРАМЕТР",
                                 "DATEFROM", "GetActiveEnergy", "MISSING"})
            EXPECT_TRUE(CatalogItem(d.treeCatalog, QString::fromUtf8(name))) << name;
        d.UpdatePreview();
        EXPECT_TRUE(d.ErrorText().isEmpty()) << d.ErrorText().toStdString();
        // The maximum-load time on 2 March (14:00) is followed directly by DATEFROM plus one day,
        // 03.03.2024 00:00. Nothing separates the two inserts, so the values run together.
        EXPECT_TRUE(rf::Words(d.viewPreview->toPlainText()).contains(QStringLiteral("[02.03.2024 14:0003.03.2024 00:00]")))
            << d.viewPreview->toPlainText().toStdString();

        // Changes not saved: another template is opened only when the person agrees.
        emit d.lstTemplates->itemActivated(d.lstTemplates->item(0));
        // The refusal keeps the unsaved new template: no file is opened, and the inserted field
        // stays in the text.
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(d.CurrentFile().isEmpty());
        EXPECT_TRUE(d.edText->toPlainText().contains(QStringLiteral("{{LOADMAXACTIVEDT}}")));

        // Saved under a new title: a new file in the user's folder, listed at once.
        d.btnSaveAs->click();
        const QString mine = User.filePath(ReportFileName(QStringLiteral("Мой отчет")));
        EXPECT_EQ(d.SavedFile(), mine);
        EXPECT_EQ(d.CurrentFile(), mine);
        ASSERT_EQ(d.lstTemplates->count(), 3);
        EXPECT_EQ(d.lstTemplates->currentItem()->text(), QStringLiteral("Мой отчет"));
        // The samples stay as they were.
        EXPECT_FALSE(ReadText(loadSample).contains(QStringLiteral("LOADMAXACTIVEDT}}{{#AddDay")));
    };
    Window->SetPrompts(prompts);
    Window->actDesignReport->trigger();
    ASSERT_TRUE(ran);
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('\n').toStdString();

    // The report menu lists the new title, and its report runs.
    Window->SetPrompts(Prompts);
    QAction* mine = nullptr;
    for (QAction* a : ReportItems())
        if (a->text() == QStringLiteral("Мой отчет"))
            mine = a;
    ASSERT_TRUE(mine);
    Chosen = TReportPeriod{EncodeDate(2024, 3, 2), EncodeDate(2024, 3, 3)};
    mine->trigger();
    EXPECT_EQ(PreviewTitle, QStringLiteral("Мой отчет"));
    // The report run from the menu gives the same text the designer's preview showed for the same
    // period.
    EXPECT_TRUE(PreviewText.contains(QStringLiteral("[02.03.2024 14:0003.03.2024 00:00]"))) << PreviewText.toStdString();
}

// The words of an OpenDocument text's content, a blank after every paragraph.
QString OdtWords(const QString& path)
{
    // minizip returns null when the file is not a zip archive. The marker string returned then can
    // never equal real report words, so the comparison fails with readable output.
    unzFile zip = unzOpen(QFile::encodeName(path).constData());
    if (!zip)
        return QStringLiteral("(not a zip)");
    QByteArray xml;
    if (unzLocateFile(zip, "content.xml", 0) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK) {
        char buf[65536];
        int n = 0;
        // The stored content.xml is read in 64 KiB chunks. unzReadCurrentFile returns 0 at the end
        // and a negative value on error, and either one ends the loop.
        while ((n = unzReadCurrentFile(zip, buf, sizeof buf)) > 0)
            xml.append(buf, n);
        unzCloseCurrentFile(zip);
    }
    unzClose(zip);
    QString text;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::Characters:
            text += r.text();
            break;
        case QXmlStreamReader::StartElement:
            // name() is the local name without its namespace prefix, so text:s, text:tab and
            // text:line-break each add a blank.
            if (r.name() == u"s" || r.name() == u"tab" || r.name() == u"line-break")
                text += QLatin1Char(' ');
            break;
        case QXmlStreamReader::EndElement:
            // A blank after each paragraph and heading keeps words from neighbouring blocks apart.
            // rf::Words then collapses repeated blanks.
            if (r.name() == u"p" || r.name() == u"h")
                text += QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    if (r.hasError())
        return QStringLiteral("(bad XML: %1)").arg(r.errorString());
    return rf::Words(text);
}

// The preview is built by MakeReportPreview itself. Its file-name callback records each format's
// path in the map and answers Dir/report.<suffix>. Triggering all three save actions should fill
// the map with three entries.
TEST_F(ReportWindow, PreparedReportSavedAsHtmlAndOdtHoldsThePreviewsValues)
{
    CopySample("Профиль нагрузки", User);
    Open();
    std::map<TReportFormat, QString> files;
    TReadMainPrompts prompts = Prompts;
    prompts.ReportPreview = [&](const TReportPages& report, const QString& title) {
        PreviewText = rf::Words(report.PlainText());
        std::unique_ptr<QPrintPreviewDialog> preview(MakeReportPreview(
            report, title,
            [&](TReportFormat format) {
                return files[format] = Dir.filePath(QStringLiteral("report.") + ReportFormatSuffix(format));
            },
            nullptr));
        for (const char* name : {"actSavePdf", "actSaveHtml", "actSaveOdt"}) {
            QAction* save = preview->findChild<QAction*>(QString::fromLatin1(name));
            ASSERT_TRUE(save) << name;
            save->trigger();
        }
    };
    Window->SetPrompts(prompts);
    // The period from 1 to 3 March covers both days, so both daily totals must appear.
    Chosen = TReportPeriod{EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 3)};
    ReportItems().at(0)->trigger();
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('\n').toStdString();
    ASSERT_EQ(files.size(), 3u);
    for (const char* line : {"Итого за 01.03.2024 48.0000 24.0000 12.0000",
                             "Итого за 02.03.2024 103.0000 24.0000 12.0000", "14:00 11.0000 1.0000 0.5000",
                             "кВт в 02.03.2024 14:00", "Счетчик №42, ТП-7"})
        ASSERT_TRUE(PreviewText.contains(QString::fromUtf8(line))) << line;

    // The HTML file, read back, shows the preview's text.
    QTextDocument html;
    html.setHtml(ReadText(files[TReportFormat::Html]));
    EXPECT_EQ(rf::Words(html.toPlainText()), PreviewText);

    // The OpenDocument text holds the same words in the same order.
    EXPECT_EQ(OdtWords(files[TReportFormat::Odt]), PreviewText);

    QFile pdf(files[TReportFormat::Pdf]);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // The PDF is checked only for its header.
    EXPECT_TRUE(pdf.readAll().startsWith("%PDF-"));

    // A file that cannot be written is refused with the reason.
    QTextDocument document;
    // A one-paragraph document written into a folder that does not exist fails for HTML and for
    // ODT, each with a non-empty error message.
    LayoutReport(document, QStringLiteral("<p>x</p>"));
    QString error;
    for (TReportFormat format : {TReportFormat::Html, TReportFormat::Odt}) {
        error.clear();
        EXPECT_FALSE(WriteReportFile(document, Dir.filePath(QStringLiteral("no/such/dir/r.") + ReportFormatSuffix(format)),
                                     format, error));
        EXPECT_FALSE(error.isEmpty());
    }
}

// The date edits start on the given period, and Period() reads them back. Changing only the end
// date leaves From as it was.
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
    const TReportPages report(QStringLiteral("<h1>Отчет</h1>"));
    const QString file = dir.filePath(QStringLiteral("r.pdf"));
    std::unique_ptr<QPrintPreviewDialog> preview(
        MakeReportPreview(report, QStringLiteral("Отчет"), [&](TReportFormat) { return file; }, nullptr));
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
