// The serial terminal page over pseudo-terminals: keys typed into the view reach
// the line, what a VT100 device sends moves the cursor, erases and colours on
// libvterm's screen and in the painted picture, the scroll-back keeps its rows,
// a port is never shared between the terminal and a meter session, and a line
// that goes away closes the terminal with a message.

#include "ElectricMeter.h"
#include "MeterSim.h"
#include "MeterTestSupport.h"
#include "PortHolds.h"
#include "Terminal.h"
#include "TerminalPage.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QComboBox>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

namespace {

namespace sim = sarn::sim;

// A pseudo-terminal made by the test: the page opens its device, the test is the
// device at the other end and sees every byte.
struct TPty
{
    int Master = -1;
    int Slave = -1; // kept open so that the line never hangs up behind the test's back
    QString Path;
    QByteArray Received;
    std::unique_ptr<QSocketNotifier> Notifier;

    TPty()
    {
        char name[128] = {};
        if (::openpty(&Master, &Slave, name, nullptr, nullptr) != 0)
            return;
        Path = QString::fromLocal8Bit(name);
        ::fcntl(Master, F_SETFL, ::fcntl(Master, F_GETFL) | O_NONBLOCK);
        Notifier = std::make_unique<QSocketNotifier>(Master, QSocketNotifier::Read);
        QObject::connect(Notifier.get(), &QSocketNotifier::activated, [this] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(Master, buf, sizeof buf)) > 0)
                Received.append(buf, n);
        });
    }
    ~TPty()
    {
        CloseMaster();
        if (Slave >= 0)
            ::close(Slave);
    }
    bool Valid() const { return Master >= 0; }

    void Send(const QByteArray& bytes) const
    {
        ASSERT_EQ(::write(Master, bytes.constData(), size_t(bytes.size())), bytes.size());
    }
    // The device goes away: its end of the line closes.
    void CloseMaster()
    {
        Notifier.reset();
        if (Master >= 0)
            ::close(Master);
        Master = -1;
    }
    bool WaitReceived(const QByteArray& bytes, int ms = 5000)
    {
        return WaitUntil([&] { return Received.size() >= bytes.size(); }, ms) &&
               Received == bytes;
    }
};

// The page on a pty, with every message it shows recorded.
struct TPageBench
{
    TPty Pty;
    TTerminalPage Page;
    QStringList Messages;

    explicit TPageBench(bool echo = true, bool sendLF = true)
    {
        Page.ShowMessage = [this](const QString& text) { Messages << text; };
        TTerminalPortSettings s = TTerminalPortSettings::Defaults();
        s.Port = Pty.Path;
        s.LocalEcho = echo;
        s.SendLF = sendLF;
        Page.SetSettings(s);
        Page.resize(Page.sizeHint());
        Page.show();
    }
    TTerminalScreen& Screen() const { return *Page.View()->Screen(); }
    // Sends bytes from the device and waits until the screen shows what they lead to.
    bool Show(const QByteArray& bytes, const std::function<bool()>& shown)
    {
        Pty.Send(bytes);
        return WaitUntil(shown, 5000);
    }
};

TEST(Terminal, TypedKeysReachTheLineWithEchoAndLineFeedAsSet)
{
    struct Case
    {
        const char* name;
        bool echo;
        bool sendLF;
        QByteArray onLine;   // what the device receives for "AT" and Enter
        QString firstRow;    // what the screen shows
        QPoint cursor;
    };
    const Case cases[] = {
        {"echo, LF after CR", true, true, "AT\r\n", "AT", {0, 1}},
        {"echo, CR alone", true, false, "AT\r", "AT", {0, 0}},
        {"no echo, LF after CR", false, true, "AT\r\n", "", {0, 0}},
        {"no echo, CR alone", false, false, "AT\r", "", {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPageBench b(c.echo, c.sendLF);
        ASSERT_TRUE(b.Pty.Valid());
        ASSERT_TRUE(b.Page.OpenPort()) << b.Messages.join(' ').toStdString();
        EXPECT_TRUE(b.Page.View()->KeyboardEnabled());
        QTest::keyClicks(b.Page.View(), QStringLiteral("AT"));
        QTest::keyClick(b.Page.View(), Qt::Key_Return);
        EXPECT_TRUE(b.Pty.WaitReceived(c.onLine)) << b.Pty.Received.toHex(' ').toStdString();
        EXPECT_EQ(b.Screen().RowText(0), c.firstRow);
        EXPECT_EQ(b.Screen().CursorPosition(), c.cursor);
        EXPECT_TRUE(b.Messages.isEmpty());
    }
}

TEST(Terminal, SpecialKeysSendTheirSequences)
{
    TPageBench b(false, true);
    ASSERT_TRUE(b.Pty.Valid());
    ASSERT_TRUE(b.Page.OpenPort());
    TTerminalView* view = b.Page.View();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Up);
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClick(view, Qt::Key_Tab);
    QTest::keyClick(view, Qt::Key_Escape);
    // Cyrillic text goes out as UTF-8.
    QKeyEvent cyrillic(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("Я"));
    QApplication::sendEvent(view, &cyrillic);
    EXPECT_TRUE(b.Pty.WaitReceived(QByteArray("\x03\x1b[A\x7f\t\x1b") + QByteArray("\xd0\xaf")))
        << b.Pty.Received.toHex(' ').toStdString();
    // Tab stayed in the terminal instead of moving the focus.
    b.Pty.Received.clear();

    // With the port closed nothing is typed.
    b.Page.ClosePort();
    EXPECT_FALSE(view->KeyboardEnabled());
    QTest::keyClicks(view, QStringLiteral("x"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(b.Pty.Received.isEmpty());
    EXPECT_EQ(b.Screen().RowText(0), QString());
}

TEST(Terminal, DeviceSequencesMoveEraseAndColourAsAVT100)
{
    TPageBench b;
    ASSERT_TRUE(b.Pty.Valid());
    ASSERT_TRUE(b.Page.OpenPort());
    TTerminalScreen& s = b.Screen();

    // Cursor addressing (rows and columns from 1), then text at the cursor.
    ASSERT_TRUE(b.Show("\x1b[2J\x1b[5;10HX", [&] { return s.Cell(4, 9).Text == "X"; }));
    EXPECT_EQ(s.CursorPosition(), QPoint(10, 4));
    EXPECT_EQ(s.RowText(4), QStringLiteral("         X"));
    // Relative moves: up 2, right 3, back 1, down 1.
    ASSERT_TRUE(b.Show("\x1b[2A\x1b[3C\x1b[1D\x1b[1BY", [&] { return s.Cell(3, 12).Text == "Y"; }));
    EXPECT_EQ(s.CursorPosition(), QPoint(13, 3));

    // Erase: to the end of the line, the whole line, and the screen below the cursor.
    ASSERT_TRUE(b.Show("\x1b[H0123456789\x1b[1;5H\x1b[K",
                       [&] { return s.RowText(0) == QStringLiteral("0123"); }));
    ASSERT_TRUE(b.Show("\x1b[2;1Hsecond\x1b[2K", [&] { return s.CursorPosition() == QPoint(6, 1); }));
    EXPECT_TRUE(s.RowText(1).isEmpty());
    ASSERT_TRUE(b.Show("\x1b[3;1Hthird\x1b[1;2H\x1b[J", [&] {
        return s.RowText(0) == QStringLiteral("0") && s.RowText(2).isEmpty() &&
               s.RowText(4).isEmpty();
    }));

    // Colours and attributes: red text; bold on blue; reverse; then everything reset.
    ASSERT_TRUE(b.Show("\x1b[2J\x1b[H\x1b[31mR\x1b[0m\x1b[1;44mB\x1b[0;7mV\x1b[0mN",
                       [&] { return s.Cell(0, 3).Text == "N"; }));
    const TTerminalCell red = s.Cell(0, 0), blue = s.Cell(0, 1), rev = s.Cell(0, 2),
                        plain = s.Cell(0, 3);
    EXPECT_EQ(red.ForegroundIndex, 1);
    EXPECT_EQ(red.BackgroundIndex, -1);
    EXPECT_FALSE(red.Bold);
    EXPECT_EQ(blue.BackgroundIndex, 4);
    EXPECT_TRUE(blue.Bold);
    EXPECT_TRUE(rev.Reverse);
    EXPECT_EQ(plain.ForegroundIndex, -1);
    EXPECT_EQ(plain.Foreground, TTerminalScreen::DefaultForeground());
    EXPECT_EQ(plain.Background, TTerminalScreen::DefaultBackground());
    EXPECT_FALSE(plain.Bold || plain.Reverse || plain.Underline);
    // An indexed colour is the palette's own: red is mostly red.
    EXPECT_GT(red.Foreground.red(), 150);
    EXPECT_LT(red.Foreground.green(), 60);

    // The picture: the blue cell is filled with its background, the reversed cell with the
    // default foreground, an untouched cell stays black.
    TTerminalView* view = b.Page.View();
    view->clearFocus(); // the cursor as an outline, not over the cells looked at
    QImage image(view->CellSize().width() * TERMINAL_COLUMNS,
                 view->CellSize().height() * TERMINAL_ROWS, QImage::Format_RGB32);
    view->Render(image);
    const QSize cell = view->CellSize();
    const auto corner = [&](int row, int col) {
        return image.pixelColor(col * cell.width() + 1, row * cell.height() + 1);
    };
    EXPECT_EQ(corner(0, 1), blue.Background);
    EXPECT_EQ(corner(0, 2), TTerminalScreen::DefaultForeground());
    EXPECT_EQ(corner(10, 40), TTerminalScreen::DefaultBackground());
    // Somewhere in the red cell a glyph pixel is red.
    bool redInk = false;
    for (int y = 0; y < cell.height(); ++y)
        for (int x = 0; x < cell.width(); ++x)
            redInk = redInk || image.pixelColor(x, y) == red.Foreground;
    EXPECT_TRUE(redInk);
}

TEST(Terminal, AnswersTheDevicesQuestionsWithoutEchoingThem)
{
    TPageBench b(true, true);
    ASSERT_TRUE(b.Pty.Valid());
    ASSERT_TRUE(b.Page.OpenPort());
    // Where is the cursor? (device status report)
    b.Pty.Send("\x1b[3;7H\x1b[6n");
    EXPECT_TRUE(b.Pty.WaitReceived("\x1b[3;7R")) << b.Pty.Received.toStdString();
    // The answer is not drawn on the screen.
    EXPECT_TRUE(b.Screen().RowText(2).isEmpty());
    EXPECT_EQ(b.Screen().CursorPosition(), QPoint(6, 2));
}

TEST(Terminal, ScrollbackKeepsTheLast96Rows)
{
    TPageBench b;
    ASSERT_TRUE(b.Pty.Valid());
    ASSERT_TRUE(b.Page.OpenPort());
    TTerminalScreen& s = b.Screen();
    QByteArray lines;
    for (int i = 1; i <= 200; ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    // 200 lines and the empty one the cursor stands on: 23 stay on the screen, 177 scroll
    // off its top, and the oldest 81 of those are dropped.
    ASSERT_TRUE(b.Show(lines, [&] { return s.RowText(22) == QStringLiteral("line 200"); }));
    EXPECT_EQ(s.ScrollbackCount(), TERMINAL_SCROLLBACK);
    EXPECT_EQ(s.ScrollbackText(0), QStringLiteral("line 82"));
    EXPECT_EQ(s.ScrollbackText(TERMINAL_SCROLLBACK - 1), QStringLiteral("line 177"));
    EXPECT_EQ(s.RowText(0), QStringLiteral("line 178"));
    // The view scrolls over the scroll-back and the screen, and followed the output.
    TTerminalView* view = b.Page.View();
    QScrollBar* bar = view->verticalScrollBar();
    const int visible = bar->pageStep();
    EXPECT_EQ(visible, TERMINAL_ROWS); // the page's size shows the whole screen
    EXPECT_EQ(bar->maximum(), TERMINAL_SCROLLBACK + TERMINAL_ROWS - visible);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Clear empties both.
    b.Page.actTerminalClear->trigger();
    EXPECT_EQ(s.ScrollbackCount(), 0);
    EXPECT_TRUE(s.RowText(0).isEmpty());
    EXPECT_EQ(s.CursorPosition(), QPoint(0, 0));
    EXPECT_EQ(bar->maximum(), std::max(0, TERMINAL_ROWS - visible));
}

TEST(Terminal, OpenAppliesThePortSettingsAndTheActionsFollow)
{
    TPageBench b;
    ASSERT_TRUE(b.Pty.Valid());
    TTerminalPortSettings s = b.Page.Settings();
    s.BaudRate = 19200;
    s.StopBits = QSerialPort::TwoStop;
    b.Page.SetSettings(s);
    EXPECT_TRUE(b.Page.actTerminalOpen->isEnabled());
    EXPECT_TRUE(b.Page.actTerminalOptions->isEnabled());
    EXPECT_FALSE(b.Page.actTerminalClose->isEnabled());

    QSignalSpy state(&b.Page, &TTerminalPage::portStateChanged);
    b.Page.actTerminalOpen->trigger();
    ASSERT_TRUE(b.Page.PortOpen()) << b.Messages.join(' ').toStdString();
    EXPECT_FALSE(b.Page.actTerminalOpen->isEnabled());
    EXPECT_FALSE(b.Page.actTerminalOptions->isEnabled());
    EXPECT_TRUE(b.Page.actTerminalClose->isEnabled());
    // The line itself carries the settings (a pty shares them between its two ends).
    termios t{};
    ASSERT_EQ(::tcgetattr(b.Pty.Master, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B19200));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_TRUE(t.c_cflag & CSTOPB);

    b.Page.actTerminalClose->trigger();
    EXPECT_FALSE(b.Page.PortOpen());
    EXPECT_TRUE(b.Page.actTerminalOpen->isEnabled());
    EXPECT_FALSE(b.Page.actTerminalClose->isEnabled());
    ASSERT_EQ(state.count(), 2);
    EXPECT_TRUE(state.at(0).at(0).toBool());
    EXPECT_FALSE(state.at(1).at(0).toBool());
    EXPECT_TRUE(b.Messages.isEmpty());

    // A line that refuses a setting (a pseudo-terminal carries 8 data bits only) is not
    // kept open half set up: the message names the port, and the port is free.
    s.DataBits = QSerialPort::Data7;
    s.Parity = QSerialPort::EvenParity;
    b.Page.SetSettings(s);
    b.Page.actTerminalOpen->trigger();
    EXPECT_FALSE(b.Page.PortOpen());
    ASSERT_EQ(b.Messages.size(), 1);
    EXPECT_TRUE(b.Messages[0].contains(b.Pty.Path)) << b.Messages[0].toStdString();
    EXPECT_FALSE(PortHolder(b.Pty.Path).has_value());
    EXPECT_TRUE(b.Page.actTerminalOpen->isEnabled());
    EXPECT_FALSE(b.Page.actTerminalClose->isEnabled());
    EXPECT_EQ(state.count(), 2);
}

TEST(Terminal, AMissingPortIsReportedAndStaysClosed)
{
    TPageBench b;
    TTerminalPortSettings s = b.Page.Settings();
    s.Port = QStringLiteral("/dev/sarn-no-such-port");
    b.Page.SetSettings(s);
    EXPECT_FALSE(b.Page.OpenPort());
    EXPECT_FALSE(b.Page.PortOpen());
    ASSERT_EQ(b.Messages.size(), 1);
    EXPECT_TRUE(b.Messages[0].contains(s.Port)) << b.Messages[0].toStdString();
    EXPECT_FALSE(PortHolder(s.Port).has_value());
    EXPECT_TRUE(b.Page.actTerminalOpen->isEnabled());

    s.Port.clear();
    b.Page.SetSettings(s);
    EXPECT_FALSE(b.Page.OpenPort());
    EXPECT_EQ(b.Messages.size(), 2);
}

// The meter session and the terminal never hold one device together, whatever name each
// opens it by.
TEST(Terminal, APortIsRefusedToTheOtherWhileOneHoldsIt)
{
    sim::MeterSim meterSim;
    QString error;
    const QString ptyPath = meterSim.openPty(&error);
    ASSERT_FALSE(ptyPath.isEmpty()) << error.toStdString();
    QTemporaryDir dir;
    const QString alias = dir.filePath(QStringLiteral("probe"));
    ASSERT_TRUE(QFile::link(ptyPath, alias));

    TTerminalPage page;
    QStringList messages;
    page.ShowMessage = [&](const QString& text) { messages << text; };
    TTerminalPortSettings s = page.Settings();
    s.Port = ptyPath;
    page.SetSettings(s);

    TElectricMeter meter;
    TEventRecorder rec(meter);
    QSignalSpy finished(&meter, &TElectricMeter::finished);
    meter.SetOptions(TMeterOptions{moSetDTR, moEmulate7Bit});
    meter.SetConnectionType(ctRS);
    meter.SetPortPath(alias);
    meter.SetTimeout(1);

    // The terminal holds the port: the session fails with its error and sends nothing.
    ASSERT_TRUE(page.OpenPort());
    meter.CheckMeter();
    ASSERT_TRUE(WaitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.at(0).at(0).value<TElectricMeter::TSessionResult>(),
              TElectricMeter::TSessionResult::Failed);
    EXPECT_EQ(finished.at(0).at(1).toInt(), int(MERR_PORT_HELD));
    ASSERT_EQ(rec.errors.size(), 1);
    EXPECT_EQ(rec.errors[0].first, int(MERR_PORT_HELD));
    EXPECT_TRUE(GetMeterErrorMessage(MERR_PORT_HELD, 0).contains(QStringLiteral("терминал")));
    EXPECT_TRUE(rec.sent.isEmpty());
    EXPECT_FALSE(meter.PortActive());
    EXPECT_TRUE(page.PortOpen());
    for (const sim::TranscriptEntry& e : meterSim.transcript())
        EXPECT_NE(e.kind, sim::TranscriptEntry::Kind::ToMeter) << e.toLine().toStdString();

    // Once the terminal lets go, the same session gets through.
    page.ClosePort();
    rec.Reset();
    meter.CheckMeter();
    ASSERT_TRUE(WaitUntil([&] { return finished.count() == 2; }));
    EXPECT_TRUE(rec.errors.isEmpty()) << rec.events.join('\n').toStdString();
    EXPECT_EQ(rec.checks, 1);
    EXPECT_FALSE(rec.received.isEmpty()); // the meter's identification came back

    // A session under way holds the port: the terminal is refused with a message.
    rec.Reset();
    meter.ClearJobs();
    meter.AddJob(new TMeterCmd(MakeCommand(QStringLiteral("Address"), {96, 1, 1, 255})));
    meter.RunJobs();
    ASSERT_TRUE(WaitUntil([&] { return !rec.sent.isEmpty(); }));
    EXPECT_FALSE(page.OpenPort());
    EXPECT_FALSE(page.PortOpen());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(ptyPath)) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("счетчик"))) << messages[0].toStdString();
    EXPECT_TRUE(page.actTerminalOpen->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return finished.count() == 3; }));
    EXPECT_TRUE(rec.errors.isEmpty()) << rec.events.join('\n').toStdString();

    // A component that keeps its port after the session still holds it.
    meter.SetAutoClosePort(false);
    meter.CheckMeter();
    ASSERT_TRUE(WaitUntil([&] { return finished.count() == 4; }));
    ASSERT_TRUE(meter.PortActive());
    EXPECT_FALSE(page.OpenPort());
    EXPECT_EQ(messages.size(), 2);
    meter.ClosePort();
    EXPECT_TRUE(page.OpenPort()) << messages.join(' ').toStdString();
    EXPECT_EQ(messages.size(), 2);
}

TEST(Terminal, UnpluggingThePortClosesTheTerminalWithAMessage)
{
    TPageBench b;
    ASSERT_TRUE(b.Pty.Valid());
    ASSERT_TRUE(b.Page.OpenPort());
    ASSERT_TRUE(b.Show("still here\r\n", [&] { return b.Screen().RowText(0) == "still here"; }));
    QSignalSpy state(&b.Page, &TTerminalPage::portStateChanged);

    b.Pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return !b.Messages.isEmpty(); }));
    EXPECT_FALSE(b.Page.PortOpen());
    ASSERT_EQ(state.count(), 1);
    EXPECT_FALSE(state.at(0).at(0).toBool());
    ASSERT_EQ(b.Messages.size(), 1);
    EXPECT_TRUE(b.Messages[0].contains(b.Pty.Path)) << b.Messages[0].toStdString();
    EXPECT_TRUE(b.Page.actTerminalOpen->isEnabled());
    EXPECT_FALSE(b.Page.actTerminalClose->isEnabled());
    EXPECT_FALSE(b.Page.View()->KeyboardEnabled());
    // The port is free again, and what was shown stays.
    EXPECT_FALSE(PortHolder(b.Pty.Path).has_value());
    EXPECT_EQ(b.Screen().RowText(0), QStringLiteral("still here"));
    // Nothing more comes of it.
    DeliverPosted();
    EXPECT_EQ(b.Messages.size(), 1);
}

TEST(Terminal, SettingsAreStoredInTheGroupGivenAndBadValuesFallBack)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    const TTerminalPortSettings defaults = TTerminalPortSettings::Defaults();
    EXPECT_EQ(defaults.BaudRate, 9600);
    EXPECT_EQ(defaults.DataBits, QSerialPort::Data8);
    EXPECT_EQ(defaults.Parity, QSerialPort::NoParity);
    EXPECT_EQ(defaults.StopBits, QSerialPort::OneStop);
    EXPECT_EQ(defaults.FlowControl, QSerialPort::NoFlowControl);
    EXPECT_FALSE(defaults.DTR);
    EXPECT_FALSE(defaults.RTS);
    EXPECT_TRUE(defaults.LocalEcho);
    EXPECT_TRUE(defaults.SendLF);

    TTerminalPortSettings edited = defaults;
    edited.Port = QStringLiteral("/dev/ttyUSB3");
    edited.BaudRate = 115200;
    edited.DataBits = QSerialPort::Data7;
    edited.Parity = QSerialPort::OddParity;
    edited.StopBits = QSerialPort::TwoStop;
    edited.FlowControl = QSerialPort::HardwareControl;
    edited.DTR = true;
    edited.RTS = true;
    edited.LocalEcho = false;
    edited.SendLF = false;
    {
        QSettings settings(file, QSettings::IniFormat);
        edited.Save(settings, QStringLiteral("Terminal"));
    }
    {
        QSettings settings(file, QSettings::IniFormat);
        EXPECT_EQ(TTerminalPortSettings::Load(settings, QStringLiteral("Terminal")), edited);
        // Another group holds nothing: the defaults.
        EXPECT_EQ(TTerminalPortSettings::Load(settings, QStringLiteral("Other")), defaults);
        settings.beginGroup(QStringLiteral("Terminal"));
        settings.setValue(TerminalSettingsKeys::BaudRate, QStringLiteral("fast"));
        settings.setValue(TerminalSettingsKeys::DataBits, 9);
        settings.setValue(TerminalSettingsKeys::Parity, 42);
        settings.setValue(TerminalSettingsKeys::FlowControl, -1);
        settings.endGroup();
        const TTerminalPortSettings loaded =
            TTerminalPortSettings::Load(settings, QStringLiteral("Terminal"));
        EXPECT_EQ(loaded.BaudRate, defaults.BaudRate);
        EXPECT_EQ(loaded.DataBits, defaults.DataBits);
        EXPECT_EQ(loaded.Parity, defaults.Parity);
        EXPECT_EQ(loaded.FlowControl, defaults.FlowControl);
        EXPECT_EQ(loaded.StopBits, edited.StopBits);
        EXPECT_EQ(loaded.Port, edited.Port);
    }
    // The page takes them through the same store.
    TTerminalPage page;
    QSettings settings(file, QSettings::IniFormat);
    page.LoadSettings(settings, QStringLiteral("Terminal"));
    EXPECT_EQ(page.Settings().Port, edited.Port);
    EXPECT_FALSE(page.View()->Screen()->LocalEcho());
    EXPECT_FALSE(page.View()->Screen()->SendLF());
}

TEST(Terminal, SettingsDialogShowsAndReturnsEverySetting)
{
    TTerminalPortSettings s = TTerminalPortSettings::Defaults();
    s.Port = QStringLiteral("/dev/pts/77"); // not among the ports listed: typed as a path
    s.BaudRate = 57600;
    s.DataBits = QSerialPort::Data7;
    s.Parity = QSerialPort::MarkParity;
    s.StopBits = QSerialPort::OneAndHalfStop;
    s.FlowControl = QSerialPort::SoftwareControl;
    s.DTR = true;
    s.RTS = false;
    s.LocalEcho = false;
    s.SendLF = true;
    TfrmTerminalPort dlg;
    dlg.SetSettings(s);
    EXPECT_EQ(dlg.Settings(), s);
    EXPECT_EQ(dlg.cbBaudRate->currentText(), QStringLiteral("57600"));
    EXPECT_TRUE(dlg.cbRTS->isEnabled());
    // With hardware handshaking the driver owns RTS.
    dlg.cbFlowControl->setCurrentIndex(dlg.cbFlowControl->findData(int(QSerialPort::HardwareControl)));
    EXPECT_FALSE(dlg.cbRTS->isEnabled());

    // The page asks for them only while the port is closed, and keeps what came back.
    TTerminalPage page;
    int asked = 0;
    page.AskSettings = [&](TTerminalPortSettings& edited) {
        ++asked;
        EXPECT_EQ(edited, page.Settings());
        edited = s;
        return true;
    };
    page.actTerminalOptions->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(page.Settings(), s);
    page.AskSettings = [&](TTerminalPortSettings& edited) {
        ++asked;
        edited.BaudRate = 1200;
        return false;
    };
    page.actTerminalOptions->trigger();
    EXPECT_EQ(page.Settings(), s); // cancelled
}

} // namespace
