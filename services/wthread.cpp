/*
 * Implements TWThread. The owner posts messages, which wait in FQueueMessages until the worker's
 * queued OwnerQueueReady call sets FQueueReady, and afterwards go straight into the locked FQueue.
 * run() takes them one at a time, sends user numbers to ThreadMessage, and between messages waits
 * on FWake with the idle time-out. Calls back to the owner go as queued invocations on
 * FToolWindow, the receiver made on the constructing thread. StopThread destroys that receiver,
 * which ends all later notifications. Exceptions from handlers are caught and passed to
 * ThreadError.
 */
#include "wthread.h"

#include "SignalStack.h"

#include <QLoggingCategory>
#include <QMetaObject>

#include <chrono>
#include <cmath>
#include <exception>

Q_LOGGING_CATEGORY(lcWThread, "sarn.wthread", QtWarningMsg)

namespace {

std::mutex GHookLock;
TThreadErrorHook GHook;

// In a catch block: the error goes to the hook, or to the warning when there is none.
void ThreadError(const QString& threadName, const char* what, const char* during)
{
    // The hook is copied under the lock and called outside it, so a hook may itself call
    // SetThreadErrorHook without deadlocking on the non-recursive mutex.
    TThreadErrorHook hook;
    {
        std::lock_guard l(GHookLock);
        hook = GHook;
    }
    if (hook)
        hook(threadName);
    else
        qCWarning(lcWThread) << threadName << during << "failed:" << what;
}

} // namespace

void SetThreadErrorHook(TThreadErrorHook hook)
{
    std::lock_guard l(GHookLock);
    GHook = std::move(hook);
}

// The owner-side receiver: lives on the owner's thread, so every call queued
// to it runs there, in posting order. Deleting it drops calls still queued.
class TWThread::TReceiver : public QObject
{
};

namespace {
using Clock = std::chrono::steady_clock;

uint32_t NormalTimeOut(uint32_t value)
{
    // Stores 0 as WT_INFINITE, so run() has only one value to test for "no time-out".
    return value == 0 ? WT_INFINITE : value;
}
} // namespace

TWThread::TWThread(TWThread* ownerThread, const QString& threadName)
    : FOwnerWThread(ownerThread),
      FThreadName(threadName.isEmpty() ? QStringLiteral("Thread") : threadName),
      FToolWindow(std::make_unique<TReceiver>())
{
    setObjectName(FThreadName);
}

TWThread::~TWThread()
{
    StopThread();
    wait();
}

bool TWThread::PostToThreadMessage(uint16_t msg, uint16_t wParam, intptr_t lParam, QVariant data)
{
    TThreadMessage m{msg, wParam, lParam, std::move(data)};
    // FQueueReady is read without a lock and set only by OwnerQueueReady on the owner thread, so
    // posting must happen on that thread.
    if (!FQueueReady) {
        if (!FToolWindow)
            return false; // stopped before the worker ever announced its queue
        FQueueMessages.push_back(std::move(m));
        return true;
    }
    // After the hand-over, a finished or stopping worker refuses the message.
    if (!isRunning() || FStop.load())
        return false;
    std::vector<TThreadMessage> one;
    one.push_back(std::move(m));
    Enqueue(std::move(one));
    return true;
}

void TWThread::Enqueue(std::vector<TThreadMessage> messages)
{
    {
        std::lock_guard l(FLock);
        for (TThreadMessage& m : messages)
            FQueue.push_back(std::move(m));
    }
    // The notify comes after the lock is released; the worker is the only waiter.
    FWake.notify_one();
}

void TWThread::StopThread(bool drain)
{
    std::vector<TThreadMessage> held;
    // The held messages belong to the owner side, so they are taken before FLock is locked.
    held.swap(FQueueMessages);
    {
        std::lock_guard l(FLock);
        // Reset under FLock, which PostToOwner and run also hold while they test FToolWindow, so
        // no invocation targets a deleted receiver.
        FToolWindow.reset();
        if (drain)
            for (TThreadMessage& m : held)
                FQueue.push_back(std::move(m));
        else
            FQueue.clear();
        FDrain = drain;
        FCloseSignalled = true;
        FStop = true;
    }
    FWake.notify_one();
}

void TWThread::SetTimeOut(uint32_t value)
{
    value = NormalTimeOut(value);
    // The comparison comes after normalizing, so changing 0 to WT_INFINITE is not a change.
    if (value == FTimeOut.load())
        return;
    FTimeOut = value;
    // The worker reads the new value at once; the message wakes it so that
    // it measures its wait again.
    if (isRunning() && QThread::currentThread() != this && !FStop.load()) {
        std::vector<TThreadMessage> one(1);
        one[0].Message = WTM_TIMEOUT;
        Enqueue(std::move(one));
    }
}

bool TWThread::MessageWaiting() const
{
    std::lock_guard l(FLock);
    return !FQueue.empty();
}

void TWThread::PostToOwner(TThreadMessage msg)
{
    // Message numbers outside the user range are dropped without notice.
    if (msg.Message < WTM_FIRST_USER || msg.Message > WTM_LAST_USER)
        return;
    std::lock_guard l(FLock);
    if (FToolWindow)
        QMetaObject::invokeMethod(
            FToolWindow.get(), [this, m = std::move(msg)]() mutable { OwnerMessage(m); },
            Qt::QueuedConnection);
}

void TWThread::OwnerQueueReady()
{
    // From here on, PostToThreadMessage enqueues directly instead of holding.
    FQueueReady = true;
    std::vector<TThreadMessage> held;
    held.swap(FQueueMessages);
    // Handed over in one step, so the worker sees them as one burst.
    if (!held.empty() && isRunning() && !FStop.load())
        Enqueue(std::move(held));
}

void TWThread::OwnerTimeOut()
{
    if (!OnTimeOut)
        return;
    try {
        OnTimeOut(this);
    } catch (const std::exception& e) {
        ThreadError(FThreadName, e.what(), "time-out handler");
    } catch (...) {
        ThreadError(FThreadName, "unknown error", "time-out handler");
    }
}

void TWThread::OwnerMessage(TThreadMessage& msg)
{
    if (!OnThreadReceiveMessage)
        return;
    try {
        OnThreadReceiveMessage(this, msg);
    } catch (const std::exception& e) {
        ThreadError(FThreadName, e.what(), "message handler");
    } catch (...) {
        ThreadError(FThreadName, "unknown error", "message handler");
    }
}

void TWThread::run()
{
    // A stack overflow or a fault here is reported like one on the main thread.
    EnsureSignalStack();
    // Read before InitThread, so a TimeOut set inside InitThread takes effect only after the first
    // wake-up or time-out.
    uint32_t wait = GetTimeOut();
    InitThread();
    {
        std::lock_guard l(FLock);
        if (FToolWindow)
            QMetaObject::invokeMethod(
                FToolWindow.get(), [this] { OwnerQueueReady(); }, Qt::QueuedConnection);
    }
    // When the worker last woke up; none after a time-out or a new TimeOut.
    bool marked = false;
    Clock::time_point mark{};

    // The remaining wait is the full TimeOut when no wake-up is marked; otherwise it is TimeOut
    // minus the time since the wake-up. For example, TimeOut 1000 with 300 ms elapsed leaves 700.
    auto recompute = [&] {
        const uint32_t t = GetTimeOut();
        if (!marked || t == WT_INFINITE) {
            wait = t;
            return;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - mark).count();
        const uint32_t e = uint32_t(std::llround(ms));
        // Floored at 0, so a handler that ran longer than TimeOut makes the next wait_for time out
        // at once instead of wrapping around.
        wait = e <= t ? t - e : 0;
    };

    for (;;) {
        TThreadMessage msg;
        {
            std::unique_lock l(FLock);
            // Without drain, the loop ends as soon as the close is seen; with drain, it ends only
            // once the queue is empty.
            if (FCloseSignalled && (!FDrain || FQueue.empty()))
                break;
            if (FQueue.empty()) {
                const auto ready = [this] { return !FQueue.empty() || FCloseSignalled; };
                bool woken = true;
                if (wait == WT_INFINITE)
                    FWake.wait(l, ready);
                else
                    woken = FWake.wait_for(l, std::chrono::milliseconds(wait), ready);
                // woken is false only when wait_for ran out with the queue still empty and no
                // close.
                if (woken) {
                    mark = Clock::now();
                    marked = true;
                    continue; // the message (or the close) is taken next
                }
                // Idle for the whole time-out.
                if (FTimeOutIsDirect.load()) {
                    // The lock is released first, so DirectTimeOut may call MessageWaiting or post
                    // without deadlocking.
                    l.unlock();
                    try {
                        DirectTimeOut();
                    } catch (const std::exception& e) {
                        ThreadError(FThreadName, e.what(), "time-out");
                    } catch (...) {
                        ThreadError(FThreadName, "unknown error", "time-out");
                    }
                } else if (FToolWindow) {
                    QMetaObject::invokeMethod(
                        FToolWindow.get(), [this] { OwnerTimeOut(); }, Qt::QueuedConnection);
                }
                // Unmarking makes the next wait a full TimeOut, which repeats the time-out every
                // TimeOut while the worker stays idle.
                marked = false;
                recompute();
                continue;
            }
            msg = std::move(FQueue.front());
            FQueue.pop_front();
        }
        if (msg.Message == WTM_TIMEOUT) {
            // A new TimeOut from SetTimeOut: unmarking makes recompute start a full wait of the
            // new value.
            marked = false;
        } else if (msg.Message >= WTM_FIRST_USER && msg.Message <= WTM_LAST_USER) {
            try {
                // Runs without FLock held, so ThreadMessage may call MessageWaiting.
                ThreadMessage(msg);
            } catch (const std::exception& e) {
                ThreadError(FThreadName, e.what(), "message");
            } catch (...) {
                ThreadError(FThreadName, "unknown error", "message");
            }
        }
        recompute();
    }
    // Runs on the worker after the loop ends, including after a drained stop.
    DoneThread();
}
