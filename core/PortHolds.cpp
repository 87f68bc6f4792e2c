/*
 * Keeps a process-wide list of port claims, guarded by one mutex. Each entry ties a port key to a
 * holder kind and an owner address. A claim drops the owner's earlier entry, then fails only if a
 * holder of the other kind has the same key.
 */
#include "PortHolds.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <vector>

namespace {

struct THold
{
    QString Key; // PortHoldKey of the port
    TPortHolder Holder;
    const void* Owner;
};

QMutex HoldsLock;
// The function-local static is created on first use.
std::vector<THold>& Holds()
{
    static std::vector<THold> holds;
    return holds;
}

// The caller must hold HoldsLock. Every entry of owner is removed.
void ReleaseLocked(const void* owner)
{
    auto& holds = Holds();
    holds.erase(std::remove_if(holds.begin(), holds.end(),
                               [owner](const THold& h) { return h.Owner == owner; }),
                holds.end());
}

} // namespace

QString PortHoldKey(const QString& portName)
{
    QString name = portName.trimmed();
    if (name.isEmpty())
        return name;
#ifdef Q_OS_WIN
    // "\\.\com3" and "COM3" both give the key "COM3".
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name = name.mid(4);
    return name.toUpper();
#else
    if (!name.startsWith(QLatin1Char('/')) && !name.startsWith(QLatin1String("./")) &&
        !name.startsWith(QLatin1String("../")))
        name = QStringLiteral("/dev/") + name;
    const QString canonical = QFileInfo(name).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so a device that is absent still
    // gets a stable cleaned key.
    return canonical.isEmpty() ? QDir::cleanPath(name) : canonical;
#endif
}

bool ClaimPort(const QString& portName, TPortHolder holder, const void* owner, TPortHolder* heldBy)
{
    const QString key = PortHoldKey(portName);
    QMutexLocker lock(&HoldsLock);
    // The release comes before the empty-name test, so claiming an empty name still drops the
    // owner's earlier claim.
    ReleaseLocked(owner);
    if (key.isEmpty()) // names no device: nothing to hold, and nothing will open
        return true;
    auto& holds = Holds();
    for (const THold& h : holds) {
        if (h.Key == key && h.Holder != holder) {
            if (heldBy)
                *heldBy = h.Holder;
            return false;
        }
    }
    // Holders of the same kind are not compared, so one key can carry several entries of that
    // kind.
    holds.push_back(THold{key, holder, owner});
    return true;
}

void ReleasePort(const void* owner)
{
    QMutexLocker lock(&HoldsLock);
    ReleaseLocked(owner);
}

std::optional<TPortHolder> PortHolder(const QString& portName)
{
    // An empty name gives an empty key, which no claim stores, so the result is nothing.
    const QString key = PortHoldKey(portName);
    QMutexLocker lock(&HoldsLock);
    for (const THold& h : Holds())
        if (h.Key == key)
            return h.Holder;
    return std::nullopt;
}
