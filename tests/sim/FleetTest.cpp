// sarn-meter-sim --fleet: gateways with addressed meters behind them, a busy gateway's answer
// to a second connection, and the paced line.

#include "SimTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

using namespace simtest;

namespace {

// Runs the simulator executable with the given arguments plus --manifest pointing into a temporary
// directory. It reads one stdout line per gateway and splits it on spaces, and it kills the
// process when destroyed.
class FleetProgram
{
public:
    FleetProgram(const QStringList& args, int gateways)
    {
        manifestPath = dir.filePath("manifest.json");
        process.start(SARN_SIM_EXE, args + QStringList{"--manifest", manifestPath});
        // Each wait lasts up to 5 s and stops early if the process has exited. The line is read
        // either way.
        for (int g = 0; g < gateways; ++g) {
            (void)QTest::qWaitFor(
                [this] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
                5000);
            lines.append(QString::fromLatin1(process.readLine()).trimmed().split(' '));
        }
    }
    ~FleetProgram()
    {
        process.kill();
        process.waitForFinished(3000);
    }
    quint16 Port(int g) const { return quint16(lines[g].first().section(':', 1).toUInt()); }
    // The manifest is reread on every call so that counters written later are seen. An unreadable
    // file gives an empty object, so lookups fall back to defaults.
    QJsonObject Manifest() const
    {
        QFile f(manifestPath);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object()
                                           : QJsonObject();
    }

    // The directory holds the manifest and is removed together with this object, after the
    // destructor has killed the process.
    QTemporaryDir dir;
    QString manifestPath;
    QProcess process;
    QList<QStringList> lines;
};

// Returns -1 when the gateway or its field is missing, which keeps that case apart from a real
// count of 0.
int GatewayOverlaps(const QJsonObject& manifest, int g)
{
    return manifest["gateways"].toArray()[g].toObject()["overlaps"].toInt(-1);
}

TEST(Fleet, EveryAddressAnswersAsItsOwnMeterBehindItsGateway)
{
    // "2x3" gives two gateways with three addresses each. Each stdout line holds 4 fields:
    // host:port followed by the three addresses.
    FleetProgram p({"--fleet", "2x3"}, 2);
    ASSERT_EQ(p.lines.size(), 2);
    const QJsonObject manifest = p.Manifest();
    ASSERT_EQ(manifest["gateways"].toArray().size(), 2);
    QSet<QByteArray> profiles;
    for (int g = 0; g < 2; ++g) {
        ASSERT_EQ(p.lines[g].size(), 4) << p.lines[g].join(' ').toStdString();
        const QJsonObject gw = manifest["gateways"].toArray()[g].toObject();
        EXPECT_EQ(gw["port"].toInt(), p.Port(g));
        Client client(p.Port(g));
        for (int m = 0; m < 3; ++m) {
            const QByteArray address = p.lines[g][m + 1].toLatin1();
            EXPECT_EQ(gw["addresses"].toArray()[m].toString().toLatin1(), address);
            // One connection, one meter after the other, as a poll of the line does.
            ASSERT_EQ(client.logIn("11111111", address), "\x06") << address.toStdString();
            // Reading 600101FF returns the address the client signed on with, which shows the
            // right meter answered.
            EXPECT_EQ(client.ask("600101FF").value, address);
            // Each meter's frame for 63010001 goes into a set, so 6 distinct entries mean no two
            // meters share one.
            profiles.insert(client.ask("63010001").frame);
            client.send(kBreak);
        }
        // An address nobody on this line has gets no answer.
        client.send("/?99999999!\r\n");
        EXPECT_TRUE(client.answer(500).isEmpty());
    }
    EXPECT_EQ(profiles.size(), 6) << "every meter has its own history";
}

struct BusyCase
{
    const char* mode;
    bool secondServed;
};

class FleetBusy : public testing::TestWithParam<BusyCase>
{
};

// The first client holds a session on gateway 0 while a raw socket connects to the same port and
// signs on. The overlap must be counted for gateway 0 only and in the manifest total, and it must
// be reported on stderr.
TEST_P(FleetBusy, SecondConnectionIsRefusedOrQueuedAndRecordedAsOverlap)
{
    FleetProgram p({"--fleet", "2x3", "--busy", GetParam().mode}, 2);
    ASSERT_EQ(p.lines.size(), 2);
    const QByteArray address = p.lines[0][1].toLatin1();
    auto first = std::make_unique<Client>(p.Port(0));
    ASSERT_EQ(first->logIn("11111111", address), "\x06");
    QTcpSocket second;
    QByteArray secondGot;
    QObject::connect(&second, &QTcpSocket::readyRead, [&] { secondGot += second.readAll(); });
    second.connectToHost(QHostAddress(QHostAddress::LocalHost), p.Port(0));
    ASSERT_TRUE(second.waitForConnected(3000));
    // The second connection is a bare socket, so its sign-on gets even parity by hand.
    second.write(evenParity("/?" + address + "!\r\n"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return GatewayOverlaps(p.Manifest(), 0) == 1; }, 3000));
    EXPECT_EQ(GatewayOverlaps(p.Manifest(), 1), 0);
    EXPECT_EQ(p.Manifest()["overlaps"].toInt(), 1);
    EXPECT_TRUE(p.process.readAllStandardError().contains("overlap: gateway 1"));
    // The first session goes on undisturbed.
    EXPECT_EQ(first->ask("600101FF").value, address);
    // Destroying the first client ends its connection. In queue mode the waiting sign-on is then
    // answered with an identification starting with '/'. In refuse mode nothing arrives and the
    // socket ends up unconnected.
    first.reset();
    const bool served = QTest::qWaitFor([&] { return strip(secondGot).startsWith("/"); }, 2000);
    EXPECT_EQ(served, GetParam().secondServed) << strip(secondGot).toStdString();
    if (!GetParam().secondServed) {
        EXPECT_EQ(second.state(), QAbstractSocket::UnconnectedState);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FleetBusy,
                         testing::Values(BusyCase{"refuse", false}, BusyCase{"queue", true}));

TEST(Fleet, PacedSessionTakesAtLeastItsWireTime)
{
    // At --pace 1200 each byte counts as 10 bits, so a frame takes bytes × 10 × 1000 / 1200 ms; a
    // 20-byte frame, for example, takes 166.7 ms.
    const int answerMs = 40, reactionMs = 150;
    FleetProgram p({"--fleet", "1x2", "--pace", "1200", "--answer-time", QString::number(answerMs),
                    "--reaction-time", QString::number(reactionMs)},
                   1);
    ASSERT_EQ(p.lines.size(), 1);
    const QByteArray address = p.lines[0][2].toLatin1();
    Client client(p.Port(0));
    QElapsedTimer clock;
    clock.start();
    const QByteArray signOn = "/?" + address + "!\r\n";
    client.send(signOn);
    const QByteArray id = client.answer();
    ASSERT_TRUE(id.startsWith("/")) << id.toStdString();
    // The sign-on and the identification both cross the line at 1200 Bd, and the configured answer
    // time comes on top.
    const double idMs = double(signOn.size() + id.size()) * 10 * 1000 / 1200 + answerMs;
    EXPECT_GE(double(clock.elapsed()), idMs);
    // The option select at the first speed, then the meter's reaction before the password
    // request at the speed it names (9600 Bd).
    const QByteArray option = QByteArray("\x06"
                                         "0") +
                              id[4] + "1\r\n";
    client.send(option);
    const QByteArray p0 = client.answer();
    ASSERT_TRUE(p0.startsWith("\x01P0")) << p0.toStdString();
    // For example, a 20-byte P0 at 9600 Bd adds 20 × 10 × 1000 / 9600 ≈ 20.8 ms after the 150 ms
    // reaction time.
    const double sessionMs = idMs + double(option.size()) * 10 * 1000 / 1200 + reactionMs +
                             double(p0.size()) * 10 * 1000 / 9600;
    EXPECT_GE(double(clock.elapsed()), sessionMs);
    // The program writes the manifest itself, so the test waits up to 3 s for gateway 0's wire_ms
    // to reach the computed time.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return p.Manifest()["gateways"].toArray()[0].toObject()["wire_ms"].toDouble() >=
                   sessionMs;
        },
        3000))
        << QJsonDocument(p.Manifest()).toJson().toStdString() << " expected " << sessionMs;
}

} // namespace
