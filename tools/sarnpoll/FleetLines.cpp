/*
 * Turns an archive's saved connection into resource strings and groups archives that share any
 * resource into lines. ArchiveLinkOf builds the strings, LineResource spells a fleet file's
 * [[line]] value the same way, and ReadArchiveLink loads an archive and calls ArchiveLinkOf.
 * GroupLines joins the links with union-find and numbers the lines.
 */
#include "FleetLines.h"

#include "ElectricMeterJobsCommands.h"
#include "sbdfile.h"

#include <QFileInfo>
#include <QMap>

#include <numeric>

namespace {

// The real path of a device, so that two names of one port are one resource.
QString DevicePath(const QString& path)
{
    // canonicalFilePath is empty for a path that does not exist, so such a path is kept as
    // written.
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? path : real;
}

// The number a modem reaches: its digits, "+", "*" and "#"; blanks written for
// people and the dial modifiers (",", W, P, T) do not change whom it calls.
QString DialledNumber(const QString& phone)
{
    // Example: "8 (12) 34-56" gives "8123456", and a text without digits or +, *, # gives an empty
    // number.
    QString n;
    for (const QChar c : phone)
        if (c.isDigit() || c == u'+' || c == u'*' || c == u'#')
            n += c;
    return n;
}

} // namespace

TArchiveLink ArchiveLinkOf(int connectionType, const QString& portPath, const QString& tcpAddress,
                           const QString& phone, const QString& address)
{
    TArchiveLink link;
    link.Address = address;
    switch (connectionType) {
    case ctOptical:
    case ctRS:
    case ctModem:
        if (portPath.isEmpty()) {
            link.Error = QStringLiteral("the archive's connection names no serial port");
            return link;
        }
        // Optical, RS and modem connections all hold a serial port. A modem adds its dialled
        // number, so archives sharing either the port or the number join.
        link.Resources << QStringLiteral("serial %1").arg(DevicePath(portPath));
        if (connectionType == ctModem) {
            const QString number = DialledNumber(phone);
            if (number.isEmpty()) {
                link.Error = QStringLiteral("the archive's modem connection names no number");
                return link;
            }
            link.Resources << QStringLiteral("phone %1").arg(number);
        }
        return link;
    case ctTCP: {
        // [LOCAL@]HOST:PORT: the line is the remote end.
        const QString remote = tcpAddress.mid(tcpAddress.indexOf(u'@') + 1).trimmed();
        const qsizetype colon = remote.lastIndexOf(u':');
        bool ok = false;
        const int port = colon > 0 ? remote.mid(colon + 1).toInt(&ok) : 0;
        if (!ok || port <= 0 || port > 65535) {
            link.Error = QStringLiteral("the archive's TCP address %1 is not HOST:PORT")
                             .arg(tcpAddress);
            return link;
        }
        link.Host = remote.left(colon).toLower();
        link.Resources << QStringLiteral("tcp %1:%2").arg(link.Host).arg(port);
        return link;
    }
    default:
        link.Error = QStringLiteral("the archive's connection type %1 is unknown").arg(connectionType);
        return link;
    }
}

QString LineResource(const QString& kind, const QString& value)
{
    TArchiveLink link;
    if (kind == QLatin1String("tcp"))
        link = ArchiveLinkOf(ctTCP, {}, value, {}, {});
    else if (kind == QLatin1String("serial"))
        link = ArchiveLinkOf(ctRS, value, {}, {}, {});
    else if (kind == QLatin1String("phone"))
        return DialledNumber(value).isEmpty() ? QString()
                                              : QStringLiteral("phone ") + DialledNumber(value);
    // An unknown kind leaves link empty, so it yields an empty resource.
    return link.Error.isEmpty() && !link.Resources.isEmpty() ? link.Resources.first() : QString();
}

TArchiveLink ReadArchiveLink(const QString& archive)
{
    QString error;
    const std::unique_ptr<TSBDFile> file = TSBDFile::Load(archive, error);
    if (!file) {
        TArchiveLink link;
        link.Error = error;
        return link;
    }
    return ArchiveLinkOf(file->ConnectionType(), file->PortPath(), file->TCPAddress(),
                         file->PhoneNumber(), file->Address());
}

TFleetLineGroups GroupLines(const QList<TArchiveLink>& links)
{
    // Union-find over the archives: two archives naming one resource join.
    std::vector<int> parent(size_t(links.size()));
    // Each archive starts as its own root. root halves the path as it climbs, so later lookups are
    // shorter.
    std::iota(parent.begin(), parent.end(), 0);
    const auto root = [&](int i) {
        while (parent[size_t(i)] != i)
            i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        return i;
    };
    QMap<QString, int> owner;
    for (int i = 0; i < links.size(); ++i) {
        if (!links[i].Error.isEmpty())
            continue;
        // owner keeps the first archive naming each resource, and each later archive naming it
        // joins that archive's set. Archives with an error take no part.
        for (const QString& r : links[i].Resources) {
            const auto it = owner.constFind(r);
            if (it == owner.constEnd())
                owner.insert(r, i);
            else
                parent[size_t(root(i))] = root(*it);
        }
    }
    TFleetLineGroups groups;
    QMap<int, int> lineOfRoot;
    for (int i = 0; i < links.size(); ++i) {
        if (!links[i].Error.isEmpty()) {
            groups.LineOf << -1;
            continue;
        }
        const int r = root(i);
        auto it = lineOfRoot.find(r);
        if (it == lineOfRoot.end()) {
            it = lineOfRoot.insert(r, int(groups.Names.size()));
            groups.Names << QString();
            groups.Resources << QStringList();
        }
        groups.LineOf << *it;
        for (const QString& res : links[i].Resources)
            if (!groups.Resources[*it].contains(res))
                groups.Resources[*it] << res;
    }
    for (int l = 0; l < groups.Names.size(); ++l)
        groups.Names[l] = groups.Resources[l].join(QStringLiteral(", "));
    return groups;
}
