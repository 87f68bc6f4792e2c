/*
 * Turns udev device events into Qt notices. The constructor opens a udev monitor filtered to tty
 * devices and USB devices, then watches its socket with a QSocketNotifier on the event loop.
 * ReadMonitor drains every waiting report and passes only add and remove actions to Deliver.
 * Deliver emits the matching signal, then calls the matching callback. If any setup step fails, no
 * notifier exists and Active reports false.
 */
#include "USBNotify.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <libudev.h>

#include <cstring>
#include <exception>

Q_LOGGING_CATEGORY(lcUsb, "sarn.usb", QtWarningMsg)

struct TUSBNotify::TImpl
{
    udev* Udev = nullptr;
    udev_monitor* Monitor = nullptr;
    std::unique_ptr<QSocketNotifier> Notifier;

    ~TImpl()
    {
        // The notifier goes first, so it no longer watches the monitor's descriptor once the
        // monitor is released.
        Notifier.reset();
        if (Monitor)
            udev_monitor_unref(Monitor);
        if (Udev)
            udev_unref(Udev);
    }
};

TUSBNotify::TUSBNotify(QObject* owner) : QObject(owner), FImpl(std::make_unique<TImpl>())
{
    FImpl->Udev = udev_new();
    if (!FImpl->Udev)
        return;
    FImpl->Monitor = udev_monitor_new_from_netlink(FImpl->Udev, "udev");
    if (!FImpl->Monitor)
        return;
    udev_monitor_filter_add_match_subsystem_devtype(FImpl->Monitor, "tty", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(FImpl->Monitor, "usb", "usb_device");
    // On failure the monitor is released and nulled, so TImpl's destructor does not release it
    // twice.
    if (udev_monitor_enable_receiving(FImpl->Monitor) < 0) {
        udev_monitor_unref(FImpl->Monitor);
        FImpl->Monitor = nullptr;
        return;
    }
    const int fd = udev_monitor_get_fd(FImpl->Monitor);
    FImpl->Notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(FImpl->Notifier.get(), &QSocketNotifier::activated, this, &TUSBNotify::ReadMonitor);
}

TUSBNotify::~TUSBNotify() = default;

bool TUSBNotify::Active() const
{
    return FImpl->Notifier != nullptr;
}

void TUSBNotify::ReadMonitor()
{
    // The monitor's socket is non-blocking: take every report that is waiting.
    while (udev_device* dev = udev_monitor_receive_device(FImpl->Monitor)) {
        const char* action = udev_device_get_action(dev);
        const bool add = action && std::strcmp(action, "add") == 0;
        const bool remove = action && std::strcmp(action, "remove") == 0;
        // The device is released before delivery, so nothing from it is held while handlers run;
        // other actions such as change are ignored.
        udev_device_unref(dev);
        if (add || remove)
            Deliver(add);
    }
}

void TUSBNotify::Deliver(bool arrival)
{
    // The Qt signal always fires before the callback. A std::exception from the callback is logged
    // here instead of leaving the event loop's handler.
    try {
        if (arrival) {
            emit usbArrival();
            if (OnUSBArrival)
                OnUSBArrival(this);
        } else {
            emit usbRemove();
            if (OnUSBRemove)
                OnUSBRemove(this);
        }
    } catch (const std::exception& e) {
        qCWarning(lcUsb) << "USB event handler failed:" << e.what();
    }
}
