// The connection as both windows name and check it: the exchange log's line,
// readiness against the ports present, the port label; the dial clock.

#include "ConnectionInfo.h"
#include "DialTimer.h"
#include "ElectricMeterJobsCommands.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QWidget>

namespace {

// Each case pairs settings, given as kind, port number, device path and address, with the expected
// line. Serial kinds show the number and the quoted path even when the number is -1 or the path is
// empty. The TCP case also carries a port and a path, and its line shows only the address.
TEST(ConnectionInfo, TheLogLineNamesTheLink)
{
    struct Case
    {
        TConnectionSettings Connection;
        const char* Line;
    };
    const Case cases[] = {
        {{ctOptical, 3, QStringLiteral("/dev/ttyUSB0"), QString()},
         "Opt: Port 3, \"/dev/ttyUSB0\""},
        {{ctRS, -1, QStringLiteral("/dev/ttyS1"), QString()}, "RS: Port -1, \"/dev/ttyS1\""},
        {{ctModem, 2, QString(), QString()}, "Modem: Port 2, \"\""},
        {{ctTCP, 5, QStringLiteral("/dev/ttyS5"), QStringLiteral("10.0.0.5:4001")},
         "TCP: \"10.0.0.5:4001\""},
    };
    // The case's expected line is streamed on failure, so a failing case names itself.
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionLogLine(c.Connection), QString::fromUtf8(c.Line)) << c.Line;
}

TEST(ConnectionInfo, ReadyOnlyWithAPortThatIsPresent)
{
    TPort present;
    present.DevicePath = QStringLiteral("/dev/serial/by-id/usb-FTDI_A600-if00-port0");
    present.SystemLocation = QStringLiteral("/dev/ttyUSB0");
    present.Number = 4;
    // A one-port list that most cases share. The port can be matched by its by-id path, by its
    // device node or by its number.
    const std::optional<TPortList> ports = TPortList{present};
    struct Case
    {
        const char* Name;
        TConnectionSettings Connection;
        std::optional<TPortList> Ports;
        bool Ready;
    };
    // The last two cases show what can make a link not ready even when its serial fields match:
    // ports never enumerated (std::nullopt), or a TCP address ("h:1") that does not pass where
    // "h:12" does. A TCP link with a passing address is ready without any enumeration.
    const Case cases[] = {
        {"by path", {ctRS, -1, present.DevicePath, {}}, ports, true},
        {"by device node", {ctOptical, -1, QStringLiteral("/dev/ttyUSB0"), {}}, ports, true},
        {"by number", {ctModem, 4, QString(), {}}, ports, true},
        {"port gone", {ctRS, -1, QStringLiteral("/dev/ttyUSB9"), {}}, ports, false},
        {"no port chosen", {ctRS, -1, QString(), {}}, ports, false},
        {"ports not enumerated", {ctRS, 4, present.DevicePath, {}}, std::nullopt, false},
        {"TCP address", {ctTCP, -1, QString(), QStringLiteral("h:12")}, std::nullopt, true},
        {"TCP address too short",
         {ctTCP, 4, present.DevicePath, QStringLiteral("h:1")},
         ports,
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionReady(c.Connection, c.Ports), c.Ready) << c.Name;
}

TEST(ConnectionInfo, TheLabelShowsAPortNotReadyInRed)
{
    QWidget panel;
    auto* label = new QLabel(&panel);
    const QColor normal = panel.palette().color(QPalette::WindowText);
    // If the palette's own text colour were red, the colour checks below could not tell a ready
    // port from one that is not.
    ASSERT_NE(normal, QColor(Qt::red));

    ShowPortLabel(*label, {ctOptical, 7, QString(), {}}, true);
    EXPECT_EQ(label->text(), QStringLiteral("Порт №7, Оп/ИК"));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), normal);

    // Not ready, the serial label shows the number -1 in place of the configured 7 and turns red.
    // The TCP label below keeps the normal colour even when not ready.
    ShowPortLabel(*label, {ctModem, 7, QString(), {}}, false);
    EXPECT_EQ(label->text(), QStringLiteral("Порт №-1, Модем"));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::red));

    ShowPortLabel(*label, {ctTCP, -1, QString(), QStringLiteral("10.0.0.5:4001")}, false);
    EXPECT_EQ(label->text(), QStringLiteral("TCP: 10.0.0.5:4001"));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), normal);
}

TEST(ConnectionInfo, ADialledNumberJoinsThePhoneListOnce)
{
    QComboBox box;
    box.setEditable(true);
    box.addItem(QStringLiteral("111"));
    struct Case
    {
        const char* Typed;
        QStringList List;
    };
    // The cases run in order on the same box, so each expected list holds everything added so far.
    // Surrounding spaces are trimmed, a number already listed is not added again, and blank or
    // empty text adds nothing.
    const Case cases[] = {
        {" 222 ", {QStringLiteral("111"), QStringLiteral("222")}},
        {"222", {QStringLiteral("111"), QStringLiteral("222")}},
        {"111", {QStringLiteral("111"), QStringLiteral("222")}},
        {"   ", {QStringLiteral("111"), QStringLiteral("222")}},
        {"", {QStringLiteral("111"), QStringLiteral("222")}},
    };
    for (const Case& c : cases) {
        // Setting the edit text stands for typing it; RememberPhone then reads the box's current
        // text.
        box.setEditText(QString::fromLatin1(c.Typed));
        RememberPhone(box);
        QStringList list;
        for (int i = 0; i < box.count(); ++i)
            list << box.itemText(i);
        EXPECT_EQ(list, c.List) << c.Typed;
    }
}

TEST(DialTimer, CountsPastTheAnswerTimeOutThenStops)
{
    int limit = 2;
    // The lambda captures limit by reference, so the change at the second start is seen. The
    // time-out is asked for again on each dial.
    TDialTimer timer([&limit] { return limit; });
    // A 5 ms interval keeps the run short, and the 5000 ms waits below stop a timer that never
    // stops from hanging the test.
    timer.SetInterval(5);
    QList<std::pair<int, int>> ticks;
    QObject::connect(&timer, &TDialTimer::ticked, [&](int count, int max) {
        ticks << std::pair{count, max};
    });
    timer.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !timer.isActive(); }, 5000));
    // With a time-out of 2, the ticks count 1, 2 and then 3, one past the time-out, before the
    // timer stops. Each tick carries the time-out it was counted against.
    EXPECT_EQ(ticks, (QList<std::pair<int, int>>{{1, 2}, {2, 2}, {3, 2}}));

    // A new dial counts from 0 again, against the time-out of the moment.
    ticks.clear();
    limit = 0;
    timer.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !timer.isActive(); }, 5000));
    // A time-out of 0 still gives exactly one tick, and Count() keeps that last value after the
    // timer stops.
    EXPECT_EQ(ticks, (QList<std::pair<int, int>>{{1, 0}}));
    EXPECT_EQ(timer.Count(), 1);
}

} // namespace
