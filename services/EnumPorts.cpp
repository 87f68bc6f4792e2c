/*
 * Lists the serial ports present, or a list supplied by a replaceable source, and looks ports up
 * in such a list. SystemPorts builds each TPort from Qt's port info, the /dev/serial/by-id link
 * map from ByIdLinks and the two name parsers at the end of the file. EnumAllPorts is the single
 * entry point: it uses the source installed by SetPortSource when one is set, else the system.
 * FindPort holds the matching rule that PortAvailable also uses.
 */
#include "EnumPorts.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

namespace {
TPortSource& Source()
{
    // Function-local static, so the source exists before any other static that might call
    // EnumAllPorts; an empty function means "use the system".
    static TPortSource source;
    return source;
}

// Device node -> its /dev/serial/by-id link.
QHash<QString, QString> ByIdLinks()
{
    QHash<QString, QString> links;
    const QDir dir(QStringLiteral("/dev/serial/by-id"));
    // The by-id entries are symlinks; canonicalFilePath resolves each to its device node, giving
    // the node-to-link map. A missing directory yields an empty map, so every port keeps its
    // device node as its path.
    for (const QFileInfo& fi : dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (fi.isSymLink())
            links.insert(fi.canonicalFilePath(), fi.absoluteFilePath());
    return links;
}

std::optional<TPortList> SystemPorts()
{
    const QHash<QString, QString> links = ByIdLinks();
    TPortList list;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        TPort p;
        p.SystemLocation = info.systemLocation();
        p.DevicePath =
            links.value(QFileInfo(p.SystemLocation).canonicalFilePath(), p.SystemLocation);
        p.Serial = info.serialNumber();
        // Serial fallbacks in order: Qt's serial number, then one parsed from the path, then the
        // no-data literal, so Serial is never empty.
        if (p.Serial.isEmpty())
            p.Serial = SerialFromDevicePath(p.DevicePath);
        if (p.Serial.isEmpty())
            p.Serial = NoDataText();
        const QString desc = info.description().trimmed();
        p.FrendlyName = desc.isEmpty()
                            ? info.portName()
                            : desc + QStringLiteral(" (") + info.portName() + QLatin1Char(')');
#ifdef Q_OS_WIN
        p.Number = PortNumberFromName(p.FrendlyName);
#else
        // No "COM n" names here; a description that happens to hold "COM"
        // must not make up a number.
        p.Number = -1;
#endif
        list.push_back(std::move(p));
    }
    return list;
}
} // namespace

QString NoDataText()
{
    return QStringLiteral("Нет данных");
}

void SetPortSource(TPortSource source)
{
    // An empty std::function tests false in EnumAllPorts, which restores the system enumeration.
    Source() = std::move(source);
}

std::optional<TPortList> EnumAllPorts()
{
    if (Source())
        return Source()();
    return SystemPorts();
}

bool PortExists(const TPortList& list, int number)
{
    for (const TPort& p : list)
        if (p.Number == number)
            return true;
    return false;
}

int FindPort(const TPortList& list, int number, const QString& path)
{
    // A path match wins over a number match. Number -1 skips the number pass, so a port is matched
    // by path alone.
    if (!path.isEmpty())
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].DevicePath.compare(path, Qt::CaseInsensitive) == 0 ||
                list[i].SystemLocation.compare(path, Qt::CaseInsensitive) == 0)
                return int(i);
    if (number != -1)
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].Number == number)
                return int(i);
    return -1;
}

bool PortAvailable(const QString& path)
{
    if (path.isEmpty())
        return false;
    const std::optional<TPortList> list = EnumAllPorts();
    return list && FindPort(*list, -1, path) >= 0;
}

void FreePortsList(std::optional<TPortList>& list)
{
    list.reset();
}

int PortNumberFromName(const QString& name)
{
    const int at = name.indexOf(QStringLiteral("COM"), 0, Qt::CaseSensitive);
    // E.g. "USB Serial Port (COM5)": the mid call yields "5)" (fewer than four characters remain),
    // chop leaves "5", giving 5. "COM12)" gives 12. A bare trailing "COM5" chops to "" and returns
    // -1.
    if (at < 0)
        return -1;
    QString digits = name.mid(at + 3, 4);
    digits.chop(1);
    bool ok = false;
    const int n = digits.toInt(&ok);
    return ok ? n : -1;
}

QString SerialFromDevicePath(const QString& path)
{
    // Device-interface path: \\?\USB#VID_0403&PID_6001#A600ABCD#{86e0d1e0-...}
    const int brace = path.indexOf(QLatin1Char('{'));
    if (brace > 0) {
        // brace - 1 also drops the "#" just before "{", so the last "#" left precedes the serial.
        // In "\\?\USB#VID_0403&PID_6001#A600ABCD#{...}" that leaves "A600ABCD".
        const QString cut = path.left(brace - 1);
        const int hash = cut.lastIndexOf(QLatin1Char('#'));
        return hash >= 0 ? cut.mid(hash + 1) : QString();
    }
    // udev link: usb-<vendor>_<model>_<serial>-if<NN>[-port<N>]; the serial is
    // the last "_" part of the identifier.
    const QString file = QFileInfo(path).fileName();
    if (!path.contains(QStringLiteral("/by-id/")) || !file.startsWith(QStringLiteral("usb-")))
        return QString();
    // E.g. "usb-Vendor_Model_SN1-if00-port0": dropping "usb-" and everything from the last "-if"
    // leaves "Vendor_Model_SN1", whose last "_" part "SN1" is returned. Without an "_" nothing is
    // returned.
    QString id = file.mid(4);
    const int iface = id.lastIndexOf(QStringLiteral("-if"));
    if (iface >= 0)
        id.truncate(iface);
    const int us = id.lastIndexOf(QLatin1Char('_'));
    return us >= 0 ? id.mid(us + 1) : QString();
}
