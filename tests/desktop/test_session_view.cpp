// The view of a window's meter session against the meter emulator: a reading
// over loopback TCP and a modem call over a pseudo-terminal drive the wait
// cursor, the progress dialog, the launcher progress, the exchange log and
// the phone list as a window sees them.

#include "SessionView.h"

#include "DialTimer.h"
#include "ExchangeLog.h"
#include "SessionFixture.h"
#include "TaskBar.h"
#include "process.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

bool WaitCursorShown()
{
    const QCursor* c = QApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor;
}

QStringList LogLines(const TExchangeLog& log)
{
    return log.toPlainText().split(u'\n');
}

// A window's shell on the bench's meter: the view, its log and phone box,
// and the window's calls at a session's start and end.
struct TShell
{
    QWidget window;
    TExchangeLog* log = new TExchangeLog(&window);
    QComboBox* phones = new QComboBox(&window);
    TSessionView* view;
    int cancels = 0;

    explicit TShell(TElectricMeter& meter)
    {
        phones->setEditable(true);
        phones->setInsertPolicy(QComboBox::NoInsert);
        view = new TSessionView(meter, *log, *phones, &window);
        view->CancelSession = [this, &meter] {
            ++cancels;
            meter.Cancel();
        };
        QObject::connect(&meter, &TElectricMeter::started, view,
                         [this] { view->SessionStarted(); });
        QObject::connect(&meter, &TElectricMeter::finished, view, [this] { view->SessionEnded(); });
    }
};

TEST(SessionView, AReadingShowsItsProgressAndLogAndGivesEverythingBackAtItsEnd)
{
    sim::Options o;
    o.faults << MakeFault(QStringLiteral("delay=150"));
    TSessionBench b(o);
    b.UseTcp();
    b.AddRead("Address", {96, 1, 1, 255});
    b.AddRead("Serial", {96, 1, 0, 255});
    TShell shell(b.meter);
    TfrmProcess* progress = shell.view->Progress();
    ASSERT_EQ(progress->parent(), &shell.window);

    // What the dialog said while the session ran.
    QString atStart;
    QObject::connect(&b.meter, &TElectricMeter::started, shell.view,
                     [&] { atStart = progress->Info(); });
    QStringList infos;
    int maxSeen = 0;
    QObject::connect(&b.meter, &TElectricMeter::logLine, shell.view,
                     [&] { infos << progress->Info(); });
    QObject::connect(&b.meter, &TElectricMeter::progress, shell.view,
                     [&](int, int) { maxSeen = std::max(maxSeen, progress->Max()); });

    b.meter.RunJobs();
    ASSERT_TRUE(WaitUntil([&] { return progress->isVisible(); }));
    EXPECT_TRUE(WaitCursorShown());
    EXPECT_EQ(shell.view->CursorLocks(), 1);
    EXPECT_EQ(shell.view->TaskBar()->ProgressState(), TBPF_NORMAL);
    EXPECT_TRUE(progress->butCancel->isVisible());
    EXPECT_EQ(atStart, QStringLiteral("Обмен со счетчиком"));
    // The connection is named first.
    EXPECT_EQ(LogLines(*shell.log).value(0),
              QStringLiteral("TCP: \"%1\"").arg(b.meter.TCPAddress()));

    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitUntil([&] { return !progress->isVisible(); }));
    EXPECT_FALSE(WaitCursorShown());
    EXPECT_EQ(shell.view->CursorLocks(), 0);
    EXPECT_EQ(shell.view->TaskBar()->ProgressState(), TBPF_NOPROGRESS);
    EXPECT_EQ(shell.cancels, 0);

    // Every frame of the exchange is in the log, each in the log's format.
    const QStringList lines = LogLines(*shell.log);
    const QRegularExpression frame(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} (<<|>>) "));
    const qsizetype frames = std::count_if(
        lines.begin(), lines.end(), [&](const QString& l) { return frame.match(l).hasMatch(); });
    EXPECT_EQ(frames, b.rec.sent.size() + b.rec.received.size()) << lines.join('\n').toStdString();
    // The session ends with an empty pair of lines.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines.at(lines.size() - 1).isEmpty());
    EXPECT_TRUE(lines.at(lines.size() - 2).isEmpty());
    EXPECT_FALSE(lines.at(lines.size() - 3).isEmpty());

    // The meter's log texts stood below the title, and the bar had a length.
    ASSERT_FALSE(infos.isEmpty());
    for (const QString& info : infos)
        EXPECT_TRUE(info.startsWith(QStringLiteral("Обмен со счетчиком\r\n")))
            << info.toStdString();
    EXPECT_GT(maxSeen, 1);
}

TEST(SessionView, CancelFromTheProgressRunsTheWindowsCancel)
{
    sim::Options o;
    o.faults << MakeFault(QStringLiteral("delay=400"));
    TSessionBench b(o);
    b.UseTcp();
    for (int i = 0; i < 6; ++i)
        b.AddRead("Address", {96, 1, 1, 255});
    TShell shell(b.meter);
    TfrmProcess* progress = shell.view->Progress();
    QList<TElectricMeter::TSessionResult> results;
    QObject::connect(&b.meter, &TElectricMeter::finished, shell.view,
                     [&](TElectricMeter::TSessionResult r, int) { results << r; });
    b.meter.RunJobs();
    ASSERT_TRUE(WaitUntil([&] { return progress->isVisible() && !b.rec.sent.isEmpty(); }));
    progress->butCancel->click();
    EXPECT_EQ(shell.cancels, 1);
    EXPECT_EQ(progress->Info(), QStringLiteral("Отмена..."));
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitUntil([&] { return !progress->isVisible(); }));
    EXPECT_FALSE(WaitCursorShown());
    EXPECT_EQ(results,
              QList<TElectricMeter::TSessionResult>{TElectricMeter::TSessionResult::Cancelled});
}

// A session that fails: the window logs the error and ends every wait, however
// deeply the cursor was locked meanwhile.
TEST(SessionView, AnErrorEndsEveryWait)
{
    sim::Options o;
    o.faults << MakeFault(QStringLiteral("silence"));
    TSessionBench b(o);
    b.UseTcp();
    b.meter.SetTimeout(1);
    b.AddRead("Address", {96, 1, 1, 255});
    TShell shell(b.meter);
    shell.view->ErrorSeparator = QStringLiteral("   ");
    QObject::connect(&b.meter, &TElectricMeter::meterError, shell.view, [&](int code, bool ignore) {
        shell.view->LogError(QStringLiteral("code %1").arg(code));
        if (!ignore)
            shell.view->EndWait();
    });
    b.meter.RunJobs();
    ASSERT_TRUE(WaitUntil([&] { return shell.view->Progress()->isVisible(); }));
    // An export or a save of the window locks the cursor too.
    shell.view->LockCursor();
    EXPECT_EQ(shell.view->CursorLocks(), 2);
    ASSERT_TRUE(WaitUntil([&] { return !b.rec.errors.isEmpty(); }, 20000));
    EXPECT_EQ(shell.view->CursorLocks(), 0);
    EXPECT_FALSE(WaitCursorShown());
    EXPECT_FALSE(shell.view->Progress()->isVisible());
    EXPECT_EQ(shell.view->TaskBar()->ProgressState(), TBPF_NOPROGRESS);
    const QRegularExpression errorLine(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}   code -\\d+$"));
    const QStringList lines = LogLines(*shell.log);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
        return errorLine.match(l).hasMatch();
    })) << lines.join('\n').toStdString();
    ASSERT_TRUE(b.WaitFinished());
    // The session's own end gives back nothing more.
    EXPECT_EQ(shell.view->CursorLocks(), 0);
    shell.view->UnlockCursor();
    EXPECT_EQ(shell.view->CursorLocks(), 0);
}

// A modem call: the dial with its clock, the line up with the number listed,
// the hang-up; the window hears of each change once the call's progress is closed.
TEST(SessionView, AModemCallDialsListsTheNumberAndHangsUp)
{
    TSessionBench b;
    b.UseModem();
    TShell shell(b.meter);
    shell.view->DialTimer()->SetInterval(20);
    shell.view->Connection = [&] { return TConnectionSettings{ctModem, 4, b.ptyPath, QString()}; };
    shell.phones->addItem(QStringLiteral("111"));
    shell.phones->setEditText(QStringLiteral("+79001234567"));
    QList<bool> changes;
    bool progressOpenAtChange = true;
    QObject::connect(shell.view, &TSessionView::modemChanged, [&](bool up) {
        changes << up;
        progressOpenAtChange = shell.view->Progress()->isVisible();
    });

    ASSERT_TRUE(shell.view->DialOrHangUp());
    EXPECT_EQ(b.meter.Phone(), QStringLiteral("+79001234567"));
    EXPECT_TRUE(shell.view->Progress()->isVisible());
    EXPECT_EQ(shell.view->Progress()->Info(), QStringLiteral("Набор номера"));
    EXPECT_TRUE(shell.view->DialTimer()->isActive());
    EXPECT_TRUE(WaitCursorShown());
    EXPECT_EQ(LogLines(*shell.log).value(0),
              QStringLiteral("Modem: Port 4, \"%1\"").arg(b.ptyPath));
    ASSERT_TRUE(WaitUntil([&] { return !changes.isEmpty(); }, 20000)) << b.Transcript();
    EXPECT_EQ(changes, QList<bool>{true});
    EXPECT_FALSE(progressOpenAtChange);
    EXPECT_FALSE(shell.view->DialTimer()->isActive());
    EXPECT_FALSE(WaitCursorShown());
    // The number that brought the line up joins the list.
    EXPECT_EQ(shell.phones->count(), 2);
    EXPECT_EQ(shell.phones->itemText(1), QStringLiteral("+79001234567"));
    EXPECT_EQ(b.SentCount(QStringLiteral("ATD+79001234567")), 1) << b.Transcript();

    ASSERT_TRUE(shell.view->DialOrHangUp());
    EXPECT_EQ(shell.view->Progress()->Info(), QStringLiteral("Отключение"));
    EXPECT_TRUE(WaitCursorShown());
    ASSERT_TRUE(WaitUntil([&] { return changes.size() == 2; }, 20000)) << b.Transcript();
    EXPECT_EQ(changes, (QList<bool>{true, false}));
    EXPECT_FALSE(shell.view->Progress()->isVisible());
    EXPECT_FALSE(WaitCursorShown());
    EXPECT_FALSE(b.meter.ModemConnected());
    // The list takes a number once, trimmed, and no empty one.
    shell.view->RememberPhone();
    EXPECT_EQ(shell.phones->count(), 2);
    shell.phones->setEditText(QStringLiteral("  222 "));
    shell.view->RememberPhone();
    ASSERT_EQ(shell.phones->count(), 3);
    EXPECT_EQ(shell.phones->itemText(2), QStringLiteral("222"));
    EXPECT_EQ(shell.phones->currentText(), QStringLiteral("222"));
    shell.phones->setEditText(QStringLiteral("   "));
    shell.view->RememberPhone();
    EXPECT_EQ(shell.phones->count(), 3);
}

// The dial clock counts against the answer time-out in the progress dialog.
TEST(SessionView, TheDialClockShowsInTheProgress)
{
    sim::Options o;
    o.modemDialDelayMs = 60000; // no answer while the clock runs
    TSessionBench b(o);
    b.UseModem();
    b.meter.SetAnswerTimeout(3);
    TShell shell(b.meter);
    shell.view->DialTimer()->SetInterval(20);
    shell.phones->setEditText(QStringLiteral("5"));
    ASSERT_TRUE(shell.view->DialOrHangUp());
    TfrmProcess* progress = shell.view->Progress();
    ASSERT_TRUE(WaitUntil([&] { return !shell.view->DialTimer()->isActive(); }, 5000));
    // It stopped once past the time-out; the bar stands full.
    EXPECT_EQ(shell.view->DialTimer()->Count(), 4);
    EXPECT_EQ(progress->Max(), 3);
    EXPECT_EQ(progress->Position(), 3);
    // Cancel of a call cancels the meter itself, not the window's session.
    progress->butCancel->click();
    EXPECT_EQ(shell.cancels, 0);
    ASSERT_TRUE(WaitUntil([&] { return !b.meter.PortActive(); }, 20000)) << b.Transcript();
}

TEST(SessionView, NoCallWithoutAModemConnection)
{
    TSessionBench b;
    b.UseTcp();
    TShell shell(b.meter);
    shell.phones->setEditText(QStringLiteral("5"));
    EXPECT_FALSE(shell.view->DialOrHangUp());
    EXPECT_FALSE(shell.view->Progress()->isVisible());
    EXPECT_EQ(shell.view->CursorLocks(), 0);
    EXPECT_TRUE(shell.log->toPlainText().isEmpty());
    EXPECT_FALSE(b.meter.PortActive());
}

} // namespace
