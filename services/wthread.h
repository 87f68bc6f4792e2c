#pragma once

// TWThread: a worker thread with its own message queue.
//
// The creating (owner) thread posts messages to the worker with
// PostToThreadMessage; the worker dispatches them by number to ThreadMessage.
// Messages posted before the worker has announced its queue are held on the
// owner's side and handed over, in posting order, once it has. The worker
// talks back through PostToOwner: OnThreadReceiveMessage and OnTimeOut run on
// the owner's thread (through the owner-side receiver object, as queued calls
// in posting order).
//
// The idle time-out fires when the worker has waited TimeOut milliseconds
// since it last woke up, and again every TimeOut milliseconds while it stays
// idle: on the owner's thread through OnTimeOut, or with TimeOutIsDirect on
// the worker itself through DirectTimeOut.

#include <QObject>
#include <QString>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Message numbers of the worker protocol.
inline constexpr uint16_t WTM_TIMEOUT = 0x0501;    // worker -> owner: idle time-out;
                                                   // owner -> worker: new TimeOut
inline constexpr uint16_t WTM_QUEUEREADY = 0x0502; // worker -> owner: queue exists
inline constexpr uint16_t WTM_FIRST_USER = 0x0510; // user messages: 0x0510..0x0700
inline constexpr uint16_t WTM_LAST_USER = 0x0700;

inline constexpr uint32_t WT_INFINITE = 0xFFFFFFFFu;

struct TThreadMessage
{
    uint16_t Message = 0;
    uint16_t WParam = 0;
    intptr_t LParam = 0;
    QVariant Data; // owned payload (replaces memory passed by address)
};

// Receives an error that escaped a handler of a worker thread or of its owner
// side, inside the catch block (std::current_exception() is the error) on the
// thread that caught it. Without a hook the error is only a warning of
// "sarn.wthread".
using TThreadErrorHook = std::function<void(const QString& threadName)>;
void SetThreadErrorHook(TThreadErrorHook hook);

class TWThread;
using TWThreadReceiveMessage = std::function<void(TWThread* sender, TThreadMessage& msg)>;
using TWThreadTimeOut = std::function<void(TWThread* sender)>;

class TWThread : public QThread
{
    Q_OBJECT
public:
    // The worker does not run until start(): a thread started here would run
    // the derived class's handlers before its constructor has finished. The
    // most derived class (or its creator) starts it, and its destructor stops
    // it and waits (StopThread, wait), before the members the worker uses go.
    // An empty name becomes "Thread".
    explicit TWThread(TWThread* ownerThread = nullptr, const QString& threadName = QString());
    // Stops the worker (StopThread) and waits for it to end, in case a derived
    // class did not.
    ~TWThread() override;

    // Owner thread. Before the queue is ready the message is held and true is
    // returned; afterwards false when the worker is not running or stopping.
    bool PostToThreadMessage(uint16_t msg, uint16_t wParam = 0, intptr_t lParam = 0,
                             QVariant data = QVariant());
    // Drops the held messages, detaches the owner-side receiver (no further
    // notifications), and ends the worker's loop. Messages already in the
    // worker's queue are dropped too, unless drain: then the held messages are
    // handed over as well and the worker handles everything queued before it
    // leaves its loop.
    void StopThread(bool drain = false);

    TWThread* OwnerWThread() const { return FOwnerWThread; }
    const QString& ThreadName() const { return FThreadName; }
    bool QueueReady() const { return FQueueReady; }

    // Milliseconds; 0 or WT_INFINITE means no time-out.
    uint32_t TimeOut() const { return GetTimeOut(); }
    void SetTimeOut(uint32_t value);
    bool TimeOutIsDirect() const { return FTimeOutIsDirect; }
    void SetTimeOutIsDirect(bool direct) { FTimeOutIsDirect = direct; }

    // Owner-thread events.
    TWThreadReceiveMessage OnThreadReceiveMessage; // messages 0x0510..0x0700 from the worker
    TWThreadTimeOut OnTimeOut;

protected:
    // Worker thread.
    virtual uint32_t GetTimeOut() const { return FTimeOut.load(); }
    virtual void InitThread() {}
    virtual void DoneThread() {}
    virtual void DirectTimeOut() {}
    // A user message (0x0510..0x0700); numbers without a handler are ignored.
    virtual void ThreadMessage(TThreadMessage& /*msg*/) {}
    // True when another message waits in the worker's queue.
    bool MessageWaiting() const;
    bool Stopping() const { return FStop.load(); }
    // Worker thread: a message 0x0510..0x0700 for OnThreadReceiveMessage.
    void PostToOwner(TThreadMessage msg);

    void run() override;

private:
    class TReceiver;
    void OwnerQueueReady();
    void OwnerTimeOut();
    void OwnerMessage(TThreadMessage& msg);
    void Enqueue(std::vector<TThreadMessage> messages);

    TWThread* FOwnerWThread = nullptr;
    QString FThreadName;
    std::atomic<uint32_t> FTimeOut{WT_INFINITE};
    std::atomic<bool> FTimeOutIsDirect{false};

    // Owner side.
    bool FQueueReady = false;
    std::vector<TThreadMessage> FQueueMessages;
    std::unique_ptr<QObject> FToolWindow;

    // The worker's queue and close event.
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<TThreadMessage> FQueue;
    bool FCloseSignalled = false;
    bool FDrain = false;
    std::atomic<bool> FStop{false};
};
