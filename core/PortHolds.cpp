#include "PortHolds.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <map>

namespace {

struct THold
{
    TPortHolder Holder;
    const void* Owner;
};

QMutex HoldsLock;
// Key (PortHoldKey) -> who holds it.
std::map<QString, THold>& Holds()
{
    static std::map<QString, THold> holds;
    return holds;
}

void ReleaseLocked(const void* owner)
{
    auto& holds = Holds();
    for (auto it = holds.begin(); it != holds.end();) {
        if (it->second.Owner == owner)
            it = holds.erase(it);
        else
            ++it;
    }
}

} // namespace

QString PortHoldKey(const QString& portName)
{
    QString name = portName.trimmed();
    if (name.isEmpty())
        return name;
#ifdef Q_OS_WIN
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name = name.mid(4);
    return name.toUpper();
#else
    if (!name.startsWith(QLatin1Char('/')) && !name.startsWith(QLatin1String("./")) &&
        !name.startsWith(QLatin1String("../")))
        name = QStringLiteral("/dev/") + name;
    const QString canonical = QFileInfo(name).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(name) : canonical;
#endif
}

bool ClaimPort(const QString& portName, TPortHolder holder, const void* owner, TPortHolder* heldBy)
{
    const QString key = PortHoldKey(portName);
    QMutexLocker lock(&HoldsLock);
    if (key.isEmpty()) { // names no device: nothing to hold, and nothing will open
        ReleaseLocked(owner);
        return true;
    }
    auto& holds = Holds();
    const auto it = holds.find(key);
    if (it != holds.end() && it->second.Owner != owner) {
        if (heldBy)
            *heldBy = it->second.Holder;
        return false;
    }
    ReleaseLocked(owner);
    holds[key] = THold{holder, owner};
    return true;
}

void ReleasePort(const void* owner)
{
    QMutexLocker lock(&HoldsLock);
    ReleaseLocked(owner);
}

std::optional<TPortHolder> PortHolder(const QString& portName)
{
    const QString key = PortHoldKey(portName);
    QMutexLocker lock(&HoldsLock);
    const auto& holds = Holds();
    const auto it = holds.find(key);
    if (it == holds.end())
        return std::nullopt;
    return it->second.Holder;
}
