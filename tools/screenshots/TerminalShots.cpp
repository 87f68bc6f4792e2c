#include "TerminalShots.h"

#include "Terminal.h"
#include "TerminalPage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <pty.h>
#include <unistd.h>

namespace {

// What a GSM modem and an RS-485 converter's menu send during a short talk:
// plain answers, a coloured menu, a status line in reverse video, cursor moves.
const char Session[] =
    "AT\r\nOK\r\n"
    "AT+CSQ\r\n+CSQ: 21,99\r\n\r\nOK\r\n"
    "ATI\r\nSIMCOM_Ltd\r\nSIMCOM_SIM800\r\nRevision:1418B04SIM800M32\r\n\r\nOK\r\n\r\n"
    "\x1b[1;36m=== RS-485 converter setup ===\x1b[0m\r\n"
    "  \x1b[33m1\x1b[0m) Speed          \x1b[1;32m9600\x1b[0m\r\n"
    "  \x1b[33m2\x1b[0m) Format         \x1b[1;32m8N1\x1b[0m\r\n"
    "  \x1b[33m3\x1b[0m) Address        \x1b[1;32m017\x1b[0m\r\n"
    "  \x1b[33m4\x1b[0m) Line test      \x1b[1;31mFAILED\x1b[0m (no echo on A/B)\r\n"
    "  \x1b[33m5\x1b[0m) Save and exit\r\n"
    "\x1b[22;1H\x1b[7m Link: RS-485  9600 8N1  Frames: 1204  Errors: 3 \x1b[0m"
    "\x1b[20;1H\x1b[44;37m Select [1-5]: \x1b[0m ";

} // namespace

void CaptureTerminal(const TShotSink& sink)
{
    // The device is a pseudo-terminal whose other end this program plays.
    int master = -1, slave = -1;
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        sink.Fail(QStringLiteral("terminal: no pseudo-terminal"));
        return;
    }
    TTerminalPage page;
    page.ShowMessage = [&](const QString& text) { sink.Fail(QStringLiteral("terminal: ") + text); };
    TTerminalPortSettings s = page.Settings();
    s.Port = QString::fromLocal8Bit(name);
    page.SetSettings(s);
    page.resize(760, 520);
    page.show();
    if (page.OpenPort()) {
        const qsizetype size = qsizetype(sizeof Session) - 1;
        if (::write(master, Session, size_t(size)) != size)
            sink.Fail(QStringLiteral("terminal: cannot write to the pseudo-terminal"));
        // Shown once the status line's last cell has arrived.
        QDeadlineTimer deadline(5000);
        while (!page.View()->Screen()->RowText(19).startsWith(QStringLiteral(" Select")) &&
               !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (deadline.hasExpired())
            sink.Fail(QStringLiteral("terminal: the output did not arrive"));
        sink.Save(&page, QStringLiteral("writer-terminal-output"));
        page.ClosePort();
    }
    ::close(master);
    ::close(slave);

    TfrmTerminalPort dlg;
    s.Port = QStringLiteral("/dev/ttyUSB0");
    dlg.SetSettings(s);
    dlg.show();
    dlg.adjustSize();
    sink.Save(&dlg, QStringLiteral("writer-terminal-settings"));
}
