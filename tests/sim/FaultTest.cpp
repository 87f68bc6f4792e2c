// Every deliberate misbehaviour, seen from a plain client, and the text form of the faults.

#include "SimTestSupport.h"

#include <QElapsedTimer>

#include <functional>

using namespace simtest;

namespace {

using Check = std::function<void(MeterSim&, Client&)>;

struct FaultCase
{
    const char* text;
    Check check;
};

// Sends the sign-on, checks that some identification came back, then sends the option select. The
// reply to the option select is left unread so the caller can check it. An ASSERT failure here
// returns only from this helper, not from the calling lambda.
void signOnAndOption(Client& client)
{
    client.send("/?!\r\n");
    ASSERT_FALSE(client.answer().isEmpty());
    client.send("\x06"
                "051\r\n");
}

// Each entry becomes one instance of Faults.MisbehaveAsAsked. The entry's check is handed the
// running simulator, so it can read the transcript, and a client already connected to it.
const FaultCase kCases[] = {
    {"silence",
     [](MeterSim& sim, Client& client) {
         client.send("/?!\r\n");
         // The withheld answer shows up only as a transcript note. The test therefore waits for
         // that note instead of a timeout, and zero raw bytes then shows that nothing reached the
         // wire.
         EXPECT_TRUE(waitEntry(sim, TranscriptEntry::Kind::Note, "not sent (fault silence)"));
         EXPECT_EQ(client.raw().size(), 0);
     }},
    {"silence-after=2",
     [](MeterSim& sim, Client& client) {
         // With silence-after=2 the identification and the P0 request are the two answers sent, so
         // the answer to the password frame below is the first one withheld.
         signOnAndOption(client);
         EXPECT_TRUE(client.answer().startsWith("\x01P0"));
         client.send(passwordFrame("11111111"));
         EXPECT_TRUE(waitEntry(sim, TranscriptEntry::Kind::Note, "not sent (fault silence-after)"));
         EXPECT_EQ(client.pending(), 0);
     }},
    {"delay=300:0F0880FF",
     [](MeterSim&, Client& client) {
         // The delay applies only to the named code. The other code must answer within 250 ms,
         // while the delayed one takes at least 290 ms, which is 300 less 10 ms of timer slack.
         ASSERT_EQ(client.logIn(), "\x06");
         QElapsedTimer t;
         t.start();
         EXPECT_EQ(client.ask("600101FF").value, "12345678");
         // restart() returns the elapsed time and resets the timer, so the next measurement covers
         // only the delayed request.
         EXPECT_LT(t.restart(), 250);
         EXPECT_EQ(client.ask("0F0880FF").error, 0);
         EXPECT_GE(t.elapsed(), 290);
     }},
    {"chunks=4:30",
     [](MeterSim& sim, Client& client) {
         QElapsedTimer t;
         t.start();
         client.send("/?!\r\n");
         EXPECT_EQ(client.answer(), "/BRV5SARNKT301.2001\r\n");
         EXPECT_GE(t.elapsed(), 5 * 30 - 10); // 21 bytes in 6 pieces, 5 gaps
         // Every piece is recorded as its own FromMeter entry. The 21-byte identification at 4
         // bytes a piece gives ceil(21/4) = 6 entries of at most 4 bytes.
         int pieces = 0;
         for (const TranscriptEntry& e : sim.transcript())
             pieces += e.kind == TranscriptEntry::Kind::FromMeter && e.bytes.size() <= 4;
         EXPECT_EQ(pieces, 6);
     }},
    {"bad-bcc=0F0880FF",
     [](MeterSim&, Client& client) {
         ASSERT_EQ(client.logIn(), "\x06");
         // The last byte is compared with the BCC of everything before it. The faulty code gets a
         // wrong check character, while the other code still gets a right one, so the fault is
         // limited to its code.
         const QByteArray bad = client.ask("0F0880FF").frame;
         EXPECT_NE(bad.back(), bccOf(bad.chopped(1)));
         const QByteArray good = client.ask("600101FF").frame;
         EXPECT_EQ(good.back(), bccOf(good.chopped(1)));
     }},
    {"garbage=0F0880FF",
     [](MeterSim&, Client& client) {
         ASSERT_EQ(client.logIn(), "\x06");
         // The raw bytes are stripped of parity and waited on for up to 3 s, because the expected
         // tail is not a frame that answer() would return.
         client.send(request("R1", "0F0880FF"));
         EXPECT_TRUE(QTest::qWaitFor(
             [&] { return strip(client.raw()).endsWith("?x#~%&*=?x#~%&*="); }, 3000));
     }},
    {"overflow",
     [](MeterSim&, Client& client) {
         client.send("/?!\r\n");
         // This waits only until 1100 raw bytes have arrived. No ETX among them shows that the
         // answer to the sign-on never closes.
         EXPECT_TRUE(QTest::qWaitFor([&] { return client.raw().size() >= 1100; }, 3000));
         EXPECT_FALSE(strip(client.raw()).contains('\x03'));
         EXPECT_TRUE(client.raw().startsWith('\x82')); // STX with its parity bit
     }},
    {"refuse=0F0880FF:4",
     [](MeterSim&, Client& client) {
         ASSERT_EQ(client.logIn(), "\x06");
         // Only the named code gets error 4; the next request for another code is answered with
         // error 0.
         EXPECT_EQ(client.ask("0F0880FF").error, 4);
         EXPECT_EQ(client.ask("600101FF").error, 0);
     }},
    {"repeat=2:0F0880FF",
     [](MeterSim&, Client& client) {
         ASSERT_EQ(client.logIn(), "\x06");
         const QByteArray r = request("R1", "0F0880FF");
         // The first two sends of the same request each get "F"; the third gets the real data
         // frame.
         for (const char* expected : {"F", "F"}) {
             client.send(r);
             EXPECT_EQ(client.answer(), expected);
         }
         client.send(r);
         EXPECT_TRUE(client.answer().startsWith("\x02"
                                                "0F0880FF("));
         // After a served answer the repeat count starts over, so the same bytes again get "F"
         // before the other code is answered normally.
         client.send(r); // a new request: asked again
         EXPECT_EQ(client.answer(), "F");
         EXPECT_EQ(client.ask("600101FF").value, "12345678");
     }},
    {"drop-after=4",
     [](MeterSim&, Client& client) {
         // Counting answers: identification is 1, P0 is 2, ACK is 3, and the data answer to this
         // request is 4. After the fourth answer the meter closes the connection.
         ASSERT_EQ(client.logIn(), "\x06"); // identification, P0, ACK
         EXPECT_EQ(client.ask("600101FF").value, "12345678");
         EXPECT_TRUE(QTest::qWaitFor([&] { return !client.connected(); }, 3000));
     }},
    {"bad-option",
     [](MeterSim&, Client& client) {
         signOnAndOption(client);
         const QByteArray p0 = client.answer();
         // The P0 frame keeps its usual start, but its last byte is not the BCC of the bytes
         // before it.
         ASSERT_TRUE(p0.startsWith("\x01P0\x02("));
         EXPECT_NE(p0.back(), bccOf(p0.chopped(1)));
     }},
    {"foreign-id",
     [](MeterSim&, Client& client) {
         client.send("/?!\r\n");
         // The identification is replaced by a different fixed text.
         EXPECT_EQ(client.answer(), "/XYZ5EMH-ABC12345\r\n");
     }},
    {"any-address",
     [](MeterSim&, Client& client) {
         // Answers a sign-on for another meter; its address read stays its own.
         client.send("/?00000009!\r\n");
         EXPECT_EQ(client.answer(), "/BRV5SARNKT301.2001\r\n");
     }},
    {"bad-option=ack",
     [](MeterSim&, Client& client) {
         signOnAndOption(client);
         // The option select is answered with a bare ACK instead of the P0 password request.
         EXPECT_EQ(client.answer(), "\x06");
     }},
    {"bad-option=break",
     [](MeterSim&, Client& client) {
         signOnAndOption(client);
         // The option select is answered with the break sequence, compared here without parity.
         EXPECT_EQ(client.answer(), strip(kBreak));
     }},
    {"refuse=600101FF:ABC",
     [](MeterSim&, Client& client) {
         ASSERT_EQ(client.logIn(), "\x06");
         // A text argument replaces the error number. The answer is just STX, the text in brackets
         // and ETX, with a correct BCC and no code before the bracket.
         EXPECT_EQ(client.ask("600101FF").frame, withBcc("\x02(ABC)\x03"));
     }},
    {"repeat-every=150:600101FF",
     [](MeterSim&, Client& client) {
         // A single request makes the meter send "F" again every 150 ms. Three answers span two
         // gaps, which gives at least 300 less 10 ms.
         ASSERT_EQ(client.logIn(), "\x06");
         client.send(request("R1", "600101FF"));
         QElapsedTimer t;
         t.start();
         for (int i = 0; i < 3; ++i)
             EXPECT_EQ(client.answer(), "F") << i;
         EXPECT_GE(t.elapsed(), 2 * 150 - 10);
         // The next frame of the client ends the repeats; the other codes are answered.
         EXPECT_EQ(client.ask("0F0880FF").error, 0);
         // Once the next request has been served, no further "F" arrives within 400 ms.
         EXPECT_TRUE(client.answer(400).isEmpty());
     }},
};

// Wrong answers to a request (fault bad-answer): what the meter sends instead.
struct BadAnswerCase
{
    const char* how;
    const char* request; // "R1" or "W1"
    QByteArray expected; // the whole answer, parity removed
};

// Each case starts its own meter with bad-answer=<how>:600101FF and compares the whole answer to
// one request for that code. W1 requests carry the value 87654321; R1 requests carry none.
TEST(Faults, BadAnswers)
{
    const QByteArray value = "12345678";
    const BadAnswerCase cases[] = {
        {"other-code", "R1",
         withBcc("\x02"
                 "600101FE(" +
                 value + ")\x03")},
        {"code-in-value", "R1",
         withBcc("\x02"
                 "600101FE(600101FF)\x03")},
        {"stx-inside", "R1",
         withBcc("\x02"
                 "600101FF(1234\x02"
                 "5678)\x03")},
        {"no-close", "R1",
         withBcc("\x02"
                 "600101FF(" +
                 value + "\x03")},
        {"ack", "R1", "\x06"},
        {"data", "W1",
         withBcc("\x02"
                 "600101FF(87654321)\x03")},
    };
    for (const BadAnswerCase& c : cases) {
        Options o;
        o.faults = {*Fault::parse(QString("bad-answer=%1:600101FF").arg(c.how))};
        TcpMeter m(o);
        Client client(m.port);
        ASSERT_EQ(client.logIn(), "\x06") << c.how;
        client.send(
            request(c.request, "600101FF", c.request == QByteArray("W1") ? "87654321" : ""));
        EXPECT_EQ(client.answer(), c.expected) << c.how;
        // Other codes are answered as usual.
        EXPECT_EQ(client.ask("0F0880FF").frame.mid(1, 9), "0F0880FF(") << c.how;
    }

    // close-is-bcc: no ")" before ETX, a check character that is one and still right.
    Options o;
    // With close-is-bcc the frame ends with ETX and then a BCC that happens to equal ')'.
    o.faults = {*Fault::parse("bad-answer=close-is-bcc:600101FF")};
    TcpMeter m(o);
    Client client(m.port);
    ASSERT_EQ(client.logIn(), "\x06");
    const QByteArray frame = client.ask("600101FF").frame;
    ASSERT_TRUE(frame.startsWith("\x02"
                                 "600101FF(" +
                                 value))
        << frame.toStdString();
    EXPECT_EQ(frame.back(), ')');
    EXPECT_EQ(frame.at(frame.size() - 2), '\x03');
    // chopped(1) drops the BCC byte, so the only ')' in the frame is the check character itself.
    EXPECT_FALSE(frame.chopped(1).contains(')'));
    EXPECT_EQ(bccOf(frame.chopped(1)), ')');
}

// googletest uses this to print a FaultCase in failure messages, showing only its text.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.text;
}

class Faults : public testing::TestWithParam<FaultCase>
{
};

// The text is parsed with error output, so a text the parser rejects fails with the parser's own
// message. A TcpMeter is then started with that single fault, a client is connected, and the
// case's check runs against the simulator.
TEST_P(Faults, MisbehaveAsAsked)
{
    const FaultCase c = GetParam();
    Options o;
    QString error;
    const auto fault = Fault::parse(c.text, &error);
    ASSERT_TRUE(fault) << error.toStdString();
    o.faults = {*fault};
    TcpMeter m(o);
    Client client(m.port);
    c.check(m.sim, client);
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_'.
// For example, "delay=300:0F0880FF" becomes "delay_300_0F0880FF".
INSTANTIATE_TEST_SUITE_P(All, Faults, testing::ValuesIn(kCases), [](const auto& info) {
    QString name = QString::fromLatin1(info.param.text);
    for (QChar& ch : name)
        if (!ch.isLetterOrNumber())
            ch = '_';
    return name.toStdString();
});

// Faults added or cleared on the running simulator take effect from the next request of the same
// open session.
TEST(Faults, CanBeChangedWhileTheMeterRuns)
{
    TcpMeter m;
    Client client(m.port);
    ASSERT_EQ(client.logIn(), "\x06");
    m.sim.addFault(*Fault::parse("refuse=600101FF:3"));
    EXPECT_EQ(client.ask("600101FF").error, 3);
    m.sim.setFaults({});
    EXPECT_EQ(client.ask("600101FF").error, 0);
}

// Each valid text must print back exactly through toString(). Codes are upper-cased on parsing, so
// "0f0880ff" is stored as "0F0880FF".
TEST(FaultTexts, ParseAndPrintBack)
{
    const char* valid[] = {"silence",
                           "silence-after=3",
                           "delay=200",
                           "delay=200:0F0880FF",
                           "chunks=5:20",
                           "bad-bcc",
                           "bad-bcc=0F0880FF",
                           "garbage",
                           "garbage=63010000",
                           "overflow=0F0880FF",
                           "refuse=600101FF:4",
                           "repeat=2",
                           "repeat=1:0F0880FF",
                           "drop-after=5",
                           "bad-option",
                           "foreign-id",
                           "any-address",
                           "bad-option=ack",
                           "bad-option=break",
                           "refuse=600101FF:ERR",
                           "repeat-every=500",
                           "repeat-every=500:0F0880FF",
                           "bad-answer=ack",
                           "bad-answer=no-close:600101FF"};
    for (const char* text : valid) {
        const auto f = Fault::parse(text);
        ASSERT_TRUE(f) << text;
        EXPECT_EQ(f->toString(), text);
    }
    EXPECT_EQ(Fault::parse("refuse=0f0880ff:1")->code, "0F0880FF");
    // Each text here must make parse() return nothing and also fill in a non-empty error message.
    const char* invalid[] = {"",
                             "noise",
                             "silence=1",
                             "any-address=1",
                             "silence-after",
                             "delay=x",
                             "chunks=0:10",
                             "chunks=5",
                             "bad-bcc=0F08",
                             "refuse=0F0880FF",
                             "refuse=0F0880FF:100",
                             "repeat=-1",
                             "drop-after=",
                             "garbage=XYZXYZXY",
                             "bad-option=slow",
                             "bad-answer",
                             "bad-answer=late",
                             "refuse=600101FF:(1)",
                             "repeat-every=0"};
    for (const char* text : invalid) {
        QString error;
        EXPECT_FALSE(Fault::parse(text, &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}

} // namespace
