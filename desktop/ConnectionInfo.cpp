/*
 * Turns a window's connection settings into what the windows show and check: the translated link
 * name, the exchange-log line, a readiness test against the enumerated ports, and a port label
 * built from the name and the port. PortLabelText and ShowPortLabel take ready from the caller, so
 * ConnectionReady is worked out first and its answer passed on.
 */
#include "ConnectionInfo.h"

#include "ElectricMeterJobsCommands.h"
#include "connection.h"
#include "wTrans.h"

#include <QComboBox>
#include <QLabel>

QString ConnectionName(int connectionType)
{
    // Any type other than optical, RS or modem, including TCP, gets the TCP name.
    switch (connectionType) {
    case ctOptical:
        return Translate(QStringLiteral("OP"), QStringLiteral("Оп/ИК"));
    case ctRS:
        return Translate(QStringLiteral("RS"), QStringLiteral("RS"));
    case ctModem:
        return Translate(QStringLiteral("Modem"), QStringLiteral("Модем"));
    default:
        return Translate(QStringLiteral("TCP"), QStringLiteral("TCP"));
    }
}

QString ConnectionLogLine(const TConnectionSettings& connection)
{
    // A serial link names both its number and its path, since either may be what identifies the
    // port; TCP names only its address.
    const QString port =
        QStringLiteral("Port %1, \"%2\"").arg(connection.PortNumber).arg(connection.PortPath);
    switch (connection.Type) {
    case ctOptical:
        return QStringLiteral("Opt: ") + port;
    case ctRS:
        return QStringLiteral("RS: ") + port;
    case ctModem:
        return QStringLiteral("Modem: ") + port;
    default:
        return QStringLiteral("TCP: \"%1\"").arg(connection.TcpAddress);
    }
}

bool ConnectionReady(const TConnectionSettings& connection, const std::optional<TPortList>& ports)
{
    // For TCP only the address length counts, and no port list is needed: "a:1" (3 characters) is
    // not ready, "a:12" is.
    if (connection.Type == ctTCP)
        return connection.TcpAddress.size() > 3;
    // A port counts as chosen when it has a number or a path; it must then also be found by
    // FindPort in the present list.
    if ((connection.PortNumber == -1 && connection.PortPath.isEmpty()) || !ports)
        return false;
    return FindPort(*ports, connection.PortNumber, connection.PortPath) >= 0;
}

QString PortLabelText(const TConnectionSettings& connection, bool ready)
{
    const QString name = ConnectionName(connection.Type);
    if (connection.Type == ctTCP)
        return name + QStringLiteral(": ") + connection.TcpAddress;
    // When not ready, the stored port is not shown at all: the label reads -1 in its place.
    const QString port =
        ready ? PortNumberText(connection.PortNumber, connection.PortPath) : QStringLiteral("-1");
    // The pattern's "%d" is filled with text: a port has a name where the
    // platform does not number its ports.
    return Translate(QStringLiteral("ConnType"), QStringLiteral("Порт №%d, %s"))
        .replace(QStringLiteral("%d"), QStringLiteral("%1"))
        .replace(QStringLiteral("%s"), QStringLiteral("%2"))
        .arg(port, name);
}

void ShowPortLabel(QLabel& label, const TConnectionSettings& connection, bool ready)
{
    label.setText(PortLabelText(connection, ready));
    QPalette pal = label.palette();
    const QWidget* owner = label.parentWidget();
    // The normal colour comes from the parent's palette, not the label's own, so a label turned
    // red earlier goes back to normal; a label with no parent uses a default palette.
    const QColor normal = (owner ? owner->palette() : QPalette()).color(QPalette::WindowText);
    pal.setColor(QPalette::WindowText,
                 connection.Type == ctTCP || ready ? normal : QColor(Qt::red));
    label.setPalette(pal);
}

void RememberPhone(QComboBox& phoneBox)
{
    const QString phone = phoneBox.currentText().trimmed();
    // findText matches exactly and case-sensitively by default, so a number differing only in
    // letter case is added as a new entry.
    if (!phone.isEmpty() && phoneBox.findText(phone) < 0)
        phoneBox.addItem(phone);
}
