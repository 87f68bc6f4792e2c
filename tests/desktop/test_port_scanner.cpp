// The port list enumerated again when a device is plugged in or out: a
// pseudo-terminal stands for the adapter, its device node present while it is
// open, and the device reports are delivered as the udev monitor delivers them.

#include "PortScanner.h"
#include "USBNotify.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// A serial adapter that can be plugged in and pulled out.
class TPtyAdapter
{
public:
    ~TPtyAdapter() { Unplug(); }
    bool Plug()
    {
        FMaster = posix_openpt(O_RDWR | O_NOCTTY);
        if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
            return false;
        FPath = QString::fromLocal8Bit(ptsname(FMaster));
        return QFile::exists(FPath);
    }
    void Unplug()
    {
        if (FMaster >= 0)
            ::close(FMaster);
        FMaster = -1;
    }
    QString Path() const { return FPath; }
    bool Plugged() const { return FMaster >= 0; }

private:
    int FMaster = -1;
    QString FPath;
};

class PortScannerTest : public ::testing::Test
{
protected:
    TPtyAdapter Adapter;
    std::atomic<int> Scans = 0;
    std::atomic<bool> Busy = false;
    std::atomic<int> ScansWhileBusy = 0;

    void SetUp() override
    {
        // The system's ports are those of this machine; the test's are the
        // adapter's node while it is plugged in and its node exists (a test
        // running beside this one may get the same pseudo-terminal number as
        // soon as the adapter lets it go).
        SetPortSource([this] {
            ++Scans;
            if (Busy)
                ++ScansWhileBusy;
            TPortList ports;
            if (Adapter.Plugged() && QFile::exists(Adapter.Path())) {
                TPort p;
                p.DevicePath = Adapter.Path();
                p.SystemLocation = Adapter.Path();
                ports.push_back(p);
            }
            return std::optional<TPortList>(ports);
        });
    }
    void TearDown() override { SetPortSource(nullptr); }

    static bool Holds(const TPortScanner& scanner, const QString& path)
    {
        return scanner.Ports() && FindPort(*scanner.Ports(), -1, path) >= 0;
    }
};

TEST_F(PortScannerTest, PlugAndUnplugRefreshTheList)
{
    TPortScanner scanner([this] { return bool(Busy); });
    scanner.ScanNow();
    ASSERT_TRUE(scanner.Ports().has_value());
    EXPECT_TRUE(scanner.Ports()->empty());

    ASSERT_TRUE(Adapter.Plug());
    QSignalSpy changed(&scanner, &TPortScanner::portsChanged);
    // One plug-in brings a burst of reports: one enumeration follows.
    const int before = Scans;
    for (int i = 0; i < 4; ++i)
        scanner.Notify()->Deliver(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() > 0; }, 5000));
    EXPECT_TRUE(Holds(scanner, Adapter.Path()));
    EXPECT_EQ(Scans - before, 1);
    EXPECT_EQ(changed.count(), 1);

    const QString path = Adapter.Path();
    Adapter.Unplug();
    scanner.Notify()->Deliver(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() > 1; }, 5000));
    EXPECT_FALSE(Holds(scanner, path));
}

TEST_F(PortScannerTest, AnOpenPortIsNotEnumeratedUntilItCloses)
{
    TPortScanner scanner([this] { return bool(Busy); });
    scanner.ScanNow();
    QSignalSpy changed(&scanner, &TPortScanner::portsChanged);
    Busy = true;
    ASSERT_TRUE(Adapter.Plug());
    scanner.Rescan();
    // The line closes some time after the report; the scan waits for it.
    QTimer::singleShot(TPortScanner::DelayMs * 2, [this] { Busy = false; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() > 0; }, 10000));
    EXPECT_EQ(ScansWhileBusy.load(), 0);
    EXPECT_TRUE(Holds(scanner, Adapter.Path()));
}

TEST_F(PortScannerTest, PortsThatCannotBeEnumeratedAreNone)
{
    SetPortSource([] { return std::optional<TPortList>(); });
    TPortScanner scanner(nullptr);
    scanner.ScanNow();
    EXPECT_FALSE(scanner.Ports().has_value());
}

} // namespace
