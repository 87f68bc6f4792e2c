#include "ReaderShots.h"

#include "LoadChart.h"
#include "MeterSim.h"
#include "ReadMain.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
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
                         QMessageBox::StandardButtons buttons) {
        if (icon == QMessageBox::Critical)
            sink.Fail(QStringLiteral("reader: ") + text);
        return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    };
    prompts.FileName = [](bool, const QString&, const QString&, const QString&) {
        return QString();
    };
    prompts.Connection = [](int&, int&, QString&, QString&, bool&, QString&, QString&) {
        return false;
    };
    w->SetPrompts(prompts);
    w->SetConnection(ctTCP, -1, QString(), address);
    w->resize(1200, 760);
    w->show();
    return w;
}

bool Run(TfrmMain& w, QAction* action, const TShotSink& sink)
{
    QSignalSpy spy(&w, &TfrmMain::sessionFinished);
    action->trigger();
    QDeadlineTimer deadline(120000);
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
    for (int i = 0; i < w.pcMain->count(); ++i) {
        if (!w.pcMain->isTabVisible(i))
            continue;
        w.pcMain->setCurrentIndex(i);
        sink.Save(&w, prefix + QStringLiteral("-") + w.pcMain->widget(i)->objectName());
    }
}

} // namespace

void CaptureReader(const QString& three, const QString& single, const TShotSink& sink)
{
    // Three-phase: every tab and the chart's three windows.
    {
        auto w = MakeWindow(three, sink);
        if (!Run(*w, w->actReadAll, sink))
            return;
        TabShots(*w, QStringLiteral("reader-3ph"), sink);
        w->pcMain->setCurrentWidget(w->tabLoad);
        w->Data().memLoad.SetRecNo(w->Data().memLoad.RecordCount() - 20);
        const std::pair<QAction*, const char*> windows[] = {{w->actGraphHorzDay, "day"},
                                                            {w->actGraphHorzWeek, "week"},
                                                            {w->actGraphHorzMonth, "month"}};
        for (const auto& [action, name] : windows) {
            action->trigger();
            sink.Save(w->tabLoad, QStringLiteral("reader-chart-") + QString::fromLatin1(name));
        }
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
        const auto port = meter.listenTcp();
        if (!port)
            return sink.Fail(QStringLiteral("reader: no emulator port"));
        auto w = MakeWindow(QStringLiteral("127.0.0.1:%1").arg(*port), sink);
        TShotSink quiet = sink;
        w->SetPrompts(
            {[](QMessageBox::Icon, const QString&, QMessageBox::StandardButtons) {
                 return QMessageBox::Ok;
             },
             nullptr,
             [](int&, int&, QString&, QString&, bool&, QString&, QString&) { return false; }});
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
