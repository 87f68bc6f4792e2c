#pragma once

// The list of serial ports a window holds, enumerated again when a USB device
// is plugged in or out. The enumeration runs off the event loop once the
// burst of device reports has settled, never overlaps itself, and never runs
// while the window's port is open for a session or a call: it waits for the
// line to close.

#include "EnumPorts.h"

#include <QFutureWatcher>
#include <QObject>

#include <functional>
#include <optional>

class QTimer;
class TUSBNotify;

class TPortScanner : public QObject
{
    Q_OBJECT
public:
    static constexpr int DelayMs = 150;
    static constexpr int BusyRetryMs = 1000;

    // portBusy: whether the window's port is open now (a session or a modem call).
    explicit TPortScanner(std::function<bool()> portBusy, QObject* parent = nullptr);
    ~TPortScanner() override;

    // The ports found last; nothing when they could not be enumerated (or
    // before the first enumeration).
    const std::optional<TPortList>& Ports() const { return FPorts; }
    // Enumerates now, on the calling thread (at start-up).
    void ScanNow();
    // Enumerates again once the reports of a plug-in have settled: every call
    // within DelayMs restarts the wait. The USB reports call it.
    void Rescan();
    // The device reports this scanner listens to.
    TUSBNotify* Notify() const { return FNotify; }

signals:
    // Ports() has been replaced.
    void portsChanged();

private:
    void Start();
    void Finished();

    std::function<bool()> FPortBusy;
    std::optional<TPortList> FPorts;
    QTimer* FTimer = nullptr;
    QFutureWatcher<std::optional<TPortList>>* FScan = nullptr;
    bool FAgain = false;
    TUSBNotify* FNotify = nullptr;
};
