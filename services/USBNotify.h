#pragma once

// TUSBNotify tells when a USB device or a serial port appears or goes away,
// so that a port list can be refreshed while a dialog is open. It listens to
// the udev monitor (subsystems "tty" and "usb") through a socket notifier on
// the event loop of its thread: nothing blocks, nothing polls.

#include <QObject>

#include <functional>
#include <memory>

class TUSBNotify : public QObject
{
    Q_OBJECT
public:
    explicit TUSBNotify(QObject* owner = nullptr);
    ~TUSBNotify() override;

    // Whether the udev monitor is listening (false where there is no udev).
    bool Active() const;

    // Called with this component as sender; an exception from a handler is
    // reported and goes no further.
    std::function<void(TUSBNotify* sender)> OnUSBArrival;
    std::function<void(TUSBNotify* sender)> OnUSBRemove;

    // Delivers an arrival (true) or removal exactly as a monitor report would.
    void Deliver(bool arrival);

signals:
    void usbArrival();
    void usbRemove();

private:
    void ReadMonitor();

    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
