// The meter's side of the dialogue: identification per model, option select, passwords,
// parity and BCC on the wire, refusals, break, address matching, transcript.

#include "SimTestSupport.h"

using namespace simtest;

namespace {

// Plays the client side of the meter dialogue over TCP through Client: sign-on, identification,
// option select, password request P0, password, then reads and writes, and a break that puts the
// meter back to waiting for a sign-on. Parameterized suites cover models, sign-on addresses and
// password levels. Single tests check raw bytes with even parity and BCC, refusals, retries,
// incomplete frames and the transcript. Mistakes by the client are often logged rather than
// answered, so many checks wait for a transcript entry with waitEntry or look for one with
// hasEntry.
struct ModelCase
{
    Model model;
    const char* identification;
    const char* version; // answer to 600104FF, empty = refused with (1)
};

void PrintTo(const ModelCase& c, std::ostream* os)
{
    *os << modelName(c.model).toStdString();
}

class DialogueByModel : public testing::TestWithParam<ModelCase>
{
};

TEST_P(DialogueByModel, SignsOnIdentifiesAndAnswersItsModel)
{
    const ModelCase c = GetParam();
    TcpMeter m(model(c.model));
    Client client(m.port);
    client.send("/?!\r\n");
    EXPECT_EQ(client.answer(), QByteArray(c.identification) + "\r\n");
    // ACK, then the speed and mode characters; OptionSelectMistakesAreViolations shows that a
    // wrong speed or mode is flagged.
    client.send("\x06"
                "051\r\n");
    const QByteArray p0 = client.answer();
    EXPECT_TRUE(p0.startsWith("\x01P0\x02("));
    // The last byte of P0 is the BCC over the bytes before it.
    EXPECT_EQ(p0.back(), bccOf(p0.chopped(1)));
    client.send(passwordFrame("11111111"));
    EXPECT_EQ(client.answer(), "\x06");
    const Answer version = client.ask("600104FF");
    // An empty version string means the meter must refuse 600104FF with 1.
    if (*c.version) {
        EXPECT_EQ(version.frame, withBcc("\x02"
                                         "600104FF(" +
                                         QByteArray(c.version) + ")\x03"));
    } else {
        EXPECT_EQ(version.error, 1);
    }
    client.send(kBreak);
    // A break gets no answer, so the test waits for the transcript note instead.
    EXPECT_TRUE(waitEntry(m.sim, TranscriptEntry::Kind::Note, "break: the session ends"));
    EXPECT_TRUE(m.sim.violations().isEmpty()) << m.sim.violations().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Models, DialogueByModel,
    testing::Values(ModelCase{Model::SinglePhase, "/BRV5SARNKT112.1001", "112.1001"},
                    ModelCase{Model::ThreePhase, "/BRV5SARNKT301.2001", "301.2001"},
                    ModelCase{Model::ThreePhaseOld, "/BRV5SARNKT348.0201", "348.0201"},
                    ModelCase{Model::Family, "/BRV5SARNDX999.0001", "999.0001"},
                    ModelCase{Model::Foreign, "/XYZ5EMH-ABC12345", ""}));

TEST(Dialogue, ProductLineIdentificationHas19CharactersAndTheSpeedCharacter)
{
    for (Model m : {Model::SinglePhase, Model::ThreePhase, Model::ThreePhaseOld, Model::Family})
        EXPECT_EQ(MeterSim(model(m)).identificationLine().size(), 19);
    Options o;
    o.speedChar = '4';
    // The speed character from the options appears in the line where the default has 5.
    EXPECT_EQ(MeterSim(o).identificationLine(), "/BRV4SARNKT301.2001");
}

// Bytes on the wire with even parity, written out by hand.
TEST(Dialogue, ParityAndBccOnTheWire)
{
    struct Step
    {
        const char* send;   // hex, parity included
        const char* expect; // hex of the meter's bytes, parity included
    };
    // Each hex string already carries the parity bits. The last step repeats the R1 request with a
    // wrong final BCC byte, and the meter answers with one byte instead of the (1) frame.
    const Step steps[] = {
        {"af3f218d0a",
         "af42d256355341d24e4bd43330b12eb23030b18d0a"},       // "/?!" -> "/BRV5SARNKT301.2001"
        {"063035b18d0a", nullptr},                            // option select -> P0
        {"81bb9c32fbfe1f112c3215897f586283", "06"},           // password 11111111 -> ACK
        {"81d2b182c6c6c6c6c6c6c6c628a90363", "8228b1a90333"}, // R1 FFFFFFFF() -> (1)
        {"81d2b182c6c6c6c6c6c6c6c628a90365", "c6"},           // same, BCC wrong -> "F"
    };
    TcpMeter m;
    Client client(m.port);
    for (const Step& s : steps) {
        // Only the bytes that arrive after this mark are compared, which isolates this step's
        // answer.
        const qsizetype before = client.raw().size();
        client.sendRaw(hex(s.send));
        // Waiting for a non-empty answer makes sure the meter's bytes are in raw() before they are
        // compared.
        ASSERT_FALSE(client.answer().isEmpty()) << s.send;
        if (s.expect) {
            EXPECT_EQ(client.raw().mid(before).toHex(), QByteArray(s.expect)) << s.send;
        }
    }
    // The one violation is the wrong BCC of the last step.
    EXPECT_EQ(m.sim.violations().size(), 1)
        << m.sim.violations().join('\n').toStdString(); // the BCC
    client.sendRaw(hex("8142300371"));                  // break
    EXPECT_TRUE(waitEntry(m.sim, TranscriptEntry::Kind::Note, "break: the session ends"));
}

TEST(Dialogue, WithoutParityTheMeterSendsSevenBitBytesAndFlagsBit7)
{
    Options o;
    o.parity = false;
    TcpMeter m(o);
    // The client here adds no parity bits.
    Client client(m.port, false);
    client.send("/?!\r\n");
    EXPECT_EQ(client.answer(), "/BRV5SARNKT301.2001\r\n");
    // Raw and decoded bytes are equal, so the meter left bit 7 clear on every byte.
    EXPECT_EQ(client.raw(), "/BRV5SARNKT301.2001\r\n");
    // The option select goes out with parity bits set, which the meter must flag.
    client.sendRaw(evenParity("\x06"
                              "051\r\n"));
    EXPECT_TRUE(
        waitEntry(m.sim, TranscriptEntry::Kind::Violation, "bit 7 set while parity is off"));
}

TEST(Dialogue, ParityErrorsOfTheClientAreViolations)
{
    TcpMeter m;
    Client client(m.port, false);
    client.send("/?!\r\n"); // no parity bits: "/" and CR have odd parity
    EXPECT_EQ(client.answer(), "/BRV5SARNKT301.2001\r\n");
    // Two bytes of "/?!\r\n" have odd parity: the slash and CR.
    EXPECT_TRUE(hasEntry(m.sim, TranscriptEntry::Kind::Violation, "2 byte(s) with odd parity"));
}

struct AddressCase
{
    const char* signOnAddress;
    bool answered;
};

void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << "address '" << c.signOnAddress << "'";
}

class AddressMatching : public testing::TestWithParam<AddressCase>
{
};

TEST_P(AddressMatching, AnswersItsOwnOrAnEmptyAddressOnly)
{
    const AddressCase c = GetParam();
    TcpMeter m;
    Client client(m.port);
    // The address sits between "/?" and "!"; an empty one addresses any meter.
    client.send("/?" + QByteArray(c.signOnAddress) + "!\r\n");
    if (c.answered) {
        EXPECT_EQ(client.answer(), "/BRV5SARNKT301.2001\r\n");
    } else {
        EXPECT_TRUE(waitEntry(m.sim, TranscriptEntry::Kind::Note, "not this meter, no answer"));
        // A meter that is not addressed sends nothing at all.
        EXPECT_EQ(client.pending(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Addresses, AddressMatching,
                         testing::Values(AddressCase{"", true}, AddressCase{"12345678", true},
                                         AddressCase{"87654321", false},
                                         AddressCase{"1234567", false}));

struct AccessCase
{
    const char* password;
    int loginError; // 0: the password is acknowledged
    int readError;  // R1 0F0880FF
    int writeError; // W1 000800FF(15)
};

void PrintTo(const AccessCase& c, std::ostream* os)
{
    *os << "password " << c.password;
}

class Passwords : public testing::TestWithParam<AccessCase>
{
};

TEST_P(Passwords, GrantFullOrReadOnlyAccessOrAreRefused)
{
    const AccessCase c = GetParam();
    TcpMeter m;
    Client client(m.port);
    const QByteArray login = client.logIn(c.password);
    // A refused password gets a bracketed error frame with BCC, not a NAK.
    EXPECT_EQ(login, c.loginError ? withBcc("\x02(" + QByteArray::number(c.loginError) + ")\x03")
                                  : "\x06");
    EXPECT_EQ(client.ask("0F0880FF").error, c.readError);
    client.send(request("W1", "000800FF", "15"));
    const QByteArray w = client.answer();
    // On expected success anything but ACK becomes -1, so the expectation fails visibly.
    EXPECT_EQ(c.writeError ? Client::parse(w).error : (w == "\x06" ? 0 : -1), c.writeError);
}

INSTANTIATE_TEST_SUITE_P(Access, Passwords,
                         testing::Values(AccessCase{"11111111", 0, 0, 0},
                                         AccessCase{"22222222", 0, 0, 5},
                                         AccessCase{"33333333", 5, 5, 5}));

TEST(Dialogue, WrongPasswordCanBeRetriedInTheSameSession)
{
    TcpMeter m;
    Client client(m.port);
    // The session stays open after a wrong password, so a second P1 is accepted.
    EXPECT_EQ(Client::parse(client.logIn("00000000")).error, 5);
    client.send(passwordFrame("11111111"));
    EXPECT_EQ(client.answer(), "\x06");
}

TEST(Dialogue, RefusalsCarryTheMeterErrorWithoutTheCode)
{
    struct Case
    {
        QByteArray frame;
        int error;
    };
    // Each refusal is answered as "(n)" alone, without echoing the code; the frame without
    // brackets gets 3.
    const Case cases[] = {
        {request("R1", "FFFFFFFF"), 1},       // unknown code
        {request("R1", "0F8080FF"), 3},       // daily index out of range
        {request("W1", "0F0880FF", "1"), 4},  // energy only reads
        {request("W1", "000800FF", "99"), 3}, // averaging interval beyond 60
        {request("R1", "600102FF"), 1},       // passwords only write
        {request("R2", "0F0880FF"), 1},       // a command the meter has not
        {withBcc("\x01R1\x02"
                 "0F0880FF\x03"),
         3}, // no brackets
    };
    TcpMeter m;
    Client client(m.port);
    ASSERT_EQ(client.logIn(), "\x06");
    for (const Case& c : cases) {
        client.send(c.frame);
        const QByteArray a = client.answer();
        EXPECT_EQ(a, withBcc("\x02(" + QByteArray::number(c.error) + ")\x03"))
            << c.frame.toStdString();
    }
}

TEST(Dialogue, BreakEndsTheSessionAndTheMeterWaitsForTheNextSignOn)
{
    TcpMeter m;
    Client client(m.port);
    ASSERT_EQ(client.logIn(), "\x06");
    client.send(kBreak);
    // After the break, a read counts as a violation before the password request and gets no
    // answer.
    client.send(request("R1", "0F0880FF")); // after the break: not answered
    EXPECT_TRUE(waitEntry(m.sim, TranscriptEntry::Kind::Violation, "before the password request"));
    // A new sign-on in the same TCP connection works again.
    EXPECT_EQ(client.logIn(), "\x06");
    EXPECT_EQ(client.ask("600101FF").value, "12345678");
}

TEST(Dialogue, TextBeforeTheSignOnIsIgnoredAsAnImei)
{
    TcpMeter m;
    Client client(m.port);
    // Bytes before the sign-on are noted and dropped, and they do not count as a violation.
    client.sendRaw("356938035643809");
    client.send("/?!\r\n");
    EXPECT_EQ(client.answer(), "/BRV5SARNKT301.2001\r\n");
    EXPECT_TRUE(hasEntry(m.sim, TranscriptEntry::Kind::Note, "ignored before the sign-on"));
    EXPECT_TRUE(m.sim.violations().isEmpty()) << m.sim.violations().join('\n').toStdString();
}

TEST(Dialogue, OptionSelectMistakesAreViolations)
{
    struct Case
    {
        QByteArray option;
        const char* violation;
        bool passwordRequest;
    };
    const Case cases[] = {
        {"\x06"
         "041\r\n",
         "speed character 4", true},
        {"\x06"
         "050\r\n",
         "mode 0", false},
        {"\x06"
         "15\r\n",
         "malformed option select", false},
    };
    // Each case uses a fresh meter so that one case's state cannot carry into the next.
    for (const Case& c : cases) {
        TcpMeter m;
        Client client(m.port);
        client.send("/?!\r\n");
        ASSERT_FALSE(client.answer().isEmpty());
        client.send(c.option);
        EXPECT_TRUE(waitEntry(m.sim, TranscriptEntry::Kind::Violation, c.violation)) << c.violation;
        // A wrong speed is flagged but still answered with P0; a wrong mode or a malformed select
        // gets no answer.
        if (c.passwordRequest) {
            EXPECT_TRUE(client.answer().startsWith("\x01P0"));
        } else {
            EXPECT_EQ(client.pending(), 0);
        }
    }
}

TEST(Dialogue, AnIncompleteFrameIsThrownAwayAfterAPause)
{
    TcpMeter m;
    Client client(m.port);
    ASSERT_EQ(client.logIn(), "\x06");
    // No ETX and no BCC, so the meter can only drop these bytes after a pause.
    client.send("\x01R1\x02"
                "0F08");
    EXPECT_TRUE(waitEntry(m.sim, TranscriptEntry::Kind::Violation, "incomplete frame"));
    // The dropped bytes are not glued to the next frame, so the next read is answered normally.
    EXPECT_EQ(client.ask("600101FF").value, "12345678");
}

TEST(Transcript, MasksPasswordsAndNamesTheState)
{
    TcpMeter m;
    Client client(m.port);
    ASSERT_EQ(client.logIn(), "\x06");
    client.send(request("W1", "600103FF", "45454545"));
    EXPECT_EQ(client.answer(), "\x06");
    const QString text = m.sim.transcriptText();
    EXPECT_FALSE(text.contains("11111111"));
    EXPECT_FALSE(text.contains("45454545"));
    // Both the login password and a written password show as eight asterisks, and so does the BCC
    // byte.
    EXPECT_TRUE(text.contains("<SOH>P1<STX>(********)<ETX>*"));
    EXPECT_TRUE(text.contains("<SOH>W1<STX>600103FF(********)<ETX>*"));
    const auto entries = m.sim.transcript();
    const auto signOn = std::find_if(entries.begin(), entries.end(), [](const TranscriptEntry& e) {
        return e.kind == TranscriptEntry::Kind::ToMeter && e.bytes.startsWith("/?");
    });
    ASSERT_NE(signOn, entries.end());
    // Each entry records the dialogue state and the link; the sign-on arrived while the meter was
    // idle on the first TCP link.
    EXPECT_EQ(signOn->state, "idle");
    EXPECT_EQ(signOn->link, "tcp#1");
    // The last entry is logged in the full-access state reached with 11111111.
    EXPECT_EQ(entries.back().state, "full");
}

} // namespace
