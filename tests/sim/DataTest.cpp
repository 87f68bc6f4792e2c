// What the meter answers: every reading code per model in the format the programs parse, the
// consistency of the generated data, writes read back, capability variants, saved state.

#include "SimTestSupport.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace simtest;

namespace {

// Checks what the simulated meter answers, model by model, and whether the data it makes up hangs
// together. expectReadings holds one TCP session per model and matches each reading code's value
// against a regex, or checks the refusal number. Other tests read a MeterSim directly after fixing
// its clock with setMeterClock, because the generated values depend on that clock. Writes are
// sent, read back and then sent again with a bad value. Capability cases vary the model and custom
// Capabilities, and a state file written by one meter is loaded into another. E is a total
// followed by four tariffs, each with three decimals.
const char* const E = R"(\d+\.\d{3}(,\d+\.\d{3}){4})";      // total,T1..T4 in kWh
// One digit before the point, so each half hour of a single-phase profile stays under 10 kWh; the
// Wh form below has no such width limit.
const char* const LoadKwh = R"(\d\.\d{3}(,\d\.\d{3}){47})"; // 48 half hours, kWh
const char* const LoadWh = R"(\d+(,\d+){47})";              // 48 half hours, Wh
// One or more 12-digit entries, whereas Full below demands exactly ten.
const char* const Journal = R"(\d{12}(,\d{12})*)";
const char* const Full = R"(\d{12}(,\d{12}){9})"; // a full block of 10 entries
const char* const Amps = R"(\d+\.\d{3})";
const char* const Volts = R"(2\d\d\.\d\d)";
// The first character is 1 or 3, which InstantaneousValuesFitTogether treats as inductive or
// capacitive; the rest parses as the factor 0.9xx.
const char* const Factor = R"([13]0\.9\d\d)"; // kind mark, then the factor
const char* const Watts = R"(\d+\.\d\d)";
// Each angle lies between 110.00 and 129.99, so three of them can add up to 360, as
// InstantaneousValuesFitTogether requires.
const char* const Angle = R"(1[12]\d\.\d\d)";

// With pattern set, the read must succeed and match; with pattern nullptr, only the error number
// is compared, so a refused case needs error set.
struct ReadCase
{
    const char* code;
    const char* pattern; // nullptr: refused
    int error = 0;
};

// All cases run in one logged-in session, in table order, so a refused code must leave the session
// usable for the next one. At the end the simulator must have recorded no protocol violation.
void expectReadings(Model m, std::initializer_list<ReadCase> cases)
{
    TcpMeter meter(model(m));
    Client client(meter.port);
    ASSERT_EQ(client.logIn(), "\x06");
    for (const ReadCase& c : cases) {
        const Answer a = client.ask(c.code);
        if (c.pattern) {
            EXPECT_EQ(a.error, 0) << c.code;
            // The pattern goes inside a group that is anchored at both ends, so an alternation
            // such as (49|50) must fill the whole value and cannot match just a prefix.
            EXPECT_TRUE(QRegularExpression(QString("^(%1)$").arg(c.pattern))
                            .match(QString::fromLatin1(a.value))
                            .hasMatch())
                << modelName(m).toStdString() << " " << c.code << ": " << a.value.toStdString();
            // The answer frame must start with STX, the asked code and a bracket, so the value
            // comes back under the code that was asked for.
            EXPECT_TRUE(a.frame.startsWith("\x02" + QByteArray(c.code) + "(")) << c.code;
        } else {
            EXPECT_EQ(a.error, c.error) << modelName(m).toStdString() << " " << c.code;
        }
    }
    EXPECT_TRUE(meter.sim.violations().isEmpty());
}

TEST(Readings, ThreePhase)
{
    // The table probes the edges of indexed codes. 0F0880xx is answered up to 0B and refused with
    // 3 at 0C and 20; 0F8080xx is answered up to 7F and refused at 80. 630100xx is answered up to
    // 7F, and the 636101xx blocks 01 and 02 are answered while block 03 is refused. Codes this
    // model lacks, such as 0B0700FF, get 1 rather than 3.
    expectReadings(Model::ThreePhase, {{"600101FF", "12345678"},
                                       {"600104FF", R"(301\.2001)"},
                                       {"600100FF", R"(301\d{7})"},
                                       {"600500FF", "0004"},
                                       {"600A80FF", "[0-9A-F]{4}"},
                                       {"000902FF", "240615"},
                                       {"000901FF", R"(121\d{3})"},
                                       {"0F0880FF", E},
                                       {"030880FF", E},
                                       {"040880FF", E},
                                       {"0F088000", E},
                                       {"0F08800B", E},
                                       {"0308800B", E},
                                       {"0F08800C", nullptr, 3},
                                       {"0F088020", nullptr, 3},
                                       {"0F808000", E},
                                       {"0F80807F", E},
                                       {"0F808080", nullptr, 3},
                                       {"03808000", E},
                                       {"0480807F", E},
                                       {"63010000", LoadWh},
                                       {"6301007F", LoadWh},
                                       {"63010100", LoadWh},
                                       {"63010205", LoadWh},
                                       {"63010080", nullptr, 3},
                                       {"63610101", Full},
                                       {"63610102", Full},
                                       {"63620101", Journal},
                                       {"63620201", Journal},
                                       {"63620202", Journal},
                                       {"63620401", Journal},
                                       {"63620501", Journal},
                                       {"63620601", Journal},
                                       {"63620701", Journal},
                                       {"63620B01", Journal},
                                       {"63610301", Full},
                                       {"63610201", Journal},
                                       {"63620301", Journal},
                                       {"63610103", nullptr, 3},
                                       {"1F0700FF", Amps},
                                       {"330700FF", Amps},
                                       {"470700FF", Amps},
                                       {"200700FF", Volts},
                                       {"340700FF", Volts},
                                       {"480700FF", Volts},
                                       {"2107FFFF", Factor},
                                       {"3507FFFF", Factor},
                                       {"4907FFFF", Factor},
                                       {"240700FF", Watts},
                                       {"380700FF", Watts},
                                       {"4C0700FF", Watts},
                                       {"170701FF", Watts},
                                       {"180701FF", Watts},
                                       {"2B0701FF", Watts},
                                       {"2C0701FF", Watts},
                                       {"3F0701FF", Watts},
                                       {"400701FF", Watts},
                                       {"51070AFF", Angle},
                                       {"510714FF", Angle},
                                       {"510715FF", Angle},
                                       {"0E0701FF", R"((49|50)\.\d\d)"},
                                       {"600900FF", R"(\d\d)"},
                                       {"0A0067FF", "01"},
                                       {"0B0700FF", nullptr, 1},
                                       {"100700FF", nullptr, 1}});
}

TEST(Readings, ThreePhaseOldLayout)
{
    // The old layout has no 0F8080xx or 038080xx registers (1), but it accepts monthly indices up
    // to 5D instead of 0B and refuses 5E with 3.
    expectReadings(Model::ThreePhaseOld, {{"600104FF", R"(348\.0201)"},
                                          {"0F808000", nullptr, 1},
                                          {"03808000", nullptr, 1},
                                          {"0F088020", E},
                                          {"0F08805D", E},
                                          {"0F08805E", nullptr, 3},
                                          {"0308803F", E},
                                          {"0408805D", E},
                                          {"0F088000", E},
                                          {"63010100", LoadWh},
                                          {"63610301", Full},
                                          {"2107FFFF", Factor}});
}

TEST(Readings, SinglePhase)
{
    // Single-phase profiles come in kWh. Only the 630100xx profile set exists, and per-phase,
    // reactive and phase-journal codes are refused with 1.
    expectReadings(Model::SinglePhase, {{"600104FF", R"(112\.1001)"},
                                        {"0B0700FF", Amps},
                                        {"0C0700FF", Volts},
                                        {"0D07FFFF", Factor},
                                        {"100700FF", Watts},
                                        {"0E0701FF", R"((49|50)\.\d\d)"},
                                        {"0F0880FF", E},
                                        {"030880FF", nullptr, 1},
                                        {"0F808000", E},
                                        {"0F80807F", E},
                                        {"03808000", nullptr, 1},
                                        {"0F088005", E},
                                        {"63010000", LoadKwh},
                                        {"6301007F", LoadKwh},
                                        {"63010100", nullptr, 1},
                                        {"63610101", Full},
                                        {"63610301", nullptr, 1},
                                        {"63620301", nullptr, 1},
                                        {"1F0700FF", nullptr, 1},
                                        {"51070AFF", nullptr, 1},
                                        {"600500FF", "0004"},
                                        {"0A0067FF", "01"}});
}

TEST(Readings, FamilyMeterAnswersAddressModelAndActiveEnergyOnly)
{
    // Only the address, the version and the total active energy are answered; every other code
    // gets 1.
    expectReadings(Model::Family, {{"600101FF", "12345678"},
                                   {"600104FF", R"(999\.0001)"},
                                   {"0F0880FF", E},
                                   {"600100FF", nullptr, 1},
                                   {"0F088000", nullptr, 1},
                                   {"63010000", nullptr, 1},
                                   {"000902FF", nullptr, 1},
                                   {"0A0067FF", nullptr, 1},
                                   {"0A0164FF", nullptr, 1}});
}

// ---------------------------------------------------------------------------------------------

qint64 wh(const QByteArray& kwh)
{
    // Joining the parts split at the point drops it, so "12.345" becomes 12345. This equals Wh
    // only because every kWh value has exactly three decimals.
    return kwh.split('.').join().toLongLong();
}

QList<QByteArray> items(const MeterSim& sim, const char* code)
{
    // Reads straight from the simulator, without TCP, and splits the value at commas.
    return sim.read(code).value.split(',');
}

// kwh picks decimal parsing for kWh profiles (LoadKwh) or plain integers for Wh profiles (LoadWh);
// both ways the sum is in Wh.
qint64 sum(const QList<QByteArray>& values, bool kwh)
{
    qint64 s = 0;
    for (const QByteArray& v : values)
        s += kwh ? wh(v) : v.toLongLong();
    return s;
}

TEST(Readings, AreConsistentAndDeterministic)
{
    for (Model m : {Model::SinglePhase, Model::ThreePhase}) {
        SCOPED_TRACE(modelName(m).toStdString());
        MeterSim sim(model(m));
        // At 12:10 the 24 half hours up to 12:00 are over, and the running one (12:00–12:30) and
        // the rest are open. The split at index 24 below relies on this.
        sim.setMeterClock(QDateTime(QDate(2024, 6, 15), QTime(12, 10)));
        // Only the single-phase model reports its load profile in kWh.
        const bool kwh = m == Model::SinglePhase;

        // Totals are the sum of the tariffs.
        for (const char* code : {"0F0880FF", "0F808000", "0F808005", "0F088003"}) {
            const auto v = items(sim, code);
            // Total first, then four tariffs, so v[0] must equal v[1]+v[2]+v[3]+v[4]. Everything
            // goes through wh, so no floating rounding enters.
            EXPECT_EQ(wh(v[0]), wh(v[1]) + wh(v[2]) + wh(v[3]) + wh(v[4])) << code;
        }
        // A past day's load profile adds up to the difference of the daily registers.
        const qint64 day0 = wh(items(sim, "0F808000")[0]), day1 = wh(items(sim, "0F808001")[0]);
        EXPECT_EQ(sum(items(sim, "63010001"), kwh), day0 - day1);
        // Today: half hours not yet over are 0; the elapsed ones stay below the register.
        const auto today = items(sim, "63010000");
        ASSERT_EQ(today.size(), 48);
        EXPECT_GT(sum(today.mid(0, 24), kwh), 0);
        EXPECT_EQ(sum(today.mid(24), kwh), 0);
        // Today's energy so far is the current total minus daily index 00, and it bounds the
        // profile from above because the running half hour counts as 0.
        EXPECT_LE(sum(today, kwh), wh(items(sim, "0F0880FF")[0]) - day0);
        // The monthly register of this month is the daily one of the 1st.
        EXPECT_EQ(sim.read("0F088000").value, sim.read("0F80800E").value);

        // A second simulator given the same clock must produce identical values, so these answers
        // depend only on the model and the clock.
        MeterSim twin(model(m));
        twin.setMeterClock(sim.meterClock());
        for (const char* code : {"63010005", "0F80807F", "63610102"})
            EXPECT_EQ(twin.read(code).value, sim.read(code).value) << code;
    }
}

TEST(Readings, InstantaneousValuesFitTogether)
{
    MeterSim sim;
    sim.setMeterClock(QDateTime(QDate(2024, 6, 15), QTime(19, 0)));
    const char* phases[3][6] = {
        {"200700FF", "1F0700FF", "2107FFFF", "240700FF", "170701FF", "180701FF"},
        {"340700FF", "330700FF", "3507FFFF", "380700FF", "2B0701FF", "2C0701FF"},
        {"480700FF", "470700FF", "4907FFFF", "4C0700FF", "3F0701FF", "400701FF"}};
    for (const auto& p : phases) {
        const double u = sim.read(p[0]).value.toDouble(), i = sim.read(p[1]).value.toDouble();
        const QByteArray factor = sim.read(p[2]).value;
        // mid(1) drops the kind mark. u·i·pf must then be within 1% of the power, e.g. 230 V × 5 A
        // × 0.95 = 1092.5 W.
        const double pf = factor.mid(1).toDouble(), power = sim.read(p[3]).value.toDouble();
        EXPECT_NEAR(u * i * pf, power, power * 0.01);
        const double plus = sim.read(p[4]).value.toDouble(),
                     minus = sim.read(p[5]).value.toDouble();
        EXPECT_EQ(plus > 0, factor[0] == '1'); // inductive: reactive +, capacitive: reactive -
        EXPECT_EQ(minus > 0, factor[0] == '3');
    }
    const double sumOfAngles = sim.read("51070AFF").value.toDouble() +
                               sim.read("510715FF").value.toDouble() +
                               sim.read("510714FF").value.toDouble();
    // The three angles must close the circle, e.g. 120 + 120 + 120.
    EXPECT_NEAR(sumOfAngles, 360.0, 0.001);
}

TEST(Readings, JournalsHoldPairsInTheOrderTheReaderCounts)
{
    MeterSim sim;
    sim.setMeterClock(QDateTime(QDate(2024, 6, 15), QTime(12, 10)));
    // Power journal, newest first: (on, off) pairs; the oldest entry of block 2 is an "off".
    const auto power = items(sim, "63610101") + items(sim, "63610102");
    ASSERT_EQ(power.size(), 20);
    // Comparing byte arrays works as time order because every entry has the same 12-digit width.
    for (qsizetype k = 0; k + 1 < power.size(); ++k)
        EXPECT_GE(power[k], power[k + 1]);
    // No entry may lie after the clock set above, written in the same 12-digit form.
    EXPECT_LE(power[0], QByteArray("240615121000"));
    // Cover journal: removal first, installation after it.
    const auto cover = items(sim, "63620701");
    // The loop steps by pairs; the k+1 bound skips an unpaired last entry.
    for (qsizetype k = 0; k + 1 < cover.size(); k += 2)
        EXPECT_LT(cover[k], cover[k + 1]);
    // Phase journal: 10 digits of time, 1 restored / 0 lost, phase mask 1..7.
    for (const QByteArray& e : items(sim, "63610301")) {
        // Indexing 10 and 11 relies on entries being 12 characters long, as the Full pattern
        // checks in Readings.ThreePhase.
        EXPECT_TRUE(e[10] == '0' || e[10] == '1') << e.toStdString();
        EXPECT_TRUE(e[11] >= '1' && e[11] <= '7') << e.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------

struct WriteCase
{
    const char* code;
    const char* value;
    // With readBack nullptr, nothing is read back even if readCode is set; the stored value is
    // then checked after the loop.
    const char* readCode; // what to read back, nullptr: nothing
    const char* readBack;
    // It is sent right after the good value to the same code, and the meter must refuse it with 3.
    const char* badValue; // answered (3)
};

TEST(Writes, AreStoredAndReadBackOverTheWire)
{
    // Eight six-digit entries; the bad value for this code carries only two.
    const QByteArray script = "000001,080002,200001,000000,000000,000000,000000,000000";
    // Two calendar entries padded with ten zero entries, twelve in all; a single entry is refused.
    const QByteArray calendar = "0101010102,0401030302" + QByteArray(",0000000000").repeated(10);
    // The 0A0067FF write is checked through 600500FF, whose answer it changes from 0004 to 0000.
    // The password writes are checked by logging in at the end.
    const WriteCase cases[] = {
        {"600101FF", "87654321", "600101FF", "87654321", "123456789"},
        {"000800FF", "15", "000800FF", "15", "61"},
        {"000802FF", "00", "000802FF", "00", "02"},
        {"000806FF", "0512", "000806FF", "0512", "3224"},
        {"0A0364FF", script.constData(), "0A0364FF", script.constData(), "000001,080002"},
        {"0D0000FF", calendar.constData(), "0D0000FF", calendar.constData(), "0101010102"},
        {"0B0000FF", "010102,030802", "0B0000FF", nullptr, "133102"},
        {"150002FF", "010105,020110", "150002FF", nullptr, "0101"},
        {"150004FF", "3412", "150004FF", "3412", "12"},
        {"0C230000", "0104", "0C230000", "0104", "104"},
        {"0C2C0000", "0E10", "0C2C0000", "0E10", "0E11"},
        {"0C1F0000", "00B4", "0C1F0000", "00B4", "GGGG"},
        {"0C2B0000", "0001", "0C2B0000", "0001", "0000"},
        {"0F230000", "2710", "0F230000", "2710", "12345"},
        {"0F2C0000", "003C", "0F2C0000", "003C", "0000"},
        {"0F260000", "32", "0F260000", "32", "31"},
        {"0F260001", "63", "0F260001", "63", "64"},
        {"000502FF", "00004464", "000502FF", "00004464", "00070000"},
        {"0A0067FF", "00", "600500FF", "0000", "02"},
        {"000902FF", "240229", "000902FF", "240229", "240230"},
        {"000901FF", "235958", nullptr, nullptr, "246000"},
        {"600102FF", "99999999", nullptr, nullptr, "999"},
        {"600103FF", "88888888", nullptr, nullptr, "8888888()"},
        {"600106FF", "77777777", nullptr, nullptr, ""},
    };
    TcpMeter m;
    Client client(m.port);
    ASSERT_EQ(client.logIn(), "\x06");
    for (const WriteCase& c : cases) {
        // Each good write must be acknowledged with ACK before it is read back on the same
        // session.
        client.send(request("W1", c.code, c.value));
        EXPECT_EQ(client.answer(), "\x06") << c.code;
        if (c.readCode && c.readBack) {
            EXPECT_EQ(client.ask(c.readCode).value, c.readBack) << c.code;
        }
        client.send(request("W1", c.code, c.badValue));
        EXPECT_EQ(Client::parse(client.answer()).error, 3) << c.code << " " << c.badValue;
    }
    // Lists are kept at the meter's length.
    EXPECT_EQ(m.sim.read("0B0000FF").value, "010102,030802" + QByteArray(",000000").repeated(30));
    EXPECT_EQ(m.sim.read("150002FF").value.split(',').size(), 16);
    // The configuration travels reversed: the stored value is the other way round.
    EXPECT_EQ(m.sim.saveState()["settings"].toObject()["config"].toString(), "1234");
    // Writes go to the parameter journal, the date to the date/time journal as (moment, new).
    EXPECT_TRUE(m.sim.read("63620101").value.contains("240615"));
    // The date/time journal keeps (moment, new) pairs, so the new date follows a comma.
    EXPECT_TRUE(m.sim.read("63620201").value.contains(",240229"));
    // The new passwords are in force, the old ones not.
    client.send(kBreak);
    EXPECT_EQ(Client::parse(client.logIn("11111111")).error, 5);
    client.send(passwordFrame("99999999"));
    EXPECT_EQ(client.answer(), "\x06");
}

TEST(Writes, RefusedForCodesThatOnlyReadOrDoNotExist)
{
    MeterSim sim;
    // Codes that exist but only read get 4, while unknown codes get 1.
    EXPECT_EQ(sim.write("0F0880FF", "1").error, 4);
    EXPECT_EQ(sim.write("600104FF", "301.2001").error, 4);
    EXPECT_EQ(sim.write("63010000", "1").error, 4);
    EXPECT_EQ(sim.write("FFFFFFFF", "1").error, 1);
    // Script 37 lies beyond the scripts this model has, so the code is unknown (1), not read-only
    // (4).
    EXPECT_EQ(sim.write("0A2564FF", "000000").error, 1); // script 37
}

TEST(Writes, RelayAlsoSwitchesWithExecute)
{
    TcpMeter m(model(Model::SinglePhase));
    Client client(m.port);
    ASSERT_EQ(client.logIn(), "\x06");
    // E1 on the relay code switches it like W1 does; E1 on an energy code is unknown (1).
    client.send(request("E1", "0A0067FF", "00"));
    EXPECT_EQ(client.answer(), "\x06");
    EXPECT_EQ(client.ask("0A0067FF").value, "00");
    EXPECT_EQ(client.ask("600500FF").value, "0000");
    client.send(request("E1", "0F0880FF", "00"));
    EXPECT_EQ(Client::parse(client.answer()).error, 1);
}

// ---------------------------------------------------------------------------------------------

struct CapabilityCase
{
    Model model;
    // No value passes no custom capabilities, so these cases check the model's own answers.
    std::optional<Capabilities> caps;
    const char* code;
    int error;        // expected error of the read
    // The count is the number of comma-split parts of the value.
    int entries = -1; // expected number of ","-separated entries, -1: not checked
    const char* value = nullptr;
};

// gtest uses this to name each parameter in failure output.
void PrintTo(const CapabilityCase& c, std::ostream* os)
{
    *os << modelName(c.model).toStdString() << (c.caps ? " custom " : " ") << c.code;
}

class CapabilityVariants : public testing::TestWithParam<CapabilityCase>
{
};

TEST_P(CapabilityVariants, AnswerAsTheWriterDetectsThem)
{
    // The model's options are copied, and then only the capabilities are replaced before the
    // simulator is built.
    const CapabilityCase c = GetParam();
    Options o = model(c.model);
    o.capabilities = c.caps;
    MeterSim sim(o);
    const Reply r = sim.read(c.code);
    EXPECT_EQ(r.error, c.error);
    if (c.entries >= 0) {
        EXPECT_EQ(r.value.split(',').size(), c.entries);
    }
    if (c.value) {
        EXPECT_EQ(r.value, c.value);
    }
}

// The {} cases fix the list lengths per model: 32 or 16 special days, 16 or 8 LCD entries, and a
// two-byte or one-byte 150004FF. The custom Capabilities shrink the lists to 10 and 5 and drop
// 150004FF and 0A2164FF.
INSTANTIATE_TEST_SUITE_P(
    Capabilities, CapabilityVariants,
    testing::Values(
        CapabilityCase{Model::ThreePhase, {}, "0A2464FF", 0, 8}, // 36 scripts
        CapabilityCase{Model::SinglePhase, {}, "0A2464FF", 1},   // 32 scripts
        CapabilityCase{Model::SinglePhase, {}, "0A2064FF", 0, 8},
        CapabilityCase{Model::ThreePhase, {}, "0B0000FF", 0, 32}, // special days
        CapabilityCase{Model::SinglePhase, {}, "0B0000FF", 0, 16},
        CapabilityCase{Model::ThreePhase, {}, "150002FF", 0, 16}, // LCD
        CapabilityCase{Model::SinglePhase, {}, "150002FF", 0, 8},
        CapabilityCase{Model::ThreePhase, {}, "150004FF", 0, -1, "0500"}, // 2 bytes
        CapabilityCase{Model::SinglePhase, {}, "150004FF", 0, -1, "05"},
        CapabilityCase{Model::ThreePhase, {}, "0C1F0000", 0}, // all limits
        CapabilityCase{Model::ThreePhase, {}, "0F230000", 0},
        CapabilityCase{Model::ThreePhase, {}, "0F1F0000", 1},
        CapabilityCase{Model::SinglePhase, {}, "0C230000", 0}, // old limits
        CapabilityCase{Model::SinglePhase, {}, "0F1F0000", 0},
        CapabilityCase{Model::SinglePhase, {}, "0C1F0000", 1},
        CapabilityCase{Model::SinglePhase, {}, "0F230000", 1},
        CapabilityCase{Model::SinglePhase, {}, "000502FF", 1},
        CapabilityCase{Model::ThreePhaseOld, {}, "0C230000", 1}, // no limits
        CapabilityCase{Model::ThreePhaseOld, {}, "0F2C0000", 1},
        CapabilityCase{Model::ThreePhase, Capabilities{32, 2, 10, 5, 0}, "0B0000FF", 0, 10},
        CapabilityCase{Model::ThreePhase, Capabilities{32, 2, 10, 5, 0}, "150002FF", 0, 5},
        CapabilityCase{Model::ThreePhase, Capabilities{32, 2, 10, 5, 0}, "150004FF", 1},
        CapabilityCase{Model::ThreePhase, Capabilities{32, 2, 10, 5, 0}, "0A2164FF", 1}));

TEST(Overrides, ReplaceTheAnswerOfACode)
{
    MeterSim sim;
    // An override replaces the generated answer exactly, whatever the code's own format.
    sim.setOverride("000902FF", "000101");
    sim.setOverride("600A80FF", "1000");
    EXPECT_EQ(sim.read("000902FF").value, "000101");
    EXPECT_EQ(sim.read("600A80FF").value, "1000");
    sim.clearOverrides();
    // After clearOverrides the generated date comes back, so the override is gone.
    EXPECT_NE(sim.read("000902FF").value, "000101");
}

// ---------------------------------------------------------------------------------------------

TEST(State, SurvivesARestartThroughTheStateFile)
{
    // The temporary directory and the state file go away when the test ends.
    QTemporaryDir dir;
    const QString path = dir.filePath("meter.json");
    {
        TcpMeter m;
        ASSERT_TRUE(m.sim.useStateFile(path));
        Client client(m.port);
        ASSERT_EQ(client.logIn(), "\x06");
        for (const auto& [code, value] :
             {std::pair{"600101FF", "00000042"},
              {"0A0264FF", "000002,000000,000000,000000,000000,000000,000000,000000"},
              {"0A0067FF", "00"},
              {"600102FF", "31313131"},
              {"000902FF", "250101"}}) {
            client.send(request("W1", code, value));
            ASSERT_EQ(client.answer(), "\x06") << code;
        }
        // The file must exist already after the writes, before the meter is destroyed.
        ASSERT_TRUE(QFile::exists(path));
    }
    MeterSim again;
    QString error;
    ASSERT_TRUE(again.useStateFile(path, &error)) << error.toStdString();
    EXPECT_EQ(again.read("600101FF").value, "00000042");
    EXPECT_EQ(again.read("0A0264FF").value,
              "000002,000000,000000,000000,000000,000000,000000,000000");
    EXPECT_EQ(again.read("0A0067FF").value, "00");
    // The date 250101 written before the restart reads back as 2025-01-01.
    EXPECT_EQ(again.meterClock().date(), QDate(2025, 1, 1));
    // Journal entries from before the restart survive as well.
    EXPECT_TRUE(again.read("63620101").value.contains("240615"));
    // listenTcp gives an optional port, and that port is empty on failure.
    auto port = again.listenTcp();
    ASSERT_TRUE(port);
    Client client(*port);
    // The login uses the written password 31313131 and the written address 00000042, so both came
    // back from the file.
    EXPECT_EQ(client.logIn("31313131", "00000042"), "\x06");

    MeterSim otherModel(model(Model::SinglePhase));
    // A state file saved by the three-phase model is refused by a single-phase simulator, and the
    // error names the saved model.
    EXPECT_FALSE(otherModel.useStateFile(path, &error));
    EXPECT_TRUE(error.contains("model 3ph")) << error.toStdString();
}

} // namespace
