// The reader's main window, offscreen, against the meter emulator over
// loopback TCP: its reading actions, relay, errors, documents, log and
// settings. Message boxes and file dialogs are answered by the test.

#include "DiagrammFrame.h"
#include "EnumPorts.h"
#include "LoadChart.h"
#include "MemTableModel.h"
#include "MeterSim.h"
#include "MeterTestSupport.h"
#include "ReadMain.h"
#include "USBNotify.h"
#include "XlsxReader.h"
#include "connection.h"
#include "desktop/PromptScript.h"
#include "process.h"
#include "sbdfile.h"
#include "services/GuiTestSupport.h"
#include "wTrans.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QLockFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTime>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <stdexcept>
#include <memory>

namespace sim = sarn::sim;

namespace {

// A window on a fresh emulator, with the user's answers scripted.
class ReadMainTest : public ::testing::Test, protected TPromptScript
{
protected:
    // The emulated meter the window talks to over loopback TCP. Resetting it in a test closes its
    // port, so the next connection is refused.
    std::unique_ptr<sim::MeterSim> meterSim;
    // The window under test. It is rebuilt by each Start, and resetting it runs its destructor,
    // which the settings tests rely on to write the stored values.
    std::unique_ptr<TfrmMain> window;
    QStringList opened;       // files given to the desktop's application
    bool openSucceeds = true; // false: no application for the file's type
    // Holds the archives, logs and CSV files the tests write, and is removed with the fixture.
    QTemporaryDir dir;

    // Builds a fresh emulator and window. The /NOREG argument is passed by default, so ordinary
    // tests neither read nor write the stored settings. Start may be called again in one test, and
    // then it replaces both the emulator and the window.
    void Start(sim::Model model = sim::Model::ThreePhase, const QStringList& faults = {},
               const QStringList& args = {QStringLiteral("/NOREG")})
    {
        sim::Options options;
        options.model = model;
        for (const QString& f : faults)
            options.faults << sim::Fault::parse(f).value();
        meterSim = std::make_unique<sim::MeterSim>(options);
        const auto port = meterSim->listenTcp();
        ASSERT_TRUE(port.has_value());
        window = std::make_unique<TfrmMain>(args);
        // ScriptPrompts routes the window's questions, file dialogs and error boxes to the
        // fixture's queues (answers, fileNames, asked). Only OpenFile is then replaced here.
        TReadMainPrompts prompts;
        ScriptPrompts(prompts);
        // OpenFile is set after ScriptPrompts so that every file handed to the desktop is recorded
        // in opened, and its success follows openSucceeds.
        prompts.OpenFile = [this](const QString& fileName) {
            opened << fileName;
            return openSucceeds;
        };
        window->SetPrompts(prompts);
        // For a TCP connection the port number is -1 and the device path is empty; only the
        // address matters.
        window->SetConnection(ctTCP, -1, QString(), QStringLiteral("127.0.0.1:%1").arg(*port));
        // A short meter timeout lets the silent-meter test reach its time-out error within that
        // test's 30000 ms wait.
        window->Meter()->SetTimeout(1);
    }

    // Triggers a reading action and waits for its session to end and be interpreted.
    int Run(QAction* action, int ms = 60000)
    {
        // The spy is created before the trigger, so a session that ends quickly is not missed.
        QSignalSpy spy(window.get(), &TfrmMain::sessionFinished);
        // A disabled action would trigger nothing, and the wait would only time out; this names
        // the action at once instead.
        EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
        action->trigger();
        // On time-out the tail of the emulator's transcript, its last 2000 characters, is printed
        // to show where the exchange stopped.
        if (!WaitUntil([&] { return spy.count() > 0; }, ms)) {
            ADD_FAILURE() << "no session end; "
                          << meterSim->transcriptText().right(2000).toStdString();
            return -1;
        }
        // The first argument of the first sessionFinished is the TReadAction code of the session
        // that ended; -1 means no session end arrived.
        return spy.at(0).at(0).toInt();
    }

    TReaderData& D() { return window->Data(); }
    // The fixed order is current, day, month, load, event; the tests index this array by that
    // order (c[3] is the load profile).
    std::array<int, 5> Counts()
    {
        return {D().memCurrent.RecordCount(), D().memDay.RecordCount(), D().memMonth.RecordCount(),
                D().memLoad.RecordCount(), D().memEvent.RecordCount()};
    }
    // Only these five actions are checked, because a single-family meter disables load, month and
    // event reading while these stay enabled.
    bool ReadActionsEnabled() const
    {
        for (QAction* a : {window->actReadAll, window->actReadCurrent, window->actReadDays,
                           window->actReadParameters, window->actReadRelay})
            if (!a->isEnabled())
                return false;
        return true;
    }
};

TEST_F(ReadMainTest, ReadAllFillsTheTablesTheDiagramAndTheChart)
{
    // Both models run in one test. At the end of each pass the window is reset and asked is
    // cleared, so the second Start begins with no leftover state.
    for (sim::Model model : {sim::Model::ThreePhase, sim::Model::SinglePhase}) {
        Start(model);
        window->show();
        EXPECT_EQ(Run(window->actReadAll), raReadAll);
        const auto c = Counts();
        EXPECT_EQ(c[0], 1);
        EXPECT_GT(c[1], 0);
        EXPECT_GT(c[2], 0);
        ASSERT_GT(c[3], 0);
        // Whole past days; of today only the half-hours ended by the meter's clock.
        const int today = QTime::currentTime().msecsSinceStartOfDay() / (1800 * 1000);
        // The count of load rows modulo 48 must equal today's index or the one before it, because
        // the clock may cross a half-hour between the meter's reading and this line. When today is
        // 0, (0 + 47) % 48 accepts 47.
        EXPECT_TRUE(c[3] % 48 == today || c[3] % 48 == (today + 47) % 48) << c[3];
        EXPECT_GT(c[4], 0);
        EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
        const int phases = model == sim::Model::ThreePhase ? 3 : 1;
        EXPECT_EQ(window->Phases(), phases);
        EXPECT_EQ(window->chartLoad->Phases(), phases);
        EXPECT_EQ(window->chartLoad->LegendVisible(), phases == 3);
        // The chart holds every row plus its leading point and shows one day.
        EXPECT_EQ(window->chartLoad->PointCount(), c[3] + 1);
        EXPECT_EQ(window->VisibleLoadCount(), std::min(48, c[3]));
        // The diagram got the information answers; the status bar the meter line.
        ASSERT_TRUE(window->FDiagramm->Parameters().has_value());
        EXPECT_GT(window->FDiagramm->Parameters()->Count(), 5);
        // The status bar's meter type must name the emulated model, so the three-phase and
        // single-phase passes each see their own text.
        EXPECT_TRUE(window->MeterType().contains(QString::fromLatin1(sim::modelTypeText(model))))
            << window->MeterType().toStdString();
        // Both relay answers are known to the emulator: closed.
        EXPECT_EQ(window->RelayEnabled(), RelayClosed);
        // A trailing "*" in the title marks a document with unsaved changes, which a fresh reading
        // always leaves.
        EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral("*")))
            << window->windowTitle().toStdString();
        EXPECT_EQ(window->Action(), raIdle);
        EXPECT_TRUE(ReadActionsEnabled());
        // The exchange log shows the connection and the frames.
        const QString log = window->memLog->toPlainText();
        EXPECT_TRUE(log.startsWith(QStringLiteral("TCP: \"127.0.0.1:")))
            << log.left(200).toStdString();
        EXPECT_GT(window->memLog->document()->blockCount(), 50);
        // The scale actions and the grid drive the chart.
        window->actGraphVertMax->trigger();
        EXPECT_GT(window->MaxLoad(), 0);
        EXPECT_EQ(window->VertScale(), window->MaxLoad());
        EXPECT_EQ(window->chartLoad->LeftMax(), window->MaxLoad());
        window->actGraphHorzWeek->trigger();
        // In the week view the visible count is capped by the rows held, just as the day view is
        // capped at 48.
        EXPECT_EQ(window->VisibleLoadCount(), std::min(TLoadChart::WeekCount, c[3]));
        window->actGraphVertAuto->trigger();
        EXPECT_EQ(window->VertScale(), 0);
        // The grid row is 0-based but RecNo is 1-based. With 97 rows, 97 / 2 selects row 48, and
        // both the chart's record and the table's cursor become 49.
        window->gridLoad->selectRow(c[3] / 2);
        EXPECT_EQ(window->chartLoad->OldRecNo(), c[3] / 2 + 1);
        EXPECT_EQ(D().memLoad.RecNo(), c[3] / 2 + 1);
        // Reactive columns only for a three-phase meter.
        EXPECT_EQ(window->gridLoad->Model()->ColumnOfField(lfREACTIVEPLUS) >= 0, phases == 3);
        // The window is destroyed before the next pass's Start builds a new one with a new
        // emulator.
        window.reset();
        asked.clear();
    }
}

// Each grid's pop-up menu opens the grid as the user sees it (columns in the dragged
// order) in the spreadsheet, or saves it as CSV.
TEST_F(ReadMainTest, TheGridMenuExportsTheGridAsShown)
{
    Start(sim::Model::ThreePhase);
    window->show();
    ASSERT_EQ(Run(window->actReadAll), raReadAll);
    const int loads = D().memLoad.RecordCount();
    ASSERT_GT(loads, 0);

    // The user drags the last column to the front, then opens the menu on the grid.
    window->gridLoad->horizontalHeader()->moveSection(lfREACTIVEMINUS, 0);
    // The menu is opened for a given grid; the export actions that follow act on that grid.
    window->ShowGridMenu(window->gridLoad, QPoint(4, 4));
    ASSERT_TRUE(WaitUntil([&] { return window->GridMenu->isVisible(); }, 5000));
    // The grid menu offers exactly two actions, the spreadsheet export and CSV, in this order.
    EXPECT_EQ(window->GridMenu->actions(),
              (QList<QAction*>{window->EditExportGrid1, window->actExportCsv}));
    // The menu is hidden by hand, since triggering an action directly does not close it.
    window->GridMenu->hide();
    window->EditExportGrid1->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].endsWith(QStringLiteral(".xlsx")));
    TXlsxSheet sheet;
    QString error;
    ASSERT_TRUE(ReadXlsx(opened[0], sheet, error)) << error.toStdString();
    // Every load column is exported, and there is one more row than records for the header.
    ASSERT_EQ(sheet.Columns, lfCount);
    EXPECT_EQ(sheet.Rows, loads + 1);
    // Sheet rows count from 1 and columns from 0: the header is row 1, so record i lands in row i
    // + 2, and the last record, index loads - 1, is row loads + 1.
    EXPECT_EQ(sheet.At(1, 0)->Text, QStringLiteral("Реактивная энергия -"));
    EXPECT_EQ(sheet.At(1, 1)->Text, QStringLiteral("Дата, время"));
    const TRowId last = D().memLoad.RowAt(loads - 1);
    // The date goes out as a number; NEAR with 1e-9 allows for rounding in the workbook's text
    // form.
    EXPECT_NEAR(sheet.At(loads + 1, 1)->Number(), D().memLoad.FloatAt(last, lfDT), 1e-9);
    EXPECT_DOUBLE_EQ(sheet.At(loads + 1, 0)->Number(), D().memLoad.FloatAt(last, lfREACTIVEMINUS));
    EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
    QFile::remove(opened[0]);

    // Without an application for workbooks the user learns where the file is.
    openSucceeds = false;
    window->ShowGridMenu(window->gridMonths, QPoint(4, 4));
    window->GridMenu->hide();
    window->EditExportGrid1->trigger();
    ASSERT_EQ(opened.size(), 2);
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.back().Icon, QMessageBox::Information);
    EXPECT_TRUE(asked.back().Text.contains(QDir::toNativeSeparators(opened[1])))
        << asked.back().Text.toStdString();
    EXPECT_TRUE(QFile::exists(opened[1]));
    QFile::remove(opened[1]);

    // The information table pops the same menu up itself.
    emit window->FDiagramm->gridInfo->customContextMenuRequested(QPoint(2, 2));
    window->GridMenu->hide();
    window->EditExportGrid1->trigger();
    ASSERT_EQ(opened.size(), 3);
    // The sheet is reset in the call itself, so rows from the previous workbook cannot leak into
    // this one.
    ASSERT_TRUE(ReadXlsx(opened[2], sheet = TXlsxSheet(), error)) << error.toStdString();
    EXPECT_EQ(sheet.At(1, 0)->Text, QStringLiteral("Параметр"));
    // The information table exports a header row plus one row per parameter record.
    EXPECT_EQ(sheet.Rows, window->FDiagramm->Info().RecordCount() + 1);
    QFile::remove(opened[2]);

    // CSV of the events, under the name the user chose.
    fileNames.push_back(dir.filePath(QStringLiteral("events")));
    window->ShowGridMenu(window->gridEvents, QPoint(4, 4));
    window->GridMenu->hide();
    window->actExportCsv->trigger();
    QFile csv(dir.filePath(QStringLiteral("events.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    // The file begins with a three-byte marker that mid(3) skips before decoding as UTF-8. Lines
    // end in CRLF and fields are separated by ';'.
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines[0], QStringLiteral("Дата, время;Событие;Примечание"));
    // With 10 events, the split yields a header, 10 rows and one empty text, which is 12 lines.
    EXPECT_EQ(lines.size(), D().memEvent.RecordCount() + 2); // and the empty text after the last break
    EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
}

TEST_F(ReadMainTest, EachReadingActionFillsOnlyItsTable)
{
    Start(sim::Model::ThreePhase);
    struct Case
    {
        QAction* action;
        TReadAction code;
        int table; // index into Counts(), -1: no table
    };
    const Case cases[] = {
        {window->actReadCurrent, raCurrent, 0}, {window->actReadDays, raDays, 1},
        {window->actReadMonths, raMonths, 2},   {window->actReadLoad, raLoad, 3},
        {window->actReadEvents, raEvents, 4},   {window->actReadParameters, raParameters, -1},
    };
    for (const Case& c : cases) {
        // NewDataFile and SetParameters(nullptr) empty both the tables and the diagram's
        // information, so each case starts from zero rows.
        window->NewDataFile();
        window->FDiagramm->SetParameters(nullptr);
        ASSERT_EQ(Counts(), (std::array<int, 5>{0, 0, 0, 0, 0}));
        EXPECT_EQ(Run(c.action), c.code) << c.action->objectName().toStdString();
        const auto counts = Counts();
        // Only the case's own table may gain rows; -1 (the parameter reading) allows none.
        for (int t = 0; t < 5; ++t)
            EXPECT_EQ(counts[size_t(t)] > 0, t == c.table)
                << c.action->objectName().toStdString() << " table " << t;
        // Only the parameter reading fills the diagram's information, and only the load reading
        // fills the chart.
        EXPECT_EQ(window->FDiagramm->Parameters().has_value(), c.code == raParameters)
            << c.action->objectName().toStdString();
        EXPECT_EQ(window->chartLoad->PointCount() > 0, c.code == raLoad);
    }
    EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
}

TEST_F(ReadMainTest, RelayReadsSwitchesAndReadsBack)
{
    Start(sim::Model::ThreePhase);
    // The address typed in the box is the one the switch question names.
    window->edAddress->setText(QStringLiteral("12345678"));
    // A new window does not know the relay's state, so its action reads rather than switches.
    ASSERT_EQ(window->RelayEnabled(), RelayUnknown);
    EXPECT_EQ(window->actReadRelay->text(), QStringLiteral("Прочитать состояние реле"));
    EXPECT_EQ(Run(window->actReadRelay), raRelayRead);
    ASSERT_EQ(window->RelayEnabled(), RelayClosed);
    // The caption and the hint say what the next click does.
    EXPECT_EQ(window->actReadRelay->text(), QStringLiteral("Разомкнуть реле"));
    EXPECT_EQ(window->actReadRelay->toolTip(),
              QStringLiteral("Реле замкнуто. Нажмите чтобы разомкнуть."));
    asked.clear();
    // answers are used in order; this Yes confirms the opening question, which is the only
    // question asked.
    answers.push_back(QMessageBox::Yes);
    EXPECT_EQ(Run(window->actReadRelay), raRelayWrite);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].Text, QStringLiteral("Разомкнуть реле счетчика 12345678?"));
    // After the window opens the relay, the emulator's value at 0A0067FF reads "00"; after it
    // closes the relay, below, that value reads "01".
    EXPECT_EQ(meterSim->read("0A0067FF").value, QByteArray("00"));
    // After a switch the state is unknown again, so the next click reads it back instead of
    // switching once more.
    EXPECT_EQ(window->RelayEnabled(), RelayUnknown);
    EXPECT_EQ(window->actReadRelay->text(), QStringLiteral("Прочитать состояние реле"));
    EXPECT_EQ(window->actReadRelay->toolTip(), QStringLiteral("Состояние реле неизвестно..."));
    EXPECT_EQ(Run(window->actReadRelay), raRelayRead);
    EXPECT_EQ(window->RelayEnabled(), RelayOpen);
    EXPECT_EQ(window->actReadRelay->text(), QStringLiteral("Замкнуть реле"));
    EXPECT_EQ(window->actReadRelay->toolTip(),
              QStringLiteral("Реле разомкнуто. Нажмите чтобы замкнуть."));
    asked.clear();
    answers.push_back(QMessageBox::Yes);
    EXPECT_EQ(Run(window->actReadRelay), raRelayWrite);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].Text, QStringLiteral("Замкнуть реле счетчика 12345678?"));
    EXPECT_EQ(meterSim->read("0A0067FF").value, QByteArray("01"));
    EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
}

// A misclick must not cut a customer's supply: "No" (the answer of a closed
// box too) switches nothing and runs no session.
TEST_F(ReadMainTest, ASwitchOfTheRelayAnsweredNoChangesNothing)
{
    Start(sim::Model::ThreePhase);
    window->edAddress->setText(QStringLiteral("12345678"));
    EXPECT_EQ(Run(window->actReadRelay), raRelayRead);
    ASSERT_EQ(window->RelayEnabled(), RelayClosed);
    // Counts the emulator's "connection from" lines, so a refused switch that opened any
    // connection to the meter would show.
    const auto connections = [this] {
        return meterSim->transcriptText().count(QStringLiteral("connection from"));
    };
    const qsizetype before = connections();
    // NoButton stands for the box being closed without a choice; both answers must leave
    // everything as it was.
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::NoButton}) {
        asked.clear();
        answers.push_back(answer);
        QSignalSpy spy(window.get(), &TfrmMain::sessionFinished);
        window->actReadRelay->trigger();
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].Icon, QMessageBox::Question);
        EXPECT_EQ(asked[0].Text, QStringLiteral("Разомкнуть реле счетчика 12345678?"));
        // Lets any queued session start; the spy must still be empty and the meter inactive.
        QApplication::processEvents();
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(window->Action(), raIdle);
        EXPECT_FALSE(window->Meter()->MeterActive());
        EXPECT_EQ(window->RelayEnabled(), RelayClosed);
    }
    // The real question: Enter answers its default, No.
    TReadMainPrompts real;
    real.Connection = [](int&, int&, QString&, QString&, bool&, QString&, QString&) {
        return false;
    };
    window->SetPrompts(real);
    bool shown = false;
    QString text;
    // WhenModal runs the handler once the box is modal and sets shown, so the test can tell that
    // the box appeared at all.
    WhenModal<QMessageBox>(
        [&](QMessageBox* box) {
            text = box->text();
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            // Return presses the default button, which must be No, so the relay stays closed.
            QTest::keyClick(box, Qt::Key_Return);
        },
        &shown);
    window->actReadRelay->trigger();
    EXPECT_TRUE(shown);
    EXPECT_EQ(text, QStringLiteral("Разомкнуть реле счетчика 12345678?"));
    QApplication::processEvents();
    EXPECT_EQ(window->Action(), raIdle);
    EXPECT_EQ(meterSim->read("0A0067FF").value, QByteArray("01"));
    // The meter never heard from the window again.
    EXPECT_EQ(connections(), before);
}

TEST_F(ReadMainTest, AMeterWithoutRelayIsAskedAgainOnTheNextClick)
{
    // With the refuse fault the relay reading yields RelayNone instead of a state.
    Start(sim::Model::ThreePhase, {QStringLiteral("refuse=0A0067FF:1")});
    EXPECT_EQ(Run(window->actReadRelay), raRelayRead);
    EXPECT_EQ(window->RelayEnabled(), RelayNone);
    // With no relay the action keeps reading; switching is only offered for a known state.
    EXPECT_EQ(window->actReadRelay->toolTip(), QStringLiteral("Реле не обнаружено."));
    // The next click reads again instead of switching.
    EXPECT_EQ(Run(window->actReadRelay), raRelayRead);
    EXPECT_EQ(window->RelayEnabled(), RelayNone);
    // The emulator's value is still "01": neither click switched anything.
    EXPECT_EQ(meterSim->read("0A0067FF").value, QByteArray("01"));
}

TEST_F(ReadMainTest, ASilentMeterShowsTheTimeOutAndReenablesTheActions)
{
    // With the silence fault the emulator never answers, so the session ends in a time-out.
    Start(sim::Model::ThreePhase, {QStringLiteral("silence")});
    // The phase count is set beforehand so that the last check shows an unanswered reading does
    // not reset it.
    window->SetPhases(3);
    // The session still reports raCurrent as its code; it is the error box and the log that carry
    // the failure.
    EXPECT_EQ(Run(window->actReadCurrent, 30000), raCurrent);
    const QStringList errors = ErrorsShown();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Возникла ошибка со следующим описанием:")));
    // The error box carries the standard heading followed by the time-out message, and the log
    // carries the same message.
    EXPECT_TRUE(errors[0].contains(GetMeterErrorMessage(MERR_TIMEOUT, 0)))
        << errors[0].toStdString();
    EXPECT_TRUE(window->memLog->toPlainText().contains(GetMeterErrorMessage(MERR_TIMEOUT, 0)));
    EXPECT_EQ(window->Action(), raIdle);
    EXPECT_TRUE(ReadActionsEnabled());
    EXPECT_EQ(Counts()[0], 0);
    // The document keeps its phase count when the meter never identified itself.
    EXPECT_EQ(window->Phases(), 3);
}

TEST_F(ReadMainTest, AFamilyMeterHidesTheFourTabs)
{
    Start(sim::Model::Family);
    window->show();
    // The load tab is made current before reading, and that tab is then hidden; the check on
    // currentIndex shows the window moves to a visible tab.
    window->pcMain->setCurrentWidget(window->tabLoad);
    EXPECT_EQ(Run(window->actReadAll), raReadAll);
    for (QWidget* tab : {window->tabInfo, window->tabLoad, window->tabEvents, window->tabMonths})
        EXPECT_FALSE(window->pcMain->isTabVisible(window->pcMain->indexOf(tab)))
            << tab->objectName().toStdString();
    for (QWidget* tab : {window->tabCurrent, window->tabDays, window->tabLog})
        EXPECT_TRUE(window->pcMain->isTabVisible(window->pcMain->indexOf(tab)))
            << tab->objectName().toStdString();
    EXPECT_TRUE(window->pcMain->isTabVisible(window->pcMain->currentIndex()));
    for (QAction* a : {window->actReadLoad, window->actReadMonths, window->actReadEvents})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_TRUE(window->actReadCurrent->isEnabled());
    // The single-family meter still gives one current-totals row.
    EXPECT_EQ(Counts()[0], 1);
}

TEST_F(ReadMainTest, ASavedDocumentReadAgainGainsOnlyNewRows)
{
    Start(sim::Model::ThreePhase);
    EXPECT_EQ(Run(window->actReadAll), raReadAll);
    const auto first = Counts();
    const QString path = dir.filePath(QStringLiteral("meter.sbd"));
    fileNames.push_back(path);
    window->actFileSave->trigger(); // a new document goes to "save as"
    ASSERT_TRUE(QFileInfo::exists(path));
    // After the save the changed flag is cleared, and the title below loses its "*".
    EXPECT_FALSE(window->IsChanged());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("SarnRead [meter] "));

    window->NewDataFile();
    EXPECT_EQ(Counts(), (std::array<int, 5>{0, 0, 0, 0, 0}));
    // The same path is queued again, this time as the answer to the open dialog.
    fileNames.push_back(path);
    window->actFileOpen->trigger();
    EXPECT_EQ(Counts(), first);
    // Opening rebuilds the chart from the loaded rows, with its leading point.
    EXPECT_EQ(window->chartLoad->PointCount(), first[3] + 1);
    EXPECT_EQ(window->Phases(), 3);

    EXPECT_EQ(Run(window->actReadAll), raReadAll);
    const auto second = Counts();
    EXPECT_EQ(second[0], first[0] + 1); // every reading of the totals adds a row
    // Day, month, load and event rows already held are not added again, so a second reading of an
    // unchanged meter leaves their counts as they were.
    EXPECT_EQ(second[1], first[1]);
    EXPECT_EQ(second[2], first[2]);
    EXPECT_EQ(second[3], first[3]);
    EXPECT_EQ(second[4], first[4]);
    EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
}

TEST_F(ReadMainTest, AnArchiveThatCannotBeOpenedLeavesTheDocument)
{
    Start();
    D().memCurrent.Append();
    D().memCurrent.SetDateTime(efDT, Now());
    D().memCurrent.Post();
    const QString before = window->CurrentFile()->FileName();
    const QString bad = dir.filePath(QStringLiteral("bad.sbd"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The content is not an archive, so the open fails with the signature error text alone.
    f.write("Not an archive at all");
    f.close();
    EXPECT_FALSE(window->OpenDataFile(bad));
    ASSERT_EQ(ErrorsShown().size(), 1);
    EXPECT_EQ(ErrorsShown()[0], QString::fromUtf16(SBDErrorSignature));
    // A failed open keeps the current document: its file name and its one row.
    EXPECT_EQ(window->CurrentFile()->FileName(), before);
    EXPECT_EQ(Counts()[0], 1);
}

TEST_F(ReadMainTest, QuerySaveKeepsTheWindowAndTheData)
{
    Start();
    // Adds a current row and marks the document changed, so every close, new or open below must
    // ask first.
    auto addRow = [this] {
        D().memCurrent.Append();
        D().memCurrent.SetDateTime(efDT, Now());
        D().memCurrent.Post();
        D().SetFileChanged(true);
    };
    addRow();
    window->show();
    struct Case
    {
        const char* what;
        std::vector<QMessageBox::StandardButton> answers;
    };
    // In both cases the data must stay: Cancel keeps it directly, while Yes leads to a save dialog
    // that cancels because fileNames is empty.
    const Case cases[] = {
        {"cancel", {QMessageBox::Cancel}},
        {"yes, then the save dialog cancelled", {QMessageBox::Yes}},
    };
    for (const Case& c : cases) {
        for (const char* step : {"close", "new", "open"}) {
            // answers is refilled for each step because each question uses up its answer.
            answers.assign(c.answers.begin(), c.answers.end());
            fileNames.clear(); // every file dialog is cancelled
            // close() returns false when the close was refused, and the window must still be
            // visible.
            if (QByteArray(step) == "close")
                EXPECT_FALSE(window->close()) << c.what;
            else if (QByteArray(step) == "new")
                window->actFileNew->trigger();
            else
                window->actFileOpen->trigger();
            EXPECT_TRUE(window->isVisible()) << c.what << " " << step;
            EXPECT_EQ(Counts()[0], 1) << c.what << " " << step;
            EXPECT_TRUE(window->IsChanged()) << c.what << " " << step;
        }
    }
    // No: the changes are dropped and the window goes on.
    answers.assign({QMessageBox::No});
    window->actFileNew->trigger();
    EXPECT_EQ(Counts()[0], 0);
    EXPECT_FALSE(window->IsChanged());
    // Nothing changed: no question at all.
    const int questions = int(asked.size());
    EXPECT_TRUE(window->close());
    EXPECT_EQ(int(asked.size()), questions);
}

TEST_F(ReadMainTest, TheLogIsEmptiedPastAThousandLines)
{
    Start();
    struct Case
    {
        int lines;
        bool emptied;
    };
    // The limit is more than 1000 lines: 1001 lines are cleared before the session writes, so the
    // log starts with "TCP: ", while 1000 and 50 lines are kept in front of the new text.
    for (const Case c : {Case{1001, true}, Case{1000, false}, Case{50, false}}) {
        window->memLog->clear();
        for (int i = 0; i < c.lines; ++i)
            window->memLog->appendPlainText(QStringLiteral("line %1").arg(i));
        EXPECT_EQ(Run(window->actReadCurrent), raCurrent);
        const QString text = window->memLog->toPlainText();
        EXPECT_EQ(text.startsWith(QStringLiteral("TCP: ")), c.emptied) << c.lines;
        EXPECT_EQ(text.startsWith(QStringLiteral("line 0\n")), !c.emptied) << c.lines;
    }
    // The log's clear action empties it completely.
    window->actLogClear->trigger();
    EXPECT_TRUE(window->memLog->toPlainText().isEmpty());
}

TEST_F(ReadMainTest, TheLogIsSavedLineByLine)
{
    Start();
    window->memLog->appendPlainText(QStringLiteral("первая"));
    window->memLog->appendPlainText(QStringLiteral("second"));
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    fileNames.push_back(path);
    window->actLogSave->trigger();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Each line is written in UTF-8 and ends with "\n", the last one included.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("первая\nsecond\n"));
    // A folder that does not exist: the fixed error text.
    fileNames.push_back(dir.filePath(QStringLiteral("missing/log.txt")));
    window->actLogSave->trigger();
    EXPECT_EQ(ErrorsShown(), QStringList{QStringLiteral("Ошибка сохранения файла.")});
}

TEST_F(ReadMainTest, FirstActivationAsksForAConnectionOnlyWhenNoneIsReady)
{
    // Start leaves a ready TCP connection, so showing the window must not open the connection
    // dialog (connectionDialogs stays 0).
    Start();
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(connectionDialogs, 0);
    window.reset();

    Start();
    // An optical connection with no port is not ready, and the reading actions are disabled until
    // a connection is chosen.
    window->SetConnection(ctOptical, -1, QString(), QString());
    EXPECT_FALSE(window->ConnectionReady());
    EXPECT_FALSE(window->actReadAll->isEnabled());
    window->show();
    // The dialog is opened after the show, so the test waits for it rather than checking at once.
    EXPECT_TRUE(WaitUntil([this] { return connectionDialogs == 1; }, 2000));
    // Only the first activation asks.
    window->hide();
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(connectionDialogs, 1);
}

TEST_F(ReadMainTest, AnAdapterPluggedInMakesItsPortReady)
{
    const QString path = QStringLiteral("/dev/ttyUSB-sarn-test");
    TPortList ports;
    // The port list comes from this lambda, which captures ports by reference, so ports added
    // later are seen by the next enumeration. The source is reset to nullptr at the end.
    SetPortSource([&ports] { return std::optional<TPortList>(ports); });
    Start();
    window->SetConnection(ctRS, -1, path, QString());
    EXPECT_FALSE(window->ConnectionReady());
    EXPECT_FALSE(window->actReadAll->isEnabled());
    // When the stored path is not among the ports, the port label shows the number -1.
    EXPECT_TRUE(window->labPort->text().contains(QStringLiteral("-1")))
        << window->labPort->text().toStdString();

    TPort p;
    p.DevicePath = path;
    p.SystemLocation = path;
    ports.push_back(p);
    auto* usb = window->findChild<TUSBNotify*>();
    ASSERT_NE(usb, nullptr);
    // Deliver(true) reports a plug-in. The enumeration runs later, so the test waits for the
    // actions to become enabled.
    usb->Deliver(true);
    EXPECT_TRUE(WaitUntil([this] { return window->actReadAll->isEnabled(); }, 3000));
    EXPECT_TRUE(window->ConnectionReady());
    // Once the port is found, the meter takes its path.
    EXPECT_EQ(window->Meter()->PortPath(), path);

    ports.clear();
    // An unplug report with the port gone disables reading again.
    usb->Deliver(false);
    EXPECT_TRUE(WaitUntil([this] { return !window->actReadAll->isEnabled(); }, 3000));
    SetPortSource(nullptr);
}

TEST_F(ReadMainTest, AModemIsDialledReadAndHungUp)
{
    Start(sim::Model::SinglePhase);
    // The emulator opens a pseudo-terminal and answers on it as a modem; its path stands as the
    // serial port.
    const QString path = meterSim->openModemPty();
    ASSERT_FALSE(path.isEmpty());
    TPort p;
    p.DevicePath = path;
    p.SystemLocation = path;
    std::atomic<int> scans = 0;
    // Counts each enumeration, so the later checks can prove that plug-in reports during the call
    // enumerate nothing.
    SetPortSource([p, &scans] {
        ++scans;
        return std::optional<TPortList>(TPortList{p});
    });
    // An enumeration lists the modem's path, so the modem connection can become ready.
    window->ScanAllPorts();
    window->SetConnection(ctModem, -1, path, QString());
    window->Meter()->SetAnswerTimeout(10);
    ASSERT_TRUE(WaitUntil([this] { return window->ConnectionReady(); }, 3000));
    // Without a number there is nothing to dial.
    window->edPhone->setEditText(QString());
    EXPECT_FALSE(window->actDisConnect->isEnabled());
    window->edPhone->setEditText(QStringLiteral("+7 900 123 45 67"));
    ASSERT_TRUE(window->actDisConnect->isEnabled());
    EXPECT_EQ(window->actDisConnect->text(), QStringLiteral("Подключиться"));
    // Dialling completes when the meter reports the modem connected; the caption then turns to the
    // hang-up text and the phone box is disabled.
    window->actDisConnect->trigger();
    ASSERT_TRUE(WaitUntil([this] { return window->Meter()->ModemConnected(); }, 15000))
        << meterSim->transcriptText().right(2000).toStdString();
    EXPECT_TRUE(WaitUntil(
        [this] { return window->actDisConnect->text() == QStringLiteral("Отключиться"); }, 2000));
    EXPECT_FALSE(window->edPhone->isEnabled());
    // The dialled number joins the phone list.
    EXPECT_GE(window->edPhone->findText(QStringLiteral("+7 900 123 45 67")), 0);

    // While the line is up the window keeps its connection: no other archive,
    // document or connection can take the line's place.
    EXPECT_FALSE(window->actFileNew->isEnabled());
    EXPECT_FALSE(window->actFileOpen->isEnabled());
    EXPECT_FALSE(window->actConnection->isEnabled());
    {
        TSBDFile other;
        other.SetConnectionType(ctTCP);
        other.SetTCPAddress(QStringLiteral("127.0.0.1:1"));
        QString error;
        ASSERT_TRUE(other.SaveToFile(dir.filePath(QStringLiteral("other.sbd")), error));
    }
    // The archive opens, but the connection type, port path and call stay as they were, and
    // hang-up stays possible.
    ASSERT_TRUE(window->OpenDataFile(dir.filePath(QStringLiteral("other.sbd"))));
    EXPECT_EQ(window->ConnectionType(), ctModem);
    EXPECT_EQ(window->PortPath(), path);
    EXPECT_TRUE(window->Meter()->ModemConnected());
    EXPECT_TRUE(window->actDisConnect->isEnabled());

    // Plug-in reports during the call enumerate nothing and leave the meter's
    // port alone; after the hang-up they make one enumeration.
    ASSERT_TRUE(WaitUntil([&] { return scans > 0; }, 3000));
    const int scansBefore = scans.load();
    auto* usb = window->findChild<TUSBNotify*>();
    ASSERT_NE(usb, nullptr);
    for (int i = 0; i < 3; ++i)
        usb->Deliver(true);

    EXPECT_EQ(Run(window->actReadCurrent), raCurrent);
    EXPECT_EQ(Counts()[0], 1);
    EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
    // The three reports during the call caused no enumeration, and the meter's port path is
    // unchanged.
    EXPECT_EQ(scans.load(), scansBefore);
    EXPECT_EQ(window->Meter()->PortPath(), path);

    window->actDisConnect->trigger();
    EXPECT_TRUE(WaitUntil([this] { return !window->Meter()->ModemConnected(); }, 15000));
    EXPECT_TRUE(WaitUntil([&] { return scans > scansBefore; }, 5000));
    // After the hang-up the held reports make exactly one enumeration, not three.
    EXPECT_EQ(scans.load(), scansBefore + 1);
    EXPECT_TRUE(window->actFileOpen->isEnabled());
    EXPECT_TRUE(WaitUntil(
        [this] { return window->actDisConnect->text() == QStringLiteral("Подключиться"); }, 5000));
    SetPortSource(nullptr);
}

// Save As over an existing archive through the real dialog: the name typed
// without its suffix is asked about as the file that would be replaced.
TEST_F(ReadMainTest, SaveAsAsksBeforeReplacingTheArchiveWithTheTypedName)
{
    Start();
    TReadMainPrompts prompts;
    // Every Ask answers No. The replace question itself comes from the real file dialog's own box,
    // which WhenModal answers below.
    prompts.Ask = [this](QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons,
                         QMessageBox::StandardButton) {
        asked << TAsked{icon, text};
        return QMessageBox::No;
    };
    prompts.Connection = [](int&, int&, QString&, QString&, bool&, QString&, QString&) {
        return false;
    };
    window->SetPrompts(prompts); // no file-name prompt: the real dialog
    const QString existing = dir.filePath(QStringLiteral("m17.sbd"));
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        QString question;
        bool dialogSeen = false, questionSeen = false;
        // When the file dialog appears, the name is typed without a suffix, and a nested WhenModal
        // answers the replace question that the dialog's accept raises.
        WhenModal<QFileDialog>(
            [&](QFileDialog* d) {
                auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(name, nullptr);
                name->setText(dir.filePath(QStringLiteral("m17")));
                WhenModal<QMessageBox>(
                    [&](QMessageBox* box) {
                        question = box->text();
                        box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
                    },
                    &questionSeen);
                // The Save button: the dialog's own accept checks the name.
                static_cast<QDialog*>(d)->accept();
                if (d->isVisible())
                    d->reject(); // the answer was No: the dialog stays open
            },
            &dialogSeen);
        window->actFileSaveAs->trigger();
        EXPECT_TRUE(dialogSeen);
        ASSERT_TRUE(questionSeen);
        // The question names m17.sbd, although only "m17" was typed.
        EXPECT_TRUE(question.contains(QStringLiteral("m17.sbd"))) << question.toStdString();
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        if (replace)
            EXPECT_NE(f.readAll(), QByteArray("keep me"));
        else
            EXPECT_EQ(f.readAll(), QByteArray("keep me"));
        // Only a replaced file makes the document a saved one; after No it stays new.
        EXPECT_EQ(window->CurrentFile()->IsNew(), !replace);
    }
    // No file with the bare typed name is ever written.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("m17"))));
    EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
}

// A name that comes back without a suffix (a dialog that did not add it) is
// asked about as well before it replaces a file.
TEST_F(ReadMainTest, SaveAsWithoutSuffixAsksBeforeReplacing)
{
    Start();
    const QString existing = dir.filePath(QStringLiteral("m17.sbd"));
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // The file-name prompt returns the name without its suffix, and the queued No refuses the
    // replacement.
    fileNames.push_back(dir.filePath(QStringLiteral("m17")));
    answers.push_back(QMessageBox::No);
    window->actFileSaveAs->trigger();
    ASSERT_EQ(asked.size(), 1);
    // The question gives the full path with the suffix, which is the file that would be replaced.
    EXPECT_TRUE(asked[0].Text.contains(existing)) << asked[0].Text.toStdString();
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
}

TEST_F(ReadMainTest, AfterAProfileReadTheChartButtonsShowTheDayItShows)
{
    Start();
    window->show();
    EXPECT_EQ(Run(window->actReadLoad), raLoad);
    const int rows = D().memLoad.RecordCount();
    // More rows than a week are needed so that the month view shows more than a day and the reset
    // can be seen.
    ASSERT_GT(rows, TLoadChart::WeekCount);
    window->actGraphHorzMonth->trigger();
    ASSERT_TRUE(window->actGraphHorzMonth->isChecked());
    ASSERT_GT(window->VisibleLoadCount(), TLoadChart::DayCount);
    // A new load reading returns the chart to one day and checks the day button, whatever view was
    // chosen before.
    EXPECT_EQ(Run(window->actReadLoad), raLoad);
    EXPECT_EQ(window->VisibleLoadCount(), TLoadChart::DayCount);
    EXPECT_TRUE(window->actGraphHorzDay->isChecked());
    EXPECT_FALSE(window->actGraphHorzMonth->isChecked());

    // A week names its days on the axis.
    window->pcMain->setCurrentWidget(window->tabLoad);
    window->actGraphHorzWeek->trigger();
    // Waits until the plot is wider than 300 pixels, since the axis labels are laid out for the
    // drawn width.
    ASSERT_TRUE(WaitUntil([this] { return window->chartLoad->PlotRect().width() > 300; }, 3000));
    const QStringList labels = window->chartLoad->AxisLabels();
    ASSERT_FALSE(labels.isEmpty());
    QSet<QString> days;
    // Each label starts with a two-digit pair, a dot and another two-digit pair; its first five
    // characters are gathered as a set, and a week must show at least 3 distinct ones.
    static const QRegularExpression date(QStringLiteral("^\\d\\d\\.\\d\\d"));
    for (const QString& l : labels) {
        EXPECT_TRUE(date.match(l).hasMatch()) << l.toStdString();
        days.insert(l.left(5));
    }
    EXPECT_GE(days.size(), 3) << labels.join(u' ').toStdString();
    // The vertical axis names the unit of its values: energy per interval.
    EXPECT_EQ(window->chartLoad->UnitText(), QStringLiteral("кВт·ч, квар·ч"));
    // The unit is read again after SetPhases(1), and it names active energy alone.
    window->SetPhases(1);
    EXPECT_EQ(window->chartLoad->UnitText(), QStringLiteral("кВт·ч"));
}

TEST_F(ReadMainTest, CtrlClickAddsRowsToAGridSelection)
{
    Start();
    window->show();
    EXPECT_EQ(Run(window->actReadDays), raDays);
    window->pcMain->setCurrentWidget(window->tabDays);
    TDBGrid* grid = window->gridDays;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_GE(grid->model()->rowCount(), 3);
    // The centre of a row's first cell, in viewport coordinates, for the clicks below.
    auto at = [grid](int row) { return grid->visualRect(grid->model()->index(row, 0)).center(); };
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at(0));
    // The Ctrl click adds row 2 to row 0, so the selected rows sum to 0 + 2 = 2 in either order.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, at(2));
    const QModelIndexList rows = grid->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].row() + rows[1].row(), 2);
    // The table's cursor follows the clicked row.
    EXPECT_EQ(D().memDay.RecNo(), 3);
    // A plain click selects one row again.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at(1));
    EXPECT_EQ(grid->selectionModel()->selectedRows().size(), 1);
}

// The window and the connection dialog find a stored port by one rule: its
// device node matches as well as its stable link, so the dialog selects the
// port the window calls ready.
TEST_F(ReadMainTest, AStoredDeviceNodeIsTheSamePortInTheWindowAndTheDialog)
{
    TPort p;
    p.DevicePath = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A6-if00-port0");
    p.SystemLocation = QStringLiteral("/dev/ttyUSB0");
    p.FrendlyName = QStringLiteral("FT232R USB UART (ttyUSB0)");
    SetPortSource([p] { return std::optional<TPortList>(TPortList{p}); });
    Start();
    // The port is stored once by its device node and once by its stable link; both must be ready
    // in the window and selected in the dialog.
    for (const QString& stored : {p.SystemLocation, p.DevicePath}) {
        SCOPED_TRACE(stored.toStdString());
        window->SetConnection(ctRS, -1, stored, QString());
        EXPECT_TRUE(window->ConnectionReady());
        TfrmConnection dialog;
        dialog.FillPorts(-1, stored);
        EXPECT_EQ(dialog.SelectedPort().DevicePath, p.DevicePath);
        // The one listed port is at index 1 of the combo box; a path that matches no port leaves
        // index 0.
        EXPECT_EQ(dialog.cbPorts->currentIndex(), 1);
    }
    window->SetConnection(ctRS, -1, QStringLiteral("/dev/ttyUSB1"), QString());
    EXPECT_FALSE(window->ConnectionReady());
    TfrmConnection dialog;
    dialog.FillPorts(-1, QStringLiteral("/dev/ttyUSB1"));
    EXPECT_EQ(dialog.cbPorts->currentIndex(), 0);
    SetPortSource(nullptr);
}

TEST_F(ReadMainTest, OnePlugInIsOneEnumeration)
{
    std::atomic<int> scans = 0;
    SetPortSource([&scans] {
        ++scans;
        return std::optional<TPortList>(TPortList{});
    });
    Start();
    const int before = scans.load();
    auto* usb = window->findChild<TUSBNotify*>();
    ASSERT_NE(usb, nullptr);
    // Five reports, alternating plug-in and unplug, arrive before any enumeration runs.
    for (int i = 0; i < 5; ++i)
        usb->Deliver(i % 2 == 0);
    ASSERT_TRUE(WaitUntil([&] { return scans > before; }, 3000));
    QApplication::processEvents();
    // processEvents gives any further enumeration a chance to run; the count must still be exactly
    // one more.
    EXPECT_EQ(scans.load(), before + 1);
    SetPortSource(nullptr);
}

TEST_F(ReadMainTest, EventRowsAreTintedByTheirCode)
{
    Start();
    struct Case
    {
        int code;
        QColor colour; // invalid: the view's own
    };
    // Codes 0 to 3 each have their own tint, and 100 and 6 have none; an invalid QColor means the
    // view's own background.
    const Case cases[] = {{0, QColor(0xA6, 0xFF, 0xA6)},
                          {1, QColor(0xFF, 0xB7, 0xB7)},
                          {2, QColor(0xFF, 0xFF, 0x80)},
                          {3, QColor(0xB0, 0xC7, 0xF4)},
                          {100, QColor()},
                          {6, QColor()}};
    TMemTable& t = D().memEvent;
    for (const Case& c : cases) {
        t.Append();
        // The date is shifted by the code so that each row has its own time.
        t.SetDateTime(evDT, EncodeDate(2024, 1, 1) + c.code);
        t.SetInteger(evEVENT, c.code);
        t.Post();
    }
    QAbstractItemModel* m = window->gridEvents->model();
    ASSERT_EQ(m->rowCount(), int(std::size(cases)));
    for (int r = 0; r < m->rowCount(); ++r) {
        // Rows may come back in another order than they were appended, so each row's case is found
        // by its code, not by its position.
        const int code = int(t.IntegerAt(t.RowAt(r), evEVENT));
        const auto it = std::find_if(std::begin(cases), std::end(cases),
                                     [code](const Case& c) { return c.code == code; });
        ASSERT_NE(it, std::end(cases));
        for (int col = 0; col < m->columnCount(); ++col)
            EXPECT_EQ(m->data(m->index(r, col), Qt::BackgroundRole).value<QColor>(), it->colour)
                << code;
        // The code shows as the event's text.
        EXPECT_EQ(m->data(m->index(r, 1)).toString(), EventTypeName(code)) << code;
    }
}

TEST_F(ReadMainTest, CancellingTheProgressEndsTheSession)
{
    // A 300 delay slows the emulator so that the cancel lands in the middle of the session.
    Start(sim::Model::ThreePhase, {QStringLiteral("delay=300")});
    QSignalSpy spy(window.get(), &TfrmMain::sessionFinished);
    window->actReadAll->trigger();
    // The window's own dialog, not one of the process.
    TfrmProcess* progress = window->frmProcess;
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->parent(), window.get());
    ASSERT_TRUE(WaitUntil([&] { return progress->isVisible(); }, 5000));
    EXPECT_EQ(ProgressDialog(), nullptr);
    // More than 4 log blocks mean the exchange is under way before the cancel.
    ASSERT_TRUE(WaitUntil([this] { return window->memLog->document()->blockCount() > 4; }, 5000));
    progress->butCancel->click();
    ASSERT_TRUE(WaitUntil([&] { return spy.count() > 0; }, 15000));
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(window->Action(), raIdle);
    EXPECT_TRUE(ReadActionsEnabled());
    EXPECT_FALSE(window->Meter()->MeterActive());
    // The session's end also restores the cursor, so no override cursor remains.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// "/ENG" chooses the language after the system's: the window's own progress
// dialog shows the texts of the language chosen last.
TEST(ReadMainLanguage, TheProgressDialogSpeaksTheLanguageOfTheCommandLine)
{
    QTemporaryDir langDir;
    ASSERT_TRUE(langDir.isValid());
    // The language file is copied next to a temporary base, and the lookup is pointed there with
    // SetLangFileBase.
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/SarnRead.eng"),
                            langDir.filePath(QStringLiteral("SarnRead.eng"))));
    SetLangFileBase(langDir.filePath(QStringLiteral("SarnRead")));
    {
        TfrmMain window({QStringLiteral("/NOREG"), QStringLiteral("/ENG")});
        EXPECT_EQ(window.frmProcess->windowTitle(), QStringLiteral("Please wait..."));
        EXPECT_EQ(window.frmProcess->butCancel->text(), QStringLiteral("Cancel"));
    }
    // The language is unloaded and the base reset, so the other tests in this process get the
    // default texts.
    FreeLangFile();
    SetLangFileBase(QString());
}

class ReadMainSettingsTest : public ReadMainTest
{
protected:
    // Clears the stored settings of the application, so each settings test starts from nothing.
    void ClearSettings()
    {
        QSettings s(QString::fromLatin1(ReadSettings::Organization),
                    QString::fromLatin1(ReadSettings::Application));
        s.clear();
        s.sync();
    }
    QVariant Value(const char* key)
    {
        QSettings s(QString::fromLatin1(ReadSettings::Organization),
                    QString::fromLatin1(ReadSettings::Application));
        // The window's values are kept under the "Main/" group.
        return s.value(QStringLiteral("Main/") + QString::fromLatin1(key));
    }
};

TEST_F(ReadMainSettingsTest, SettingsAreWrittenAndReadBack)
{
    ClearSettings();
    // No arguments, so the window reads and writes the stored settings.
    Start(sim::Model::ThreePhase, {}, {});
    window->SetConnection(ctTCP, 7, QStringLiteral("/dev/ttyUSB7"), QStringLiteral("10.0.0.5:4001"),
                          QStringLiteral("AT&F"));
    // The blank item "  " tests that whitespace-only numbers are not stored.
    window->edPhone->addItems({QStringLiteral("111"), QStringLiteral("  "), QStringLiteral("222")});
    window->edPhone->setEditText(QStringLiteral("222"));
    window->resize(900, 640);
    // Destroying the window writes its settings; the values are read after that.
    window.reset();

    EXPECT_EQ(Value(ReadSettings::Type).toInt(), int(ctTCP));
    EXPECT_EQ(Value(ReadSettings::Port).toInt(), 7);
    EXPECT_EQ(Value(ReadSettings::PortPath).toString(), QStringLiteral("/dev/ttyUSB7"));
    EXPECT_EQ(Value(ReadSettings::NetAddr).toString(), QStringLiteral("10.0.0.5:4001"));
    EXPECT_EQ(Value(ReadSettings::ModemIni).toString(), QStringLiteral("AT&F"));
    // Blank phone items are dropped; the rest joined by "||".
    EXPECT_EQ(Value(ReadSettings::Phones).toString(), QStringLiteral("111||222"));
    EXPECT_EQ(Value(ReadSettings::LastPhone).toString(), QStringLiteral("222"));
    EXPECT_EQ(Value(ReadSettings::State).toInt(), ReadSettings::StateNormal);
    EXPECT_EQ(Value(ReadSettings::Width).toInt(), 900);
    EXPECT_EQ(Value(ReadSettings::Height).toInt(), 640);
    // The collapsed state of the connection panel is only checked for being written.
    EXPECT_TRUE(Value(ReadSettings::ConnCollapsed).isValid());

    // Read back by the next window.
    auto next = std::make_unique<TfrmMain>(QStringList{});
    EXPECT_EQ(next->ConnectionType(), ctTCP);
    EXPECT_EQ(next->PortNumber(), 7);
    EXPECT_EQ(next->PortPath(), QStringLiteral("/dev/ttyUSB7"));
    EXPECT_EQ(next->Meter()->TCPAddress(), QStringLiteral("10.0.0.5:4001"));
    EXPECT_EQ(next->Meter()->ModemInitialization(), QStringLiteral("AT&F"));
    // Two items come back because the blank was dropped, and "222" is at index 1.
    ASSERT_EQ(next->edPhone->count(), 2);
    EXPECT_EQ(next->edPhone->itemText(1), QStringLiteral("222"));
    EXPECT_EQ(next->edPhone->currentText(), QStringLiteral("222"));
    EXPECT_EQ(next->width(), 900);
    // Without /NOREG the window uses the stored settings.
    EXPECT_TRUE(next->UseRegistry());
}

// The window comes back where it was, not shifted by its frame on every start.
TEST_F(ReadMainSettingsTest, TheWindowComesBackWhereItWas)
{
    ClearSettings();
    TReadMainPrompts prompts;
    prompts.Connection = [](int&, int&, QString&, QString&, bool&, QString&, QString&) {
        return false;
    };
    QRect placed;
    {
        TfrmMain first(QStringList{});
        first.SetPrompts(prompts);
        first.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
        first.setGeometry(140, 120, 820, 600);
        QApplication::processEvents();
        placed = first.geometry();
        // Without a frame the fault could not show.
        ASSERT_NE(first.frameGeometry().topLeft(), placed.topLeft());
    }
    // Three starts in a row must each give the same geometry; a position saved with the frame and
    // restored as the client area would drift by the frame on every start.
    for (int start = 1; start <= 3; ++start) {
        TfrmMain next(QStringList{});
        next.SetPrompts(prompts);
        next.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
        QApplication::processEvents();
        EXPECT_EQ(next.geometry(), placed) << "start " << start;
    }
}

TEST_F(ReadMainSettingsTest, NoregNeitherReadsNorWrites)
{
    ClearSettings();
    {
        QSettings s(QString::fromLatin1(ReadSettings::Organization),
                    QString::fromLatin1(ReadSettings::Application));
        // Values stored beforehand must be neither loaded nor overwritten by a /noreg window.
        s.setValue(QStringLiteral("Main/Type"), int(ctModem));
        s.setValue(QStringLiteral("Main/NetAddr"), QStringLiteral("1.2.3.4:5"));
    }
    // The switch is given in lower case here, and it is still recognised.
    Start(sim::Model::ThreePhase, {}, {QStringLiteral("/noreg")});
    EXPECT_FALSE(window->UseRegistry());
    // Start() set TCP itself; a fresh /NOREG window shows the defaults.
    TfrmMain plain({QStringLiteral("/NOREG")});
    EXPECT_EQ(plain.ConnectionType(), ctOptical);
    EXPECT_EQ(plain.PortNumber(), -1);
    EXPECT_TRUE(plain.Meter()->TCPAddress().isEmpty());
    window.reset();
    EXPECT_EQ(Value(ReadSettings::Type).toInt(), int(ctModem));
    EXPECT_EQ(Value(ReadSettings::NetAddr).toString(), QStringLiteral("1.2.3.4:5"));
    // Width was never written, so closing the /noreg window stored nothing.
    EXPECT_FALSE(Value(ReadSettings::Width).isValid());
}

// The system's language decides the texts: run in a child process, since the
// system locale is read once per process.
TEST(ReadMainLocale, AnEnglishSystemSelectsTheEngLanguageFile)
{
    // Set only in the child process started below; the child builds one window and checks which
    // language file it chose.
    const QByteArray child = qgetenv("SARN_LOCALE_CHILD");
    if (!child.isEmpty()) {
        QTemporaryDir dir;
        // The folder is empty, so only the chosen file's name is compared, not its content.
        SetLangFileBase(dir.filePath(QStringLiteral("SarnRead")));
        TfrmMain window({QStringLiteral("/NOREG")});
        const QString file = CurLangFile();
        FreeLangFile();
        SetLangFileBase(QString());
        if (child == "eng")
            EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("SarnRead.eng"));
        else
            EXPECT_TRUE(file.isEmpty()) << file.toStdString();
        return;
    }
    struct Case
    {
        const char* locale;
        const char* expect;
    };
    // English and German systems both choose the eng file; a Russian system chooses none and keeps
    // the built-in texts.
    for (const Case c :
         {Case{"en_US.UTF-8", "eng"}, Case{"de_DE.UTF-8", "eng"}, Case{"ru_RU.UTF-8", "none"}}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SARN_LOCALE_CHILD"), QString::fromLatin1(c.expect));
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(c.locale));
        env.insert(QStringLiteral("LANG"), QString::fromLatin1(c.locale));
        p.setProcessEnvironment(env);
        // Runs this binary again, filtered to this one test; a zero exit code means the child's
        // checks passed.
        p.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral(
                    "--gtest_filter=ReadMainLocale.AnEnglishSystemSelectsTheEngLanguageFile")});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << c.locale << "\n"
                                   << p.readAllStandardOutput().right(1500).toStdString();
    }
}

// A meter of another phase count than the readings held changes nothing unasked:
// No leaves the document as it was; Yes starts a new document for that meter.
TEST_F(ReadMainTest, AMeterOfAnotherPhaseCountAsksBeforeAnythingChanges)
{
    Start(sim::Model::ThreePhase);
    ASSERT_EQ(Run(window->actReadCurrent), raCurrent);
    ASSERT_EQ(window->Phases(), 3);
    const auto before = Counts();
    // The three-phase reading has a positive reactive total, which must be unchanged after the
    // refused switch.
    const double reactive = D().memCurrent.FloatAt(D().memCurrent.RowAt(0), efREACTIVEP);
    ASSERT_GT(reactive, 0);

    sim::Options single;
    single.model = sim::Model::SinglePhase;
    sim::MeterSim other(single);
    const auto port = other.listenTcp();
    ASSERT_TRUE(port.has_value());
    window->SetConnection(ctTCP, -1, QString(), QStringLiteral("127.0.0.1:%1").arg(*port));

    asked.clear();
    // No to the phase-count question keeps the document: the counts, phases and reactive value are
    // unchanged.
    answers = {QMessageBox::No};
    ASSERT_EQ(Run(window->actReadCurrent), raCurrent);
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_TRUE(asked.last().Text.contains(
        QStringLiteral("(фаз: 1) не соответствует файлу данных (фаз: 3)")))
        << asked.last().Text.toStdString();
    EXPECT_EQ(Counts(), before);
    EXPECT_EQ(window->Phases(), 3);
    EXPECT_EQ(D().memCurrent.FloatAt(D().memCurrent.RowAt(0), efREACTIVEP), reactive);

    // Yes, then No to saving the three-phase readings.
    answers = {QMessageBox::Yes, QMessageBox::No};
    ASSERT_EQ(Run(window->actReadCurrent), raCurrent);
    EXPECT_EQ(window->Phases(), 1);
    EXPECT_EQ(Counts()[0], 1);
    EXPECT_TRUE(window->CurrentFile()->IsNew());
}

// A new file for another meter keeps the address and the password the person
// gave for it: the boxes still show them and the next reading signs on with
// them (an empty address would be answered by every meter of an RS-485 line,
// the default password is refused by this meter).
TEST_F(ReadMainTest, ANewFileForAnotherMeterKeepsItsAddressAndPassword)
{
    Start(sim::Model::ThreePhase);
    ASSERT_EQ(Run(window->actReadCurrent), raCurrent);
    ASSERT_EQ(window->Phases(), 3);

    sim::Options single;
    single.model = sim::Model::SinglePhase;
    // The emulator answers only to this address and password; its read password is never typed.
    single.address = "87654321";
    single.password = "55443322";
    single.readPassword = "99887766";
    sim::MeterSim other(single);
    const auto port = other.listenTcp();
    ASSERT_TRUE(port.has_value());
    window->SetConnection(ctTCP, -1, QString(), QStringLiteral("127.0.0.1:%1").arg(*port));
    window->edAddress->setText(QStringLiteral("87654321"));
    window->edPassword->setText(QStringLiteral("55443322"));

    // Yes to a new file, No to saving the three-phase readings.
    asked.clear();
    answers = {QMessageBox::Yes, QMessageBox::No};
    ASSERT_EQ(Run(window->actReadCurrent), raCurrent);
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(window->CurrentFile()->IsNew());
    EXPECT_EQ(window->Phases(), 1);
    EXPECT_EQ(window->edAddress->text(), QStringLiteral("87654321"));
    EXPECT_EQ(window->edPassword->text(), QStringLiteral("55443322"));

    // The transcript is cleared so that only the second reading's frames are examined.
    other.clearTranscript();
    asked.clear();
    ASSERT_EQ(Run(window->actReadCurrent), raCurrent);
    EXPECT_TRUE(asked.isEmpty()) << asked.value(0).Text.toStdString();
    QList<QByteArray> signOns;
    for (const sim::TranscriptEntry& e : other.transcript())
        if (e.kind == sim::TranscriptEntry::Kind::ToMeter && e.bytes.startsWith("/?"))
            signOns << e.bytes;
    ASSERT_FALSE(signOns.isEmpty()) << other.transcriptText().toStdString();
    for (const QByteArray& s : signOns)
        EXPECT_EQ(s, QByteArray("/?87654321!\r\n"));
    // The meter's two readings, in its own file.
    EXPECT_EQ(Counts()[0], 2);

    // Saved, the new archive is that meter's.
    const QString path = dir.filePath(QStringLiteral("other.sbd"));
    ASSERT_TRUE(window->SaveDataFile(path));
    QString error;
    std::unique_ptr<TSBDFile> saved = TSBDFile::Load(path, error);
    ASSERT_TRUE(saved) << error.toStdString();
    // The saved archive records the new meter's address and its TCP address.
    EXPECT_EQ(saved->Address(), QStringLiteral("87654321"));
    EXPECT_EQ(saved->TCPAddress(), QStringLiteral("127.0.0.1:%1").arg(*port));
}

// The document's file is locked while it is open: another program cannot take
// it, and the window refuses a file another program holds.
TEST_F(ReadMainTest, TheOpenArchiveIsLockedAgainstOtherPrograms)
{
    Start();
    const QString path = dir.filePath(QStringLiteral("m.sbd"));
    ASSERT_TRUE(window->SaveDataFile(path));
    QString error;
    // A second lock with timeout 0 fails while the window holds the file, and the error says the
    // file is busy.
    EXPECT_FALSE(LockArchive(path, 0, error));
    EXPECT_TRUE(error.contains(QStringLiteral("занят"))) << error.toStdString();

    // A new document releases the window's lock, so the test can take it in the window's place.
    window->NewDataFile();
    std::unique_ptr<QLockFile> held = LockArchive(path, 0, error);
    ASSERT_TRUE(held) << error.toStdString();
    // The window refuses the held file with an error naming its path, and stays on its new
    // document.
    EXPECT_FALSE(window->OpenDataFile(path, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("Файл данных %1 занят").arg(path))) << error.toStdString();
    EXPECT_TRUE(window->CurrentFile()->IsNew());
    // Once the test's lock is released, the same open succeeds.
    held.reset();
    EXPECT_TRUE(window->OpenDataFile(path, &error)) << error.toStdString();
}

} // namespace

TEST_F(ReadMainTest, EveryActionShowsAPictureFromTheProgramsFiles)
{
    Start();
    for (QAction* a :
         {window->actFileNew, window->actFileOpen, window->actFileSave, window->actConnection,
          window->actDisConnect, window->actReadAll, window->actReadParameters,
          window->actReadCurrent, window->actReadLoad, window->actReadDays, window->actReadMonths,
          window->actReadEvents, window->actReadRelay, window->actReadAutoPoll,
          window->actSavePassword, window->actGraphVertAuto, window->actGraphHorzWeek})
        EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();

    // Each picture a drawing of our own that draws at 32 pixels and at 64 for a
    // doubled screen, none missing or unreadable.
    const QStringList files = QDir(QStringLiteral(":/icons")).entryList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        EXPECT_TRUE(file.endsWith(QStringLiteral(".svg"))) << file.toStdString();
        QSvgRenderer drawing(QStringLiteral(":/icons/") + file);
        ASSERT_TRUE(drawing.isValid()) << file.toStdString();
        for (const int size : {32, 64}) {
            QImage image(size, size, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            drawing.render(&painter);
            painter.end();
            // Counts the pixels with any opacity; more than a tenth of the area is required, which
            // is over 102 at 32 pixels and over 409 at 64.
            int drawn = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    drawn += qAlpha(image.pixel(x, y)) > 0;
            EXPECT_GT(drawn, size * size / 10) << file.toStdString() << " at " << size;
        }
    }
}

// A reading that cannot connect (the meter went away after a good reading)
// shows its error and leaves the document as it was: its information, its
// relay state and its saved state.
TEST_F(ReadMainTest, AFailedReadingLeavesTheDocumentAsItWas)
{
    Start();
    ASSERT_EQ(Run(window->actReadAll), raReadAll);
    ASSERT_EQ(window->RelayEnabled(), RelayClosed);
    const QString file = dir.filePath(QStringLiteral("kept.sbd"));
    ASSERT_TRUE(window->SaveDataFile(file));
    ASSERT_FALSE(window->IsChanged());
    const QString info = window->CurrentFile()->Parameters();
    ASSERT_FALSE(info.isEmpty());
    const auto counts = Counts();

    meterSim.reset(); // its port now refuses connections
    // The failed reading still ends with raReadAll, and it shows exactly one error.
    EXPECT_EQ(Run(window->actReadAll), raReadAll);
    EXPECT_EQ(ErrorsShown().size(), 1);
    // The stored information, relay state, rows and saved state are all kept after the failure.
    EXPECT_EQ(window->CurrentFile()->Parameters(), info);
    EXPECT_EQ(window->RelayEnabled(), RelayClosed);
    EXPECT_EQ(Counts(), counts);
    EXPECT_FALSE(window->IsChanged());
    EXPECT_EQ(window->Action(), raIdle);
}

// Between the click and the session's start event nothing may open another
// document or change the connection the answers belong to.
TEST_F(ReadMainTest, ActionsWaitFromTheClickToTheSessionsEnd)
{
    Start();
    QSignalSpy spy(window.get(), &TfrmMain::sessionFinished);
    // Checked straight after the trigger, before the event loop runs, so the actions must be
    // disabled by the click itself.
    window->actReadCurrent->trigger();
    for (QAction* a : {window->actFileNew, window->actFileOpen, window->actConnection,
                       window->actReadAll, window->actReadCurrent, window->actReadRelay})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return spy.count() > 0; }, 60000));
    for (QAction* a : {window->actFileNew, window->actFileOpen, window->actConnection,
                       window->actReadAll, window->actReadCurrent})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
}

// Every listener of the session hears its end before the error box opens.
TEST_F(ReadMainTest, TheErrorBoxOpensAfterTheSessionsEndReachedItsListeners)
{
    Start(sim::Model::ThreePhase, {QStringLiteral("silence")});
    QStringList order;
    // Runs when the meter's finished signal arrives and records how many error boxes were shown by
    // then; 0 proves that the box opened afterwards.
    QObject::connect(window->Meter(), &TElectricMeter::finished, window.get(),
                     [&] { order << QStringLiteral("end, boxes: %1").arg(ErrorsShown().size()); });
    EXPECT_EQ(Run(window->actReadParameters), raParameters);
    EXPECT_EQ(order, QStringList{QStringLiteral("end, boxes: 0")});
    EXPECT_EQ(ErrorsShown().size(), 1);
}

// An error inside interpretation is reported, and the window still reads afterwards.
TEST_F(ReadMainTest, AnErrorInInterpretationLeavesTheWindowReading)
{
    Start();
    // Every post to the current table throws, so interpretation fails after the row is already
    // posted.
    D().memCurrent.AfterPost = [](TMemTable&) { throw std::runtime_error("table handler failed"); };
    EXPECT_EQ(Run(window->actReadCurrent), raCurrent);
    // The error may be shown after sessionFinished, so the test waits for it.
    ASSERT_TRUE(WaitUntil([&] { return !ErrorsShown().isEmpty(); }, 5000));
    EXPECT_TRUE(ErrorsShown().back().contains(QStringLiteral("table handler failed")))
        << ErrorsShown().join(u'\n').toStdString();
    EXPECT_EQ(window->Action(), raIdle);
    EXPECT_TRUE(ReadActionsEnabled());

    D().memCurrent.AfterPost = nullptr;
    const int rows = D().memCurrent.RecordCount(); // the row posted before its handler failed
    EXPECT_EQ(Run(window->actReadCurrent), raCurrent);
    // With the handler removed, the next reading adds exactly one row.
    EXPECT_EQ(D().memCurrent.RecordCount(), rows + 1);
}
