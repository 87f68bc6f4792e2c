#include "PortScanner.h"

#include "Prompts.h"
#include "SignalStack.h"
#include "USBNotify.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

TPortScanner::TPortScanner(std::function<bool()> portBusy, QObject* parent)
    : QObject(parent), FPortBusy(std::move(portBusy)), FTimer(new QTimer(this)),
      FScan(new QFutureWatcher<std::optional<TPortList>>(this)), FNotify(new TUSBNotify(this))
{
    FTimer->setSingleShot(true);
    connect(FTimer, &QTimer::timeout, this, &TPortScanner::Start);
    // An enumeration that failed is reported (the exception report, else the
    // program log) and leaves the list as it was.
    const auto finished = [this] { Finished(); };
    connect(FScan, &QFutureWatcherBase::finished, this,
            [finished] { Guarded("PortScan", finished, nullptr); });
    FNotify->OnUSBArrival = [this](TUSBNotify*) { Rescan(); };
    FNotify->OnUSBRemove = [this](TUSBNotify*) { Rescan(); };
}

TPortScanner::~TPortScanner()
{
    FTimer->stop();
    FScan->waitForFinished();
}

void TPortScanner::ScanNow()
{
    FPorts = EnumAllPorts();
    emit portsChanged();
}

void TPortScanner::Rescan()
{
    // One plug-in brings several reports (the USB device, its interfaces, the
    // tty node a moment later): they are gathered into one enumeration, which
    // runs once the system has finished registering the device.
    FTimer->start(DelayMs);
}

void TPortScanner::Start()
{
    // The port of a running session or modem call is not touched: the scan
    // waits for the line to close.
    if (FPortBusy && FPortBusy()) {
        FTimer->start(BusyRetryMs);
        return;
    }
    if (FScan->isRunning()) {
        FAgain = true;
        return;
    }
    FScan->setFuture(QtConcurrent::run(WithSignalStack([] { return EnumAllPorts(); })));
}

void TPortScanner::Finished()
{
    if (FAgain) {
        FAgain = false;
        Start();
        return;
    }
    if (FPortBusy && FPortBusy()) {
        FTimer->start(BusyRetryMs);
        return;
    }
    FPorts = FScan->result();
    emit portsChanged();
}
