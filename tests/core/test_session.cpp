// Whole meter sessions of TElectricMeter against the meter emulator, over loopback
// TCP and pseudo-terminals: the dialogue of each model, errors, retries, cycle mode,
// auto-detect jobs, cancel, modem calls.

#include "SessionFixture.h"
#include "UnsafeTexts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#ifdef Q_OS_LINUX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Drives whole TElectricMeter sessions against the meter emulator (sim) through TSessionBench,
// over loopback TCP, pseudo-terminals and an emulated modem. Each test sets up the emulator's
// model, injected faults or speed checks, adds jobs, and starts RunJobs, CheckMeter or DialNumber.
// It then checks the frames sent, the error codes, the start/end/check events and the parameters
// read. WaitFinished and then WaitAtRest come before the checks, so that late timers or answers
// have no chance to add events afterwards. TScriptedPeer answers with exact bytes, and
// TFullBacklog provides a connect that never completes. kAck is the character that heads the
// option-select frame.
const QString kAck = QString(QChar(MeterChars::ACK));

// Builds the expected form of a logged frame: the text followed by one character holding CalcBcc
// of that text. The checks compare whole frames with it, so the block check must match exactly and
// not just the frame's head.
QString WithBcc(const QString& s)
{
    return s + QChar(CalcBcc(s));
}

// --- the dialogue of each model over TCP ---

struct ModelCase
{
    // Emulator model to start; the other fields are what the meter is expected to report after
    // identifying it.
    sim::Model model;
    // Expected value of the MeterType parameter, which is the identification line without its
    // leading five characters.
    const char* type;
    TMeterModelType modelType;
    const char* version;
    // Expected phase count. In the Family row it is 9, the seventh character of the type text.
    int phases;
    // Expected result of DetectMeterDevice on the MeterType value.
    int deviceClass;
};

// Runs ReadsOverTcp once for each row of the Models instantiation below.
class ModelSession : public ::testing::TestWithParam<ModelCase>
{
};

TEST_P(ModelSession, ReadsOverTcp)
{
    const ModelCase& c = GetParam();
    sim::Options o;
    o.model = c.model;
    TSessionBench b(o);
    b.UseTcp();
    // The address read doubles as a check on the emulator's own data: ExpectedValue compares it
    // with what the emulator holds for code 600101FF.
    b.AddRead("Address", {96, 1, 1, 255});
    b.AddRead("Energy", {15, 8, 128, 255}); // every model of the family has it
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished()) << b.Transcript();
    // WaitAtRest after WaitFinished makes the event counts final. Without it, a timer firing late
    // could add a second end after the checks have passed.
    ASSERT_TRUE(WaitAtRest(b.meter));

    EXPECT_TRUE(b.rec.errors.isEmpty()) << b.ErrorCodes().join(',').toStdString();
    EXPECT_EQ(b.rec.starts, 1);
    EXPECT_EQ(b.rec.ends, 1);
    EXPECT_EQ(b.meter.Parameters().Values("MeterType"), c.type);
    EXPECT_EQ(b.meter.MeterModel().ModelType, c.modelType);
    EXPECT_EQ(b.meter.MeterModel().Version, c.version);
    EXPECT_EQ(b.meter.Phases(), c.phases);
    // The device class is derived from the MeterType text alone, so this also checks that the
    // parameter was stored unchanged.
    EXPECT_EQ(DetectMeterDevice(b.meter.Parameters().Values("MeterType")), c.deviceClass);
    EXPECT_EQ(b.meter.Parameters().Values("Address"), ExpectedValue(*b.sim, "600101FF"));
    const QString energy = b.meter.Parameters().Values("Energy");
    EXPECT_FALSE(energy.isEmpty());
    EXPECT_FALSE(energy.startsWith("ERROR"));

    // Byte for byte: sign-on with the empty address, option select echoing Z=5 and
    // mode 1, the password (masked in the log), two reads, the break.
    const QStringList expected = {
        "/?!\r\n",
        kAck + "051\r\n",
        WithBcc("\001P1\002(********)\003"),
        WithBcc("\001R1\002600101FF()\003"),
        WithBcc("\001R1\0020F0880FF()\003"),
        WithBcc("\001B0\003"),
    };
    // Compares the whole list and its order. Any extra frame, such as a repeated sign-on or a
    // second break, fails the test.
    EXPECT_EQ(b.rec.sent, expected);
    // The first and last log lines bracket the session; the other two texts only need to appear
    // somewhere in between.
    EXPECT_EQ(b.rec.logs.first(), "Подключение...");
    EXPECT_TRUE(b.rec.logs.contains("Идентификация..."));
    EXPECT_TRUE(b.rec.logs.contains("Успешно."));
    EXPECT_EQ(b.rec.logs.last(), "Отключение.");
    // Keeps only the progress events, so that the comparison does not depend on how other events
    // are interleaved with them.
    QStringList progress;
    for (const QString& e : b.rec.events)
        if (e.startsWith("progress"))
            progress << e;
    // identification; first job; next job taken and sent; list exhausted
    EXPECT_EQ(progress, (QStringList{"progress 1/3", "progress 2/3", "progress 3/3", "progress 3/3",
                                     "progress 3/3"}));
    EXPECT_TRUE(b.sim->violations().isEmpty()) << b.Transcript();
    // The bench defaults to AutoClosePort on, so the socket is expected to be closed once the
    // session has ended.
    EXPECT_FALSE(b.meter.PortActive()) << "AutoClosePort closes the socket";
    EXPECT_EQ(b.rec.events.first(), "start");
    EXPECT_EQ(b.rec.events.last(), "end");
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelSession,
    ::testing::Values(
        ModelCase{sim::Model::SinglePhase, "SARNKT112.1001", mmtSarnKT, "112.1001", 1, 1},
        ModelCase{sim::Model::ThreePhase, "SARNKT301.2001", mmtSarnKT, "301.2001", 3, 2},
        ModelCase{sim::Model::ThreePhaseOld, "SARNKT348.0201", mmtSarnKT, "348.0201", 3, 4},
        ModelCase{sim::Model::Family, "SARNDX999.0001", mmtSarn, "999.0001", 9, 8}),
    [](const auto& info) {
        // gtest names must not contain '-', so each dash in the model name becomes '_' in the
        // generated test name.
        return sim::modelName(info.param.model).replace('-', '_').toStdString();
    });

TEST(Session, AddressAndExplicitPassword)
{
    // Default bench: a three-phase meter with address 12345678, as the later tests assume.
    TSessionBench b;
    b.UseTcp();
    b.meter.SetMeterAddress("12345678");
    b.meter.SetMeterPassword("22222222"); // read-only access still reads
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_TRUE(b.rec.errors.isEmpty()) << b.ErrorCodes().join(',').toStdString();
    // A set address goes between "/?" and "!" in the sign-on. With no address set the sign-on is
    // "/?!\r\n".
    EXPECT_EQ(b.rec.sent.value(0), "/?12345678!\r\n");
    EXPECT_EQ(b.meter.Parameters().Values("Address"), "12345678");
}

TEST(Session, EmptyPasswordSendsTheConfiguredDefault)
{
    // Writes the default password into the application's settings before the bench is built. The
    // emulator is told to accept only that password, so a clean read shows it was the one sent.
    QSettings settings(MeterSettings::Organization, QCoreApplication::applicationName());
    const QString key =
        QStringLiteral("%1/%2").arg(MeterSettings::GroupMain, MeterSettings::KeyDefaultPassword);
    settings.setValue(key, "33333333");
    settings.sync();
    sim::Options o;
    o.password = "33333333";
    TSessionBench b(o);
    b.UseTcp();
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    // Removes the key again so that later tests in the same process start without a configured
    // default password.
    settings.remove(key);
    settings.sync();
    EXPECT_TRUE(b.rec.errors.isEmpty()) << b.ErrorCodes().join(',').toStdString();
    EXPECT_EQ(b.meter.Parameters().Values("Address"), "12345678");
}

TEST(Session, UnusedJobsAreDroppedAfterIdentification)
{
    TSessionBench b; // a three-phase meter, class 2
    b.UseTcp();
    // With this option on, jobs whose device mask does not fit the identified meter are removed
    // once identification is done.
    b.meter.SetAutoClearUnusedJobs(true);
    b.meter.AddJob(new TMeterCmd(MakeCommand("OnePhase", {96, 1, 1, 255}, CM_R, "", DEVS_1PH)));
    b.meter.AddJob(new TMeterCmd(MakeCommand("Address", {96, 1, 1, 255}, CM_R, "", DEVS_3PH)));
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    // Only the DEVS_3PH job remains on a three-phase meter, and the dropped OnePhase job never
    // produced a parameter.
    EXPECT_EQ(b.meter.JobCount(), 1);
    EXPECT_EQ(b.meter.Parameters().IndexOfName("OnePhase"), -1);
    EXPECT_EQ(b.meter.Parameters().Values("Address"), "12345678");

    // With nothing left to run the session still ends with the break and one end.
    b.rec.Reset();
    b.meter.ClearJobs();
    b.meter.AddJob(new TMeterCmd(MakeCommand("OnePhase", {96, 1, 1, 255}, CM_R, "", DEVS_1PH)));
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    // The single job did not fit and was removed, so the session had nothing left to run, yet it
    // still sends a break and ends once.
    EXPECT_EQ(b.meter.JobCount(), 0);
    EXPECT_TRUE(b.rec.errors.isEmpty());
    EXPECT_TRUE(b.BreakSent());
    EXPECT_EQ(b.rec.ends, 1);
}

TEST(Session, PasswordsNeverReachTheExchangeLog)
{
    TSessionBench b;
    b.UseTcp();
    // Writes a new password (code 600102FF). The value is masked in the log exactly like the login
    // password.
    TMeterCommand write = MakeCommand("FullPassword", {96, 1, 2, 255}, CM_W, "11111111");
    b.meter.AddJob(new TMeterCmd(write));
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_TRUE(b.rec.errors.isEmpty()) << b.ErrorCodes().join(',').toStdString();
    EXPECT_TRUE(b.rec.sent.contains(WithBcc("\001P1\002(********)\003")));
    EXPECT_TRUE(b.rec.sent.contains(WithBcc("\001W1\002600102FF(********)\003")));
    // Checks every logged frame for the plain text, not only the two expected ones.
    for (const QString& s : b.rec.sent)
        EXPECT_FALSE(s.contains("11111111")) << s.toStdString();
    // The meter saw the real password: it acknowledged it and the write.
    EXPECT_TRUE(b.sim->violations().isEmpty()) << b.Transcript();
}

TEST(Session, WrongPasswordEndsWithMinus4AndABreakWithParity)
{
    TSessionBench b;
    b.UseTcp();
    // The emulator does not accept this password, so the session must stop before any read is
    // sent.
    b.meter.SetMeterPassword("99999999");
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished()) << b.Transcript();
    ASSERT_TRUE(WaitAtRest(b.meter));
    // Exactly one error, -4. The break that follows adds no error of its own.
    EXPECT_EQ(b.ErrorCodes(), QStringList{"-4"});
    EXPECT_TRUE(b.BreakSent());
    EXPECT_EQ(b.SentCount("\001R1"), 0);
    EXPECT_EQ(b.rec.ends, 1);
    // The meter, on even parity, received the break as a frame of the dialogue: every byte
    // with its parity bit, the frame recognised.
    ASSERT_TRUE(WaitUntil([&] { return b.Transcript().find("B0") != std::string::npos; }, 2000))
        << b.Transcript();
    EXPECT_TRUE(b.sim->violations().isEmpty()) << b.Transcript();
}

// A text from outside that would change a frame ends the session before the link is opened,
// with the error that names the field: the meter sees nothing at all. The last row of each
// field is a safe text, which does reach the meter.
TEST(Session, UnsafeTextsAreRefusedBeforeAnythingIsSent)
{
    // One row per input that the session has to check: the error it must report, the text it must
    // accept, and how to put a text into that field.
    struct Field
    {
        const char* Name;
        int Error;
        QString Safe;
        std::function<void(TSessionBench&, const QString&)> Set;
    };
    // Builds a setter that adds one job of the given mode, with the text as its parameter, on code
    // 00080 6FF... that is, on the OBIS code {0, 8, 6, 255}; the write and execute cases differ
    // only in the mode.
    const auto valueJob = [](TMeterCurrentMode mode) {
        return [mode](TSessionBench& b, const QString& text) {
            b.meter.AddJob(new TMeterCmd(MakeCommand("Value", {0, 8, 6, 255}, mode, text)));
        };
    };
    const Field fields[] = {
        {"address", MERR_UNSAFE_ADDRESS, "12345678",
         [](TSessionBench& b, const QString& t) { b.meter.SetMeterAddress(t); }},
        {"password", MERR_UNSAFE_PASSWORD, "11111111",
         [](TSessionBench& b, const QString& t) { b.meter.SetMeterPassword(t); }},
        {"IMEI", MERR_UNSAFE_IMEI, "356938035643809",
         [](TSessionBench& b, const QString& t) {
             b.meter.SetIMEI(t);
             b.meter.SetImeiMode(true);
         }},
        {"written value", MERR_UNSAFE_VALUE, "0112", valueJob(CM_W)},
        {"executed value", MERR_UNSAFE_VALUE, "0112", valueJob(CM_E)},
    };
    for (const Field& f : fields) {
        // Every shared text from UnsafeTexts() is tried against every field. The field's own
        // accepted text is appended as a last row, so a field that refused everything would be
        // noticed.
        QList<TUnsafeText> rows = UnsafeTexts();
        rows << TUnsafeText{"safe", f.Safe};
        for (const TUnsafeText& row : rows) {
            SCOPED_TRACE(std::string(f.Name) + ": " + row.Name);
            // The accepted row is told apart by its text. An unsafe row equal to f.Safe would
            // therefore be counted as accepted.
            const bool safe = row.Text == f.Safe;
            TSessionBench b;
            b.UseTcp();
            b.AddRead("Address", {96, 1, 1, 255});
            f.Set(b, row.Text);
            b.meter.RunJobs();
            // Refused rows end before any link is opened, so 5 s is enough for them. The accepted
            // row runs a whole dialogue and gets 20 s.
            ASSERT_TRUE(b.WaitFinished(1, safe ? 20000 : 5000));
            ASSERT_TRUE(WaitAtRest(b.meter));
            EXPECT_EQ(b.rec.ends, 1);
            // Reads the relay value straight from the emulator's data, so it holds whatever the
            // meter did or did not receive.
            EXPECT_EQ(b.sim->read("0A0067FF").value, "01") << "the relay stays closed";
            if (safe) {
                EXPECT_FALSE(b.sim->transcript().isEmpty());
                // For the accepted text the session may still fail for other reasons. Only the
                // field's own error is ruled out.
                EXPECT_FALSE(b.ErrorCodes().contains(QString::number(f.Error)))
                    << b.ErrorCodes().join(',').toStdString();
                continue;
            }
            EXPECT_EQ(b.ErrorCodes(), QStringList{QString::number(f.Error)});
            // No start event and no sent frame: the refusal happens before the link is opened, not
            // after the sign-on.
            EXPECT_EQ(b.rec.starts, 0);
            EXPECT_TRUE(b.rec.sent.isEmpty()) << b.rec.sent.join('|').toStdString();
            EXPECT_TRUE(b.sim->transcript().isEmpty()) << b.Transcript();
            // Every error code used here must have a message text.
            EXPECT_FALSE(GetMeterErrorMessage(f.Error, 0).isEmpty());
        }
    }
}

// A value that turns unsafe while the session runs is not sent either: the session ends with
// the value's error and its break, and the meter never sees the write.
TEST(Session, ValueThatTurnsUnsafeDuringTheSessionIsNotSent)
{
    TSessionBench b;
    b.UseTcp();
    b.AddRead("Address", {96, 1, 1, 255});
    // AddJob hands back the pointer it was given. The job stays owned by the meter and the pointer
    // is only used while the bench lives.
    TMeterCmd* write =
        b.meter.AddJob(new TMeterCmd(MakeCommand("Fix", {0, 8, 6, 255}, CM_W, "0112")));
    // The read is out (the job state begins with it): the write's value changes behind it.
    QObject::connect(&b.meter, &TElectricMeter::stateChanged, [&](TMeterAction state) {
        // The first change into maJob comes once the read request has gone out. The write's
        // parameter is replaced at that point, before the write is checked and sent.
        if (state == maJob)
            write->SetParam(RelayOpeningValue());
    });
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_EQ(b.ErrorCodes(), QStringList{QString::number(MERR_UNSAFE_VALUE)});
    // The job itself is marked with JR_UNSAFE_VALUE, besides the session-level MERR_UNSAFE_VALUE
    // error.
    EXPECT_EQ(write->Result(), JR_UNSAFE_VALUE);
    EXPECT_EQ(b.SentCount("\001W1"), 0);
    EXPECT_TRUE(b.BreakSent());
    // Checks the emulator's side as well: not even a partial write frame reached it.
    EXPECT_EQ(b.Transcript().find("W1"), std::string::npos) << b.Transcript();
    EXPECT_EQ(b.sim->read("0A0067FF").value, "01");
    EXPECT_TRUE(b.sim->violations().isEmpty()) << b.Transcript();
}

TEST(Session, CheckMeterIdentifiesOnly)
{
    TSessionBench b;
    b.UseTcp();
    b.AddRead("Address", {96, 1, 1, 255});
    // Sets a parameter before the check. CheckMeter is expected to leave the parameter list as it
    // is, and only MeterType gets updated.
    b.meter.Parameters().SetValue("Kept", "1");
    b.meter.CheckMeter();
    ASSERT_TRUE(b.WaitFinished()) << b.Transcript();
    ASSERT_TRUE(WaitAtRest(b.meter));
    // CheckMeter reports through the checks counter, not through the start and end events that
    // RunJobs produces.
    EXPECT_EQ(b.rec.checks, 1);
    EXPECT_EQ(b.rec.ends, 0);
    EXPECT_EQ(b.rec.starts, 0);
    EXPECT_TRUE(b.rec.errors.isEmpty());
    EXPECT_EQ(b.meter.Parameters().Values("MeterType"), "SARNKT301.2001");
    EXPECT_EQ(b.meter.Parameters().Values("Kept"), "1") << "CheckMeter keeps Parameters";
    // Only a sign-on and a break: identification alone needs no option select, password or reads.
    EXPECT_EQ(b.rec.sent, (QStringList{"/?!\r\n", WithBcc("\001B0\003")}));
}

TEST(Session, ForeignMeterIsRefusedWithMinus12)
{
    sim::Options o;
    o.model = sim::Model::Foreign;
    TSessionBench b(o);
    b.UseTcp();
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_EQ(b.ErrorCodes(), QStringList{"-12"});
    EXPECT_EQ(b.meter.MeterModel().ModelType, mmtOther);
    // An unknown model stops right after the identification line, before the option select. No
    // break follows, because the meter was never in a programming dialogue.
    EXPECT_EQ(b.rec.sent, QStringList{"/?!\r\n"}) << "no option select, no break";
    EXPECT_EQ(b.rec.ends, 1);
}

TEST(Session, RefusalsIgnoredPerJobOrOption)
{
    struct Case
    {
        const char* what;
        int meterError;
        bool jobIgnores;
        bool optionIgnores;
        // Expected codes. A refusal n from 1 to 5 maps to -(n+4): 1 gives -5 and 5 gives -9.
        // Refusal 6 falls back to -3. The cases expect an 'i' suffix where the refusal was
        // reported as ignored.
        QStringList errors;
        // Whether the Date read (000902FF) is sent after the refused Address read.
        bool secondJobRuns;
    } cases[] = {
        {"refusal 1, job ignores", 1, true, false, {"-5i"}, true},
        {"refusal 3, option ignores", 3, false, true, {"-7i"}, true},
        {"refusal 4, option ignores", 4, false, true, {"-8i"}, true},
        {"refusal 1 not ignored", 1, false, false, {"-5"}, false},
        {"refusal 2 is never ignored", 2, true, true, {"-6"}, false},
        {"refusal 5 is never ignored", 5, true, true, {"-9"}, false},
        {"refusal 6 has no code of its own", 6, true, true, {"-3"}, false},
    };
    for (const Case& c : cases) {
        sim::Options o;
        // Makes the emulator refuse code 600101FF with the given error number. The refused read is
        // stored as "ERROR-n".
        o.faults << MakeFault(QStringLiteral("refuse=600101FF:%1").arg(c.meterError));
        TSessionBench b(o);
        b.UseTcp();
        // The option-level ignore covers refusals 3 and 4. The job's own flag covers refusal 1.
        // Refusals 2 and 5 end the session under both flags.
        b.meter.SetIgnoreErrors(c.optionIgnores);
        b.AddRead("Address", {96, 1, 1, 255}, c.jobIgnores);
        b.AddRead("Date", {0, 9, 2, 255});
        b.meter.RunJobs();
        ASSERT_TRUE(b.WaitFinished()) << c.what;
        ASSERT_TRUE(WaitAtRest(b.meter));
        EXPECT_EQ(b.ErrorCodes(), c.errors) << c.what;
        EXPECT_EQ(b.meter.Parameters().Values("Address"),
                  QStringLiteral("ERROR-%1").arg(c.meterError))
            << c.what;
        EXPECT_EQ(b.SentCount(WithBcc("\001R1\002000902FF()\003")), c.secondJobRuns ? 1 : 0)
            << c.what;
        EXPECT_TRUE(b.BreakSent()) << c.what << ": every job result ends with the break";
        EXPECT_EQ(b.rec.ends, 1) << c.what;
        // IntError holds the code of the last reported error, ignored ones included.
        EXPECT_EQ(b.meter.IntError(), b.rec.errors.last().first) << c.what;
    }
}

TEST(Session, RepeatRequestsAreRetried)
{
    sim::Options o;
    // The emulator asks for a repeat twice before it answers. With two retries allowed, the
    // request goes out 1 + 2 = 3 times.
    o.faults << MakeFault("repeat=2:600101FF");
    TSessionBench b(o);
    b.UseTcp();
    b.meter.SetMaxRetryJobCount(2);
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_TRUE(b.rec.errors.isEmpty()) << b.ErrorCodes().join(',').toStdString();
    EXPECT_EQ(b.SentCount(WithBcc("\001R1\002600101FF()\003")), 3);
    EXPECT_EQ(b.meter.Parameters().Values("Address"), "12345678");
}

TEST(Session, ThirdRepeatRequestRunsIntoTheTimer)
{
    sim::Options o;
    // Three repeat requests against two retries. The third repeat is not answered by a fourth
    // request, so the answer timer ends the session with -2.
    o.faults << MakeFault("repeat=3:600101FF");
    TSessionBench b(o);
    b.UsePty();
    b.meter.SetMaxRetryJobCount(2);
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_EQ(b.ErrorCodes(), QStringList{"-2"});
    EXPECT_EQ(b.SentCount(WithBcc("\001R1\002600101FF()\003")), 3);
    // The test expects a session stopped by its answer timer to send no break.
    EXPECT_FALSE(b.BreakSent()) << "a time-out stops without a break";
}

TEST(Session, BadBccStopsWithMinus6)
{
    sim::Options o;
    // Corrupts the block check of the answer to 600101FF. The session stops at -6 on the first
    // read, so the Date read never goes out.
    o.faults << MakeFault("bad-bcc=600101FF");
    TSessionBench b(o);
    b.UseTcp();
    b.AddRead("Address", {96, 1, 1, 255});
    b.AddRead("Date", {0, 9, 2, 255});
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_EQ(b.ErrorCodes(), QStringList{"-6"});
    EXPECT_FALSE(b.BreakSent());
    EXPECT_EQ(b.SentCount("\001R1\002000902FF"), 0);
    EXPECT_EQ(b.rec.ends, 1);
}

TEST(Session, ReceiveOverflowStopsWithMinus19)
{
    sim::Options o;
    // Makes the answer to 600101FF longer than the receive buffer. The oversized raw data must
    // still reach OnMeterReceive.
    o.faults << MakeFault("overflow=600101FF");
    TSessionBench b(o);
    b.UseTcp();
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_EQ(b.ErrorCodes(), QStringList{"-19"});
    ASSERT_FALSE(b.rec.received.isEmpty());
    EXPECT_GT(b.rec.received.last().size(), 1024) << "the raw buffer goes to OnMeterReceive";
    EXPECT_FALSE(b.BreakSent());
    EXPECT_EQ(b.rec.ends, 1);
}

TEST(Session, AnswerInChunksIsAssembled)
{
    sim::Options o;
    // The emulator splits its answers into chunks. The read has to be assembled across several
    // receive events before the frame is checked.
    o.faults << MakeFault("chunks=3:20");
    TSessionBench b(o);
    b.UseTcp();
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_TRUE(b.rec.errors.isEmpty()) << b.ErrorCodes().join(',').toStdString();
    EXPECT_EQ(b.meter.Parameters().Values("Address"), "12345678");
}

TEST(Session, SilentMeterSignsOnThreeTimesThenTimesOut)
{
    sim::Options o;
    o.faults << MakeFault("silence");
    TSessionBench b(o);
    b.UsePty(ctOptical);
    // With two retries and a silent meter, the sign-on goes out three times, and each attempt
    // emits a start.
    b.meter.SetMaxRetryJobCount(2);
    b.meter.SetAutoDetectItems(
        TAutoDetectItems{adiLCDFrames, adiSpecDays, adiScales, adiScaleZones});
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished(1, 15000));
    ASSERT_TRUE(WaitAtRest(b.meter)); // no second end may follow
    EXPECT_EQ(b.SentCount("/?"), 3);
    EXPECT_EQ(b.rec.starts, 3);
    EXPECT_EQ(b.ErrorCodes(), QStringList{"-2"});
    EXPECT_EQ(b.rec.ends, 1);
    // Four auto-detect jobs are inserted at each of the 3 starts, added to the one Address job: 3
    // * 4 + 1 = 13 jobs remain.
    EXPECT_EQ(b.meter.JobCount(), 3 * 4 + 1) << "auto-detect jobs inserted at every start";
    EXPECT_FALSE(b.BreakSent());
    EXPECT_FALSE(b.meter.PortActive());
}

TEST(Session, AnswerAfterTheJobWasRemovedRunsIntoTheTimer)
{
    // The program drops the job whose request is out: its answer reaches no job, and the
    // answer timer still ends the session.
    struct Case
    {
        const char* what;
        // Removes the job whose request has just been sent, from inside the send callback.
        std::function<void(TElectricMeter*)> drop;
    } cases[] = {
        {"RemoveJobAt", [](TElectricMeter* m) { m->RemoveJobAt(0); }},
        {"ClearJobs", [](TElectricMeter* m) { m->ClearJobs(); }},
    };
    for (const Case& c : cases) {
        TSessionBench b;
        b.UsePty();
        b.AddRead("Address", {96, 1, 1, 255});
        // Replaces the bench's send handler, so it has to record the frame itself to keep rec.sent
        // complete.
        b.meter.OnMeterSend = [&](TElectricMeter* m, const QString& frame) {
            b.rec.sent << frame;
            if (frame.startsWith("\001R1"))
                c.drop(m);
        };
        b.meter.RunJobs();
        ASSERT_TRUE(b.WaitFinished(1, 10000)) << c.what;
        ASSERT_TRUE(WaitAtRest(b.meter));
        EXPECT_EQ(b.ErrorCodes(), QStringList{"-2"}) << c.what;
        EXPECT_EQ(b.rec.ends, 1) << c.what;
        // The late answer is not stored anywhere: no Address parameter appears.
        EXPECT_EQ(b.meter.Parameters().IndexOfName("Address"), -1) << c.what;
        EXPECT_FALSE(b.meter.PortActive()) << c.what;
    }
}

TEST(Session, AutoDetectJobsComeFirstInTheirOrder)
{
    struct Case
    {
        // Auto-detect items to enable, and the job names expected in order, auto-detect jobs first
        // and the added Address read last.
        TAutoDetectItems items;
        QStringList names;
    } cases[] = {
        {TAutoDetectItems{adiLCDFrames, adiSpecDays, adiScales, adiScaleZones},
         {"AutoLCD", "AutoSpecDays", "AutoScale32", "AutoScale36", "Address"}},
        {TAutoDetectItems{adiScaleZones}, {"AutoScale32", "Address"}},
        {TAutoDetectItems{adiSpecDays}, {"AutoSpecDays", "Address"}},
        {TAutoDetectItems{}, {"Address"}},
    };
    for (const Case& c : cases) {
        TSessionBench b;
        b.UseTcp();
        b.meter.SetAutoDetectItems(c.items);
        b.AddRead("Address", {96, 1, 1, 255});
        b.meter.RunJobs();
        ASSERT_TRUE(b.WaitFinished());
        QStringList names;
        // Reads the job list after the session, since the auto-detect jobs stay in the list once
        // they have been inserted.
        for (int i = 0; i < b.meter.JobCount(); ++i)
            names << b.meter.JobAt(i)->Command.Name;
        EXPECT_EQ(names, c.names);
        // Each listed job must also have produced a parameter of the same name.
        for (const QString& name : c.names)
            EXPECT_GE(b.meter.Parameters().IndexOfName(name), 0)
                << name.toStdString() << " was read";
    }
}

TEST(Session, CycleModeRepeatsUntilCancelled)
{
    TSessionBench b;
    b.UseTcp();
    // In cycle mode the job list restarts after its last job, and there is no end event until
    // Cancel.
    b.meter.SetCycleAction(true);
    TMeterCmd* first = b.AddRead("Address", {96, 1, 1, 255});
    b.AddRead("Date", {0, 9, 2, 255});
    b.meter.RunJobs();
    const QString firstFrame = WithBcc("\001R1\002600101FF()\003");
    // Three sends of the first read prove that the list went round at least twice.
    ASSERT_TRUE(WaitUntil([&] { return b.SentCount(firstFrame) >= 3; }));
    EXPECT_EQ(b.rec.ends, 0);
    b.meter.Cancel();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_EQ(b.rec.ends, 1);
    EXPECT_FALSE(b.BreakSent()) << "cancel sends no break";
    EXPECT_TRUE(b.rec.errors.isEmpty());
    // LastCmd is the job that was waiting for its answer: the one whose request went out last.
    ASSERT_NE(b.meter.LastCmd(), nullptr);
    QString lastRequest;
    for (const QString& frame : b.rec.sent)
        if (frame.startsWith("\001R1\002"))
            lastRequest = frame.mid(4, 8);
    EXPECT_EQ(b.meter.LastCmd()->WireCode(), lastRequest);
    EXPECT_TRUE(b.meter.FirstJobStarted().isValid());
    // Cancel leaves the job list in place, first job included.
    EXPECT_EQ(b.meter.JobAt(0), first);
}

TEST(Session, LastJobThatSkipsItselfEndsAtFullProgress)
{
    TSessionBench b;
    b.UseTcp();
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.AddJob(new TMeterScaleCmd(5)); // no calendar marked script 5
    b.meter.SetCycleAction(true);          // no restart after a skipped last job
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_TRUE(b.rec.errors.isEmpty());
    // Progress runs to 3 of 3: one step for identification and one for each of the two jobs, even
    // though the last job sent nothing.
    EXPECT_EQ(b.rec.lastCurrent, 3);
    EXPECT_EQ(b.rec.lastMax, 3);
    EXPECT_EQ(b.SentCount("\001R1\002600101FF"), 1);
    EXPECT_TRUE(b.BreakSent());
}

TEST(Session, CalendarMarksTheScriptsTheScaleJobsRead)
{
    TSessionBench b;
    b.UseTcp();
    b.AddRead("Calendar", {13, 0, 0, 255});
    // Adds one scale job per script, 1 to 36. Whether each one reads depends on the flags the
    // calendar read sets.
    for (uint8_t n = 1; n <= 36; ++n)
        b.meter.AddJob(new TMeterScaleCmd(n));
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_TRUE(b.rec.errors.isEmpty()) << b.ErrorCodes().join(',').toStdString();
    TBooleans expected(METER_SCRIPT_COUNT, false);
    // Builds the expected flags from the calendar text just as the session does. ParseCalendar
    // sets expected[n - 1] for each marked script n.
    ParseCalendar(b.meter.Parameters().Values("Calendar"), expected);
    int reads = 0;
    for (int n = 1; n <= 36; ++n) {
        const bool read = b.meter.Parameters().IndexOfName(QStringLiteral("Scale%1").arg(n)) >= 0;
        // A scale parameter may exist only for a script the calendar marks, and it has to exist
        // for each one it marks.
        EXPECT_EQ(read, expected[n - 1]) << n;
        reads += read;
    }
    EXPECT_EQ(b.meter.ScaleToRead(), expected);
    // Guards against a test that passes trivially because nothing was marked and nothing was read.
    EXPECT_GT(reads, 0) << "the emulator's calendar marks at least one script";
}

// --- serial links over a pseudo-terminal ---

TEST(SerialSession, OpticalSwitchesSpeedAfterTheOptionSelect)
{
    // The emulator checks that each frame arrives at the speed the optical dialogue requires, and
    // it offers speed character '4'.
    sim::Options o;
    o.speedCheck = sim::SpeedCheck::Optical;
    o.speedChar = '4';
    TSessionBench b(o);
    b.UsePty(ctOptical);
    // Keeps the port open after the session, so that the speed left after the switch can be
    // checked.
    b.meter.SetAutoClosePort(false);
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished()) << b.Transcript();
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_TRUE(b.rec.errors.isEmpty()) << b.ErrorCodes().join(',').toStdString();
    // The option select echoes the meter's speed character, here "041" instead of the TCP default
    // "051".
    EXPECT_EQ(b.rec.sent.value(1), kAck + "041\r\n");
    EXPECT_EQ(b.meter.Parameters().Values("Address"), "12345678");
    EXPECT_TRUE(b.sim->violations().isEmpty()) << b.Transcript();

    // AutoClosePort off: the port stays open at the switched speed.
    EXPECT_TRUE(b.meter.PortActive());
    // Speed character '4' corresponds to the 4800 Bd that the emulator checks after the switch.
    EXPECT_EQ(b.meter.PortSpeed(), 4800);
    b.rec.Reset();
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    // A second session on the still-open port starts again with a plain sign-on.
    EXPECT_EQ(b.rec.sent.value(0), "/?!\r\n");
    EXPECT_TRUE(b.meter.PortActive());
    b.meter.ClosePort();
    EXPECT_FALSE(b.meter.PortActive());
}

TEST(SerialSession, EveryFrameLeavesAtTheSpeedTheDialogueRequires)
{
    // Sign-on and option select at 300 Bd, everything after them (password, read, break) at
    // the identification's 4800 Bd: also when the meter answers the option select at once,
    // before the port has switched, and up to the break that closes the session.
    for (int reactionMs : {300, 0}) {
        sim::Options o;
        o.speedCheck = sim::SpeedCheck::Optical;
        o.speedChar = '4';
        o.speedSwitchDelayMs = reactionMs;
        TSessionBench b(o);
        b.UsePty(ctOptical);
        b.AddRead("Address", {96, 1, 1, 255});
        b.meter.RunJobs();
        ASSERT_TRUE(b.WaitFinished()) << b.Transcript();
        // The emulator reads the break on its own turn of the event loop.
        ASSERT_TRUE(WaitUntil(
            [&] { return b.sim->transcriptText().contains("break: the session ends"); }, 3000))
            << b.Transcript();
        EXPECT_TRUE(b.rec.errors.isEmpty()) << reactionMs << " ms: " << b.Transcript();
        EXPECT_EQ(b.meter.Parameters().Values("Address"), "12345678") << reactionMs;
        EXPECT_TRUE(b.sim->violations().isEmpty()) << reactionMs << " ms: " << b.Transcript();
        // Labels each frame the meter received with its first three bytes in hex and the speed the
        // emulator noted, so that both the order and the speed of each frame are checked.
        QStringList speeds;
        for (const sim::TranscriptEntry& e : b.sim->transcript())
            if (e.kind == sim::TranscriptEntry::Kind::ToMeter)
                speeds << QString::fromLatin1(e.bytes.left(3).toHex()) + "@" + e.text;
        EXPECT_EQ(speeds, (QStringList{"2f3f21@300 Bd", "063034@300 Bd", "015031@4800 Bd",
                                       "015231@4800 Bd", "014230@4800 Bd"}))
            << reactionMs << " ms: " << b.Transcript();
    }
}

TEST(SerialSession, Rs485WithOpeningBreak)
{
    sim::Options o;
    o.speedCheck = sim::SpeedCheck::Rs485;
    TSessionBench b(o);
    b.UsePty(ctRS);
    // With B0Begin set, a break frame is sent before the sign-on, ending any dialogue the meter
    // may still have open on the bus.
    b.meter.SetB0Begin(true);
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished()) << b.Transcript();
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_TRUE(b.rec.errors.isEmpty()) << b.ErrorCodes().join(',').toStdString() << b.Transcript();
    EXPECT_EQ(b.rec.sent.value(0), WithBcc("\001B0\003"));
    EXPECT_EQ(b.rec.sent.value(1), "/?!\r\n");
    EXPECT_EQ(b.meter.Parameters().Values("Address"), "12345678");
    EXPECT_FALSE(b.meter.PortActive());
}

TEST(SerialSession, JobTimeoutStopsWithMinus2)
{
    sim::Options o;
    o.faults << MakeFault("silence-after=3"); // identification, password request, ACK
    TSessionBench b(o);
    b.UsePty();
    b.meter.SetMaxRetryJobCount(2);
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_EQ(b.ErrorCodes(), QStringList{"-2"});
    // The read went out once and timed out. Two retries are allowed, but a time-out does not
    // resend the request.
    EXPECT_EQ(b.SentCount("\001R1"), 1) << "a timed-out job is not retried";
    EXPECT_EQ(b.rec.ends, 1);
}

// --- cancel in each phase ---

TEST(Cancel, InEachPhaseEndsOnce)
{
    struct Case
    {
        const char* what;
        QString fault;
        // Cancel is called as soon as a frame starting with this text has been logged, which puts
        // it inside the chosen phase.
        QString waitForSent; // cancel once a frame with this head went out
    } cases[] = {
        {"sign-on", "silence", "/?"},
        {"option select", "delay=2000", "\006"},
        {"password", "delay=2000", "\001P1"},
        {"job", "delay=2000:600101FF", "\001R1"},
    };
    for (const Case& c : cases) {
        sim::Options o;
        o.faults << MakeFault(c.fault);
        TSessionBench b(o);
        b.UseTcp();
        b.AddRead("Address", {96, 1, 1, 255});
        b.meter.RunJobs();
        ASSERT_TRUE(WaitUntil([&] { return b.SentCount(c.waitForSent) > 0; })) << c.what;
        b.meter.Cancel();
        ASSERT_TRUE(b.WaitFinished()) << c.what;
        ASSERT_TRUE(WaitAtRest(b.meter)); // late answers must not restart or end anything
        EXPECT_EQ(b.rec.ends, 1) << c.what;
        // A cancel is not an error. It ends once, with no break, with the port closed and the
        // action back at maIdle.
        EXPECT_TRUE(b.rec.errors.isEmpty()) << c.what;
        EXPECT_FALSE(b.BreakSent()) << c.what;
        EXPECT_FALSE(b.meter.PortActive()) << c.what;
        EXPECT_EQ(b.meter.MeterAction(), maIdle) << c.what;
    }
}

TEST(Cancel, FromTheErrorHandlerEndsOnce)
{
    // A program that cancels when it is told of an error: the stop already on its way
    // must not end the session a second time.
    struct Case
    {
        const char* what;
        sim::Model model;
        QString fault;
        int error;
    } cases[] = {
        {"bad BCC", sim::Model::ThreePhase, "bad-bcc=600101FF", MERR_BCC},
        {"refusal with break", sim::Model::ThreePhase, "refuse=600101FF:1", MERR_UNSUPPORTED_CMD},
        {"foreign meter", sim::Model::Foreign, QString(), MERR_UNSUPPORTED_METER},
    };
    for (const Case& c : cases) {
        sim::Options o;
        o.model = c.model;
        if (!c.fault.isEmpty())
            o.faults << MakeFault(c.fault);
        TSessionBench b(o);
        b.UseTcp();
        // The handler cancels from inside the error callback. The session is already stopping for
        // that error, so exactly one error and one end are expected.
        b.meter.OnMeterError = [&](TElectricMeter* m, int code, bool ignore) {
            b.rec.errors << std::make_pair(code, ignore);
            m->Cancel();
        };
        b.AddRead("Address", {96, 1, 1, 255});
        b.meter.RunJobs();
        ASSERT_TRUE(b.WaitFinished()) << c.what;
        ASSERT_TRUE(WaitAtRest(b.meter));
        EXPECT_EQ(b.ErrorCodes(), QStringList{QString::number(c.error)}) << c.what;
        EXPECT_EQ(b.rec.ends, 1) << c.what;
        EXPECT_EQ(b.meter.MeterAction(), maIdle) << c.what;
    }
}

TEST(Cancel, WhileConnecting)
{
    TElectricMeter meter;
    TEventRecorder rec(meter);
    meter.SetConnectionType(ctTCP);
    // A documentation address: the connect neither completes nor is refused quickly.
    meter.SetTCPAddress("192.0.2.1:4001");
    meter.RunJobs();
    meter.Cancel();
    ASSERT_TRUE(WaitUntil([&] { return rec.ends == 1; }));
    ASSERT_TRUE(WaitAtRest(meter));
    EXPECT_EQ(rec.ends, 1);
    EXPECT_EQ(rec.starts, 0);
}

TEST(TcpLink, RefusedOrUnansweredConnectEndsWithMinus18)
{
    // A port nobody listens on is refused; an unroutable address times out after
    // the answer time-out (Timeout 1 s + 7 s on TCP). Both end with -18 and one end.
    for (const QString& address :
         {QStringLiteral("127.0.0.1:1"), QStringLiteral("192.0.2.1:4001")}) {
        TElectricMeter meter;
        TEventRecorder rec(meter);
        meter.SetConnectionType(ctTCP);
        meter.SetTimeout(1);
        meter.SetTCPAddress(address);
        meter.AddJob(new TMeterCmd(MakeCommand("Address", {96, 1, 1, 255})));
        meter.RunJobs();
        ASSERT_TRUE(WaitUntil([&] { return rec.ends >= 1; }, 15000)) << address.toStdString();
        ASSERT_TRUE(WaitAtRest(meter));
        EXPECT_EQ(rec.ends, 1) << address.toStdString();
        // errors.value(0) gives a default pair if no error was recorded, so a missing error fails
        // this comparison too.
        EXPECT_EQ(rec.errors.value(0).first, MERR_SOCKET) << address.toStdString();
        EXPECT_FALSE(meter.PortActive());
    }
}

#ifdef Q_OS_LINUX
// A listening socket whose accept queue is full drops further connection requests,
// so a connect to it is neither made nor refused.
class TFullBacklog
{
public:
    // Binds to the loopback address with port 0, so the system picks a free port, which
    // getsockname then reads back into FPort.
    TFullBacklog()
    {
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(FListener, 0);
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
        // Non-blocking connects fill the queue without waiting. Connects made later to the port
        // get neither an accept nor a refusal.
        for (int& fd : FFillers) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        // Gives the filler handshakes time to settle before a test connects.
        QTest::qWait(100);
    }
    ~TFullBacklog()
    {
        for (int fd : FFillers)
            ::close(fd);
        ::close(FListener);
    }
    // Port on which a connect stays pending for the whole life of the object.
    quint16 Port() const { return FPort; }

private:
    int FListener = -1;
    // Three filler sockets. The destructor closes them together with the listener.
    int FFillers[3] = {-1, -1, -1};
    quint16 FPort = 0;
};

TEST(TcpLink, ConnectThatNeverCompletesEndsAfterTheAnswerTimeout)
{
    TFullBacklog backlog;
    TElectricMeter meter;
    TEventRecorder rec(meter);
    meter.SetConnectionType(ctTCP);
    // Timeout 1 gives an answer time-out of 1 + 7 = 8 s on TCP. The check below allows margin down
    // to 7.5 s.
    meter.SetTimeout(1); // 1 s + 7 s on TCP
    meter.SetTCPAddress(QStringLiteral("127.0.0.1:%1").arg(backlog.Port()));
    meter.AddJob(new TMeterCmd(MakeCommand("Address", {96, 1, 1, 255})));
    QElapsedTimer clock;
    clock.start();
    meter.RunJobs();
    // Waits up to 20 s, well beyond the 8 s time-out, so that a slow machine does not fail the
    // test.
    ASSERT_TRUE(WaitUntil([&] { return rec.ends >= 1; }, 20000));
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(WaitAtRest(meter));
    EXPECT_GE(elapsed, 7500);
    EXPECT_EQ(rec.ends, 1);
    EXPECT_EQ(rec.starts, 0);
    EXPECT_EQ(rec.errors.value(0).first, MERR_SOCKET);
    EXPECT_FALSE(meter.PortActive());
}

TEST(TcpLink, ConnectLeftRunningByACancelStillTimesOut)
{
    // With AutoClosePort off a cancelled connect attempt goes on; a session started on it
    // later waits for it with a time-out of its own.
    struct Case
    {
        const char* what;
        std::function<void(TElectricMeter&)> start;
    } cases[] = {
        {"RunJobs", [](TElectricMeter& m) { m.RunJobs(); }},
        {"CheckMeter", [](TElectricMeter& m) { m.CheckMeter(); }},
    };
    for (const Case& c : cases) {
        TFullBacklog backlog;
        TElectricMeter meter;
        TEventRecorder rec(meter);
        meter.SetConnectionType(ctTCP);
        meter.SetTimeout(1);
        meter.SetAutoClosePort(false);
        meter.SetTCPAddress(QStringLiteral("127.0.0.1:%1").arg(backlog.Port()));
        meter.AddJob(new TMeterCmd(MakeCommand("Address", {96, 1, 1, 255})));
        c.start(meter);
        meter.Cancel();
        ASSERT_TRUE(WaitUntil([&] { return rec.Finished() == 1; })) << c.what;
        // Until every timer of the component has run out, the first attempt's among them.
        ASSERT_TRUE(WaitUntil(
            [&] {
                // Only the component's direct child timers are checked. Once all are inactive, no
                // time-out of the first attempt can still fire.
                for (const QTimer* t : meter.findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
                    if (t->isActive())
                        return false;
                return true;
            },
            20000))
            << c.what;
        // The cancelled connect is left running with AutoClosePort off, so the port still counts
        // as active.
        ASSERT_TRUE(meter.PortActive()) << c.what << ": the socket is still connecting";
        rec.Reset();
        // The second start has to wait for the connect that is still pending, and it ends by its
        // own time-out with MERR_SOCKET.
        c.start(meter);
        ASSERT_TRUE(WaitUntil([&] { return rec.Finished() >= 1; }, 20000)) << c.what;
        ASSERT_TRUE(WaitAtRest(meter));
        EXPECT_EQ(rec.Finished(), 1) << c.what;
        EXPECT_EQ(rec.errors.value(0).first, MERR_SOCKET) << c.what;
        EXPECT_EQ(rec.starts, 0) << c.what;
    }
}
#endif

TEST(TcpLink, ImeiIsSentBeforeTheSignOn)
{
    TSessionBench b;
    b.UseTcp();
    // In IMEI mode the IMEI text goes out as its own first frame on TCP, before the sign-on.
    b.meter.SetIMEI("356938035643809");
    b.meter.SetImeiMode(true);
    b.AddRead("Address", {96, 1, 1, 255});
    QElapsedTimer clock;
    clock.start();
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    // The sign-on follows no sooner than 3 s after the IMEI, so the whole session takes at least
    // that long.
    EXPECT_GE(clock.elapsed(), 3000) << "the sign-on waits 3 s after the IMEI";
    EXPECT_EQ(b.rec.sent.value(0), "356938035643809");
    EXPECT_EQ(b.rec.sent.value(1), "/?!\r\n");
    EXPECT_TRUE(b.rec.errors.isEmpty()) << b.ErrorCodes().join(',').toStdString();
    EXPECT_EQ(b.meter.Parameters().Values("Address"), "12345678");
}

// --- edges that need exact bytes: a scripted peer on loopback TCP ---

// A TCP peer that answers by a script and keeps every byte it received.
class TScriptedPeer
{
public:
    using TScript = std::function<void(TScriptedPeer&, const QByteArray& received)>;

    // Listens on a free loopback port. Each new connection replaces FConn, and each read appends
    // to received and runs the script on everything received so far.
    explicit TScriptedPeer(TScript script) : FScript(std::move(script))
    {
        EXPECT_TRUE(FServer.listen(QHostAddress::LocalHost));
        QObject::connect(&FServer, &QTcpServer::newConnection, &FServer, [this] {
            FConn = FServer.nextPendingConnection();
            // The socket is the lambda's context object, so the connection to readyRead ends when
            // the socket is destroyed.
            QObject::connect(FConn, &QTcpSocket::readyRead, FConn, [this] {
                received += FConn->readAll();
                FScript(*this, received);
            });
        });
    }
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(FServer.serverPort()); }
    // Writes on the current connection. FConn is only set once a client has connected, so Send is
    // meant to be called from the script.
    void Send(const QByteArray& bytes) { FConn->write(bytes); }
    // Sends a frame once: the script runs on every chunk, so it answers each step once.
    void SendOnce(const QByteArray& key, const QByteArray& bytes)
    {
        // Each key is answered once, however many chunks later still contain the text that
        // triggers it.
        if (!FDone.contains(key)) {
            FDone << key;
            Send(bytes);
        }
    }

    // Every byte received, with parity bits as sent. Scripts strip them with RemoveParity before
    // matching.
    QByteArray received;

private:
    QTcpServer FServer;
    QTcpSocket* FConn = nullptr;
    TScript FScript;
    // Keys of the frames already sent by SendOnce.
    QSet<QByteArray> FDone;
};

// Sets the even-parity bit on each byte, as a meter on a 7E1 line sends them.
QByteArray Parity(const QByteArray& b)
{
    return AddEvenParity(b);
}
QByteArray FrameBytes(const QByteArray& body)
{
    // Appends the block check to the frame body as a single byte.
    return body + char(CalcBcc(body));
}

TEST(ReceiveLimit, OverflowStartsAbove1024Characters)
{
    struct Case
    {
        int size;
        int error;
    } cases[] = {{1025, MERR_OVERFLOW}, {1024, MERR_TIMEOUT}};
    for (const Case& c : cases) {
        TScriptedPeer peer([&](TScriptedPeer& p, const QByteArray& raw) {
            // The sign-on is recognised after stripping parity, because SetEmulate7Bit makes the
            // meter send parity bits.
            if (RemoveParity(raw).contains("!\r\n"))
                p.SendOnce("id", QByteArray(c.size, 'x'));
        });
        TElectricMeter meter;
        TEventRecorder rec(meter);
        meter.SetConnectionType(ctTCP);
        meter.SetTimeout(1);
        meter.SetTCPAddress(peer.Address());
        meter.SetEmulate7Bit(true);
        meter.RunJobs();
        ASSERT_TRUE(WaitUntil([&] { return rec.ends == 1; }, 15000)) << c.size;
        ASSERT_TRUE(WaitAtRest(meter));
        ASSERT_EQ(rec.errors.size(), 1) << c.size;
        EXPECT_EQ(rec.errors[0].first, c.error) << c.size;
        EXPECT_EQ(rec.ends, 1);
        if (c.error == MERR_OVERFLOW) {
            // The overflowing data goes to OnMeterReceive whole: 1025 characters.
            EXPECT_EQ(rec.received.value(0).size(), c.size);
        }
    }
}

TEST(ParityEmulation, BreakAfterARefusedPasswordCarriesTheParity)
{
    TScriptedPeer peer([](TScriptedPeer& p, const QByteArray& raw) {
        const QByteArray r = RemoveParity(raw);
        // Scripted exchange: identification of a three-phase KT meter, then the password request,
        // then a refusal of the password frame.
        if (r.contains("!\r\n"))
            p.SendOnce("id", Parity("/ABC5SARNKT301.2001\r\n"));
        if (r.contains("\x06"
                       "051\r\n"))
            p.SendOnce("p0", Parity(FrameBytes("\x01P0\x02(1)\x03")));
        if (r.contains("\x01P1"))
            p.SendOnce("refused", Parity(FrameBytes("\x02(1)\x03")));
    });
    TElectricMeter meter;
    TEventRecorder rec(meter);
    meter.SetConnectionType(ctTCP);
    meter.SetTCPAddress(peer.Address());
    meter.SetEmulate7Bit(true);
    meter.AddJob(new TMeterCmd(MakeCommand("Address", {96, 1, 1, 255})));
    meter.RunJobs();
    ASSERT_TRUE(WaitUntil([&] { return rec.ends == 1; }))
        << peer.received.toHex(' ').toStdString() << rec.events.join('|').toStdString();
    // Waits until the received bytes end with the closing byte of the parity-carrying break, so
    // the whole break has arrived before it is compared.
    ASSERT_TRUE(WaitUntil([&] { return peer.received.endsWith("q"); }, 2000));
    ASSERT_TRUE(WaitAtRest(meter));
    EXPECT_EQ(rec.errors.value(0).first, MERR_PASSWORD);
    // The sign-on, the password and the break that ends the refused session all carry the
    // parity bits: a meter on a 7E1 line sees every one of them.
    EXPECT_TRUE(peer.received.startsWith(Parity("/?!\r\n")));
    // No password is set, so the frame carries 11111111, which this test expects as the default.
    EXPECT_TRUE(peer.received.contains(Parity(FrameBytes("\x01P1\x02(11111111)\x03"))));
    // The expected break is given as raw bytes with parity already applied, so it is compared byte
    // for byte.
    EXPECT_TRUE(peer.received.endsWith(QByteArray("\x81\x42\x30\x03\x71")))
        << peer.received.toHex(' ').toStdString();
    EXPECT_EQ(meter.MeterModel().ModelType, mmtSarnKT);
    EXPECT_EQ(meter.MeterModel().Version, "301.2001");
    EXPECT_EQ(meter.Phases(), 3);
}

TEST(Identification, ModelVersionAndPhasesFromTheLine)
{
    struct Case
    {
        // Identification line without its CR LF. The peer adds it, with parity, when answering.
        QByteArray line; // before CR LF
        TMeterModelType model;
        QString version;
        int phases;
        int error;
    } cases[] = {
        {"/ABC5SARNKT301.2001", mmtSarnKT, "301.2001", 3, 0}, // 19 characters
        {"/ABC5SARNKT301.20015", mmtSarn, "01.20015", 3, 0},  // 20: not the KT form
        {"/ABC5SARNKT1", mmtSarn, "5SARNKT1", 1, 0},          // no seventh type character
        {"/ABC5SARNXYZ.1001", mmtSarn, "XYZ.1001", 1, 0},     // "Z" is not a phase count
        {"/ABC5EMH123.45678", mmtOther, "", 1, MERR_UNSUPPORTED_METER},
    };
    for (const Case& c : cases) {
        TScriptedPeer peer([&](TScriptedPeer& p, const QByteArray& raw) {
            if (RemoveParity(raw).contains("!\r\n"))
                p.SendOnce("id", Parity(c.line + "\r\n"));
        });
        TElectricMeter meter;
        TEventRecorder rec(meter);
        meter.SetConnectionType(ctTCP);
        meter.SetTCPAddress(peer.Address());
        meter.SetEmulate7Bit(true);
        // CheckMeter only identifies, so the session stops after the identification line in every
        // case.
        meter.CheckMeter();
        ASSERT_TRUE(WaitUntil([&] { return rec.checks == 1; })) << c.line.constData();
        ASSERT_TRUE(WaitAtRest(meter));
        EXPECT_EQ(meter.MeterModel().ModelType, c.model) << c.line.constData();
        EXPECT_EQ(meter.MeterModel().Version, c.version) << c.line.constData();
        EXPECT_EQ(meter.Phases(), c.phases) << c.line.constData();
        // MeterType drops the first five characters: "/ABC5SARNKT301.2001".mid(5) gives
        // "SARNKT301.2001".
        EXPECT_EQ(meter.Parameters().Values("MeterType"), QString::fromLatin1(c.line.mid(5)));
        // For the accepted lines no error is recorded, so value(0) gives a default pair whose code
        // is 0.
        EXPECT_EQ(rec.errors.value(0).first, c.error) << c.line.constData();
        EXPECT_EQ(rec.checks, 1);
    }
}

TEST(Session, SpeedCharacterThatIsNotADigitEndsTheSession)
{
    sim::Options o;
    // A speed character that is not a digit makes the identification unusable. The session ends
    // with -3 before any option select.
    o.speedChar = 'A';
    TSessionBench b(o);
    b.UseTcp();
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_EQ(b.ErrorCodes(), QStringList{"-3"});
    EXPECT_EQ(b.rec.sent, QStringList{"/?!\r\n"}) << "no option select";
    EXPECT_EQ(b.rec.ends, 1);
    EXPECT_EQ(b.meter.MeterAction(), maIdle);
}

TEST(SerialSession, DebugOutputShowsWhatArrivedBeforeTheTimeout)
{
    sim::Options o;
    // The emulator answers the read with bytes that do not form a frame, so the read times out
    // with -2.
    o.faults << MakeFault("garbage=600101FF");
    TSessionBench b(o);
    b.UsePty();
    b.meter.SetDebugOutput(true);
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_EQ(b.ErrorCodes(), QStringList{"-2"});
    ASSERT_GE(b.rec.received.size(), 4); // identification, password request, ACK, garbage
    // With debug output on, the 16 bytes that arrived before the time-out are still handed to
    // OnMeterReceive.
    EXPECT_EQ(b.rec.received.last().size(), 16);
}

// --- modem calls ---

struct ModemCase
{
    // Dial result the emulated modem reports.
    sim::ModemResult result;
    // Expected error code. 0 means the call connects and the jobs run.
    int error; // 0 = connected
};

class ModemCall : public ::testing::TestWithParam<ModemCase>
{
};

TEST_P(ModemCall, DialResultWords)
{
    const ModemCase& c = GetParam();
    sim::Options o;
    o.modemResult = c.result;
    TSessionBench b(o);
    b.UseModem();
    b.AddRead("Address", {96, 1, 1, 255});
    // The jobs start only once the modem reports a connection, so a failed dial never runs them.
    b.meter.OnModemConnect = [&](TElectricMeter* m) {
        ++b.rec.connects;
        b.rec.events << "connect";
        m->RunJobs();
    };
    int endsBeforeHangup = -1;
    b.meter.OnEndJobs = [&](TElectricMeter* m) {
        ++b.rec.ends;
        b.rec.events << "end";
        // Hangs up after the first end of the session. The hang-up's own end makes two ends in
        // total, and endsBeforeHangup keeps Hangup from being called twice.
        if (m->ModemConnected() && endsBeforeHangup < 0) {
            endsBeforeHangup = b.rec.ends;
            m->Hangup();
        }
    };
    b.meter.DialNumber();
    ASSERT_TRUE(WaitUntil([&] { return !b.rec.sent.isEmpty(); }));
    // Every call begins with a bare "AT\r\n" before the dial command.
    EXPECT_EQ(b.rec.sent.value(0), "AT\r\n");
    if (c.error == 0) {
        // A connected call ends with one disconnect and two ends: one for the jobs and one for the
        // hang-up.
        ASSERT_TRUE(WaitUntil([&] { return b.rec.disconnects == 1 && b.rec.ends == 2; }, 20000))
            << b.Transcript();
        ASSERT_TRUE(WaitAtRest(b.meter));
        EXPECT_EQ(b.rec.connects, 1);
        EXPECT_TRUE(b.rec.errors.isEmpty()) << b.ErrorCodes().join(',').toStdString();
        EXPECT_EQ(b.meter.Parameters().Values("Address"), "12345678");
        EXPECT_EQ(b.rec.sent.value(1), "ATD+79001234567\r\n");
        // The hang-up sends the escape "+++" and then ATH, and ModemConnected is false afterwards.
        EXPECT_TRUE(b.rec.sent.contains("+++"));
        EXPECT_TRUE(b.rec.sent.contains("ATH\r\n"));
        EXPECT_FALSE(b.meter.ModemConnected());
        EXPECT_FALSE(b.meter.PortActive());
    } else {
        ASSERT_TRUE(b.WaitFinished(1, 20000)) << b.Transcript();
        ASSERT_TRUE(WaitAtRest(b.meter));
        EXPECT_EQ(b.rec.connects, 0);
        EXPECT_EQ(b.ErrorCodes(), QStringList{QString::number(c.error)});
        EXPECT_EQ(b.rec.ends, 1);
        EXPECT_FALSE(b.meter.PortActive());
    }
}

INSTANTIATE_TEST_SUITE_P(Results, ModemCall,
                         ::testing::Values(ModemCase{sim::ModemResult::Connect, 0},
                                           ModemCase{sim::ModemResult::Busy, MERR_BUSY},
                                           ModemCase{sim::ModemResult::NoCarrier, MERR_NO_CARRIER},
                                           ModemCase{sim::ModemResult::NoDialtone,
                                                     MERR_NO_DIALTONE},
                                           ModemCase{sim::ModemResult::NoAnswer, MERR_NO_ANSWER},
                                           ModemCase{sim::ModemResult::Error, MERR_MODEM}));

TEST(ModemLink, ErrorWordIsLogged)
{
    sim::Options o;
    o.modemResult = sim::ModemResult::Error;
    TSessionBench b(o);
    b.UseModem();
    b.meter.DialNumber();
    ASSERT_TRUE(b.WaitFinished(1, 20000));
    ASSERT_TRUE(WaitAtRest(b.meter));
    // The log text includes the modem's reply word, here ERROR.
    EXPECT_TRUE(b.rec.logs.contains("Ошибка удаленного подключения. Ответ модема: ERROR"))
        << b.rec.logs.join('|').toStdString();
}

TEST(ModemLink, CancelDuringDialOnlyStartsTheHangup)
{
    sim::Options o;
    // The dial result comes after 60 s, so the Cancel below arrives while the modem is still
    // dialling.
    o.modemDialDelayMs = 60000; // the dial result never comes in time
    TSessionBench b(o);
    b.UseModem();
    b.meter.DialNumber();
    ASSERT_TRUE(WaitUntil([&] { return b.SentCount("ATD") == 1; }));
    b.meter.Cancel();
    // Cancel during the dial does not end the session at once. It switches straight to waiting for
    // the hang-up reply.
    EXPECT_EQ(b.meter.MeterAction(), maHangupReply);
    // Nothing answers the hang-up: after the time-out (1 s + 3 s) the hang-up error
    // with an empty reply, then the end and the disconnect.
    ASSERT_TRUE(WaitUntil([&] { return b.rec.disconnects == 1 && b.rec.ends == 1; }, 15000));
    ASSERT_TRUE(WaitAtRest(b.meter));
    // With no reply to the hang-up, -13 is reported and the logged reply is empty.
    EXPECT_EQ(b.ErrorCodes(), QStringList{"-13"});
    EXPECT_TRUE(b.rec.logs.contains("Ошибка отключения удаленного модема. Ответ модема: "));
    EXPECT_FALSE(b.meter.PortActive());
}

TEST(ModemLink, CallAfterACancelledJobWaitsTheAnswerTimeoutForTheDialResult)
{
    // The first call runs a job and cancels it; the job must not lend its answer
    // time-out (its own 1 s + 3 s) to the next call, whose dial result takes 5 s of the 9 s
    // allowed.
    sim::Options o;
    // The second call's dial result takes 5 s. That passes within the 9 s answer time-out, but it
    // would fail if the cancelled job's 1 + 3 = 4 s time-out carried over.
    o.modemDialDelayMs = 5000;
    o.faults << MakeFault("delay=3000:600101FF");
    TSessionBench b(o);
    b.UseModem();
    b.meter.SetAnswerTimeout(9);
    // AddRead returns the job, so its own time-out can be set before the session starts.
    b.AddRead("Address", {96, 1, 1, 255})->Command.Timeout = 1;
    b.meter.OnModemConnect = [&](TElectricMeter* m) {
        // Jobs run only on the first connection. The second call just has to connect.
        if (++b.rec.connects == 1)
            m->RunJobs();
    };
    b.meter.OnMeterSend = [&](TElectricMeter* m, const QString& frame) {
        b.rec.sent << frame;
        if (frame.startsWith("\001R1"))
            m->Cancel();
    };
    b.meter.OnEndJobs = [&](TElectricMeter* m) {
        ++b.rec.ends;
        if (m->ModemConnected())
            m->Hangup();
    };
    b.meter.OnModemDisconnect = [&](TElectricMeter* m) {
        // The first disconnect starts a second call from inside the disconnect callback.
        if (++b.rec.disconnects == 1)
            m->DialNumber();
    };
    b.meter.DialNumber();
    // Stops waiting on either outcome: a second connection or any error.
    ASSERT_TRUE(WaitUntil([&] { return b.rec.connects == 2 || !b.rec.errors.isEmpty(); }, 40000))
        << b.Transcript();
    EXPECT_EQ(b.rec.connects, 2);
    EXPECT_TRUE(b.rec.errors.isEmpty()) << b.ErrorCodes().join(',').toStdString();
    EXPECT_EQ(b.SentCount("ATD"), 2);
}

TEST(ModemLink, CarrierLostDuringTheDialogueEndsTheSessionAtOnce)
{
    // The meter's line drops after the password is acknowledged: the modem's NO CARRIER ends
    // the session with -14 at once, and the line is down.
    sim::Options o;
    // The emulated line drops after three exchanges, after the password has been acknowledged and
    // before the read is answered.
    o.faults << MakeFault("drop-after=3");
    TSessionBench b(o);
    b.UseModem();
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.OnModemConnect = [&](TElectricMeter* m) {
        ++b.rec.connects;
        m->RunJobs();
    };
    b.meter.DialNumber();
    ASSERT_TRUE(WaitUntil([&] { return b.rec.ends == 1; }, 15000)) << b.Transcript();
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_EQ(b.ErrorCodes(), QStringList{QString::number(MERR_NO_CARRIER)});
    EXPECT_EQ(b.rec.disconnects, 1);
    EXPECT_FALSE(b.meter.ModemConnected());
    EXPECT_FALSE(b.meter.PortActive());
    // The read never got its answer, so no Address parameter was stored.
    EXPECT_EQ(b.meter.Parameters().IndexOfName("Address"), -1);
    EXPECT_EQ(b.rec.ends, 1);
}

// A number or an initialisation string that would make the modem do more than dial
// that number is refused before the port is opened: nothing reaches the modem.
struct UnsafeModemCase
{
    // Phone number to set; empty in the rows that only test the initialisation string.
    const char* phone;
    const char* init;
    int error;
    // Beginning of the only log line expected, naming the field that was refused.
    const char* logHead; // the logged text names the field
};

class UnsafeModemText : public ::testing::TestWithParam<UnsafeModemCase>
{
};

TEST_P(UnsafeModemText, IsRefusedBeforeThePortOpens)
{
    const UnsafeModemCase& c = GetParam();
    TSessionBench b;
    b.UseModem();
    b.meter.SetPhone(QString::fromUtf8(c.phone));
    b.meter.SetModemInitialization(QString::fromUtf8(c.init));
    b.meter.DialNumber();
    ASSERT_TRUE(b.WaitFinished(1, 5000));
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_EQ(b.ErrorCodes(), QStringList{QString::number(c.error)});
    EXPECT_TRUE(b.rec.sent.isEmpty()) << b.rec.sent.join('|').toStdString();
    EXPECT_FALSE(b.meter.PortActive());
    EXPECT_EQ(b.rec.connects, 0);
    // The refusal is the only log line. No connecting or dialling message comes before it.
    ASSERT_EQ(b.rec.logs.size(), 1);
    EXPECT_TRUE(b.rec.logs.first().startsWith(QString::fromUtf8(c.logHead)))
        << b.rec.logs.first().toStdString();
    // The emulated modem never logged a dial, so nothing at all reached it.
    EXPECT_FALSE(b.Transcript().find("dialling") != std::string::npos) << b.Transcript();
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UnsafeModemText,
    ::testing::Values(
        UnsafeModemCase{"123;ATH0", "", MERR_UNSAFE_PHONE, "Номер телефона"},
        UnsafeModemCase{"abc", "", MERR_UNSAFE_PHONE, "Номер телефона"},
        UnsafeModemCase{"", "", MERR_UNSAFE_PHONE, "Номер телефона"},
        UnsafeModemCase{" , W", "", MERR_UNSAFE_PHONE, "Номер телефона"},
        UnsafeModemCase{"+7 (900) 123-45-67", "", MERR_UNSAFE_PHONE, "Номер телефона"},
        UnsafeModemCase{"5551234\r\nATD0900666", "", MERR_UNSAFE_PHONE, "Номер телефона"},
        UnsafeModemCase{"5551234", "AT\r\nATD0900666", MERR_UNSAFE_MODEM_INIT,
                        "Строка инициализации модема"},
        UnsafeModemCase{"5551234", "ATZ\rATD0900666", MERR_UNSAFE_MODEM_INIT,
                        "Строка инициализации модема"},
        UnsafeModemCase{"5551234", "ATE0 ATD0900666", MERR_UNSAFE_MODEM_INIT,
                        "Строка инициализации модема"},
        UnsafeModemCase{"5551234", "ATE0;at+cfun=1", MERR_UNSAFE_MODEM_INIT,
                        "Строка инициализации модема"},
        UnsafeModemCase{"5551234", "ATZ\x1b", MERR_UNSAFE_MODEM_INIT,
                        "Строка инициализации модема"},
        UnsafeModemCase{"5551234", "ATZ ё", MERR_UNSAFE_MODEM_INIT,
                        "Строка инициализации модема"}));

TEST(ModemTexts, AcceptedAndRefused)
{
    // Accepted phone characters in these cases: digits, spaces, '+', '*', '#', commas and the dial
    // letters W, P, T in either case. The empty number passes this check here, although the dial
    // test above refuses it with MERR_UNSAFE_PHONE.
    for (const char* ok : {"", "5551234", "+7 900 123 45 67", "*99#", "8W495,,123P4T5",
                           "0,w,p,t#*"})
        EXPECT_TRUE(IsValidPhoneNumber(QString::fromLatin1(ok))) << ok;
    // Refused: ';', '-', brackets, CR, LF, tab, '/' and letters other than the dial letters.
    for (const char* bad : {"123;ATH0", "1-2", "(495)", "1\r", "1\n2", "12A", "1/2", "1\t2"})
        EXPECT_FALSE(IsValidPhoneNumber(QString::fromLatin1(bad))) << bad;
    for (const char* ok : {"", "AT", "ATZ", "AT&F E0 V1 S0=0 &D2",
                           "AT+CGDCONT=1,\"IP\",\"data.at.example\"", "ate0"})
        EXPECT_TRUE(IsValidModemInit(QString::fromLatin1(ok))) << ok;
    // Refused: line breaks, DEL, and a second "AT" in any case, even when it follows the first
    // with no space or separator.
    for (const char* bad : {"AT\r\nATD0900666", "ATZ\r", "AT\nATH", "ATE0AT", "AT E0 at D1",
                            "AT\"x\"AT", "AT\x7f"})
        EXPECT_FALSE(IsValidModemInit(QString::fromLatin1(bad))) << bad;
}

// A modem with echo on sends each command line back before its result; the call still
// connects, with the number dialled exactly as given.
class EchoingModem : public ::testing::TestWithParam<const char*>
{
};

// The number contains spaces and has to be dialled exactly as given, even though the modem echoes
// each command back before its result.
TEST_P(EchoingModem, StillConnects)
{
    sim::Options o;
    o.modemEcho = true;
    TSessionBench b(o);
    b.UseModem();
    b.meter.SetPhone(QStringLiteral("8 495 123 45 67"));
    b.meter.SetModemInitialization(QString::fromLatin1(GetParam()));
    b.AddRead("Address", {96, 1, 1, 255});
    b.meter.OnModemConnect = [&](TElectricMeter* m) {
        ++b.rec.connects;
        m->RunJobs();
    };
    b.meter.OnEndJobs = [&](TElectricMeter* m) {
        ++b.rec.ends;
        if (m->ModemConnected())
            m->Hangup();
    };
    b.meter.DialNumber();
    ASSERT_TRUE(WaitUntil([&] { return b.rec.disconnects == 1 && b.rec.ends == 2; }, 20000))
        << b.Transcript();
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_EQ(b.rec.connects, 1);
    EXPECT_TRUE(b.rec.errors.isEmpty()) << b.ErrorCodes().join(',').toStdString();
    EXPECT_EQ(b.meter.Parameters().Values("Address"), "12345678");
    // The dial command carries the number unchanged, spaces included.
    EXPECT_EQ(b.rec.sent.value(1), "ATD8 495 123 45 67\r\n");
    EXPECT_NE(b.Transcript().find("dialling 8 495 123 45 67"), std::string::npos)
        << b.Transcript();
}

INSTANTIATE_TEST_SUITE_P(Inits, EchoingModem, ::testing::Values("", "ATE0", "ATE1"));

// On a modem connection CheckMeter is not available. It emits no event at all and never opens the
// port.
TEST(ModemLink, CheckMeterIsNotAvailable)
{
    TSessionBench b;
    b.UseModem();
    b.meter.CheckMeter();
    ASSERT_TRUE(WaitAtRest(b.meter));
    EXPECT_TRUE(b.rec.events.isEmpty());
    EXPECT_FALSE(b.meter.PortActive());
}

} // namespace
