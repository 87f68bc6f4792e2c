#pragma once

// Helpers of the core tests: an event recorder for TElectricMeter and frame builders.

#include "ElectricMeter.h"

#include <QStringList>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <ostream>

// Readable QString output in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '{' << l.join("|").toStdString() << '}';
}

// Records every event of a meter as one text line, in delivery order:
// "start", "end", "check", "error -2 0", "send <frame>", "recv <frame>", "log <text>",
// "progress c/m", "connect", "disconnect".
struct TEventRecorder
{
    TEventRecorder(const TEventRecorder&) = delete;
    TEventRecorder& operator=(const TEventRecorder&) = delete;

    QStringList events;
    QStringList logs;
    QStringList sent;
    QStringList received;
    QList<std::pair<int, bool>> errors;
    int starts = 0, ends = 0, checks = 0, connects = 0, disconnects = 0;
    int lastCurrent = 0, lastMax = 0;

    explicit TEventRecorder(TElectricMeter& meter, bool withErrorHandler = true)
    {
        meter.OnStartJobs = [this](TElectricMeter*) {
            ++starts;
            events << "start";
        };
        meter.OnEndJobs = [this](TElectricMeter*) {
            ++ends;
            events << "end";
        };
        meter.OnCheckMeter = [this](TElectricMeter*) {
            ++checks;
            events << "check";
        };
        meter.OnModemConnect = [this](TElectricMeter*) {
            ++connects;
            events << "connect";
        };
        meter.OnModemDisconnect = [this](TElectricMeter*) {
            ++disconnects;
            events << "disconnect";
        };
        meter.OnMeterLogEvent = [this](TElectricMeter*, const QString& t) {
            logs << t;
            events << "log " + t;
        };
        meter.OnMeterSend = [this](TElectricMeter*, const QString& b) {
            sent << b;
            events << "send " + b;
        };
        meter.OnMeterReceive = [this](TElectricMeter*, const QString& b) {
            received << b;
            events << "recv " + b;
        };
        meter.OnMeterProgress = [this](TElectricMeter*, int c, int m) {
            lastCurrent = c;
            lastMax = m;
            events << QStringLiteral("progress %1/%2").arg(c).arg(m);
        };
        if (withErrorHandler)
            meter.OnMeterError = [this](TElectricMeter*, int code, bool ignore) {
                errors << std::make_pair(code, ignore);
                events << QStringLiteral("error %1 %2").arg(code).arg(ignore ? 1 : 0);
            };
    }

    int Finished() const { return ends + checks; }

    // Forgets what was recorded; the handlers stay installed.
    void Reset()
    {
        events.clear();
        logs.clear();
        sent.clear();
        received.clear();
        errors.clear();
        starts = ends = checks = connects = disconnects = 0;
        lastCurrent = lastMax = 0;
    }
};

// Waits on the event loop until cond holds or ms pass.
// Each pass sleeps only until the next event arrives, so a session of many
// request/answer rounds runs at the speed of its sockets.
inline bool WaitUntil(const std::function<bool()>& cond, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    QTimer wake;  // ends the wait for events at the deadline
    wake.setSingleShot(true);
    wake.start(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return cond();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Delivers every event posted so far, and what those post in turn, without waiting.
inline void DeliverPosted()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Waits until the meter is at rest (idle, none of its timers running) and delivers what it
// has posted. Nothing can happen after that by itself: a second end, a restart or a late
// error would have shown, so checks that something did NOT happen follow this.
inline bool WaitAtRest(TElectricMeter& meter, int ms = 10000)
{
    const bool rest = WaitUntil(
        [&] {
            if (meter.MeterAction() != maIdle)
                return false;
            for (const QTimer* t : meter.findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
                if (t->isActive())
                    return false;
            return true;
        },
        ms);
    DeliverPosted();
    return rest;
}

// A data frame as the meter sends it: STX body ETX BCC.
inline QString DataFrame(const QString& body)
{
    QString f = QChar(MeterChars::STX) + body + QChar(MeterChars::ETX);
    return f + QChar(CalcBcc(f));
}

inline TMeterCommand MakeCommand(const QString& name, std::array<int32_t, 4> code,
                                 TMeterCurrentMode mode = CM_R, const QString& param = QString(),
                                 TMeterDevices devices = DEVS_ALL)
{
    TMeterCommand c;
    c.Name = name;
    c.Value = name;
    c.Cmd = code;
    c.curMode = mode;
    c.Param = param;
    c.Devices = devices;
    return c;
}
