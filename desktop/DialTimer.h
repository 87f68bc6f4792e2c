#pragma once

// The clock of a modem dial or hang-up: it counts the seconds since the start
// against the meter's answer time-out for the progress dialog, and stops
// itself once the count has passed the time-out (the meter ends the call
// attempt itself; the clock only shows it).

#include <QObject>

#include <functional>

class QTimer;

class TDialTimer : public QObject
{
    Q_OBJECT
public:
    // limit: the answer time-out in seconds, asked at every tick.
    explicit TDialTimer(std::function<int()> limit, QObject* parent = nullptr);

    // Counts again from 0. Named as QTimer's, whose place it takes.
    void start();
    void stop();
    bool isActive() const;
    int Count() const { return FCount; }
    // One tick a second; tests shorten it.
    void SetInterval(int ms);

signals:
    // After each tick: the count and the time-out, for the progress.
    void ticked(int count, int limit);

private:
    void Tick();

    std::function<int()> FLimit;
    QTimer* FTimer = nullptr;
    int FCount = 0;
};
