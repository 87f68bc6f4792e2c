// The reader's read controller without any window, against the meter
// emulator over loopback TCP: the reading actions, the relay's read-or-switch
// decision, the poll's quantities, how a reading ends when the link, the
// meter or the interpretation fails, and the unattended poll driving it.

#include "CommandLine.h"
#include "MeterSim.h"
#include "MeterTestSupport.h"
#include "ReadController.h"
#include "sbdfile.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace sim = sarn::sim;

namespace {

struct TEnd
{
    TReadAction Action = raIdle;
    bool Ok = false;
    QString Error;
};

class ReadControllerTest : public ::testing::Test
{
protected:
    std::unique_ptr<sim::MeterSim> meterSim;
    std::unique_ptr<TReadController> controller;
    // The controller's signals and the session's end, in the order they came.
    QStringList events;
    QList<TEnd> ends;
    QList<int> switchesAsked;
    bool confirmSwitch = false;

    void Start(const QStringList& faults = {})
    {
        sim::Options options;
        options.model = sim::Model::ThreePhase;
        for (const QString& f : faults)
            options.faults << sim::Fault::parse(f).value();
        meterSim = std::make_unique<sim::MeterSim>(options);
        const auto port = meterSim->listenTcp();
        ASSERT_TRUE(port.has_value());
        controller = std::make_unique<TReadController>();
        TReadController* c = controller.get();
        TElectricMeter& meter = c->Meter();
        meter.SetConnectionType(ctTCP);
        meter.SetTCPAddress(QStringLiteral("127.0.0.1:%1").arg(*port));
        meter.SetTimeout(1);
        meter.SetAutoClearUnusedJobs(true);
        c->FileRef() = NewDocument(c->Data());
        TReadQuestions questions;
        questions.ConfirmRelaySwitch = [this](int newState) {
            switchesAsked << newState;
            return confirmSwitch;
        };
        c->SetQuestions(questions);
        QObject::connect(c, &TReadController::started, c,
                         [this](TReadAction a) { events << QStringLiteral("started %1").arg(a); });
        QObject::connect(c, &TReadController::sessionError, c, [this](const QString& text, bool ignore) {
            events << QStringLiteral("error%1 %2").arg(ignore ? "i" : "").arg(text);
        });
        QObject::connect(c, &TReadController::interpretFailed, c,
                         [this](const QString& text) { events << QStringLiteral("interpret ") + text; });
        QObject::connect(c, &TReadController::finished, c,
                         [this](TReadAction a, bool ok, const QString& error) {
                             events << QStringLiteral("finished %1").arg(a);
                             ends << TEnd{a, ok, error};
                         });
        // A listener of the session that came after the controller.
        QObject::connect(&meter, &TElectricMeter::finished, c,
                         [this] { events << QStringLiteral("session end"); });
    }

    // Starts a reading and waits for its one end; the end, or a failure.
    TEnd Run(const std::function<bool()>& start, int ms = 60000)
    {
        const qsizetype before = ends.size();
        EXPECT_TRUE(start());
        if (!WaitUntil([&] { return ends.size() > before; }, ms)) {
            ADD_FAILURE() << "no end; " << meterSim->transcriptText().right(2000).toStdString();
            return {};
        }
        return ends.back();
    }
    TEnd Run(TReadAction action) { return Run([&] { return controller->Read(action); }); }

    TReaderData& D() { return controller->Data(); }
    std::array<int, 5> Counts()
    {
        return {D().memCurrent.RecordCount(), D().memDay.RecordCount(), D().memMonth.RecordCount(),
                D().memLoad.RecordCount(), D().memEvent.RecordCount()};
    }
};

TEST_F(ReadControllerTest, ReadAllFillsTheDocument)
{
    Start();
    QSignalSpy params(controller.get(), &TReadController::parametersRead);
    const TEnd end = Run(raReadAll);
    EXPECT_EQ(end.Action, raReadAll);
    EXPECT_TRUE(end.Ok) << end.Error.toStdString();
    EXPECT_TRUE(end.Error.isEmpty());
    const auto c = Counts();
    EXPECT_EQ(c[0], 1);
    for (int t = 1; t < 5; ++t)
        EXPECT_GT(c[size_t(t)], 0) << "table " << t;
    EXPECT_EQ(D().Phases(), 3);
    EXPECT_EQ(D().RelayEnabled(), RelayClosed);
    EXPECT_TRUE(D().FileChanged());
    EXPECT_EQ(params.count(), 1);
    EXPECT_FALSE(controller->File()->Parameters().isEmpty());
    EXPECT_TRUE(controller->MeterLine().contains(
        QString::fromLatin1(sim::modelTypeText(sim::Model::ThreePhase))))
        << controller->MeterLine().toStdString();
    EXPECT_EQ(controller->Interpreted(), ActionQuantities(raReadAll));
    EXPECT_EQ(controller->Action(), raIdle);
    EXPECT_FALSE(controller->Busy());
    EXPECT_EQ(events.filter(QStringLiteral("finished")).size(), 1);
    EXPECT_TRUE(events.filter(QStringLiteral("error")).isEmpty()) << events.join(u'\n').toStdString();
}

// Each action asks the meter for its own quantity and fills only its table.
TEST_F(ReadControllerTest, EachActionReadsOnlyItsQuantity)
{
    Start();
    struct Case
    {
        TReadAction action;
        TReadQuantity quantity;
        int table; // index into Counts(), -1: none
    };
    const Case cases[] = {
        {raCurrent, rqCurrent, 0}, {raDays, rqDays, 1},     {raMonths, rqMonths, 2},
        {raLoad, rqLoad, 3},       {raEvents, rqEvents, 4}, {raParameters, rqParameters, -1},
    };
    for (const Case& c : cases) {
        D().Clear();
        controller->File()->SetParameters(QString());
        const TEnd end = Run(c.action);
        EXPECT_EQ(end.Action, c.action);
        EXPECT_TRUE(end.Ok) << c.action << ": " << end.Error.toStdString();
        EXPECT_EQ(controller->Interpreted(), QList<TReadQuantity>{c.quantity}) << c.action;
        const auto counts = Counts();
        for (int t = 0; t < 5; ++t)
            EXPECT_EQ(counts[size_t(t)] > 0, t == c.table) << c.action << " table " << t;
        EXPECT_EQ(controller->File()->Parameters().isEmpty(), c.quantity != rqParameters)
            << c.action;
        EXPECT_EQ(D().RelayEnabled(), RelayUnknown) << c.action;
    }
    // Nothing else is a reading of its own.
    for (TReadAction a : {raIdle, raRelayRead, raRelayWrite})
        EXPECT_FALSE(controller->Read(a)) << a;
    EXPECT_FALSE(controller->Busy());
}

// The poll reads what its "/INFO" bits name and interprets it as read all:
// neither the information group nor the relay.
TEST_F(ReadControllerTest, ThePollReadsOnlyTheQuantitiesAsked)
{
    Start();
    QSignalSpy params(controller.get(), &TReadController::parametersRead);
    const TEnd end = Run([&] { return controller->ReadPoll(piCurrent | piDays); });
    EXPECT_EQ(end.Action, raReadAll);
    EXPECT_TRUE(end.Ok) << end.Error.toStdString();
    EXPECT_EQ(controller->Interpreted(), (QList<TReadQuantity>{rqCurrent, rqDays}));
    const auto c = Counts();
    EXPECT_EQ(c[0], 1);
    EXPECT_GT(c[1], 0);
    EXPECT_EQ(c[2] + c[3] + c[4], 0);
    EXPECT_EQ(params.count(), 0);
    EXPECT_TRUE(controller->File()->Parameters().isEmpty());
    EXPECT_EQ(D().RelayEnabled(), RelayUnknown);
}

TEST(ReadControllerRelay, ReadsUnlessTheStateIsKnownThenSwitchesToTheOther)
{
    struct Case
    {
        int state;
        TReadAction action;
        int newState;
    };
    const Case cases[] = {
        {RelayNone, raRelayRead, RelayUnknown},
        {RelayUnknown, raRelayRead, RelayUnknown},
        {RelayOpen, raRelayWrite, RelayClosed},
        {RelayClosed, raRelayWrite, RelayOpen},
    };
    for (const Case& c : cases) {
        const TRelayStep step = RelayStep(c.state);
        EXPECT_EQ(step.Action, c.action) << c.state;
        if (c.action == raRelayWrite) {
            EXPECT_EQ(step.NewState, c.newState) << c.state;
        }
    }
}

TEST_F(ReadControllerTest, TheRelayIsReadThenSwitchedOnlyWhenConfirmed)
{
    Start();
    EXPECT_EQ(Run([&] { return controller->ReadRelay(); }).Action, raRelayRead);
    ASSERT_EQ(D().RelayEnabled(), RelayClosed);
    EXPECT_TRUE(switchesAsked.isEmpty());

    // Not confirmed: no session, no end, the meter's relay stays closed.
    const qsizetype endsBefore = ends.size();
    const qsizetype connections = meterSim->transcriptText().count(QStringLiteral("connection from"));
    EXPECT_FALSE(controller->ReadRelay());
    EXPECT_EQ(switchesAsked, QList<int>{RelayOpen});
    EXPECT_FALSE(controller->Busy());
    QCoreApplication::processEvents();
    EXPECT_EQ(ends.size(), endsBefore);
    EXPECT_EQ(meterSim->transcriptText().count(QStringLiteral("connection from")), connections);
    EXPECT_EQ(meterSim->read("0A0067FF").value, QByteArray("01"));

    confirmSwitch = true;
    const TEnd open = Run([&] { return controller->ReadRelay(); });
    EXPECT_EQ(open.Action, raRelayWrite);
    EXPECT_TRUE(open.Ok) << open.Error.toStdString();
    EXPECT_EQ(meterSim->read("0A0067FF").value, QByteArray("00"));
    // Switched, not read: unknown until the next reading.
    EXPECT_EQ(D().RelayEnabled(), RelayUnknown);
    EXPECT_EQ(Run([&] { return controller->ReadRelay(); }).Action, raRelayRead);
    EXPECT_EQ(D().RelayEnabled(), RelayOpen);
    EXPECT_EQ(Run([&] { return controller->ReadRelay(); }).Action, raRelayWrite);
    EXPECT_EQ(switchesAsked, (QList<int>{RelayOpen, RelayOpen, RelayClosed}));
    EXPECT_EQ(meterSim->read("0A0067FF").value, QByteArray("01"));
}

TEST_F(ReadControllerTest, AMeterWithoutRelayIsReadAgainNotSwitched)
{
    Start({QStringLiteral("refuse=0A0067FF:1")});
    confirmSwitch = true;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Run([&] { return controller->ReadRelay(); }).Action, raRelayRead);
        EXPECT_EQ(D().RelayEnabled(), RelayNone);
    }
    EXPECT_TRUE(switchesAsked.isEmpty());
    EXPECT_EQ(meterSim->read("0A0067FF").value, QByteArray("01"));
}

// A reading that cannot connect leaves the document as it was: its tables,
// its information, its relay state and its saved state.
TEST_F(ReadControllerTest, ARefusedConnectionLeavesTheDocumentAsItWas)
{
    Start();
    ASSERT_TRUE(Run(raReadAll).Ok);
    ASSERT_EQ(D().RelayEnabled(), RelayClosed);
    D().SetFileChanged(false); // as a save leaves it
    const QString info = controller->File()->Parameters();
    ASSERT_FALSE(info.isEmpty());
    const auto counts = Counts();

    meterSim.reset(); // its port now refuses connections
    const TEnd end = Run(raReadAll);
    EXPECT_EQ(end.Action, raReadAll);
    EXPECT_FALSE(end.Ok);
    EXPECT_TRUE(end.Error.startsWith(GetMeterErrorMessage(MERR_SOCKET, 0))) << end.Error.toStdString();
    EXPECT_TRUE(end.Error.contains(controller->Meter().TCPAddress())) << end.Error.toStdString();
    EXPECT_TRUE(controller->Interpreted().isEmpty());
    EXPECT_EQ(controller->File()->Parameters(), info);
    EXPECT_EQ(D().RelayEnabled(), RelayClosed);
    EXPECT_EQ(Counts(), counts);
    EXPECT_FALSE(D().FileChanged());
    EXPECT_EQ(controller->Action(), raIdle);
    EXPECT_FALSE(controller->Busy());
}

// From the call that starts a reading until its end nothing else may start.
TEST_F(ReadControllerTest, AReadingIsBusyFromItsStartToItsEnd)
{
    Start();
    ASSERT_TRUE(controller->Read(raCurrent));
    // Before the session has even reported its start.
    EXPECT_EQ(events, QStringList{QStringLiteral("started %1").arg(raCurrent)});
    EXPECT_TRUE(controller->Busy());
    EXPECT_EQ(controller->Action(), raCurrent);
    EXPECT_FALSE(controller->Read(raReadAll));
    EXPECT_FALSE(controller->ReadRelay());
    EXPECT_FALSE(controller->ReadPoll(piDays));
    ASSERT_TRUE(WaitUntil([&] { return !ends.isEmpty(); }, 60000));
    EXPECT_EQ(ends.size(), 1);
    EXPECT_EQ(ends[0].Action, raCurrent);
    EXPECT_EQ(Counts(), (std::array<int, 5>{1, 0, 0, 0, 0}));
    EXPECT_FALSE(controller->Busy());
    EXPECT_EQ(Run(raDays).Action, raDays);
}

// A session error is told at once (for the log) but ends nothing: the reading
// ends once, after the session itself has ended, with the error in its end.
TEST_F(ReadControllerTest, AnErrorReachesItsListenersWithTheEnd)
{
    Start({QStringLiteral("silence")});
    bool busyAtError = false;
    TReadAction actionAtError = raIdle;
    bool sessionActiveAtEnd = true;
    QObject::connect(controller.get(), &TReadController::sessionError, controller.get(), [&] {
        busyAtError = controller->Busy();
        actionAtError = controller->Action();
    });
    QObject::connect(controller.get(), &TReadController::finished, controller.get(),
                     [&] { sessionActiveAtEnd = controller->Meter().MeterActive(); });
    const TEnd end = Run(raParameters);
    EXPECT_EQ(end.Action, raParameters);
    EXPECT_FALSE(end.Ok);
    EXPECT_EQ(end.Error, GetMeterErrorMessage(MERR_TIMEOUT, 0));
    EXPECT_TRUE(busyAtError);
    EXPECT_EQ(actionAtError, raParameters);
    EXPECT_FALSE(sessionActiveAtEnd);
    // The error first, then the one end: the controller's, as the session's own end is delivered.
    const QStringList expected = {QStringLiteral("started %1").arg(raParameters),
                                  QStringLiteral("error ") + end.Error,
                                  QStringLiteral("finished %1").arg(raParameters),
                                  QStringLiteral("session end")};
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(controller->Interpreted().isEmpty());
}

// The meter drops the line in the middle of a reading: what it answered
// before is taken into the document, and the reading ends failed.
TEST_F(ReadControllerTest, AnswersBeforeADroppedLineAreKept)
{
    Start({QStringLiteral("drop-after=8")});
    const TEnd end = Run(raReadAll);
    EXPECT_EQ(end.Action, raReadAll);
    EXPECT_FALSE(end.Ok);
    EXPECT_FALSE(end.Error.isEmpty());
    EXPECT_EQ(controller->Interpreted(), ActionQuantities(raReadAll));
    EXPECT_FALSE(controller->File()->Parameters().isEmpty());
    // The current readings come after the information group: never answered.
    EXPECT_EQ(Counts(), (std::array<int, 5>{0, 0, 0, 0, 0}));
    EXPECT_FALSE(controller->Busy());
}

// An error inside interpretation is reported, and the controller reads afterwards.
TEST_F(ReadControllerTest, AnErrorInInterpretationLeavesTheControllerReading)
{
    Start();
    D().memCurrent.AfterPost = [](TMemTable&) { throw std::runtime_error("table handler failed"); };
    const TEnd end = Run(raCurrent);
    EXPECT_EQ(end.Action, raCurrent);
    EXPECT_FALSE(end.Ok);
    EXPECT_TRUE(end.Error.isEmpty()) << end.Error.toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("interpret table handler failed")))
        << events.join(u'\n').toStdString();
    ASSERT_TRUE(controller->InterpretFailure());
    EXPECT_THROW(std::rethrow_exception(controller->InterpretFailure()), std::runtime_error);
    EXPECT_EQ(controller->Action(), raIdle);
    EXPECT_FALSE(controller->Busy());

    D().memCurrent.AfterPost = nullptr;
    const int rows = D().memCurrent.RecordCount(); // the row posted before its handler failed
    const TEnd again = Run(raCurrent);
    EXPECT_TRUE(again.Ok) << again.Error.toStdString();
    EXPECT_FALSE(controller->InterpretFailure());
    EXPECT_EQ(D().memCurrent.RecordCount(), rows + 1);
}

// The unattended poll reads through the controller and ends the process once,
// with the code of what happened: saved after every reading, failed when the
// session or the interpretation failed, or when its reading cannot start.
TEST_F(ReadControllerTest, ThePollDrivesTheController)
{
    struct Case
    {
        const char* name;
        QStringList faults;
        bool failInterpretation;
        bool busy; // a reading of the controller's own already runs
        int code;
        const char* logged; // a line of the poll's log that tells why
    };
    const Case cases[] = {
        {"read", {}, false, false, ExitPollOk, "Файл данных записан: /srv/m.sbd"},
        {"silent meter", {QStringLiteral("silence")}, false, false, ExitPollFailed,
         "Файл данных записан: /srv/m.sbd"},
        {"interpretation", {}, true, false, ExitPollFailed,
         "Ошибка обработки ответов счетчика: table handler failed"},
        {"busy", {}, false, true, ExitPollFailed,
         "Внутренняя ошибка: чтение не начато: сеанс со счетчиком уже идет"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.faults);
        controller->SetUnattended(true);
        QStringList actions, log, errors;
        QList<int> quits;
        TPollHost host;
        host.IsModem = [] { return false; };
        host.ModemConnected = [] { return false; };
        host.Dial = [&] { actions << "dial"; };
        host.Read = [&] { actions << "read"; };
        host.Hangup = [&] { actions << "hangup"; };
        host.Save = [&](QString&) {
            actions << "save";
            return true;
        };
        host.FileName = [] { return QStringLiteral("/srv/m.sbd"); };
        host.Quit = [&](int code) {
            actions << QStringLiteral("quit %1").arg(code);
            quits << code;
        };
        host.Log = [&](const QString& line) { log << line; };
        host.Error = [&](const QString& line) { errors << line; };
        TAutoPoll poll(host);
        poll.Follow(*controller, piCurrent | piDays);
        if (c.failInterpretation)
            D().memCurrent.AfterPost = [](TMemTable&) { throw std::runtime_error("table handler failed"); };
        if (c.busy) {
            ASSERT_TRUE(controller->Read(raEvents));
        }
        poll.Start();
        ASSERT_TRUE(WaitUntil([&] { return !quits.isEmpty() && !controller->Busy(); }, 60000))
            << actions.join(u' ').toStdString();
        EXPECT_EQ(actions, (QStringList{"read", "save", QStringLiteral("quit %1").arg(c.code)}));
        EXPECT_EQ(quits, QList<int>{c.code});
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << log.join(u'\n').toStdString();
        EXPECT_EQ(errors.isEmpty(), c.code == ExitPollOk) << errors.join(u'\n').toStdString();
        if (c.code == ExitPollOk) {
            EXPECT_EQ(Counts()[0], 1);
            EXPECT_GT(Counts()[1], 0);
            EXPECT_EQ(Counts()[2] + Counts()[3], 0);
        }
        if (c.busy) {
            // The reading that ran is the controller's own, not the poll's.
            EXPECT_EQ(ends.size(), 1);
            EXPECT_EQ(ends[0].Action, raEvents);
        }
        D().memCurrent.AfterPost = nullptr;
        ends.clear();
        events.clear();
    }
}

} // namespace
