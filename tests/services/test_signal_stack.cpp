// Every thread we start has a signal stack of its own, so that the crash
// handler can run after a stack overflow on it: a worker thread (the log
// thread is one), a job for the thread pool (the port scan) wrapped in
// WithSignalStack. A bare thread has none: the check can tell.

#include "SignalStack.h"
#include "wthread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

namespace {

class TProbeWorker : public TWThread
{
public:
    TProbeWorker() : TWThread(nullptr, QStringLiteral("ProbeWorker")) { start(); }
    ~TProbeWorker() override
    {
        StopThread();
        wait();
    }
    std::promise<bool> Answer;

protected:
    void ThreadMessage(TThreadMessage&) override { Answer.set_value(HasSignalStack()); }
};

TEST(SignalStack, EveryThreadWeStartHasItsOwn)
{
    {
        TProbeWorker worker;
        std::future<bool> answer = worker.Answer.get_future();
        ASSERT_TRUE(worker.PostToThreadMessage(WTM_FIRST_USER));
        // The message reaches the worker once this thread's loop has seen its queue ready.
        QDeadlineTimer deadline(20000);
        while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
               !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
        EXPECT_TRUE(answer.get()) << "a worker thread";
    }
    // A fresh pool, so that no thread of an earlier job answers.
    QThreadPool pool;
    EXPECT_TRUE(QtConcurrent::run(&pool, WithSignalStack([] { return HasSignalStack(); })).result())
        << "a pool job";
    bool bare = true;
    std::thread([&bare] { bare = HasSignalStack(); }).join();
    EXPECT_FALSE(bare) << "a thread nobody gave one";
}

TEST(SignalStack, IsMadeOnceAndLeavesTheHandlerRoom)
{
    std::thread([] {
        ASSERT_TRUE(EnsureSignalStack());
        stack_t first{};
        ASSERT_EQ(sigaltstack(nullptr, &first), 0);
        EXPECT_GE(first.ss_size, SignalStackSize);
        ASSERT_TRUE(EnsureSignalStack());
        stack_t second{};
        ASSERT_EQ(sigaltstack(nullptr, &second), 0);
        EXPECT_EQ(second.ss_sp, first.ss_sp);
    }).join();
}

} // namespace
