/*
 * Counts ticks from start() against a limit asked anew on each tick, and stops its QTimer once the
 * count passes that limit.
 */
#include "DialTimer.h"

#include <QTimer>

TDialTimer::TDialTimer(std::function<int()> limit, QObject* parent)
    : QObject(parent), FLimit(std::move(limit)), FTimer(new QTimer(this))
{
    FTimer->setInterval(1000);
    connect(FTimer, &QTimer::timeout, this, &TDialTimer::Tick);
}

void TDialTimer::start()
{
    FCount = 0;
    FTimer->start();
}

void TDialTimer::stop()
{
    FTimer->stop();
}

bool TDialTimer::isActive() const
{
    return FTimer->isActive();
}

void TDialTimer::SetInterval(int ms)
{
    FTimer->setInterval(ms);
}

void TDialTimer::Tick()
{
    ++FCount;
    const int limit = FLimit ? FLimit() : 0;
    // Limit 30: tick 31 stops the timer and is still emitted; with no callback the limit is 0.
    if (FCount > limit)
        FTimer->stop();
    emit ticked(FCount, limit);
}
