// The links: a pseudo-terminal with its speed check, the Hayes modem, and the program
// sarn-meter-sim on the command line.

#include "SimTestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace simtest;

namespace {

// The client side of a pseudo-terminal, as a serial port library would drive it.
class PtyClient
{
public:
    // Opens the path without making it the controlling terminal and in non-blocking mode, then
    // sets raw mode and the speed. If the open fails, m_fd stays -1, which isOpen() reports.
    explicit PtyClient(const QString& path, speed_t speed = B9600)
    {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        setSpeed(speed);
    }
    ~PtyClient() { close(); }

    bool isOpen() const { return m_fd >= 0; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // cfmakeraw turns off echo, line editing and byte translation so the bytes pass through
    // unchanged. Both directions get the same speed, and TCSANOW applies it at once.
    void setSpeed(speed_t speed)
    {
        termios t{};
        ::tcgetattr(m_fd, &t);
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        ::tcsetattr(m_fd, TCSANOW, &t);
    }
    void sendRaw(const QByteArray& bytes)
    {
        ASSERT_EQ(::write(m_fd, bytes.constData(), bytes.size()), bytes.size());
    }
    // Meter frames go out with even parity. Modem AT commands use sendRaw and go out unchanged.
    void send(const QByteArray& plain) { sendRaw(evenParity(plain)); }
    // Keeps reading into m_raw and handing takeAnswer the buffer and the position m_pos until it
    // yields a non-empty answer. It returns an empty array once the time runs out.
    QByteArray answer(int ms = 3000)
    {
        QByteArray a;
        (void)QTest::qWaitFor([&] { return !(a = (read(), takeAnswer(m_raw, m_pos))).isEmpty(); },
                              ms);
        return a;
    }
    QByteArray raw()
    {
        read();
        return m_raw;
    }

private:
    // Drains whatever is available. Because the descriptor is non-blocking, read returns -1 once
    // nothing is left, which ends the loop.
    void read()
    {
        char buf[2048];
        ssize_t n;
        while ((n = ::read(m_fd, buf, sizeof buf)) > 0)
            m_raw.append(buf, n);
    }

    int m_fd = -1;
    QByteArray m_raw;
    // The read position into m_raw that is handed to takeAnswer.
    qsizetype m_pos = 0;
};

struct SpeedCase
{
    speed_t signOn;     // speed of sign-on and option select
    speed_t afterwards; // speed of password and requests
    // The number of speed violations the simulator should record for this pair of speeds.
    int violations;
};

void PrintTo(const SpeedCase& c, std::ostream* os)
{
    *os << c.signOn << "->" << c.afterwards;
}

class PtySpeeds : public testing::TestWithParam<SpeedCase>
{
};

// Under the optical speed check the dialogue completes in every case. Only the violations list
// differs: none for 300 then 9600 Bd, and 2 when either phase uses the wrong speed.
TEST_P(PtySpeeds, OpticalDialogueRequires300BdThenTheIdentificationSpeed)
{
    const SpeedCase c = GetParam();
    Options o;
    o.speedCheck = SpeedCheck::Optical;
    MeterSim sim(o);
    QString error;
    const QString path = sim.openPty(&error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    PtyClient client(path, c.signOn);
    ASSERT_TRUE(client.isOpen());
    client.send("/?!\r\n");
    EXPECT_EQ(client.answer(), "/BRV5SARNKT301.2001\r\n");
    client.send("\x06"
                "051\r\n");
    // A client switches about 200 ms after the option select, surely after the meter read it;
    // the meter waits before its password request for this.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto entries = sim.transcript();
            return std::any_of(entries.begin(), entries.end(), [](const TranscriptEntry& e) {
                return e.kind == TranscriptEntry::Kind::ToMeter && e.bytes.startsWith('\x06');
            });
        },
        3000));
    client.setSpeed(c.afterwards);
    EXPECT_TRUE(client.answer().startsWith("\x01P0"));
    client.send(passwordFrame("11111111"));
    EXPECT_EQ(client.answer(), "\x06");
    client.send(request("R1", "600101FF"));
    EXPECT_EQ(Client::parse(client.answer()).value, "12345678");
    EXPECT_EQ(sim.violations().size(), c.violations) << sim.violations().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Speeds, PtySpeeds,
                         testing::Values(SpeedCase{B300, B9600, 0}, SpeedCase{B9600, B9600, 2},
                                         SpeedCase{B300, B300, 2}));

// Leaving the inner scope closes the client's descriptor. The simulator must notice the close, and
// the same path must then serve a fresh sign-on with no violations.
TEST(Pty, ClosingTheTerminalEndsTheSessionAndANewClientSignsOn)
{
    MeterSim sim;
    const QString path = sim.openPty();
    ASSERT_FALSE(path.isEmpty());
    {
        PtyClient client(path);
        client.send("/?!\r\n");
        EXPECT_FALSE(client.answer().isEmpty());
    }
    EXPECT_TRUE(waitEntry(sim, TranscriptEntry::Kind::Note, "the client closed the terminal"));
    PtyClient again(path);
    again.send("/?!\r\n");
    EXPECT_EQ(again.answer(), "/BRV5SARNKT301.2001\r\n");
    EXPECT_TRUE(sim.violations().isEmpty());
}

// ---------------------------------------------------------------------------------------------

struct DialCase
{
    ModemResult result;
    const char* word;
};

void PrintTo(const DialCase& c, std::ostream* os)
{
    *os << c.word;
}

class ModemDial : public testing::TestWithParam<DialCase>
{
};

// With a 50 ms dial delay, "AT" is answered with OK framed by CR LF, and the dial command is
// answered with the configured result word.
TEST_P(ModemDial, AnswersTheConfiguredResultWord)
{
    Options o;
    o.modemResult = GetParam().result;
    o.modemDialDelayMs = 50;
    MeterSim sim(o);
    const QString path = sim.openModemPty();
    ASSERT_FALSE(path.isEmpty());
    PtyClient client(path);
    client.sendRaw("AT\r\n");
    EXPECT_EQ(client.answer(), "\r\nOK\r\n");
    client.sendRaw("ATD0123456\r\n");
    EXPECT_EQ(client.answer(), "\r\n" + QByteArray(GetParam().word) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Results, ModemDial,
                         testing::Values(DialCase{ModemResult::Connect, "CONNECT 9600"},
                                         DialCase{ModemResult::Busy, "BUSY"},
                                         DialCase{ModemResult::NoCarrier, "NO CARRIER"},
                                         DialCase{ModemResult::NoDialtone, "NO DIALTONE"},
                                         DialCase{ModemResult::NoAnswer, "NO ANSWER"},
                                         DialCase{ModemResult::Error, "ERROR"}));

// Walks through the whole modem session. Commands go out unchanged, the meter dialogue goes with
// parity, and "+++" is sent without CR LF after a pause to return to command mode.
TEST(Modem, CarriesTheMeterDialogueThenEscapesAndHangsUp)
{
    Options o;
    o.modemDialDelayMs = 50;
    MeterSim sim(o);
    PtyClient client(sim.openModemPty());
    client.sendRaw("ATZ\r\n");
    EXPECT_EQ(client.answer(), "\r\nOK\r\n");
    client.sendRaw("ATDT5551234\r\n");
    EXPECT_EQ(client.answer(), "\r\nCONNECT 9600\r\n");
    client.send("/?!\r\n");
    EXPECT_EQ(client.answer(), "/BRV5SARNKT301.2001\r\n");
    client.send("\x06"
                "051\r\n");
    EXPECT_TRUE(client.answer().startsWith("\x01P0"));
    client.send(passwordFrame("11111111"));
    EXPECT_EQ(client.answer(), "\x06");
    client.send(kBreak);
    QTest::qWait(600); // the escape needs a pause before "+++"; the client waits 1.5 s there
    client.sendRaw("+++");
    EXPECT_EQ(client.answer(), "\r\nOK\r\n");
    client.sendRaw("ATH\r\n");
    EXPECT_EQ(client.answer(), "\r\nOK\r\n");
    EXPECT_TRUE(hasEntry(sim, TranscriptEntry::Kind::Note, "hang-up (ATH)"));
    EXPECT_TRUE(sim.violations().isEmpty()) << sim.violations().join('\n').toStdString();
}

// With echo on, each command comes back before its result. ATE0 is still echoed itself, but the
// following "AT" is not, so the output ends with two OKs and no command between them.
TEST(Modem, EchoesCommandsWhenAsked)
{
    Options o;
    o.modemEcho = true;
    MeterSim sim(o);
    PtyClient client(sim.openModemPty());
    client.sendRaw("AT\r\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.raw() == "AT\r\n\r\nOK\r\n"; }, 3000))
        << client.raw().toStdString();
    client.sendRaw("ATE0\r\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.raw().endsWith("ATE0\r\n\r\nOK\r\n"); }, 3000));
    client.sendRaw("AT\r\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.raw().endsWith("OK\r\n\r\nOK\r\n"); }, 3000));
}

// The modem's CONNECT is not counted as a meter answer, so the identification is the one answer
// allowed. The modem then reports NO CARRIER and is back in command mode, where "AT" gets OK.
TEST(Modem, ADroppedLineAnswersNoCarrier)
{
    Options o;
    o.modemDialDelayMs = 10;
    o.faults = {*Fault::parse("drop-after=1")};
    MeterSim sim(o);
    PtyClient client(sim.openModemPty());
    client.sendRaw("ATD1\r\n");
    EXPECT_EQ(client.answer(), "\r\nCONNECT 9600\r\n");
    client.send("/?!\r\n");
    EXPECT_EQ(client.answer(), "/BRV5SARNKT301.2001\r\n");
    EXPECT_EQ(client.answer(), "\r\nNO CARRIER\r\n");
    client.sendRaw("AT\r\n");
    EXPECT_EQ(client.answer(), "\r\nOK\r\n");
}

// ---------------------------------------------------------------------------------------------

struct Program
{
    // Starts the executable and waits up to 5 s for a first line or for the process to exit. It
    // keeps the trimmed first line, which is empty if none came.
    explicit Program(const QStringList& args)
    {
        process.start(SARN_SIM_EXE, args);
        (void)QTest::qWaitFor(
            [this] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
            5000);
        firstLine = QString::fromLatin1(process.readLine()).trimmed();
    }
    ~Program()
    {
        process.kill();
        process.waitForFinished(3000);
    }
    QProcess process;
    QString firstLine;
};

TEST(CommandLine, ServesTcpAndPrintsThePortFirst)
{
    // Port 0 lets the system choose a port, and the program prints the chosen number as its first
    // line.
    Program p({"--tcp", "127.0.0.1:0", "--model", "3ph"});
    bool ok = false;
    const quint16 port = quint16(p.firstLine.toUInt(&ok));
    ASSERT_TRUE(ok) << p.firstLine.toStdString();
    Client client(port);
    EXPECT_EQ(client.logIn(), "\x06");
    // The 3ph model answers 600104FF with the same "301.2001" that ends its identification.
    EXPECT_EQ(client.ask("600104FF").value, "301.2001");
}

TEST(CommandLine, EveryModelStartsAndIdentifies)
{
    struct Case
    {
        const char* model;
        QByteArray identification;
        QByteArray address; // answer to 96.1.1.255, empty when the model refuses it
    } cases[] = {
        {"1ph", "/BRV5SARNKT112.1001\r\n", "12345678"},
        {"3ph", "/BRV5SARNKT301.2001\r\n", "12345678"},
        {"3ph-old", "/BRV5SARNKT348.0201\r\n", "12345678"},
        {"family", "/BRV5SARNDX999.0001\r\n", "12345678"},
        {"foreign", "/XYZ5EMH-ABC12345\r\n", ""},
    };
    // Each model gets its own process. The identification is checked first, and then a full log-in
    // and one read.
    for (const Case& c : cases) {
        Program p({"--tcp", "127.0.0.1:0", "--model", c.model});
        bool ok = false;
        const quint16 port = quint16(p.firstLine.toUInt(&ok));
        ASSERT_TRUE(ok) << c.model << ": " << p.firstLine.toStdString()
                        << p.process.readAllStandardError().toStdString();
        Client client(port);
        client.send("/?!\r\n");
        EXPECT_EQ(client.answer(), c.identification) << c.model;
        EXPECT_EQ(client.logIn(), "\x06") << c.model;
        const Answer a = client.ask("600101FF");
        if (c.address.isEmpty())
            EXPECT_EQ(a.error, 1) << c.model << ": a foreign meter refuses everything";
        else
            EXPECT_EQ(a.value, c.address) << c.model;
    }
}

TEST(CommandLine, PrintsThePathOfThePseudoTerminal)
{
    // Both link types print a /dev path that exists while the program runs.
    for (const char* link : {"--pty", "--modem-pty"}) {
        Program p({link, "--model", "1ph", "--parity", "off"});
        EXPECT_TRUE(p.firstLine.startsWith("/dev/")) << p.firstLine.toStdString();
        EXPECT_TRUE(QFile::exists(p.firstLine));
    }
}

// Each option has an effect that can be seen. Speed character 4 appears in the identification and
// is echoed in the option select. A clock offset of -48 moves the date two days back.
// "--special-days 4" gives four comma-separated values.
TEST(CommandLine, OptionsReachTheMeterAndFilesAreWritten)
{
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json"), transcript = dir.filePath("transcript.txt");
    {
        Program p({"--tcp",
                   "0",
                   "--model",
                   "1ph",
                   "--address",
                   "00000007",
                   "--password",
                   "12121212",
                   "--read-password",
                   "34343434",
                   "--speed-char",
                   "4",
                   "--clock-offset=-48",
                   "--state",
                   state,
                   "--transcript",
                   transcript,
                   "--fault",
                   "refuse=0F0880FF:4",
                   "--scripts",
                   "36",
                   "--special-days",
                   "4"});
        Client client(quint16(p.firstLine.toUInt()));
        client.send("/?00000007!\r\n");
        EXPECT_EQ(client.answer(), "/BRV4SARNKT112.1001\r\n");
        client.send("\x06"
                    "041\r\n");
        EXPECT_TRUE(client.answer().startsWith("\x01P0"));
        client.send(passwordFrame("12121212"));
        EXPECT_EQ(client.answer(), "\x06");
        EXPECT_EQ(client.ask("0F0880FF").error, 4);
        EXPECT_EQ(client.ask("000902FF").value,
                  QDate::currentDate().addDays(-2).toString("yyMMdd").toLatin1());
        EXPECT_EQ(client.ask("0B0000FF").value.split(',').size(), 4);
        EXPECT_EQ(client.ask("0A2464FF").error, 0);
        client.send(request("W1", "000800FF", "05"));
        EXPECT_EQ(client.answer(), "\x06");
    }
    // The files are read after the inner scope, so the Program destructor has already killed the
    // process.
    QFile s(state), t(transcript);
    ASSERT_TRUE(s.open(QIODevice::ReadOnly));
    // The W1 write of "05" to 000800FF must be saved in the state file under "demand".
    EXPECT_TRUE(s.readAll().contains("\"demand\": \"05\""));
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    const QByteArray text = t.readAll();
    EXPECT_TRUE(text.contains("C>M")) << text.toStdString();
    // The transcript marks client-to-meter traffic with "C>M" and must never contain the write
    // password.
    EXPECT_FALSE(text.contains("12121212"));
}

// --help must exit with code 0 and name every option and fault form on stdout.
TEST(CommandLine, HelpNamesEveryOptionAndFault)
{
    QProcess p;
    p.start(SARN_SIM_EXE, {"--help"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 5000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString help = QString::fromLatin1(p.readAllStandardOutput());
    for (const char* word :
         {"--tcp",         "--pty",           "--modem-pty",  "--model",       "--address",
          "--password",    "--read-password", "--speed-char", "--parity",      "--clock-offset",
          "--state",       "--transcript",    "--fault",      "--check-speed", "silence-after=N",
          "delay=MS",      "chunks=SIZE:GAP", "bad-bcc",      "garbage",       "overflow",
          "refuse=CODE:N", "repeat=N",        "drop-after=N", "bad-option",    "foreign-id",
          "watt-hour",     "--reaction-time", "repeat-every", "bad-answer",    "refuse=CODE:TEXT",
          "--fleet",       "--busy",          "--manifest",   "--pace",        "--answer-time"})
        EXPECT_TRUE(help.contains(QLatin1String(word))) << word;
}

// Each argument list must make the program exit with code 2 and write a message to stderr.
TEST(CommandLine, RejectsBadArguments)
{
    const QStringList cases[] = {{},
                                 {"--tcp", "0", "--pty"},
                                 {"--pty", "--model", "2ph"},
                                 {"--pty", "--fault", "noise"},
                                 {"--pty", "--parity", "odd"},
                                 {"--pty", "--speed-char", "55"},
                                 {"--tcp", "nohost:1"},
                                 {"--pty", "--scripts", "33"},
                                 {"--pty", "extra"},
                                 {"--fleet", "2y3"},
                                 {"--fleet", "0x3"},
                                 {"--fleet", "2x3", "--busy", "wait"},
                                 {"--fleet", "2x3", "--pace", "1000"},
                                 {"--fleet", "2x3", "--address", "1"},
                                 {"--pty", "--pace", "9600"}};
    for (const QStringList& args : cases) {
        QProcess p;
        p.start(SARN_SIM_EXE, args);
        ASSERT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 5000));
        EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_FALSE(p.readAllStandardError().isEmpty()) << args.join(' ').toStdString();
    }
}

} // namespace
