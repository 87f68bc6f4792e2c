#pragma once

// How both windows name and check the connection they hold: the link's name,
// the exchange log's line naming the connection, whether the connection can
// be used, and the port label of the side panel.

#include "EnumPorts.h"

#include <QString>

#include <optional>

class QComboBox;
class QLabel;

// The connection a window holds, as the connection dialog sets it.
struct TConnectionSettings
{
    int Type = 0; // a TConnectionType: optical, RS-485, modem or TCP
    int PortNumber = -1;
    QString PortPath;
    QString TcpAddress;
};

// The link's name as the windows show it: "Оп/ИК", "RS", "Модем" or "TCP".
QString ConnectionName(int connectionType);

// The exchange log's line naming the connection: "Opt: Port 3, "/dev/ttyUSB0""
// (likewise "RS: " and "Modem: "), or "TCP: "host:port"".
QString ConnectionLogLine(const TConnectionSettings& connection);

// Whether the connection can be used (the writer's PortValid): for TCP an
// address longer than three characters; otherwise a port is chosen (a number
// or a path) and the list of present ports holds it. No list (the ports could
// not be enumerated): not ready.
bool ConnectionReady(const TConnectionSettings& connection, const std::optional<TPortList>& ports);

// The port label's text: "TCP: host:port", else "Порт №3, Оп/ИК" with -1 as
// the number when the connection is not ready.
QString PortLabelText(const TConnectionSettings& connection, bool ready);
// Shows that text in label, red when a serial connection is not ready.
void ShowPortLabel(QLabel& label, const TConnectionSettings& connection, bool ready);

// After a call was dialled: the phone box's text, trimmed, joins its list
// unless it is empty or listed already.
void RememberPhone(QComboBox& phoneBox);
