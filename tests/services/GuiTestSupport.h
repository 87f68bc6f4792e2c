#pragma once

// Helpers of the widget tests: waiting on conditions and driving modal dialogs.

#include "MeterTestSupport.h" // readable QString output

#include <QApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <ostream>

inline bool WaitFor(const std::function<bool()>& cond, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    QTimer wake;
    wake.start(10);
    while (!cond()) {
        if (deadline.hasExpired())
            return cond();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs act on the first modal dialog of type T as soon as it is shown (from
// inside its exec()); act must close it. Returns false when none appeared.
template <class T> void WhenModal(std::function<void(T*)> act, bool* seen)
{
    auto* poll = new QTimer;
    *seen = false;
    QObject::connect(poll, &QTimer::timeout, [poll, act, seen] {
        if (auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            *seen = true;
            act(dlg);
        }
    });
    poll->start(5);
}
