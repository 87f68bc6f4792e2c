// Several listeners follow one session through the signals of TElectricMeter: the same
// events in the same order as the On... members, one finished signal per session in every
// way a session can end, one state changed in one place; and the session never makes the
// event loop wait.

#include "SessionFixture.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// Records the signals of a meter in the words of TEventRecorder ("start", "send <frame>",
// "error -2 0", ...); finished and the states are kept apart.
struct TListener
{
    QStringList events;
    QStringList finished; // "Done 0", "Failed -2", ...
    QList<TMeterAction> states;

    explicit TListener(TElectricMeter& meter)
    {
        QObject::connect(&meter, &TElectricMeter::started, [this] { events << "start"; });
        QObject::connect(&meter, &TElectricMeter::checkDone, [this] { events << "check"; });
        QObject::connect(&meter, &TElectricMeter::modemConnected, [this] { events << "connect"; });
        QObject::connect(&meter, &TElectricMeter::modemDisconnected,
                         [this] { events << "disconnect"; });
        QObject::connect(&meter, &TElectricMeter::logLine,
                         [this](const QString& t) { events << "log " + t; });
        QObject::connect(&meter, &TElectricMeter::frameSent,
                         [this](const QString& f) { events << "send " + f; });
        QObject::connect(&meter, &TElectricMeter::frameReceived,
                         [this](const QString& f) { events << "recv " + f; });
        QObject::connect(&meter, &TElectricMeter::progress, [this](int c, int m) {
            events << QStringLiteral("progress %1/%2").arg(c).arg(m);
        });
        QObject::connect(&meter, &TElectricMeter::meterError, [this](int code, bool ignore) {
            events << QStringLiteral("error %1 %2").arg(code).arg(ignore ? 1 : 0);
        });
        QObject::connect(&meter, &TElectricMeter::finished,
                         [this](TElectricMeter::TSessionResult r, int code) {
                             static const char* names[] = {"Done", "Failed", "Cancelled"};
                             finished << QStringLiteral("%1 %2").arg(names[int(r)]).arg(code);
                         });
        QObject::connect(&meter, &TElectricMeter::stateChanged,
                         [this](TMeterAction s) { states << s; });
    }
};

// The On... events without the end events, which have no signal of their own.
QStringList WithoutEnds(const QStringList& events)
{
    QStringList out;
    for (const QString& e : events)
        if (e != QLatin1String("end"))
            out << e;
    return out;
}

struct TEndCase
{
    const char* what;
    std::function<void(TSessionBench&)> setUp; // link and jobs
    std::function<void(TSessionBench&)> start; // starts the session (and cancels it)
    int ends;                                  // OnEndJobs events the session gives
    QString finished;                          // the one finished signal
};

TEST(Listeners, TwoListenersOneFinishedInEveryEndPath)
{
    const auto read = [](TSessionBench& b) { b.AddRead("Address", {96, 1, 1, 255}); };
    const auto run = [](TSessionBench& b) { b.meter.RunJobs(); };
    const TEndCase cases[] = {
        {"success",
         [&](TSessionBench& b) {
             b.UseTcp();
             read(b);
         },
         run, 1, "Done 0"},
        {"refusal",
         [&](TSessionBench& b) {
             b.sim->addFault(MakeFault("refuse=600101FF:5"));
             b.UseTcp();
             read(b);
         },
         run, 1, QStringLiteral("Failed %1").arg(MERR_PROGRAMMING)},
        {"ignored refusal",
         [&](TSessionBench& b) {
             b.sim->addFault(MakeFault("refuse=600101FF:1"));
             b.UseTcp();
             b.AddRead("Address", {96, 1, 1, 255}, true);
         },
         run, 1, "Done 0"},
        {"time-out",
         [&](TSessionBench& b) {
             b.sim->addFault(MakeFault("silence"));
             b.UsePty();
             read(b);
         },
         run, 1, QStringLiteral("Failed %1").arg(MERR_TIMEOUT)},
        {"cancel",
         [&](TSessionBench& b) {
             b.sim->addFault(MakeFault("delay=2000:600101FF"));
             b.UseTcp();
             read(b);
         },
         [](TSessionBench& b) {
             b.meter.RunJobs();
             ASSERT_TRUE(WaitUntil([&] { return b.SentCount("\001R1") > 0; }));
             b.meter.Cancel();
         },
         1, "Cancelled 0"},
        {"failed open",
         [](TSessionBench& b) {
             b.meter.SetConnectionType(ctRS);
             b.meter.SetPortPath("/dev/sarn-no-such-port");
             b.AddRead("Address", {96, 1, 1, 255});
         },
         run, 1, QStringLiteral("Failed %1").arg(MERR_PORT)},
        {"check of a port that does not open (end and check events)",
         [](TSessionBench& b) {
             b.meter.SetConnectionType(ctRS);
             b.meter.SetPortPath("/dev/sarn-no-such-port");
         },
         [](TSessionBench& b) { b.meter.CheckMeter(); }, 1,
         QStringLiteral("Failed %1").arg(MERR_PORT)},
        {"modem busy",
         [](TSessionBench& b) {
             b.sim->setModemResult(sim::ModemResult::Busy);
             b.UseModem();
         },
         [](TSessionBench& b) { b.meter.DialNumber(); }, 1,
         QStringLiteral("Failed %1").arg(MERR_BUSY)},
    };
    for (const TEndCase& c : cases) {
        TSessionBench b;
        TListener first(b.meter);
        TListener second(b.meter);
        c.setUp(b);
        c.start(b);
        ASSERT_TRUE(
            WaitUntil([&] { return b.rec.ends >= c.ends && !first.finished.isEmpty(); }, 15000))
            << c.what << ": " << b.rec.events.join('|').toStdString();
        // Whatever was posted by now has run; no second finished may follow.
        ASSERT_TRUE(WaitUntil([&] { return b.meter.MeterAction() == maIdle; }, 5000)) << c.what;
        QCoreApplication::processEvents();
        EXPECT_EQ(first.finished, QStringList{c.finished}) << c.what;
        EXPECT_EQ(second.finished, first.finished) << c.what;
        EXPECT_EQ(second.events, first.events) << c.what;
        EXPECT_EQ(first.events, WithoutEnds(b.rec.events)) << c.what;
        EXPECT_EQ(b.rec.ends, c.ends) << c.what;
        EXPECT_EQ(first.states.value(first.states.size() - 1, maIdle), maIdle) << c.what;
    }
}

TEST(Listeners, StatesOfASessionInOrder)
{
    TSessionBench b;
    TListener l(b.meter);
    b.UseTcp();
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.RunJobs();
    ASSERT_TRUE(WaitUntil([&] { return !l.finished.isEmpty(); }));
    EXPECT_EQ(l.states, (QList<TMeterAction>{maSignOn, maOption, maPassword, maJob, maIdle}));

    // A dial that connects ends its session; the call's reading and the hang-up are two more.
    sim::Options o;
    TSessionBench m(o);
    TListener ml(m.meter);
    m.UseModem();
    m.AddRead("Address", {96, 1, 1, 255});
    QObject::connect(
        &m.meter, &TElectricMeter::modemConnected, &m.meter, [&] { m.meter.RunJobs(); },
        Qt::QueuedConnection);
    QObject::connect(
        &m.meter, &TElectricMeter::finished, &m.meter,
        [&] {
            if (ml.finished.size() == 2)
                m.meter.Hangup();
        },
        Qt::QueuedConnection);
    m.meter.DialNumber();
    ASSERT_TRUE(WaitUntil([&] { return ml.finished.size() == 3; }, 20000))
        << ml.events.join('|').toStdString();
    EXPECT_EQ(ml.finished, (QStringList{"Done 0", "Done 0", "Done 0"}));
    EXPECT_EQ(m.meter.Parameters().Values("Address"), "12345678");
    EXPECT_FALSE(m.meter.ModemConnected());
}

TEST(Listeners, SerialSignOnNeverBlocksTheEventLoop)
{
    // DTR settling (200 ms) and the pause after the opening break (50 ms) run on the event
    // loop: a 5 ms timer keeps ticking through the whole sign-on.
    sim::Options o;
    o.speedCheck = sim::SpeedCheck::Rs485;
    TSessionBench b(o);
    b.UsePty(ctRS);
    b.meter.SetB0Begin(true);
    b.AddRead("Address", {96, 1, 1, 255});

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    tick.start(5);
    sinceTick.start();

    QElapsedTimer call;
    call.start();
    b.meter.RunJobs();
    const qint64 runJobsMs = call.elapsed();
    ASSERT_TRUE(b.WaitFinished()) << b.Transcript();
    longestGap = std::max(longestGap, sinceTick.elapsed());

    EXPECT_TRUE(b.rec.errors.isEmpty()) << b.ErrorCodes().join(',').toStdString();
    EXPECT_EQ(b.meter.Parameters().Values("Address"), "12345678");
    EXPECT_TRUE(b.sim->violations().isEmpty()) << b.Transcript();
    // The sign-on still waits for the line: break, 50 ms, sign-on.
    EXPECT_EQ(b.rec.sent.value(0), QString(QChar(1)) + "B0" + QChar(3) + "q");
    EXPECT_LT(runJobsMs, 100) << "RunJobs returns at once";
    EXPECT_LT(longestGap, 200) << "the event loop was held for " << longestGap << " ms";
}

} // namespace
