/*
 * Drives the reader's main window against meter emulators and saves pictures through a TShotSink,
 * whose Save writes a widget's picture and whose Fail records a problem. Each scenario builds a
 * window with MakeWindow, whose prompts stand in for message boxes and dialogs. Run then triggers
 * an action and pumps the event loop until sessionFinished is emitted or two minutes pass.
 * CaptureReader covers a three-phase window, a single-phase window and two emulators started here
 * with their own options. CaptureReports reads a three-phase meter, derives day and month periods
 * from its archive, and answers each report's period and preview through replaced prompts.
 */
#include "ReaderShots.h"

#include "LoadChart.h"
#include "MeterSim.h"
#include "ReadMain.h"
#include "ShotFiles.h"
#include "fExcept.h"
#include "wthread.h"
#include "ReportDialogs.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QSignalSpy>
#include <QTimer>
#include <QTabWidget>

#include <memory>

namespace {

namespace sim = sarn::sim;

// A window connected to the emulator at address; error boxes are counted as
// failures, questions (the relay's switch) are answered Yes.
std::unique_ptr<TfrmMain> MakeWindow(const QString& address, const TShotSink& sink)
{
    auto w = std::make_unique<TfrmMain>(QStringList{QStringLiteral("/NOREG")});
    TReadMainPrompts prompts;
    prompts.Ask = [sink](QMessageBox::Icon icon, const QString& text,
                         QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) {
        if (icon == QMessageBox::Critical)
            sink.Fail(QStringLiteral("reader: ") + text);
        return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    };
    // An empty name means no file is chosen.
    prompts.FileName = [](bool, const QString&, const QString&, const QString&) {
        return QString();
    };
    // Returning false means no connection is chosen through the dialog; the address comes from
    // SetConnection below.
    prompts.Connection = [](int&, int&, QString&, QString&, bool&, QString&, QString&) {
        return false;
    };
    w->SetPrompts(prompts);
    w->SetConnection(ctTCP, -1, QString(), address);
    w->resize(ShotWidth, ShotHeight);
    w->show();
    return w;
}

bool Run(TfrmMain& w, QAction* action, const TShotSink& sink)
{
    // The spy is attached before the trigger, so a session that finishes during trigger() is still
    // caught.
    QSignalSpy spy(&w, &TfrmMain::sessionFinished);
    action->trigger();
    QDeadlineTimer deadline(120000);
    // WaitForMoreEvents blocks for up to 100 ms per pass, so the loop does not spin while the
    // meter exchange runs.
    while (spy.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (spy.isEmpty()) {
        sink.Fail(QStringLiteral("reader: %1 did not end").arg(action->objectName()));
        return false;
    }
    return true;
}

void TabShots(TfrmMain& w, const QString& prefix, const TShotSink& sink)
{
    // Hidden tabs are skipped. Each picture is named from the prefix and the page's object name:
    // with prefix reader-3ph and a page named X, the picture is reader-3ph-X.
    for (int i = 0; i < w.pcMain->count(); ++i) {
        if (!w.pcMain->isTabVisible(i))
            continue;
        w.pcMain->setCurrentIndex(i);
        sink.Save(&w, prefix + QStringLiteral("-") + w.pcMain->widget(i)->objectName());
    }
}

// The window with the grids' pop-up menu open over the events grid (the menu is a
// window of its own: it is painted into the window's picture where it stands).
void GridMenuShot(TfrmMain& w, const TShotSink& sink)
{
    w.pcMain->setCurrentWidget(w.tabEvents);
    QTableView* g = w.gridEvents;
    // Lets the tab switch lay out the grid before its column and row geometry is read.
    QCoreApplication::processEvents();
    // On the fourth visible row of the events column.
    const QPoint at(g->columnViewportPosition(1) + 60,
                    g->verticalHeader()->defaultSectionSize() * 3 + 4);
    w.ShowGridMenu(g, at);
    QDeadlineTimer deadline(5000);
    while (!w.GridMenu->isVisible() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!w.GridMenu->isVisible())
        return sink.Fail(QStringLiteral("reader: the grid menu did not open"));
    // Highlights the export entry, so the picture shows a selected item.
    w.GridMenu->setActiveAction(w.EditExportGrid1);
    QPixmap shot = w.grab();
    {
        QPainter p(&shot);
        // Where the click was: the offscreen screen is smaller than the window, so the
        // platform may have moved the menu itself elsewhere.
        p.drawPixmap(g->viewport()->mapTo(&w, at), w.GridMenu->grab());
    }
    w.GridMenu->hide();
    // The composed pixmap is not a widget, so it is placed in a label sized to it for Save.
    QLabel picture;
    picture.setPixmap(shot);
    picture.resize(shot.size());
    sink.Save(&picture, QStringLiteral("reader-grid-menu"));
}

// A worker whose every message fails, as a parser on a worker thread might.
class TFailingWorker : public TWThread
{
public:
    // The thread starts as soon as the worker is built, so messages can be posted right away.
    TFailingWorker() : TWThread(nullptr, QStringLiteral("ArchiveParser")) { start(); }
    ~TFailingWorker() override
    {
        // The thread is stopped and joined before the object goes away, so it never runs on a
        // destroyed worker.
        StopThread();
        wait();
    }

protected:
    void ThreadMessage(TThreadMessage&) override
    {
        throw TSarnError(QStringLiteral("Ошибка разбора архива: неверная дата в записи 17"));
    }
};

// The exception report of an error thrown in a slot of the window and of one
// thrown on a worker thread: short, then with the details.
void ExceptShots(TfrmMain& w, const TShotSink& sink)
{
    // The handler is removed at the end only when this call installed it.
    const bool installed = InitializeHandler();
    w.pcMain->setCurrentWidget(w.tabLoad);
    w.activateWindow();
    w.gridLoad->setFocus();
    // The cause runs first. A 20 ms timer then waits for the report dialog to be visible with
    // complete details. It saves the short view, widens and expands the dialog for the details
    // view, and accepts it. The done flag keeps a later tick from saving twice.
    const auto shoot = [&](const std::function<void()>& cause, const QString& name) {
        bool done = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            TfrmExcept* d = TfrmExcept::Current();
            if (done || !d || !d->isVisible() || !d->DetailsComplete())
                return;
            done = true;
            sink.Save(d, name + QStringLiteral("-short"));
            d->SetDetailsVisible(true);
            d->resize(900, d->height() + 200);
            sink.Save(d, name + QStringLiteral("-details"));
            d->accept();
        });
        poll.start();
        cause();
        QDeadlineTimer deadline(30000);
        // Waits both for the pictures and for the dialog to close, so the second report does not
        // meet the first one's dialog.
        while (!(done && !TfrmExcept::Current()) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!done)
            sink.Fail(QStringLiteral("reader: no exception report for %1").arg(name));
    };
    shoot(
        [&] {
            // A zero-delay single shot throws inside the event loop, as a slot of the window
            // would.
            QTimer::singleShot(0, w.gridLoad, [] {
                throw TSarnError(QStringLiteral("Профиль мощности: запись за 31.03.2024 02:30 "
                                                "повторяется"));
            });
        },
        QStringLiteral("except-slot"));
    TFailingWorker worker;
    // Any posted message makes the worker throw on its own thread.
    shoot([&] { worker.PostToThreadMessage(WTM_FIRST_USER); }, QStringLiteral("except-thread"));
    if (installed)
        UnInitializeHandler();
}

// The monthly statement's sample, in either language.
bool IsMonthSample(const QString& title)
{
    // The Cyrillic word is matched case-sensitively, and "statement" in any case.
    return title.contains(QStringLiteral("ведомость")) ||
           title.contains(QStringLiteral("statement"), Qt::CaseInsensitive);
}

} // namespace

void CaptureReader(const QString& three, const QString& single, const TShotSink& sink)
{
    // Three-phase: every tab and the chart's three windows.
    {
        auto w = MakeWindow(three, sink);
        // Without a finished read-all the tabs would be empty, so every later scenario is skipped
        // too.
        if (!Run(*w, w->actReadAll, sink))
            return;
        TabShots(*w, QStringLiteral("reader-3ph"), sink);
        GridMenuShot(*w, sink);
        ExceptShots(*w, sink);
        w->pcMain->setCurrentWidget(w->tabLoad);
        // Selects the record twenty from the end of the load table, for example 980 of 1000,
        // before the chart windows are drawn.
        w->Data().memLoad.SetRecNo(w->Data().memLoad.RecordCount() - 20);
        const std::pair<QAction*, const char*> windows[] = {{w->actGraphHorzDay, "day"},
                                                            {w->actGraphHorzWeek, "week"},
                                                            {w->actGraphHorzMonth, "month"}};
        for (const auto& [action, name] : windows) {
            action->trigger();
            sink.Save(w->tabLoad, QStringLiteral("reader-chart-") + QString::fromLatin1(name));
        }
        // Leaves the chart at its day window.
        w->actGraphHorzDay->trigger();

        // The relay: closed after the read-all, then open, then unknown after a switch.
        w->pcMain->setCurrentWidget(w->tabCurrent);
        sink.Save(w.get(), QStringLiteral("reader-relay-closed"));
        Run(*w, w->actReadRelay, sink);
        sink.Save(w.get(), QStringLiteral("reader-relay-unknown"));
        Run(*w, w->actReadRelay, sink);
        sink.Save(w.get(), QStringLiteral("reader-relay-open"));
        Run(*w, w->actReadRelay, sink); // closes it again
    }
    // Single-phase.
    {
        auto w = MakeWindow(single, sink);
        if (Run(*w, w->actReadAll, sink))
            TabShots(*w, QStringLiteral("reader-1ph"), sink);
    }
    // A meter without a relay, and a family meter outside the product line.
    {
        sim::Options options;
        options.faults << *sim::Fault::parse(QStringLiteral("refuse=0A0067FF:1"));
        sim::MeterSim meter(options);
        // No port means the emulator could not listen; the return also skips the family-meter
        // scenario.
        const auto port = meter.listenTcp();
        if (!port)
            return sink.Fail(QStringLiteral("reader: no emulator port"));
        auto w = MakeWindow(QStringLiteral("127.0.0.1:%1").arg(*port), sink);
        TShotSink quiet = sink;
        // Unlike MakeWindow's prompts, error boxes here are not counted as failures.
        TReadMainPrompts silent;
        silent.Ask = [](QMessageBox::Icon, const QString&, QMessageBox::StandardButtons,
                        QMessageBox::StandardButton) { return QMessageBox::Ok; };
        silent.Connection = [](int&, int&, QString&, QString&, bool&, QString&, QString&) {
            return false;
        };
        w->SetPrompts(silent);
        w->pcMain->setCurrentWidget(w->tabLog);
        Run(*w, w->actReadRelay, quiet);
        sink.Save(w.get(), QStringLiteral("reader-relay-none"));
    }
    {
        sim::Options options;
        options.model = sim::Model::Family;
        sim::MeterSim meter(options);
        const auto port = meter.listenTcp();
        if (!port)
            return sink.Fail(QStringLiteral("reader: no emulator port"));
        auto w = MakeWindow(QStringLiteral("127.0.0.1:%1").arg(*port), sink);
        if (Run(*w, w->actReadAll, sink)) {
            w->pcMain->setCurrentWidget(w->tabCurrent);
            sink.Save(w.get(), QStringLiteral("reader-family"));
        }
    }
}

void CaptureReports(const QString& three, const QString& reportsDir, const TShotSink& sink)
{
    // Makes the templates in reportsDir the ones the window's report menu lists; it is cleared at
    // the end.
    SetReportFolders({reportsDir});
    auto w = MakeWindow(three, sink);
    if (!Run(*w, w->actReadAll, sink))
        return;
    // The menu bar with the menu, and the menu opened.
    w->RebuildReportMenu();
    sink.Save(w.get(), QStringLiteral("reader-report-menubar"));
    // The point is in window coordinates and is mapped to the screen for popup.
    w->mnuReports->popup(w->mapToGlobal(QPoint(260, 20)));
    sink.Save(w->mnuReports, QStringLiteral("reader-report-menu"));
    w->mnuReports->hide();

    // The periods the emulator's archive holds: its last whole day of profile,
    // its last month but one.
    TMemTable& load = w->Data().memLoad;
    TMemTable& months = w->Data().memMonth;
    load.Last();
    months.Last();
    // TDateTime counts days, so 1/1440 is one minute. A last stamp of 00:00 on the 15th becomes
    // 23:59 on the 14th, and DateOf gives the 14th. The day period is then the 13th to the 14th.
    const TDateTime lastDay = DateOf(load.AsDateTime(lfDT) - 1.0 / 1440);
    const TReportPeriod dayPeriod{lastDay - 1, lastDay};
    // From one month before the last monthly record to that record.
    const TReportPeriod monthPeriod{IncMonth(months.AsDateTime(efDT), -1),
                                    months.AsDateTime(efDT)};
    {
        // The profile's sample in the window's language ("Load profile" sorts first).
        const std::vector<TReportEntry> samples = FindReports({reportsDir});
        QString title;
        // Keeps the first title that is not a monthly statement.
        for (const TReportEntry& e : samples)
            if (title.isEmpty() && !IsMonthSample(e.Title))
                title = e.Title;
        TfrmReportPeriod period(title, dayPeriod);
        period.show();
        sink.Save(&period, QStringLiteral("reader-report-period"));
    }
    TReadMainPrompts prompts;
    prompts.Ask = [sink](QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons,
                         QMessageBox::StandardButton) {
        if (icon == QMessageBox::Critical)
            sink.Fail(QStringLiteral("reports: ") + text);
        return QMessageBox::Ok;
    };
    // next and shot are set before each report is shown and are read by reference by the two
    // prompts, so each preview gets the period and picture name of its own template.
    TReportPeriod next;
    QString shot;
    prompts.ReportPeriod = [&](const QString&, TReportPeriod& p) {
        p = next;
        return true;
    };
    prompts.ReportPreview = [&](const TReportPages& report, const QString& title) {
        std::unique_ptr<QPrintPreviewDialog> preview(
            MakeReportPreview(report, title, [](TReportFormat) { return QString(); }, nullptr));
        preview->resize(900, 1000);
        preview->show();
        sink.Save(preview.get(), shot);
    };
    w->SetPrompts(prompts);
    for (const TReportEntry& e : FindReports({reportsDir})) {
        const bool month = IsMonthSample(e.Title);
        next = month ? monthPeriod : dayPeriod;
        shot = month ? QStringLiteral("reader-report-month") : QStringLiteral("reader-report-load");
        const int index = int(w->ReportList().indexOf(e.Path));
        // The report is picked by its position in ReportList, offset by 100.
        w->miShowReport(100 + index);
    }
    prompts.ReportDesigner = [&](TfrmReportDesigner& d) {
        d.show();
        sink.Save(&d, QStringLiteral("reader-report-designer"));
        // Changes the closing tag's name, so the template text no longer closes its section and
        // UpdatePreview shows the error for the second picture.
        d.edText->setPlainText(d.edText->toPlainText().replace(QStringLiteral("{{/Тарифы}}"),
                                                               QStringLiteral("{{/Тариф}}")));
        d.UpdatePreview();
        sink.Save(&d, QStringLiteral("reader-report-designer-error"));
    };
    // The designer prompt is assigned after the reports loop and handed to the window again before
    // the action that opens the designer.
    w->SetPrompts(prompts);
    w->actDesignReport->trigger();
    SetReportFolders({});
}
