// Launcher progress through a private message bus: what a dock listening for
// launcher entries receives.

#include "GuiTestSupport.h"
#include "TaskBar.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

class TLauncherListener : public QObject
{
    Q_OBJECT
public:
    QStringList apps;
    QList<QVariantMap> updates;

public slots:
    void Update(const QString& app, const QVariantMap& properties)
    {
        apps << app;
        updates << properties;
    }
};

// A session bus of the test's own; stopped when it goes.
struct PrivateBus
{
    QProcess daemon;
    QString address;

    bool Start()
    {
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (exe.isEmpty())
            return false;
        daemon.start(exe, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(5000))
            return false;
        WaitFor([&] { return daemon.canReadLine(); }, 5000);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    ~PrivateBus()
    {
        daemon.kill();
        daemon.waitForFinished(5000);
    }
};

} // namespace

TEST(TaskBarBus, ProgressReachesALauncherListener)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.Start()) << "dbus-daemon (scripts/setup installs it) could not start";
    QDBusConnection listenerBus =
        QDBusConnection::connectToBus(bus.address, QStringLiteral("listener"));
    QDBusConnection programBus =
        QDBusConnection::connectToBus(bus.address, QStringLiteral("program"));
    ASSERT_TRUE(listenerBus.isConnected());
    ASSERT_TRUE(programBus.isConnected());
    TLauncherListener listener;
    ASSERT_TRUE(listenerBus.connect(
        QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
        QStringLiteral("Update"), &listener, SLOT(Update(QString, QVariantMap))));

    TTaskBar bar;
    bar.SetBus(programBus);
    // Probe until the listener's subscription is in place (the bus takes it
    // up a little later); from then on updates arrive in sending order.
    bar.SetDesktopId(QStringLiteral("probe.desktop"));
    ASSERT_TRUE(WaitFor([&] {
        EXPECT_TRUE(bar.UpdateBar());
        return !listener.updates.isEmpty();
    })) << "no update reached the listener";

    bar.SetDesktopId(QStringLiteral("sarnread.desktop"));
    QList<QVariantMap> received;
    auto ours = [&] {
        received.clear();
        for (int i = 0; i < listener.apps.size(); ++i)
            if (listener.apps[i] == QStringLiteral("application://sarnread.desktop"))
                received << listener.updates[i];
        return received.size();
    };
    // As a main window starts a long action: 0 of 0, normal, then progress.
    ASSERT_TRUE(bar.UpdateBar());
    bar.SetProgressValue(0);
    bar.SetProgressMax(0);
    bar.SetProgressState(TBPF_NORMAL);
    bar.SetProgressMax(8);
    bar.SetProgressValue(6);
    ASSERT_TRUE(WaitFor([&] { return ours() >= 6; })) << received.size();
    EXPECT_FALSE(received.first().value("progress-visible").toBool());
    EXPECT_TRUE(received.last().value("progress-visible").toBool());
    EXPECT_DOUBLE_EQ(received.last().value("progress").toDouble(), 0.75);

    // A progress step is one update; the end of the action hides the bar again.
    const int before = ours();
    bar.SetProgress(3, 12);
    bar.SetProgressState(TBPF_NOPROGRESS);
    ASSERT_TRUE(WaitFor([&] { return ours() >= before + 2; }));
    EXPECT_DOUBLE_EQ(received[before].value("progress").toDouble(), 0.25);
    EXPECT_FALSE(received[before + 1].value("progress-visible").toBool());

    QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
    QDBusConnection::disconnectFromBus(QStringLiteral("program"));
}

TEST(TaskBarBus, WithoutABusNothingGoesOutAndNothingFails)
{
    TTaskBar bar;
    bar.SetBus(QDBusConnection(QStringLiteral("no such connection")));
    EXPECT_FALSE(bar.UpdateBar());
    bar.SetProgressState(TBPF_ERROR); // no error, no exception
    EXPECT_EQ(bar.ProgressState(), TBPF_ERROR);
}

#include "test_taskbar_bus.moc"
