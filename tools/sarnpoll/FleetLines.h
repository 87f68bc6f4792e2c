#pragma once

// Which archives share a line. A line carries one dialogue at a time: the
// meters on one serial port (an RS-485 bus or a probe), behind one TCP gateway
// (host and port) or at one modem number. A modem call also holds the serial
// port of the modem that dials, so two numbers dialled through one modem share
// that modem's line, and one number dialled through two modems is one line
// too: archives that share any resource are on one line.

#include <QList>
#include <QString>
#include <QStringList>

// The link of an archive as its saved connection names it.
struct TArchiveLink
{
    QString Address;     // the meter's address
    QStringList Resources; // "serial /dev/ttyUSB0", "tcp host:port", "phone 84951234567"
    QString Host;        // the TCP host (lower case), empty on other links
    QString Error;       // why the connection cannot be used, empty when it can
};

// The link of a loaded archive's connection settings (TSBDConnection's fields).
// A serial device is named by its real path, so a link under /dev/serial/by-id
// and the device it points to are one port.
TArchiveLink ArchiveLinkOf(int connectionType, const QString& portPath, const QString& tcpAddress,
                           const QString& phone, const QString& address);

// The resource a fleet file's [[line]] names ("tcp", "serial" or "phone" and its
// value), spelled as ArchiveLinkOf spells it; empty when the value names none
// (a TCP address without a port, a number without a digit).
QString LineResource(const QString& kind, const QString& value);

// Reads the archive's connection; Error set when the archive cannot be read.
TArchiveLink ReadArchiveLink(const QString& archive);

struct TFleetLineGroups
{
    QList<int> LineOf;     // per archive: its line's index (-1: no usable link)
    QStringList Names;     // per line: its resources joined by ", "
    QList<QStringList> Resources; // per line
};

// Groups the links into lines; lines numbered in the order of their first archive.
TFleetLineGroups GroupLines(const QList<TArchiveLink>& links);
