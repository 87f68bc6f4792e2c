// The ports held by the program's parts: one device under every name it has,
// and a session that holds its port exactly while the port is open.

#include "PortHolds.h"
#include "SessionFixture.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(PortHolds, OneDeviceUnderEveryName)
{
    sim::MeterSim s;
    QString error;
    const QString path = s.openPty(&error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    QTemporaryDir dir;
    const QString alias = dir.filePath(QStringLiteral("by-id-link"));
    ASSERT_TRUE(QFile::link(path, alias));
    EXPECT_EQ(PortHoldKey(alias), PortHoldKey(path));
    EXPECT_EQ(PortHoldKey(QStringLiteral("ttyS0")), PortHoldKey(QStringLiteral("/dev/ttyS0")));

    const int terminal = 0, session = 0; // owners: only their addresses count
    ASSERT_TRUE(ClaimPort(path, TPortHolder::Terminal, &terminal));
    TPortHolder heldBy = TPortHolder::MeterSession;
    EXPECT_FALSE(ClaimPort(alias, TPortHolder::MeterSession, &session, &heldBy));
    EXPECT_EQ(heldBy, TPortHolder::Terminal);
    EXPECT_EQ(PortHolder(alias), TPortHolder::Terminal);
    // The holder may claim it again; a claim of another port lets the first go.
    EXPECT_TRUE(ClaimPort(alias, TPortHolder::Terminal, &terminal));
    EXPECT_TRUE(ClaimPort(QStringLiteral("/dev/sarn-other"), TPortHolder::Terminal, &terminal));
    EXPECT_FALSE(PortHolder(path).has_value());
    EXPECT_TRUE(ClaimPort(alias, TPortHolder::MeterSession, &session));
    EXPECT_EQ(PortHolder(path), TPortHolder::MeterSession);
    // Two meter components on one device are the system's business, as they always were;
    // the terminal waits until both have let go.
    const int secondSession = 0;
    EXPECT_TRUE(ClaimPort(path, TPortHolder::MeterSession, &secondSession));
    ReleasePort(&terminal);
    EXPECT_FALSE(ClaimPort(path, TPortHolder::Terminal, &terminal));
    ReleasePort(&session);
    EXPECT_FALSE(ClaimPort(path, TPortHolder::Terminal, &terminal));
    ReleasePort(&secondSession);
    EXPECT_FALSE(PortHolder(path).has_value());
    EXPECT_FALSE(PortHolder(QStringLiteral("/dev/sarn-other")).has_value());
    // A name of no device holds nothing.
    EXPECT_TRUE(ClaimPort(QString(), TPortHolder::Terminal, &terminal));
    EXPECT_FALSE(PortHolder(QString()).has_value());
}

TEST(PortHolds, ASessionHoldsItsPortWhileItIsOpen)
{
    TSessionBench b;
    b.UsePty();
    b.AddRead("Address", {96, 1, 1, 255});
    std::optional<TPortHolder> during;
    QObject::connect(&b.meter, &TElectricMeter::frameSent, [&] { during = PortHolder(b.ptyPath); });
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished());
    EXPECT_TRUE(b.rec.errors.isEmpty()) << b.ErrorCodes().join(' ').toStdString();
    EXPECT_EQ(during, TPortHolder::MeterSession);
    EXPECT_FALSE(PortHolder(b.ptyPath).has_value()); // closed at the end

    // Kept open after the session, the port stays held until the component goes.
    auto meter = std::make_unique<TElectricMeter>();
    meter->SetConnectionType(ctRS);
    meter->SetPortPath(b.ptyPath);
    meter->SetAutoClosePort(false);
    meter->SetTimeout(1);
    TEventRecorder rec(*meter);
    meter->CheckMeter();
    ASSERT_TRUE(WaitUntil([&] { return rec.Finished() == 1; }));
    ASSERT_TRUE(meter->PortActive());
    EXPECT_EQ(PortHolder(b.ptyPath), TPortHolder::MeterSession);
    meter.reset();
    EXPECT_FALSE(PortHolder(b.ptyPath).has_value());
}

} // namespace
