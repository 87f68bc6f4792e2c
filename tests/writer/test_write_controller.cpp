// The writer's controller against the meter emulator over loopback TCP: what
// each action asks, sends and makes of the answers, and the write to every
// address of a list.

#include "MeterBus.h"
#include "SessionFixture.h"
#include "SimConfig.h"
#include "WriteController.h"
#include "WriterTestSupport.h"
#include "lcdfile.h"
#include "wjobs.h"

#include <QJsonObject>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// A document that differs from the emulator's defaults in every list and setting.
void FillDocument(TSBNFile& f)
{
    FillWriteDocument(f, true, 0);
}

// One controller on a document, its questions answered by the test.
struct TBench
{
    // File is declared before Controller because members are built in declaration order, and
    // Controller is handed &File at construction. Swapping the two lines would pass the address of
    // a document that is not yet built.
    TSBNFile File;
    TWriteController Controller{&File};
    // The order matters: tests compare the whole list, so a password that was asked twice or in
    // another order fails the comparison.
    QList<TPasswordKind> Asked;                // passwords confirmed, in order
    // A kind with no entry makes ConfirmPassword return std::nullopt, which the controller
    // receives as a cancelled confirmation. A kind with an entry returns that text, which may
    // differ from the input on purpose.
    QMap<TPasswordKind, QString> Confirmation; // the text typed again (absent: cancel)
    // Returned unchanged by AskSkipPassword. True lets a write go on without the password whose
    // confirmation did not match; false stops it.
    bool SkipAnswer = false;
    TWriteToAllChoice WriteToAll = TWriteToAllChoice::All;
    // Texts passed to the Error prompt, in order. Several tests count them to tell a single shown
    // reason from none.
    QStringList Errors;
    // Incremented on every finished signal. Run compares against the count taken before the
    // action, so it waits for a new finished rather than an old one.
    int Finished = 0;
    // Holds the ok flag of the most recent finished signal only. Earlier runs on the same bench
    // are overwritten.
    bool Ok = false;
    // Pairs of (row, result) in the order rowFinished was emitted, one per address that got a
    // result.
    QList<std::pair<int, int>> Rows;

    TBench()
    {
        TWritePrompts p;
        // The prompt lambdas and the signal connections capture this. The bench must therefore
        // stay at one address for as long as its controller can call them, which is why each test
        // builds it as a local and never copies it.
        p.ConfirmPassword = [this](TPasswordKind kind, const QString&) -> std::optional<QString> {
            Asked << kind;
            if (!Confirmation.contains(kind))
                return std::nullopt;
            return Confirmation.value(kind);
        };
        p.AskSkipPassword = [this](const QString&) { return SkipAnswer; };
        p.AskWriteToAll = [this](const QString&) { return WriteToAll; };
        p.Error = [this](const QString& text) { Errors << text; };
        Controller.SetPrompts(p);
        // No context object is given, but the controller is a member, so the connection dies with
        // the bench and cannot outlive this.
        QObject::connect(&Controller, &TWriteController::finished, [this](TWriteAction, bool ok) {
            ++Finished;
            Ok = ok;
        });
        QObject::connect(&Controller, &TWriteController::rowFinished,
                         [this](int row, int result) { Rows << std::make_pair(row, result); });
        // Every bench talks TCP and opens sessions with this meter password. Only the host and
        // port are left to Connect.
        TElectricMeter& m = Controller.Meter();
        m.SetConnectionType(ctTCP);
        m.SetMeterPassword(QStringLiteral("11111111"));
    }

    // Only stores the address on the meter object; nothing is opened until an action starts a
    // session.
    void Connect(const QString& tcpAddress) { Controller.Meter().SetTCPAddress(tcpAddress); }

    // Runs an action to its end; false when it did not end within the time.
    bool Run(const std::function<bool()>& action)
    {
        // The count is taken before the action runs. An action that fails at once and emits
        // finished inside its own call, as MeterWriteAll does at 307, is then still seen as
        // finished.
        const int before = Finished;
        // The action's return value is ignored here; the wait depends only on the finished signal.
        // Tests that need the return value call the action directly instead.
        action();
        // Gives the event loop up to 60000 ms. A false result means finished never came and the
        // caller's ASSERT stops the case.
        return WaitUntil([&] { return Finished > before; }, 60000);
    }
};

// Starts an emulator on its own TCP port for the bench.
std::unique_ptr<sim::MeterSim> Single(TBench& b, const sim::Options& options = sim::Options())
{
    // Each call builds its own emulator, so cases do not share stored settings or transcripts.
    auto s = std::make_unique<sim::MeterSim>(options);
    const auto port = s->listenTcp();
    EXPECT_TRUE(port.has_value());
    b.Connect(QStringLiteral("127.0.0.1:%1").arg(port.value_or(0)));
    // The single address written is the emulator's own options.address, so the meter answers the
    // address the controller asks for.
    b.Controller.SetAddresses({QString::fromLatin1(options.address)});
    return s;
}

// Builds options for one meter on a TMeterBus, where several emulators share one TCP address and
// differ by this address and model.
sim::Options MeterAt(const char* address, sim::Model model = sim::Model::ThreePhase)
{
    sim::Options o;
    o.model = model;
    o.address = address;
    return o;
}

// One named case of the parameterised suite. Name becomes the gtest case name through EdgeName,
// and Run holds the whole test body.
struct EdgeCase
{
    const char* Name;
    std::function<void()> Run;
};

// Lets gtest print a failing parameter by its name instead of dumping the bytes of a struct that
// holds a std::function.
void PrintTo(const EdgeCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ControllerEdges : public ::testing::TestWithParam<EdgeCase>
{
};

// Each case builds its own bench and emulators inside Run, so a failed ASSERT returns only from
// that lambda and the next case starts fresh.
TEST_P(ControllerEdges, Holds)
{
    GetParam().Run();
}

const EdgeCase kEdgeCases[] = {
    {"RefusedScale36AndVoltageMinGive32ScriptsAndLimitVersion1",
     [] {
         TBench b;
         sim::Options o;
         // Per the case name, refusing these two codes during the check makes the controller fall
         // back. The expectations show 32 scripts and limit version 1 rather than counts taken
         // from those answers.
         o.faults = {MakeFault("refuse=0A2464FF:1"), MakeFault("refuse=0C1F0000:1")};
         auto meter = Single(b, o);
         ASSERT_TRUE(b.Run([&] { return b.Controller.Check(); }));
         // The refusals do not turn the check into an error: it still finishes ok, and any error
         // texts are printed only to explain a failure.
         EXPECT_TRUE(b.Ok) << b.Errors.join(u'|').toStdString();
         EXPECT_TRUE(b.Controller.Checked());
         const TMeterCapabilities& caps = b.Controller.Capabilities();
         EXPECT_EQ(caps.DetectedScaleCount, 32);
         EXPECT_EQ(caps.LimitVersion, 1);
         EXPECT_EQ(caps.DetectedSpecDayCount, 32);
         EXPECT_EQ(caps.DetectedLCDFrameCount, 16);
         EXPECT_TRUE(b.Controller.ConfigAvail());
         // The check also reports a configuration as available, with size 2.
         EXPECT_EQ(b.Controller.ConfigSize(), 2);
     }},
    {"ThreeAddressesSecondFailsOkErrorOkThirdWritten",
     [] {
         TBench b;
         TMeterBus bus;
         sim::MeterSim& first = bus.Add(MeterAt("00000001"));
         sim::Options o = MeterAt("00000002");
         o.faults = {MakeFault("refuse=000802FF:5")}; // the DST write
         sim::MeterSim& second = bus.Add(o);
         sim::MeterSim& third = bus.Add(MeterAt("00000003"));
         b.Connect(bus.TcpAddress());
         // Three meters share one TCP address on the bus; the controller visits them in this
         // order.
         b.Controller.SetAddresses({"00000001", "00000002", "00000003"});
         ASSERT_TRUE(b.Run([&] { return b.Controller.Check(); }));
         ASSERT_TRUE(b.Ok);
         FillDocument(b.File);
         // Per the existing comment, the second meter refuses the DST write. This run shows how
         // one failed address affects the whole loop.
         ASSERT_TRUE(b.Run([&] { return b.Controller.MeterWriteAll(); }));
         // The run as a whole reports failure when any row failed, even though rows 0 and 2 were
         // written.
         EXPECT_FALSE(b.Ok);
         EXPECT_TRUE(b.Errors.isEmpty()) << "no error box during a write to all";
         // A refusal in the second session is recorded as MERR_PROGRAMMING for that row only. The
         // loop goes on to the third address.
         EXPECT_EQ(b.Controller.Results(), QVector<int>({RowOk, MERR_PROGRAMMING, RowOk}));
         QStringList names;
         for (int r : b.Controller.Results())
             names << TWriteController::ResultName(r);
         EXPECT_EQ(names, QStringList({"ОК", "Ошибка", "ОК"}));
         // Exactly one rowFinished per address, including the failed one.
         EXPECT_EQ(b.Rows.size(), 3);
         for (const sim::MeterSim* m : {&first, &third}) {
             // Only the first 13 characters of the stored LCD list are compared against the filled
             // document's value.
             EXPECT_EQ(Stored(*m, "lcd").left(13), QLatin1String("010110,031205"));
             EXPECT_EQ(Stored(*m, "dst"), QLatin1String("01"));
             EXPECT_EQ(Stored(*m, "fixation"), QLatin1String("2506"));
             EXPECT_EQ(QString::fromLatin1(m->read("0A0264FF").value),
                       b.File.GetScaleRecord(1).GetData(8));
         }
         // The refused write leaves the second meter without the document's fixation date.
         EXPECT_NE(Stored(second, "fixation"), QLatin1String("2506"));
     }},
    {"SecondAddressOfAnotherClassGetsItsFullList",
     [] {
         TBench b;
         TMeterBus bus;
         sim::MeterSim& family = bus.Add(MeterAt("00000008", sim::Model::Family));
         sim::MeterSim& line = bus.Add(MeterAt("00000002"));
         b.Connect(bus.TcpAddress());
         b.Controller.SetAddresses({"00000008", "00000002"}, 1);
         ASSERT_TRUE(b.Run([&] { return b.Controller.Check(); }));
         ASSERT_TRUE(b.Ok);
         FillDocument(b.File);
         // The job lists of the write sessions (the checks only read).
         QList<int> built;
         // started fires once per session. Only sessions holding a job in CM_W mode are recorded,
         // and each records its total job count, so the check sessions add nothing.
         QObject::connect(&b.Controller.Meter(), &TElectricMeter::started, [&] {
             const TElectricMeter& m = b.Controller.Meter();
             for (int i = 0; i < m.JobCount(); ++i)
                 if (m.JobAt(i)->CurMode() == CM_W) {
                     built << m.JobCount();
                     break;
                 }
         });
         // Frames the line meter received during the check are skipped by starting the count at
         // this index.
         const qsizetype seen = line.transcript().size();
         ASSERT_TRUE(b.Run([&] { return b.Controller.MeterWriteAll(); }));
         // The family meter knows none of it: not written, never "ОК", and the
         // reason names what it did not get.
         EXPECT_EQ(b.Controller.Results(), QVector<int>({RowUnsupported, RowOk}));
         EXPECT_TRUE(b.Controller.RowReason(0).contains(WriteGroupNames(wgScales)))
             << b.Controller.RowReason(0).toStdString();
         EXPECT_TRUE(b.Controller.RowReason(1).isEmpty());
         EXPECT_FALSE(family.transcriptText().contains(QLatin1String("W1")));
         // Exactly one write session ran, for the line meter; the family meter got no write
         // session at all.
         ASSERT_EQ(built.size(), 1);
         int writes = 0;
         const QList<sim::TranscriptEntry> t = line.transcript();
         // Counts write frames sent to the line meter after the check. Equality with the job count
         // at 202 means every job of its list went out as one write frame.
         for (qsizetype i = seen; i < t.size(); ++i)
             if (t[i].kind == sim::TranscriptEntry::Kind::ToMeter && t[i].bytes.contains("W1"))
                 ++writes;
         EXPECT_EQ(writes, built[0]);
         EXPECT_EQ(Stored(line, "dst"), QLatin1String("01"));
         EXPECT_EQ(QString::fromLatin1(line.read("0A0164FF").value),
                   b.File.GetScaleRecord(0).GetData(8));
         // The family meter still holds its own address under this code, which is also how the
         // check at 399 learns the address.
         EXPECT_EQ(QString::fromLatin1(family.read("600101FF").value), QLatin1String("00000008"));
     }},
    {"CancelWhileTheFirstAddressRunsFinishesItsGroupAndWritesNoOther",
     [] {
         TBench b;
         TMeterBus bus;
         sim::MeterSim& first = bus.Add(MeterAt("00000001"));
         sim::MeterSim& second = bus.Add(MeterAt("00000002"));
         bus.Add(MeterAt("00000003"));
         b.Connect(bus.TcpAddress());
         b.Controller.SetAddresses({"00000001", "00000002", "00000003"});
         // Only the fixation date and averaging period are set, so SaveParameters has a fixation
         // group followed by a demand group for each address.
         b.File.SetFixDate({25, 6});
         b.File.SetMeasurePeriod(20);
         const QString before = Stored(first, "demand");
         bool cancelled = false;
         // Cancels once, as the first frame carrying 000806FF (the fixation code named at 373)
         // goes out. The cancelled flag keeps later frames from calling Cancel again.
         QObject::connect(&b.Controller.Meter(), &TElectricMeter::frameSent,
                          [&](const QString& frame) {
                              if (!cancelled && frame.contains(QLatin1String("000806FF"))) {
                                  cancelled = true;
                                  b.Controller.Cancel();
                              }
                          });
         // Cancel does not cut the fixation group short: the group already running completes, and
         // only groups not yet begun are dropped.
         ASSERT_TRUE(b.Run([&] { return b.Controller.SaveParameters(); }));
         EXPECT_TRUE(cancelled);
         EXPECT_FALSE(b.Ok);
         // The row that was running is RowCancelled; addresses never reached are RowNotWritten.
         EXPECT_EQ(b.Controller.Results(),
                   QVector<int>({RowCancelled, RowNotWritten, RowNotWritten}));
         // The fixation that ran was finished; the averaging after it was not sent.
         EXPECT_EQ(Stored(first, "fixation"), QLatin1String("2506"));
         EXPECT_EQ(Stored(first, "demand"), before);
         EXPECT_TRUE(b.Controller.WrittenGroups() & wgFix);
         EXPECT_FALSE(b.Controller.WrittenGroups() & wgDemand);
         // The reason of the cancelled row names the group it did not get.
         EXPECT_TRUE(b.Controller.RowReason(0).contains(WriteGroupNames(wgDemand)));
         // The session ended with its closing break.
         EXPECT_TRUE(WaitUntil([&] { return EverySessionClosed(first); }, 5000))
             << first.transcriptText().toStdString();
         // An empty transcript proves the second meter was never contacted after the cancel.
         EXPECT_TRUE(second.transcript().isEmpty());
         EXPECT_FALSE(b.Controller.Busy());
     }},
    {"CancelInThePauseBetweenAddressesEndsTheLoopThere",
     [] {
         TBench b;
         TMeterBus bus;
         bus.Add(MeterAt("00000001"));
         sim::MeterSim& second = bus.Add(MeterAt("00000002"));
         bus.Add(MeterAt("00000003"));
         b.Connect(bus.TcpAddress());
         b.Controller.SetAddresses({"00000001", "00000002", "00000003"});
         b.File.SetFixDate({25, 6});
         // The cancel is posted with a zero-delay singleShot so it runs from the event loop after
         // row 0 has reported, that is, in the pause before address 2 is opened, not inside the
         // rowFinished emission.
         QObject::connect(&b.Controller, &TWriteController::rowFinished, [&](int row, int) {
             if (row == 0)
                 QTimer::singleShot(0, &b.Controller, [&] { b.Controller.Cancel(); });
         });
         ASSERT_TRUE(b.Run([&] { return b.Controller.SaveFixDateTime(); }));
         EXPECT_FALSE(b.Ok);
         // Row 0 completed before the cancel and stays RowOk. The run is still reported as not ok.
         EXPECT_EQ(b.Controller.Results(), QVector<int>({RowOk, RowNotWritten, RowNotWritten}));
         EXPECT_TRUE(second.transcript().isEmpty());
         EXPECT_NE(Stored(second, "fixation"), QLatin1String("2506"));
         EXPECT_FALSE(b.Controller.Busy());
     }},
    {"WriteAllParametersWithAnEmptyReadPasswordAsksNothingOfIt",
     [] {
         TBench b;
         auto meter = Single(b);
         ASSERT_TRUE(b.Run([&] { return b.Controller.Check(); }));
         // Full and remote passwords are given with matching confirmations; the read password
         // input is left empty.
         b.Controller.Inputs().FullPassword = "33333333";
         b.Controller.Inputs().RemotePassword = "44444444";
         b.Confirmation[TPasswordKind::Full] = "33333333";
         b.Confirmation[TPasswordKind::Remote] = "44444444";
         b.File.SetFixDate({3, 4});
         ASSERT_TRUE(b.Run([&] { return b.Controller.SaveParameters(); }));
         EXPECT_TRUE(b.Ok) << b.Errors.join(u'|').toStdString();
         // Only the two non-empty passwords are confirmed, in this order. The empty read password
         // is neither asked about nor written, so the meter keeps its earlier 22222222.
         EXPECT_EQ(b.Asked, QList<TPasswordKind>({TPasswordKind::Full, TPasswordKind::Remote}));
         EXPECT_EQ(Stored(*meter, "fullPassword"), QLatin1String("33333333"));
         EXPECT_EQ(Stored(*meter, "readPassword"), QLatin1String("22222222"));
         EXPECT_EQ(Stored(*meter, "remotePassword"), QLatin1String("44444444"));
         EXPECT_EQ(Stored(*meter, "fixation"), QLatin1String("0304"));
     }},
    {"FullPasswordConfirmedWithAnotherTextAndSkipWritesTheRestOnly",
     [] {
         TBench b;
         auto meter = Single(b);
         ASSERT_TRUE(b.Run([&] { return b.Controller.Check(); }));
         b.Controller.Inputs().FullPassword = "33333333";
         // The confirmation differs from the input by one character. With SkipAnswer true the
         // controller drops that password and writes the rest.
         b.Confirmation[TPasswordKind::Full] = "33333334";
         b.SkipAnswer = true;
         b.File.SetFixDate({3, 4});
         ASSERT_TRUE(b.Run([&] { return b.Controller.MeterWriteAll(); }));
         EXPECT_TRUE(b.Ok) << b.Errors.join(u'|').toStdString();
         // The meter keeps the password the bench opens sessions with.
         EXPECT_EQ(Stored(*meter, "fullPassword"), QLatin1String("11111111"));
         EXPECT_EQ(Stored(*meter, "fixation"), QLatin1String("0304"));
         // The transcript holds no frame with this code at all.
         EXPECT_FALSE(meter->transcriptText().contains(QLatin1String("600102FF")));
     }},
    {"FullPasswordConfirmedWithAnotherTextAndNoStartsNothing",
     [] {
         TBench b;
         auto meter = Single(b);
         // No Check is run first. The mismatch is found before any session, so MeterWriteAll is
         // called directly, without Run.
         b.Controller.Inputs().FullPassword = "33333333";
         b.Confirmation[TPasswordKind::Full] = "33333334";
         b.SkipAnswer = false;
         b.File.SetTimeZoneChange(true);
         // With SkipAnswer false the action returns false inside the call. It still emits finished
         // exactly once, leaves the meter idle and sends no byte.
         EXPECT_FALSE(b.Controller.MeterWriteAll());
         EXPECT_EQ(b.Finished, 1);
         EXPECT_FALSE(b.Ok);
         EXPECT_EQ(b.Controller.Meter().MeterAction(), maIdle);
         EXPECT_TRUE(meter->transcript().isEmpty());
     }},
    {"MeterClockBeforeMidnightAgainstTwoInTheMorningGivesMinusTwoHours",
     [] {
         TBench b;
         auto meter = Single(b);
         // The meter reports 2024-02-29 23:59:59 while the controller's clock says 2024-03-01
         // 02:00:00. The meter is 2 h 0 min 1 s behind, and the read gives Timezone -2.
         meter->setOverride("000902FF", "240229");
         meter->setOverride("000901FF", "235959");
         b.Controller.SetClock([] { return EncodeDateTime(2024, 3, 1, 2, 0, 0); });
         ASSERT_TRUE(b.Run([&] { return b.Controller.ReadParameters(); }));
         ASSERT_TRUE(b.Ok) << b.Errors.join(u'|').toStdString();
         EXPECT_EQ(b.File.DateTime().Timezone, -2);
         // A zone taken from a read is marked as not set by the user. The stored date and time are
         // the meter's own, not the PC's.
         EXPECT_FALSE(b.File.DateTime().ByUser);
         EXPECT_EQ(DateTimeToMSecs(b.File.DateTime().DateTime),
                   DateTimeToMSecs(EncodeDateTime(2024, 2, 29, 23, 59, 59)));
     }},
    {"ScriptsReadWhereTheCalendarNamesScript5OnlyGiveOneScript",
     [] {
         TBench b;
         auto meter = Single(b);
         // Twelve calendar lines, all zero except the first. Per the case name, that line names
         // script 5 for each day kind.
         QByteArrayList calendar(12, "0000000000");
         calendar[0] = "0301050505";
         ASSERT_TRUE(meter->write("0D0000FF", calendar.join(',')).ok());
         // Special days are emptied, so only the calendar refers to any script.
         ASSERT_TRUE(meter->write("0B0000FF", "").ok());
         const QByteArray script5 = "000003,070001,230002,000000,000000,000000,000000,000000";
         ASSERT_TRUE(meter->write("0A0564FF", script5).ok());
         ASSERT_TRUE(b.Run([&] { return b.Controller.ReadScales(); }));
         ASSERT_TRUE(b.Ok) << b.Errors.join(u'|').toStdString();
         // Only the script the calendar uses is read. It lands in the file as script 1, and the
         // calendar line is renumbered to match, with date 03-01 kept.
         ASSERT_EQ(b.File.ScaleCount(), 1);
         EXPECT_EQ(b.File.GetScaleRecord(0).GetData(8), QString::fromLatin1(script5));
         const TCalendarLine line = b.File.GetCalendarLine(0);
         EXPECT_EQ(line.ScaleWork, 1);
         EXPECT_EQ(line.ScaleSat, 1);
         EXPECT_EQ(line.ScaleSun, 1);
         EXPECT_EQ(FormatDateTime("mmdd", line.Date), QLatin1String("0301"));
         EXPECT_EQ(b.File.GetSpecDayLines(0).Scale, 0);
         // A read fills the document without marking it changed.
         EXPECT_FALSE(b.File.Changed());
     }},
    {"ParametersReadWhileLimitVersionIsMinusOneSwitchesTheLimitsOff",
     [] {
         TBench b;
         auto meter = Single(b);
         b.File.SetVoltageMaxLimit({true, 250, 30, 0});
         b.File.SetActivePowerMaxLimit({true, 6000, 60, 0});
         // ResetChange clears the flag raised by the two setters, so Changed at 367 reflects only
         // what the read did.
         b.File.ResetChange();
         // With limit version -1, none of the five codes listed below is sent during the read.
         b.Controller.SetLimitVersion(-1);
         ASSERT_TRUE(b.Run([&] { return b.Controller.ReadParameters(); }));
         ASSERT_TRUE(b.Ok) << b.Errors.join(u'|').toStdString();
         for (const char* code : {"0C230000", "0C2C0000", "0F230000", "0F1F0000", "0F2C0000"})
             EXPECT_FALSE(meter->transcriptText().contains(QLatin1String(code))) << code;
         // Limits that were switched on in the file are switched off and zeroed, not left as they
         // were.
         EXPECT_EQ(b.File.VoltageMaxLimit(), (TLimitRecord{false, 0, 0, 0}));
         EXPECT_EQ(b.File.ActivePowerMaxLimit(), (TLimitRecord{false, 0, 0, 0}));
         EXPECT_EQ(b.Controller.Capabilities().LimitVersion, -1);
         // What the meter holds did reach the file; the caption shows no change.
         EXPECT_EQ(b.File.FixDate().Day, 1);
         EXPECT_EQ(b.Controller.ReadAddress(), QLatin1String("12345678"));
         EXPECT_FALSE(b.File.Changed());
     }},
    {"AfterASessionErrorNothingIsInterpreted",
     [] {
         TBench b;
         sim::Options o;
         // Refusing the fixation read makes the session fail part way.
         o.faults = {MakeFault("refuse=000806FF:1")}; // the fixation read
         auto meter = Single(b, o);
         b.File.SetFixDate({7, 8});
         b.File.SetMeasurePeriod(45);
         ASSERT_TRUE(b.Run([&] { return b.Controller.ReadParameters(); }));
         EXPECT_FALSE(b.Ok);
         EXPECT_EQ(b.Errors.size(), 1);
         // Values the file held before the read remain, including ones the meter may already have
         // answered. Nothing of a failed session is taken into the file, and the address is not
         // kept either.
         EXPECT_EQ(b.File.FixDate().Day, 7);
         EXPECT_EQ(b.File.MeasurePeriod(), 45);
         EXPECT_TRUE(b.Controller.ReadAddress().isEmpty());
     }},
    {"CheckPicksTheLCDConfigurationOfTheMeterTypeAndInformationIsKept",
     [] {
         TBench b;
         auto meter = Single(b);
         TLCDFile lcd;
         // Three configurations are offered; the check must choose SARNKT301 for this meter, not
         // the shorter SARNKT3 or SARNKT112.
         lcd.AddConfig(QStringLiteral("SARNKT3"));
         lcd.AddConfig(QStringLiteral("SARNKT301"));
         lcd.AddConfig(QStringLiteral("SARNKT112"));
         b.Controller.SetLCDFile(&lcd);
         ASSERT_TRUE(b.Run([&] { return b.Controller.Check(); }));
         ASSERT_TRUE(b.Ok);
         EXPECT_EQ(b.File.MeterType(), QLatin1String("SARNKT301"));
         // After the check the status line shows the configuration name with a suffix. ReadInfo
         // later extends the same line with the address and software version.
         EXPECT_EQ(b.Controller.StatusText(), QLatin1String("SARNKT301.2001"));
         ASSERT_TRUE(b.Run([&] { return b.Controller.ReadInfo(); }));
         ASSERT_TRUE(b.Ok);
         // The address is read straight from the emulator, so the expectations do not depend on
         // its default.
         const QString address = QString::fromLatin1(meter->read("600101FF").value);
         EXPECT_TRUE(b.File.Parameters().startsWith(QLatin1String("MeterType=SARNKT301.2001\r\n")));
         EXPECT_TRUE(b.File.Parameters().contains(QLatin1String("=") + address));
         EXPECT_TRUE(b.Controller.StatusText().startsWith(
             QStringLiteral("SARNKT301.2001, Адр: %1, Вер.ПО ").arg(address)));
     }},
    {"AFileWhoseValuesDoNotFitIsWrittenToNoMeter",
     [] {
         TBench b;
         auto meter = Single(b);
         ASSERT_TRUE(b.Run([&] { return b.Controller.Check(); }));
         FillDocument(b.File);
         // The calendar line points at script 3, which the filled document lacks. The document is
         // rejected before any session is opened.
         b.File.SetCalendarLine(2, {EncodeDate(2024, 6, 1), 3, 3, 3}); // no script 3
         EXPECT_FALSE(b.Controller.MeterWriteAll());
         EXPECT_FALSE(b.Ok);
         EXPECT_EQ(b.Errors.size(), 1);
         // No write frame is sent and exactly one error is shown.
         EXPECT_FALSE(meter->transcriptText().contains(QLatin1String("W1")));
     }},
};

// Case names come from EdgeCase::Name, so each table entry shows as its own gtest case.
std::string EdgeName(const ::testing::TestParamInfo<EdgeCase>& info)
{
    return info.param.Name;
}

INSTANTIATE_TEST_SUITE_P(Writer, ControllerEdges, ::testing::ValuesIn(kEdgeCases), EdgeName);

// Counts every frame sent to the meter that carries W1 over the emulator's whole transcript. Check
// frames are included but, being reads, add nothing.
int WriteFrames(const sim::MeterSim& s)
{
    int n = 0;
    for (const sim::TranscriptEntry& e : s.transcript())
        if (e.kind == sim::TranscriptEntry::Kind::ToMeter && e.bytes.contains("W1"))
            ++n;
    return n;
}

// Each meter is checked on its own before it is written: one that cannot
// take the file gets nothing of it, and its row says why.
TEST(ControllerWrite, AMeterThatCannotTakeTheFileGetsNothingAndItsRowSaysWhy)
{
    // Builds meter options whose capability counts come from the arguments: special days, LCD
    // frames and limit version. The other two fields are fixed at 36 and 2.
    const auto caps = [](int specDays, int lcd, int limits) {
        sim::Options o;
        o.capabilities = sim::Capabilities{36, limits, specDays, lcd, 2};
        return o;
    };
    const struct
    {
        const char* What;
        sim::Options Meter;
        std::function<void(TSBNFile&)> Edit;
        QString Asked;
        int Result;
        // A fragment the row's reason must contain, held as UTF-16 because it is Cyrillic text.
        const char16_t* Names;
    } cases[] = {
        {"fewer special days", caps(16, 16, 2),
         [](TSBNFile& f) { f.SetSpecDayLines(17, {EncodeDate(2024, 6, 1), 1}); }, "12345678",
         RowUnsupported, u"специальных дней 18, счетчик хранит 16"},
        {"fewer LCD entries", caps(32, 4, 2), [](TSBNFile& f) { f.SetFrameLines(5, {1, 1, 4}); },
         "12345678", RowUnsupported, u"кадров ЖКИ 6, счетчик хранит 4"},
        {"no limit commands", caps(32, 16, 0), [](TSBNFile&) {}, "12345678", RowUnsupported,
         u"лимит напряжения"},
        {"a refused special-day read in the check",
         [] {
             sim::Options o;
             o.faults = {MakeFault("refuse=0B0000FF:3")};
             return o;
         }(),
         [](TSBNFile&) {}, "12345678", RowUnsupported, u"специальных дней"},
        {"another meter answers", [] {
             sim::Options o;
             // The emulator answers whatever address is asked. A request for 00000042 gets a reply
             // from another meter, the row becomes RowWrongMeter and the reason carries the asked
             // address.
             o.faults = {MakeFault("any-address")};
             return o;
         }(),
         [](TSBNFile&) {}, "00000042", RowWrongMeter, u"00000042"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TBench b;
        auto meter = Single(b, c.Meter);
        b.Controller.SetAddresses({c.Asked});
        // A snapshot of every setting before the run; equality at 498 proves the write stored
        // nothing.
        const std::string before = StoredSettings(*meter);
        FillDocument(b.File);
        c.Edit(b.File);
        QStringList log;
        QObject::connect(&b.Controller, &TWriteController::logLine,
                         [&](const QString& line) { log << line; });
        ASSERT_TRUE(b.Run([&] { return b.Controller.MeterWriteAll(); }));
        EXPECT_FALSE(b.Ok);
        EXPECT_EQ(b.Controller.RowResult(0), c.Result);
        // The exchange log keeps the address's outcome with its reason.
        ASSERT_FALSE(log.isEmpty());
        // The last log line pairs the asked address with the row's reason.
        EXPECT_TRUE(log.last().contains(c.Asked + QStringLiteral(": ")));
        EXPECT_TRUE(log.last().contains(b.Controller.RowReason(0))) << log.last().toStdString();
        EXPECT_EQ(b.Controller.RowResultName(0), QStringLiteral("Ошибка"));
        EXPECT_TRUE(b.Controller.RowReason(0).contains(QString::fromUtf16(c.Names)))
            << b.Controller.RowReason(0).toStdString();
        // With one address, the reason also goes to the Error prompt exactly once. In the write to
        // all at 150, no error box is shown.
        ASSERT_EQ(b.Errors.size(), 1); // a write to one meter shows its reason
        EXPECT_EQ(b.Errors[0], b.Controller.RowReason(0));
        EXPECT_EQ(WriteFrames(*meter), 0);
        EXPECT_EQ(StoredSettings(*meter), before);
    }
}

// An address of nine characters is never cut to eight (another meter): the
// write does not start; a read of junk stores nothing and names the setting.
TEST(ControllerWrite, ANineCharacterAddressOrAJunkAnswerChangesNothing)
{
    TBench b;
    auto meter = Single(b);
    // The nine-character second address makes SaveFixDateTime fail inside its call. The valid
    // first address is not contacted either, as the empty transcript shows.
    b.Controller.SetAddresses({"12345678", "123456789"});
    b.File.SetFixDate({25, 6});
    EXPECT_FALSE(b.Controller.SaveFixDateTime());
    EXPECT_FALSE(b.Ok);
    ASSERT_EQ(b.Errors.size(), 1);
    EXPECT_TRUE(b.Errors[0].contains(QStringLiteral("123456789"))) << b.Errors[0].toStdString();
    EXPECT_TRUE(meter->transcript().isEmpty());

    b.Controller.SetAddresses({"12345678"});
    // The fixation read returns text that is not a date; the parse must fail without touching the
    // file.
    meter->setOverride("000806FF", "25x6");
    b.File.SetFixDate({7, 8});
    b.File.SetMeasurePeriod(45);
    // Set before the snapshot so that a session storing the phase count writes the value already
    // there. Any byte difference at 526 can then come only from parsed settings.
    b.File.SetPhases(3); // what every session stores of the meter it met
    const QByteArray before = b.File.SaveToBytes();
    ASSERT_TRUE(b.Run([&] { return b.Controller.ReadParameters(); }));
    EXPECT_FALSE(b.Ok);
    // LastReason names the setting whose answer could not be parsed.
    EXPECT_TRUE(b.Controller.LastReason().contains(QLatin1String("Fix")))
        << b.Controller.LastReason().toStdString();
    EXPECT_EQ(b.File.SaveToBytes(), before);
}

// From the click to the end of a run nothing of the window is enabled.
TEST(ControllerWrite, NothingIsEnabledWhileARunIsOn)
{
    TBench b;
    TMeterBus bus;
    bus.Add(MeterAt("00000001"));
    bus.Add(MeterAt("00000002"));
    b.Connect(bus.TcpAddress());
    b.Controller.SetAddresses({"00000001", "00000002"});
    b.File.SetFixDate({25, 6});
    TWriteUiState ui;
    // Only a valid port is marked. The controller's own state must decide every other enabled
    // flag.
    ui.PortValid = true;
    ASSERT_TRUE(b.Run([&] { return b.Controller.Check(); }));
    EXPECT_TRUE(b.Controller.Enabled(ui).FileActions);
    EXPECT_TRUE(b.Controller.Enabled(ui).SaveFixDateTime);
    int seen = 0, enabled = 0;
    // Samples the enabled flags at each session start, row result and log line during the run. Any
    // flag found true adds one to enabled.
    const auto look = [&] {
        const TWriteEnabled e = b.Controller.Enabled(ui);
        ++seen;
        enabled += e.FileActions || e.Editors || e.Grids || e.Check || e.ReadInfo ||
                   e.SaveFixDateTime || e.MeterWriteAll;
    };
    QObject::connect(&b.Controller.Meter(), &TElectricMeter::started, look);
    QObject::connect(&b.Controller, &TWriteController::rowFinished, look);
    QObject::connect(&b.Controller, &TWriteController::logLine, look);
    ASSERT_TRUE(b.Run([&] { return b.Controller.SaveFixDateTime(); }));
    EXPECT_TRUE(b.Ok);
    // Two addresses give at least two check sessions, two write sessions and two rows, so at least
    // six samples.
    EXPECT_GE(seen, 6); // two checks, two writes, two rows
    EXPECT_EQ(enabled, 0);
    // Once finished, the file actions are enabled again.
    EXPECT_TRUE(b.Controller.Enabled(ui).FileActions);
    EXPECT_EQ(b.Controller.Results(), QVector<int>({RowOk, RowOk}));
}

// Date and time come from one instant: a date frame just before midnight
// leaves the meter on the new day, within two seconds of the time meant.
TEST(ControllerWrite, ADateFrameJustBeforeMidnightLeavesTheMeterOnTheNewDay)
{
    TBench b;
    auto meter = Single(b);
    // The clock stands at 23:59:59.5 when the date goes out, and runs from there.
    const TDateTime start = EncodeDateTime(2024, 12, 31, 23, 59, 59, 500);
    // The timer starts on the first clock call, so the controller's first reading is exactly
    // 23:59:59.5 and later readings run on in real time.
    auto since = std::make_shared<QElapsedTimer>();
    const auto clock = [start, since] {
        if (!since->isValid())
            since->start();
        // TDateTime counts days, so elapsed milliseconds are divided by MSecsPerDay. 500 ms later
        // the value reaches 2025-01-01 00:00:00.
        return start + double(since->elapsed()) / MSecsPerDay;
    };
    b.Controller.SetClock(clock);
    b.File.SetDateTime({false, 0, 0});
    ASSERT_TRUE(b.Run([&] { return b.Controller.SaveDateTime(); }));
    ASSERT_TRUE(b.Ok) << b.Errors.join(u'|').toStdString();
    // The date frame carries the old day, proving it went out before midnight. The test then
    // requires the meter to pass into the new day by itself.
    EXPECT_TRUE(meter->transcriptText().contains(QLatin1String("000902FF(241231)")));
    EXPECT_TRUE(WaitUntil([&] { return meter->read("000902FF").value == "250101"; }, 5000))
        << meter->read("000902FF").value.toStdString();
    const QDateTime m = meter->meterClock();
    const QDateTime meant = DateTimeToQDateTime(clock());
    // The meter's date and time are read as UTC before being compared with the instant meant, and
    // must lie within 2000 ms of it.
    const qint64 off = QDateTime(m.date(), m.time(), Qt::UTC).msecsTo(meant);
    EXPECT_LE(std::llabs(off), 2000) << off;
}

// A cancel at any point of a write: the scripts, special days and calendar
// are all old or all new, the session ends with its break, and the row says
// which groups the meter got.
TEST(ControllerWrite, CancelAtTenPointsLeavesTheTariffGroupWhole)
{
    // Each pass cancels at a later write frame, from the 1st to the 10th, on a fresh bench and
    // emulator.
    for (int point = 1; point <= 10; ++point) {
        SCOPED_TRACE(point);
        TBench b;
        auto meter = Single(b);
        FillDocument(b.File);
        const QString oldScript = QString::fromLatin1(meter->read("0A0264FF").value);
        const QString oldCalendar = Stored(*meter, "calendar");
        const QString oldDays = Stored(*meter, "specialDays");
        int writes = 0;
        QObject::connect(&b.Controller.Meter(), &TElectricMeter::frameSent,
                         [&](const QString& frame) {
                             // writes counts only W1 frames; Cancel is called once, when the count
                             // reaches the pass's point.
                             if (frame.contains(QLatin1String("W1")) && ++writes == point)
                                 b.Controller.Cancel();
                         });
        ASSERT_TRUE(b.Run([&] { return b.Controller.MeterWriteAll(); }));
        EXPECT_FALSE(b.Ok);
        EXPECT_EQ(b.Controller.RowResult(0), RowCancelled);
        // The reason of a cancelled row says what was not written.
        EXPECT_TRUE(b.Controller.RowReason(0).contains(QStringLiteral("Не записано")));
        const bool scriptNew = QString::fromLatin1(meter->read("0A0264FF").value) ==
                               b.File.GetScaleRecord(1).GetData(8);
        const bool calendarNew = Stored(*meter, "calendar") == b.File.CalendarData();
        const bool daysNew = Stored(*meter, "specialDays") == b.File.SpecDayData(32);
        // Scripts, special days and calendar must be either all new or all old. All new must
        // coincide with wgScales among the written groups.
        EXPECT_EQ(scriptNew, calendarNew);
        EXPECT_EQ(daysNew, calendarNew);
        EXPECT_EQ(calendarNew, bool(b.Controller.WrittenGroups() & wgScales));
        if (!calendarNew) {
            EXPECT_EQ(QString::fromLatin1(meter->read("0A0264FF").value), oldScript);
            EXPECT_EQ(Stored(*meter, "calendar"), oldCalendar);
            EXPECT_EQ(Stored(*meter, "specialDays"), oldDays);
        }
        // The session must still close within 5000 ms, whichever point the cancel came at.
        EXPECT_TRUE(WaitUntil([&] { return EverySessionClosed(*meter); }, 5000));
    }
}

} // namespace
