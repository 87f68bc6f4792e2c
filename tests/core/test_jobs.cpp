// Meter jobs: request frames, answer interpretation, tariff-script marking, and the
// session component's own rules that need no meter (properties, job list, answer ends).

#include "ElectricMeter.h"
#include "ElectricMeterJobs.h"
#include "MeterTestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// A job bound to a meter without a port: frames it sends arrive at OnMeterSend.
struct JobBench
{
    TElectricMeter meter;
    // Declared after meter because members are built in declaration order and the recorder binds
    // to the meter it is given.
    TEventRecorder rec{meter};

    // Counts the frames recorded so far, inits and runs the job, then waits up to 2000 ms for a
    // new frame and returns the first one after the old count. If no frame arrives, value() yields
    // an empty string, so the caller's comparison fails instead of indexing out of range.
    QString SendOf(TMeterCmd& job)
    {
        const int before = rec.sent.size();
        // Init runs before every Run. The mask test sends one job twice this way and gets the
        // write as its second frame, so the stage reached by ParseAnswer survives this Init.
        job.Init(&meter);
        EXPECT_EQ(job.Run(), RUN_SENT);
        EXPECT_TRUE(WaitUntil([&] { return rec.sent.size() > before; }, 2000));
        return rec.sent.value(before);
    }
};

// The check character is computed over all of the text passed in, which in these tests includes
// the leading SOH.
QString Frame(const QString& textBeforeBcc)
{
    return textBeforeBcc + QChar(CalcBcc(textBeforeBcc));
}

// Pins the local clock and the meter clock offset for one scope. The destructor puts back the
// default clock and offset 0 even when an ASSERT leaves the test early, so later tests see the
// real time.
class PinnedClock
{
public:
    PinnedClock(const QDateTime& at, int offsetHours)
    {
        // The lambda captures by value, so the pinned time outlives the constructor argument.
        SetLocalClock([at] { return at; });
        ClockOffsetHours = offsetHours;
    }
    ~PinnedClock()
    {
        SetLocalClock({});
        ClockOffsetHours = 0;
    }
};

// The letter after SOH follows the mode: R for read and also for compare, W for write, E for
// execute. Only write and execute put the parameter inside the brackets; the compare case sends
// "1" nowhere. The code is each of the four numbers in two hex digits, so 96,1,1,255 gives
// 600101FF. For the LCD code the four two-digit groups of the parameter go out in reverse order.
TEST(MeterCmd, RequestFrames)
{
    struct Case
    {
        TMeterCommand cmd;
        QString frame; // before the BCC
    } cases[] = {
        {MakeCommand("Address", {96, 1, 1, 255}), "\001R1\002600101FF()\003"},
        {MakeCommand("Address", {96, 1, 1, 255}, CM_C, "1"), "\001R1\002600101FF()\003"},
        {MakeCommand("Addr", {96, 1, 1, 255}, CM_W, "87654321"),
         "\001W1\002600101FF(87654321)\003"},
        {MakeCommand("Relay", {96, 3, 10, 255}, CM_E, "1"), "\001E1\00260030AFF(1)\003"},
        {MakeCommand("LCD", {21, 0, 4, 255}, CM_W, "0A0B0C0D"), "\001W1\002150004FF(0D0C0B0A)\003"},
    };
    for (auto& c : cases) {
        // A fresh bench per case keeps one case's meter state out of the next.
        JobBench bench;
        TMeterCmd job(c.cmd);
        EXPECT_EQ(bench.SendOf(job), Frame(c.frame)) << c.cmd.Name.toStdString();
        // Reversal happens only in the frame; the job's own Param keeps the reading order.
        EXPECT_EQ(job.Param(), c.cmd.Param) << "Param itself is not changed";
    }
}

TEST(MeterCmd, DateAndTimeWritesUseTheOffsetClock)
{
    // Local time 2024-12-31 22:30 plus the 3-hour offset is 2025-01-01 01:30, which gives the date
    // 250101 and the time 013000 in the frames below.
    PinnedClock clock(QDateTime(QDate(2024, 12, 31), QTime(22, 30, 0)), 3);
    JobBench bench;

    TMeterCmd date(DateCommand, CM_W);
    EXPECT_EQ(bench.SendOf(date), Frame("\001W1\002000902FF(250101)\003"));

    TMeterCmd fixedDate(DateCommand, CM_W);
    // A parameter set by hand is sent as given and bypasses the offset clock.
    fixedDate.SetParam("241231");
    EXPECT_EQ(bench.SendOf(fixedDate), Frame("\001W1\002000902FF(241231)\003"));

    TMeterCmd time(TimeCommand, CM_W);
    EXPECT_EQ(bench.SendOf(time), Frame("\001W1\002000901FF(013000)\003"));
}

// The log line's prefix follows the mode (read, write, execute) and is followed by Command.Value,
// not Name. A job with SetSendToLog(false) adds no line. Four jobs are sent and three lines are
// expected.
TEST(MeterCmd, SendLogTexts)
{
    JobBench bench;
    TMeterCmd read(MakeCommand("Address", {96, 1, 1, 255}));
    read.Command.Value = "Адрес";
    bench.SendOf(read);
    TMeterCmd write(MakeCommand("Address", {96, 1, 1, 255}, CM_W, "1"));
    write.Command.Value = "Адрес";
    bench.SendOf(write);
    TMeterCmd exec(MakeCommand("Relay", {96, 3, 10, 255}, CM_E, "1"));
    exec.Command.Value = "Реле";
    bench.SendOf(exec);
    TMeterCmd quiet(MakeCommand("Address", {96, 1, 1, 255}));
    quiet.SetSendToLog(false);
    bench.SendOf(quiet);
    // The logs are checked only after posted events are delivered, so lines that arrive that way
    // are counted.
    DeliverPosted();
    EXPECT_EQ(bench.rec.logs, (QStringList{"Чтение параметра: Адрес", "Запись параметра: Адрес",
                                           "Выполнение команды: Реле"}));
}

// A matching data frame gives 1 and stores the bracket text, and empty brackets delete the entry.
// A bracketed refusal of 1, 3, 5 or 7 gives its negation, while 0 or text gives JR_REFUSED; each
// stores "ERROR-" plus the text. ACK is accepted only for write and execute, and "F" gives 2. A
// wrong or prefixed code, a missing bracket, STX in the data, or a coded answer to a write or
// execute gives JR_BAD_ANSWER and leaves the value alone.
TEST(MeterCmd, AnswerTable)
{
    struct Case
    {
        const char* what;
        TMeterCurrentMode mode;
        QString answer;
        int result;
        QString stored; // value of "Address" afterwards ("<none>" = no entry)
    } cases[] = {
        {"value", CM_R, DataFrame("600101FF(12345678)"), 1, "12345678"},
        {"refusal 3", CM_R, DataFrame("(3)"), -3, "ERROR-3"},
        {"refusal 1", CM_R, DataFrame("(1)"), -1, "ERROR-1"},
        {"refusal 5 to a write", CM_W, DataFrame("(5)"), -5, "ERROR-5"},
        {"refusal text", CM_R, DataFrame("(ABC)"), JR_REFUSED, "ERROR-ABC"},
        {"refusal 0", CM_R, DataFrame("(0)"), JR_REFUSED, "ERROR-0"},
        {"refusal 7", CM_R, DataFrame("(7)"), -7, "ERROR-7"},
        {"refusal text to a write", CM_W, DataFrame("(BUSY)"), JR_REFUSED, "ERROR-BUSY"},
        {"ack to a read", CM_R, QString(QChar(MeterChars::ACK)), JR_BAD_ANSWER, "old"},
        {"ack to a compare", CM_C, QString(QChar(MeterChars::ACK)), JR_BAD_ANSWER, "old"},
        {"ack to a write", CM_W, QString(QChar(MeterChars::ACK)), 1, "old"},
        {"ack to an execute", CM_E, QString(QChar(MeterChars::ACK)), 1, "old"},
        {"repeat", CM_R, "F", 2, "old"},
        {"empty brackets remove", CM_R, DataFrame("600101FF()"), 1, "<none>"},
        {"trailing text after the value", CM_R, DataFrame("600101FF(42)\r\n"), 1, "42"},
        {"no brackets", CM_R, DataFrame("600101FF"), JR_BAD_ANSWER, "old"},
        {"no closing bracket", CM_R, DataFrame("600101FF(42"), JR_BAD_ANSWER, "old"},
        {"another code", CM_R, DataFrame("600101FE(42)"), JR_BAD_ANSWER, "old"},
        {"the code only in the value", CM_R, DataFrame("0F0880FF(600101FF)"), JR_BAD_ANSWER, "old"},
        {"the code after the address", CM_R, DataFrame("X600101FF(42)"), JR_BAD_ANSWER, "old"},
        {"STX inside the data", CM_R, DataFrame("600101FF(4\0022)"), JR_BAD_ANSWER, "old"},
        {"not a data frame", CM_R, "\001P0\002(1)\003\001", JR_BAD_ANSWER, "old"},
        {"code in a write answer", CM_W, DataFrame("600101FF(1)"), JR_BAD_ANSWER, "old"},
        {"code in an execute answer", CM_E, DataFrame("600101FF(1)"), JR_BAD_ANSWER, "old"},
    };
    for (auto& c : cases) {
        TElectricMeter meter;
        meter.Parameters().SetValue("Address", "old");
        TMeterCmd job(MakeCommand("Address", {96, 1, 1, 255}, c.mode, "1"));
        job.Init(&meter);
        EXPECT_EQ(job.ParseAnswer(c.answer), c.result) << c.what;
        // Result() must report the same value that ParseAnswer returned.
        EXPECT_EQ(job.Result(), c.result) << c.what;
        // IndexOfName tells a removed entry apart from one holding an empty string.
        const QString stored = meter.Parameters().IndexOfName("Address") < 0
                                   ? QString("<none>")
                                   : meter.Parameters().Values("Address");
        EXPECT_EQ(stored, c.stored) << c.what;
    }
}

TEST(MeterCmd, RequestAndAnswerTimesAreLocal)
{
    JobBench b;
    TMeterCmd job(MakeCommand("Address", {96, 1, 1, 255}));
    const QDateTime before = QDateTime::currentDateTime();
    b.SendOf(job);
    job.ParseAnswer(DataFrame("600101FF(1)"));
    const QDateTime after = QDateTime::currentDateTime();
    // Indices 0 and 1 are both stamped during this send and parse, in local time, and within the
    // wall-clock window. Index 2 is never stamped.
    for (int i : {0, 1}) {
        EXPECT_EQ(job.TimeTo(i).timeSpec(), Qt::LocalTime) << i;
        EXPECT_GE(job.TimeTo(i), before) << i;
        EXPECT_LE(job.TimeTo(i), after) << i;
    }
    EXPECT_FALSE(job.TimeTo(2).isValid());

    const QDateTime pinned(QDate(2026, 1, 2), QTime(3, 4, 5));
    // Offset 5 is set, yet the request stamp equals the pinned time exactly. Request stamps use
    // the bare local clock, unlike the date and time writes.
    PinnedClock clock(pinned, 5);
    b.SendOf(job);
    EXPECT_EQ(job.TimeTo(0), pinned) << "the local clock, without the meter's offset";
}

TEST(MeterCmd, BracketsAfterTheEndOfTheFrameAreNotTheValue)
{
    // The closing bracket must lie before ETX: a check character that happens to be ")"
    // (or one in a trailing partial block) is not one.
    struct Case
    {
        const char* what;
        QString answer;
        int result;
    } cases[] = {
        {"check character is the bracket", QString("\002600101FF(42\003)"), JR_BAD_ANSWER},
        {"bracket after the EOT of a partial block", QString("\002600101FF(42\004)"),
         JR_BAD_ANSWER},
        {"value of a partial block", QString("\002600101FF(42)\004\001"), 1},
    };
    for (const Case& c : cases) {
        TElectricMeter meter;
        TMeterCmd job(MakeCommand("Address", {96, 1, 1, 255}));
        job.Init(&meter);
        EXPECT_EQ(job.ParseAnswer(c.answer), c.result) << c.what;
        const QString stored = meter.Parameters().Values("Address");
        // A fresh meter has no "Address", so a failed parse is read here as an empty string.
        EXPECT_EQ(stored, c.result == 1 ? QString("42") : QString()) << c.what;
    }
}

// The first result after Init is latched. The good frame after "F" still returns 2, and only a new
// Init lets it give 1.
TEST(MeterCmd, FirstResultAfterInitWins)
{
    TElectricMeter meter;
    TMeterCmd job(MakeCommand("Address", {96, 1, 1, 255}));
    job.Init(&meter);
    EXPECT_EQ(job.ParseAnswer("F"), 2);
    EXPECT_EQ(job.ParseAnswer(DataFrame("600101FF(1)")), 2)
        << "the repeat result stands until Init";
    job.Init(&meter);
    EXPECT_EQ(job.ParseAnswer(DataFrame("600101FF(1)")), 1);
}

// The code 150004FF answers with its groups reversed, and they are stored turned back into reading
// order: 0D0C0B0A becomes 0A0B0C0D.
TEST(MeterCmd, ReversedCodeIsStoredInReadingOrder)
{
    TElectricMeter meter;
    TMeterCmd job(MakeCommand("Frames", {21, 0, 4, 255}));
    job.Init(&meter);
    EXPECT_EQ(job.ParseAnswer(DataFrame("150004FF(0D0C0B0A)")), 1);
    EXPECT_EQ(meter.Parameters().Values("Frames"), "0A0B0C0D");
}

TEST(MeterCmd, CompareCases)
{
    // The clock is pinned to 2025-03-04 10:20:30 with no offset. The date must match 250304
    // exactly. The time may differ by up to 2 seconds (102028..102032 pass, 102033 fails), and
    // non-numeric or empty text fails with -9.
    PinnedClock clock(QDateTime(QDate(2025, 3, 4), QTime(10, 20, 30)), 0);
    struct Case
    {
        const char* what;
        TMeterCommand cmd;
        QString value;
        int result;
    } cases[] = {
        {"date equal", DateCommand, "250304", 1},
        {"date differs", DateCommand, "250305", -9},
        {"time +2", TimeCommand, "102032", 1},
        {"time -2", TimeCommand, "102028", 1},
        {"time +3", TimeCommand, "102033", -9},
        {"time not a number", TimeCommand, "10:20", -9},
        {"time empty", TimeCommand, "", -9},
        {"param equal", MakeCommand("Fix", {0, 1, 0, 255}, CM_C, "1500"), "1500", 1},
        {"param differs", MakeCommand("Fix", {0, 1, 0, 255}, CM_C, "1500"), "1501", -9},
    };
    for (auto& c : cases) {
        TElectricMeter meter;
        TEventRecorder rec(meter);
        // The second argument forces compare mode, also for the date and time commands.
        TMeterCmd job(c.cmd, CM_C);
        job.Command.Value = "X";
        job.Init(&meter);
        // WireCode() supplies the job's own code, so only the value decides each case.
        EXPECT_EQ(job.ParseAnswer(DataFrame(job.WireCode() + "(" + c.value + ")")), c.result)
            << c.what;
        EXPECT_EQ(meter.Parameters().Count(), 0) << c.what << ": a compare stores nothing";
        // Waits for the log line, which arrives asynchronously.
        ASSERT_TRUE(WaitUntil([&] { return !rec.logs.isEmpty(); }, 2000)) << c.what;
        const bool paramCompare = !job.SameCommand(DateCommand) && !job.SameCommand(TimeCommand);
        // The quoted name is Command.Value. For a parameter compare the command's own Param is
        // appended, so " (1500)" also follows the answer 1501.
        QString expected = c.result == 1 ? "'X' совпадает." : "'X' НЕ СОВПАДАЕТ.";
        if (paramCompare)
            expected += " (1500)";
        EXPECT_EQ(rec.logs.first(), expected) << c.what;
    }
}

TEST(MeterCmd, MaskJobReadsThenWritesMaskedValue)
{
    for (auto mode : {CM_B1, CM_B2}) {
        JobBench bench;
        TMeterCmd job(MakeCommand("Config", {96, 5, 0, 255}, mode, "6"));
        EXPECT_EQ(bench.SendOf(job), Frame("\001R1\002600500FF()\003"));
        // Result 3 with Stage 1 means the read stage is done and a write is still to come; the
        // read value is stored meanwhile.
        EXPECT_EQ(job.ParseAnswer(DataFrame("600500FF(00013)")), 3);
        EXPECT_EQ(job.Stage(), 1);
        EXPECT_EQ(bench.meter.Parameters().Values("Config"), "00013");
        // 13 = 0b1101, mask 6 = 0b0110
        const QString value = mode == CM_B1 ? "00004" : "00009";
        EXPECT_EQ(bench.SendOf(job), Frame("\001W1\002600500FF(" + value + ")\003"));
    }
}

TEST(ScaleCmd, FieldsAndSkipping)
{
    TElectricMeter meter;
    TEventRecorder rec(meter);
    TMeterScaleCmd scale(5);
    EXPECT_EQ(scale.Command.Name, "Scale5");
    EXPECT_EQ(scale.Command.Value, "Тарификационный скрипт № 5");
    // The script number is the second hex group: 5 gives 05 here, and 32 gives 20 in
    // AutoDetectBuilders.
    EXPECT_EQ(scale.WireCode(), "0A0564FF");
    EXPECT_EQ(scale.Command.Devices, DEVS_LINE);
    EXPECT_FALSE(scale.SendToLog());
    EXPECT_FALSE(scale.IgnoreErrors());
    EXPECT_EQ(scale.Command.Mcm, MCM_RO);

    scale.Init(&meter);
    // A scale job is skipped until a calendar read has marked its script.
    EXPECT_EQ(scale.Run(), RUN_SKIPPED);

    // A calendar read marks scripts 1..3 and 5.
    TMeterCmd calendar(MakeCommand("Calendar", {13, 0, 0, 255}));
    calendar.Init(&meter);
    EXPECT_EQ(calendar.ParseAnswer(DataFrame("0D0000FF(0101010203,0601050505,0000000000)")), 1);
    // Delivers the calendar job's result text so that the clear below removes it.
    DeliverPosted();
    rec.logs.clear(); // the calendar job's own result text
    scale.Init(&meter);
    EXPECT_EQ(scale.Run(), RUN_SENT);
    EXPECT_TRUE(WaitUntil([&] { return rec.sent.size() == 1; }, 2000));
    EXPECT_EQ(rec.sent.value(0), Frame("\001R1\0020A0564FF()\003"));
    DeliverPosted();
    EXPECT_TRUE(rec.logs.isEmpty()) << "a scale job writes nothing to the log";

    // Numbers outside the marked range are skipped even after the calendar read.
    for (uint8_t n : {0, 37, 255}) {
        TMeterScaleCmd outside(n);
        outside.Init(&meter);
        EXPECT_EQ(outside.Run(), RUN_SKIPPED) << int(n);
    }
}

TEST(ScriptMarking, CalendarAndSpecialDays)
{
    struct Case
    {
        const char* what;
        bool calendar;
        QString value;
        QList<int> marked;
    } cases[] = {
        {"calendar", true, "0101010203,0000000000", {0, 1, 2}},
        {"calendar out of range", true, "0101003799,0201360000", {35}},
        {"calendar garbage", true, "abc,,0101", {}},
        {"special days", false, "010104,000000,122536", {3, 35}},
        {"special days out of range", false, "010100,010137,0101", {}},
    };
    for (auto& c : cases) {
        // The table is sized by the caller, and the parsers only set entries inside it.
        TBooleans table(METER_SCRIPT_COUNT, false);
        if (c.calendar)
            ParseCalendar(c.value, table);
        else
            ParseSpecDays(c.value, table);
        // Out-of-range, garbage and short entries mark nothing and never resize the table.
        EXPECT_EQ(table.size(), METER_SCRIPT_COUNT) << c.what;
        QList<int> marked;
        for (int i = 0; i < table.size(); ++i)
            if (table[i])
                marked << i;
        EXPECT_EQ(marked, c.marked) << c.what;
    }
    TBooleans empty;
    // An empty table stays empty, so parsing never grows it.
    ParseCalendar("0101010203", empty);
    EXPECT_TRUE(empty.isEmpty());
}

TEST(AutoDetectBuilders, Fields)
{
    TMeterCommand lcd, specDay, script;
    // Builders set only their own fields. MaxParam keeps the 7 given here.
    lcd.MaxParam = 7; // fields outside the table stay as the caller left them
    GetLCDCmd(lcd, "p");
    GetSpecDayCmd(specDay, "");
    GetScriptCmd(script, 32, "");
    EXPECT_EQ(lcd.Name, "AutoLCD");
    EXPECT_EQ(lcd.Value, "Конфигурация LCD");
    EXPECT_EQ(WireCode(lcd), "150002FF");
    EXPECT_EQ(lcd.Param, "p");
    EXPECT_EQ(lcd.MaxParam, 7);
    EXPECT_EQ(lcd.Mcm, MCM_RW);
    EXPECT_EQ(lcd.Devices, DEVS_LINE);
    EXPECT_EQ(specDay.Name, "AutoSpecDays");
    EXPECT_EQ(specDay.Value, "Специальные дни");
    EXPECT_EQ(WireCode(specDay), "0B0000FF");
    EXPECT_EQ(script.Name, "AutoScale32");
    EXPECT_EQ(script.Value, "Тарификационный скрипт № 32");
    EXPECT_EQ(WireCode(script), "0A2064FF");
}

// --- the component without a meter ---

TEST(MeterProperties, WriteRules)
{
    // The retry count is clamped to 0..2: 5 becomes 2 and -1 becomes 0.
    TElectricMeter m;
    m.SetMaxRetryJobCount(5);
    EXPECT_EQ(m.MaxRetryJobCount(), 2);
    m.SetMaxRetryJobCount(-1);
    EXPECT_EQ(m.MaxRetryJobCount(), 0);

    // A number is kept as given, never cut down to its digits: DialNumber refuses one
    // that the modem would take for more than a number.
    m.SetPhone("+9 876 543 21");
    EXPECT_EQ(m.Phone(), "+9 876 543 21");
    m.SetPhone("123;ATH0");
    EXPECT_EQ(m.Phone(), "123;ATH0");

    // The address and the password keep only their first eight characters.
    m.SetMeterAddress("1234567890");
    EXPECT_EQ(m.MeterAddress(), "12345678");
    m.SetMeterPassword("1111111122");
    EXPECT_EQ(m.MeterPassword(), "11111111");

    // Each connection type sets its own timeout: 3 for RS, 15 for modem, 10 for TCP. SetTimeout
    // lasts only until the type changes again.
    EXPECT_EQ(m.Timeout(), 3);
    m.SetConnectionType(ctModem);
    EXPECT_EQ(m.Timeout(), 15);
    m.SetTimeout(7);
    EXPECT_EQ(m.Timeout(), 7);
    m.SetConnectionType(ctTCP);
    EXPECT_EQ(m.Timeout(), 10);
    m.SetConnectionType(ctRS);
    EXPECT_EQ(m.Timeout(), 3);

    EXPECT_EQ(m.MeterMode(), 1);
    EXPECT_EQ(m.AnswerTimeout(), 60);
    EXPECT_TRUE(m.AutoClosePort());
    EXPECT_FALSE(m.AutoClearUnusedJobs());
    EXPECT_EQ(m.Phases(), 0);
    EXPECT_EQ(m.MeterModel().ModelType, mmtNotDetected);

    // The flag is stored in Options at once, but ImeiMode reports true only while the connection
    // is TCP.
    m.SetImeiMode(true);
    EXPECT_TRUE(m.Options().Contains(moImei));
    EXPECT_FALSE(m.ImeiMode()) << "only on TCP";
    m.SetConnectionType(ctTCP);
    EXPECT_TRUE(m.ImeiMode());
    m.SetEmulate7Bit(true);
    m.SetCycleAction(true);
    EXPECT_EQ(m.Options(), (TMeterOptions{moImei, moEmulate7Bit, moCycleAction}));
}

TEST(MeterProperties, TCPAddressParts)
{
    struct Case
    {
        QString text, local, remote, port;
    } cases[] = {
        {"10.0.0.5:4001", "0.0.0.0", "10.0.0.5", "4001"},
        {"192.168.1.2@10.0.0.5:4001", "192.168.1.2", "10.0.0.5", "4001"},
        {"meter.local:23", "0.0.0.0", "meter.local", "23"},
        {"10.0.0.5", "0.0.0.0", "", ""},
    };
    for (auto& c : cases) {
        TElectricMeter m;
        // An earlier address is set first to show that every part is replaced, not kept.
        m.SetTCPAddress("1.1.1.1:1");
        m.SetTCPAddress(c.text);
        EXPECT_EQ(m.TCPLocalAddress(), c.local) << c.text.toStdString();
        EXPECT_EQ(m.TCPRemoteAddress(), c.remote) << c.text.toStdString();
        EXPECT_EQ(m.TCPRemotePort(), c.port) << c.text.toStdString();
    }
}

TEST(MeterJobList, IndexRulesAndOwnership)
{
    TElectricMeter m;
    // AddJob takes a raw pointer or a unique_ptr and returns the job. The test deletes none of the
    // jobs it adds.
    auto* a = m.AddJob(new TMeterCmd(MakeCommand("A", {1, 0, 0, 0})));
    auto* b = m.AddJob(std::make_unique<TMeterCmd>(MakeCommand("B", {2, 0, 0, 0})));
    auto* head = new TMeterCmd(MakeCommand("H", {3, 0, 0, 0}));
    // A negative index puts the job at the head: -5 lands at 0.
    m.AddJobAt(-5, head);
    EXPECT_EQ(m.JobCount(), 3);
    EXPECT_EQ(m.JobAt(0), head);
    // Indices outside 0..count-1 give nullptr.
    EXPECT_EQ(m.JobAt(m.JobCount()), nullptr);
    EXPECT_EQ(m.JobAt(-1), nullptr);
    EXPECT_EQ(m.JobIndexOf(b), 2);
    EXPECT_TRUE(m.IsFirstJob(head));
    EXPECT_TRUE(m.IsLastJob(b));
    EXPECT_FALSE(m.IsLastJob(a));
    // An index past the end removes nothing.
    m.RemoveJobAt(7);
    EXPECT_EQ(m.JobCount(), 3);
    m.RemoveJobAt(1);
    EXPECT_EQ(m.JobIndexOf(a), -1);
    EXPECT_EQ(m.JobIndexOf(b), 1) << "found where it is now, not where it was last";
    EXPECT_EQ(m.JobIndexOf(head), 0);
    EXPECT_EQ(m.JobIndexOf(b), 1);
    m.ClearJobs();
    EXPECT_EQ(m.JobCount(), 0);
    // On an empty list no pointer, null included, counts as first.
    EXPECT_FALSE(m.IsFirstJob(nullptr));
}

TEST(MeterJobList, ClearUnusedJobsByDeviceClass)
{
    TElectricMeter m;
    m.AddJob(new TMeterCmd(MakeCommand("All", {1, 0, 0, 0}, CM_R, "", DEVS_ALL)));
    m.AddJob(new TMeterCmd(MakeCommand("OnePh", {2, 0, 0, 0}, CM_R, "", DEVS_1PH)));
    m.AddJob(new TMeterCmd(MakeCommand("ThreePh", {3, 0, 0, 0}, CM_R, "", DEVS_3PH)));
    m.AddJob(new TMeterCmd(MakeCommand("Line", {4, 0, 0, 0}, CM_R, "", DEVS_LINE)));
    // For this meter type the 1-phase job is dropped, while the all-device, 3-phase and line jobs
    // stay.
    m.Parameters().SetValue("MeterType", "SARNKT348.0201");
    m.ClearUnusedJobs();
    QStringList names;
    for (int i = 0; i < m.JobCount(); ++i)
        names << m.JobAt(i)->Command.Name;
    EXPECT_EQ(names, (QStringList{"All", "ThreePh", "Line"}));
    m.Parameters().SetValue("MeterType", "EMH");
    // A type giving class 0 drops every job, even the all-device one.
    m.ClearUnusedJobs();
    EXPECT_EQ(m.JobCount(), 0) << "class 0 is in no set";
}

TEST(MeterProperties, GetIndicationValue)
{
    TElectricMeter m;
    // Values are comma-separated, and the index picks one element. An index past the end, a
    // missing name or a non-numeric element gives the default passed last.
    m.Parameters().SetValue("Volt", "230.1,229.8,231.0");
    m.Parameters().SetValue("X", "5");
    m.Parameters().SetValue("Bad", "1.5,abc");
    EXPECT_DOUBLE_EQ(m.GetIndicationValue("Volt", 2, 0), 231.0);
    EXPECT_DOUBLE_EQ(m.GetIndicationValue("Volt", 3, 0), 0);
    EXPECT_DOUBLE_EQ(m.GetIndicationValue("Volt", 0, 0), 230.1);
    EXPECT_DOUBLE_EQ(m.GetIndicationValue("Volt", 1, 0), 229.8);
    EXPECT_DOUBLE_EQ(m.GetIndicationValue("X", 0, 7), 5);
    EXPECT_DOUBLE_EQ(m.GetIndicationValue("X", 1, 7), 7);
    EXPECT_DOUBLE_EQ(m.GetIndicationValue("Missing", 0, 9), 9);
    EXPECT_DOUBLE_EQ(m.GetIndicationValue("Bad", 1, -1), -1);
}

// ACK and "F" end an answer at once. A frame is complete only with exactly one character after
// ETX, or after EOT for a partial block; an EOT before a trailing ETX ends it. An SOH header
// frame, a bare identification line and text without its final CR LF are incomplete. An answer
// that starts with an echoed command is not complete at its CR LF, and an empty buffer is never
// complete.
TEST(AnswerEnd, CompletionTable)
{
    struct Case
    {
        QByteArray bytes;
        bool complete;
    } cases[] = {
        {"\x06", true},
        {"F", true},
        {"\x02(1)\x03", false},
        {"\x02(1)\x03q", true},
        {"\x02(1)\x03qq", false},
        {"\x01P0\x02(1)\x03", false},
        {"\x02"
         "600101FF(1)\x04",
         false},
        {"\x02"
         "600101FF(1)\x04z",
         true},
        {"\x02\x03", false},
        // a partial block whose check character happens to be ETX: the EOT before it ends it
        {"\x02"
         "600101FF(1)\x04\x03",
         true},
        {"/BRV5SARN", false},
        {"/BRV5SARN\r\n", true},
        {"/\r\n", true},
        {"\r\nOK", false},
        {"\r\nOK\r\n", true},
        {"\r\n\r\n", true},
        {"AT\r\r\nOK\r\n", false},
        {"", false},
        // with parity bits still on
        {QByteArray::fromHex("86"), true},
        {QByteArray::fromHex("AF") + "BRV5SARN\r\n", true},
    };
    for (auto& c : cases)
        EXPECT_EQ(TElectricMeter::AnswerComplete(c.bytes), c.complete)
            << c.bytes.toHex().toStdString();
}

TEST(MeterErrors, MapJobError)
{
    // From -1 to -5 a result r maps to r-4, for example -3 gives -7. -9 maps to -10, and every
    // other value listed (-6, -7, 0, 1) maps to -3.
    const std::pair<int, int> table[] = {{-9, -10}, {-5, -9}, {-4, -8}, {-3, -7}, {-2, -6},
                                         {-1, -5},  {-6, -3}, {0, -3},  {1, -3},  {-7, -3}};
    for (auto [r, e] : table)
        EXPECT_EQ(TElectricMeter::MapJobError(r), e) << r;
}

TEST(MeterErrors, UnassignedHandlerLeavesIntError)
{
    // A port that does not exist: -11 is posted, and with no handler nothing changes.
    TElectricMeter m;
    // With no error handler the port failure still ends the session but leaves IntError at 0.
    TEventRecorder rec(m, /*withErrorHandler=*/false);
    m.SetPortPath("/nonexistent/tty-sarn");
    m.RunJobs();
    ASSERT_TRUE(WaitUntil([&] { return rec.ends == 1; }));
    EXPECT_EQ(m.IntError(), 0);
    EXPECT_EQ(rec.starts, 0) << "no session starts without a port";

    // The second recorder installs a handler. It counts ends from its own creation, so it waits
    // for 1 again.
    TEventRecorder rec2(m);
    m.RunJobs();
    ASSERT_TRUE(WaitUntil([&] { return rec2.ends == 1; }));
    // With a handler the error is kept in IntError and the port error is nonzero.
    EXPECT_EQ(m.IntError(), MERR_PORT);
    ASSERT_EQ(rec2.errors.size(), 1);
    EXPECT_EQ(rec2.errors[0].first, MERR_PORT);
    EXPECT_NE(m.PortError(), 0);
}

TEST(MeterEvents, HandlerWithANestedLoopStillReceivesTheEventsBehindIt)
{
    // A port that cannot open queues the port error and the end of the session together.
    // The error handler runs a nested event loop, as a modal message box does: the end
    // must arrive inside it, in order, and only once.
    TElectricMeter m;
    m.SetPortPath("/nonexistent/tty-meter");
    QStringList seen;
    bool endedInside = false;
    m.OnEndJobs = [&](TElectricMeter*) { seen << "end"; };
    // The handler runs its own loop, capped at 3 s and polled every 1 ms, which quits once "end"
    // has been seen. endedInside records whether the end arrived during the handler.
    m.OnMeterError = [&](TElectricMeter*, int code, bool) {
        seen << QString::number(code);
        QEventLoop nested;
        QTimer::singleShot(3000, &nested, &QEventLoop::quit);
        const auto quitOnEnd = [&] {
            if (seen.contains("end"))
                nested.quit();
        };
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &nested, quitOnEnd);
        poll.start(1);
        nested.exec();
        endedInside = seen.contains("end");
    };
    m.RunJobs();
    ASSERT_TRUE(WaitUntil([&] { return seen.contains("end"); }, 5000));
    // Waits until the meter is at rest so that the recorded order is final.
    ASSERT_TRUE(WaitAtRest(m));
    EXPECT_TRUE(endedInside);
    // Exactly one error, then exactly one end.
    EXPECT_EQ(seen, QStringList({QString::number(MERR_PORT), "end"}));
}

TEST(MeterPorts, DialingWithoutAPortReportsBothErrors)
{
    TElectricMeter m;
    TEventRecorder rec(m);
    m.SetConnectionType(ctModem);
    m.SetPortPath("/nonexistent/tty-modem");
    m.SetPhone("123");
    // The failed dial reports the port error and then the open-port error, ends once and sends
    // nothing.
    m.DialNumber();
    ASSERT_TRUE(WaitUntil([&] { return rec.ends == 1; }));
    ASSERT_TRUE(WaitAtRest(m));
    ASSERT_EQ(rec.errors.size(), 2);
    EXPECT_EQ(rec.errors[0].first, MERR_PORT);
    EXPECT_EQ(rec.errors[1].first, MERR_OPEN_PORT);
    EXPECT_EQ(rec.ends, 1);
    EXPECT_TRUE(rec.sent.isEmpty());
}

TEST(MeterPorts, NumberNamesThePlatformDevice)
{
    TElectricMeter m;
    TEventRecorder rec(m);
    // A nonzero port number wins over the path. Off Windows, number 12 names /dev/ttyS11, one
    // below the number.
    m.SetPort(12);
    m.SetPortPath("/dev/null-not-used");
    m.RunJobs();
    EXPECT_EQ(m.SerialPortName(), SerialPortNameForNumber(12));
#ifndef Q_OS_WIN
    EXPECT_EQ(SerialPortNameForNumber(12), "/dev/ttyS11");
#endif
    // The first session must end before the next RunJobs.
    ASSERT_TRUE(WaitUntil([&] { return rec.ends == 1; }));
    // With number 0 the path names the device.
    m.SetPort(0);
    m.SetPortPath("/nonexistent/tty-path");
    m.RunJobs();
    EXPECT_EQ(m.SerialPortName(), "/nonexistent/tty-path");
}

TEST(MeterSettingsTest, DefaultPasswordComesFromSettings)
{
    // With nothing stored, the built-in default is used.
    EXPECT_EQ(DefaultMeterPassword(), QString(MeterSettings::DefaultPassword));
    {
        // The inner scope closes the QSettings, whose destructor writes the value before
        // DefaultMeterPassword reads it.
        QSettings s(MeterSettings::Organization, QCoreApplication::applicationName());
        s.setValue(
            QString("%1/%2").arg(MeterSettings::GroupMain, MeterSettings::KeyDefaultPassword),
            "33333333");
    }
    EXPECT_EQ(DefaultMeterPassword(), "33333333");
}

} // namespace
