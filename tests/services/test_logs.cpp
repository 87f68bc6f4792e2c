// The program log, the worker thread and the older log sink.

#include "superlog.h"
#include "wlog.h"
#include "wthread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <mutex>

void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '{' << l.join("|").toStdString() << '}';
}

namespace {

bool WaitFor(const std::function<bool()>& cond, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::yieldCurrentThread();
    }
    return true;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The texts of the lines, with "" for an empty line; fails on a malformed line.
QStringList LogTexts(const QString& path)
{
    const QString all = QString::fromUtf8(ReadAll(path));
    EXPECT_TRUE(all.isEmpty() || all.endsWith(QStringLiteral("\r\n"))) << all.toStdString();
    QStringList lines = all.split(QStringLiteral("\r\n"));
    lines.removeLast();
    static const QRegularExpression re(
        QStringLiteral(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} : (.*)$)"));
    QStringList out;
    for (const QString& l : lines) {
        if (l.isEmpty()) {
            out << QString();
            continue;
        }
        const auto m = re.match(l);
        EXPECT_TRUE(m.hasMatch()) << l.toStdString();
        out << m.captured(1);
    }
    return out;
}

// Runs the log on a file of a private folder; waits until a burst is written and closed.
struct LogRun
{
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("prog.log"));

    bool Start() { return InitLogs(file); }
    bool WaitWritten(int lines, int closes)
    {
        return WaitFor([&] {
            const TLogStats s = LogStats();
            return s.Lines >= lines && s.Closes >= closes;
        });
    }
    ~LogRun() { DoneLogs(); }
};

} // namespace

TEST(ProgramLog, BurstOpensTheFileOnceAndClosesItOnce)
{
    LogRun run;
    ASSERT_TRUE(run.Start());
    // Posted before the log thread has announced its queue: handed over as one burst.
    EXPECT_TRUE(PostToLog(QStringLiteral("one")));
    EXPECT_TRUE(PostToLog(QStringLiteral("two")));
    EXPECT_TRUE(PostToLog(QStringLiteral("three")));
    ASSERT_TRUE(run.WaitWritten(3, 1));
    const TLogStats s = LogStats();
    EXPECT_EQ(s.Opens, 1);
    EXPECT_EQ(s.Closes, 1);
    EXPECT_EQ(s.Failed, 0);
    EXPECT_EQ(LogTexts(run.file), (QStringList{"one", "two", "three"}));
}

TEST(ProgramLog, EmptyLineBeforeTheFirstAppendOfARun)
{
    struct Case
    {
        const char* name;
        bool fileExists;
        QStringList expected; // after three bursts of one line: a, b, c
    };
    const Case cases[] = {
        // An existing file: the run's first line is set apart, later ones are not.
        {"existing file", true, {"old", "", "a", "b", "c"}},
        // A created file has no empty line at creation, but the run's first
        // append to it (after the file was closed) has one.
        {"created file", false, {"a", "", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogRun run;
        if (c.fileExists) {
            QFile f(run.file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("01.01.2024 00:00:00.000 : old\r\n");
        }
        ASSERT_TRUE(run.Start());
        int n = 0;
        for (const char* text : {"a", "b", "c"}) {
            ASSERT_TRUE(PostToLog(QString::fromLatin1(text)));
            ++n;
            ASSERT_TRUE(run.WaitWritten(n, n)); // each line closes the file again
        }
        EXPECT_EQ(LogStats().Opens, 3);
        EXPECT_EQ(LogTexts(run.file), c.expected);
    }
}

TEST(ProgramLog, ControlCharactersBecomeDotsAndOtherLettersStay)
{
    EXPECT_EQ(ClearText(QStringLiteral("a\tb\r\nА\x1f ё")), QStringLiteral("a.b..А. ё"));
    EXPECT_EQ(ClearText(QString()), QString());

    LogRun run;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(PostToLog(QStringLiteral("tab\there А")));
    // A one-character text is written as it is.
    ASSERT_TRUE(PostToLog(QStringLiteral("Я")));
    ASSERT_TRUE(run.WaitWritten(2, 1));
    EXPECT_EQ(LogTexts(run.file), (QStringList{"tab.here А", "Я"}));
    EXPECT_TRUE(ReadAll(run.file).contains("tab.here \xd0\x90\r\n")); // UTF-8
}

TEST(ProgramLog, LevelAboveTwoIsDroppedAsSuccess)
{
    EXPECT_FALSE(PostToLog(QStringLiteral("no log running")));
    EXPECT_TRUE(PostToLog(QStringLiteral("dropped by level"), 3));

    LogRun run;
    ASSERT_TRUE(run.Start());
    EXPECT_TRUE(PostToLog(QStringLiteral("dropped"), 3));
    EXPECT_TRUE(PostToLog(QStringLiteral("kept"), 2));
    EXPECT_TRUE(PostToLog(QStringLiteral("kept too"), 0));
    ASSERT_TRUE(run.WaitWritten(2, 1));
    DoneLogs();
    EXPECT_EQ(LogTexts(run.file), (QStringList{"kept", "kept too"}));
}

TEST(ProgramLog, DoneLogsWritesEveryLinePostedBeforeIt)
{
    for (bool queueReady : {false, true}) {
        SCOPED_TRACE(queueReady ? "after the queue is ready" : "before the queue is ready");
        LogRun run;
        ASSERT_TRUE(run.Start());
        if (queueReady) {
            ASSERT_TRUE(PostToLog(QStringLiteral("first")));
            ASSERT_TRUE(run.WaitWritten(1, 1));
        }
        QStringList expected;
        if (queueReady)
            expected << "first"
                     << ""; // the created file's first later append
        for (int i = 0; i < 200; ++i) {
            expected << QStringLiteral("line %1").arg(i);
            ASSERT_TRUE(PostToLog(expected.last()));
        }
        DoneLogs();
        EXPECT_FALSE(PostToLog(QStringLiteral("after the end")));
        QStringList texts = LogTexts(run.file);
        EXPECT_EQ(texts, expected);
        EXPECT_EQ(LogStats().Opens, LogStats().Closes);
    }
}

TEST(ProgramLog, FileBesideTheProgramOrInTheStateFolder)
{
    QTemporaryDir dir;
    EXPECT_EQ(LogFileNameFor(dir.filePath(QStringLiteral("SarnRead"))),
              dir.filePath(QStringLiteral("SarnRead.log")));

    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    // A folder the program cannot write to (here: one that does not exist).
    const QString installed = dir.filePath(QStringLiteral("missing/bin/SarnRead"));
    EXPECT_EQ(LogFileNameFor(installed), state.filePath(QStringLiteral("sarn/SarnRead.log")));
    EXPECT_TRUE(QDir(state.filePath(QStringLiteral("sarn"))).exists());
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(LogFileNameFor(installed),
              QDir::homePath() + QStringLiteral("/.local/state/sarn/SarnRead.log"));
}

// An installed program (<prefix>/bin beside <prefix>/share/sarn) logs into the state
// folder even when bin/ takes files; the same folder without share/sarn (a build tree)
// keeps the log beside the program.
TEST(ProgramLog, InstalledProgramLogsInTheStateFolder)
{
    QTemporaryDir prefix, state;
    ASSERT_TRUE(QDir().mkpath(prefix.filePath(QStringLiteral("bin"))));
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    const QString program = prefix.filePath(QStringLiteral("bin/SarnRead"));
    EXPECT_EQ(LogFileNameFor(program), prefix.filePath(QStringLiteral("bin/SarnRead.log")));
    ASSERT_TRUE(QDir().mkpath(prefix.filePath(QStringLiteral("share/sarn"))));
    EXPECT_EQ(LogFileNameFor(program), state.filePath(QStringLiteral("sarn/SarnRead.log")));
    qunsetenv("XDG_STATE_HOME");
}

namespace {

// A worker that records what it receives and answers every message back to the owner.
class TRecorderThread : public TWThread
{
public:
    explicit TRecorderThread(bool suspended = false)
    {
        if (!suspended)
            start();
    }
    ~TRecorderThread() override
    {
        StopThread();
        wait();
    }

    std::vector<int> Received() const
    {
        std::lock_guard l(FLock);
        return FReceived;
    }
    int DirectTimeOuts() const { return FDirect.load(); }
    bool DirectOnWorker() const { return FDirectOnWorker.load(); }

protected:
    void ThreadMessage(TThreadMessage& msg) override
    {
        {
            std::lock_guard l(FLock);
            FReceived.push_back(msg.WParam);
        }
        TThreadMessage back;
        back.Message = uint16_t(msg.Message + 1);
        back.WParam = msg.WParam;
        PostToOwner(back);
    }
    void DirectTimeOut() override
    {
        FDirectOnWorker = QThread::currentThread() == this;
        ++FDirect;
    }

private:
    mutable std::mutex FLock;
    std::vector<int> FReceived;
    std::atomic<int> FDirect{0};
    std::atomic<bool> FDirectOnWorker{false};
};

} // namespace

TEST(WorkerThread, MessagesPostedBeforeTheQueueIsReadyArriveInOrder)
{
    TRecorderThread t;
    EXPECT_EQ(t.ThreadName(), QStringLiteral("Thread"));
    std::vector<int> back;
    Qt::HANDLE ownerThread = nullptr;
    t.OnThreadReceiveMessage = [&](TWThread*, TThreadMessage& m) {
        EXPECT_EQ(m.Message, 0x0521);
        back.push_back(m.WParam);
        ownerThread = QThread::currentThreadId();
    };
    ASSERT_FALSE(t.QueueReady()); // the announcement is handled by the owner's event loop
    for (uint16_t i = 0; i < 5; ++i)
        EXPECT_TRUE(t.PostToThreadMessage(0x0520, i));
    // A number outside the user range reaches no handler.
    EXPECT_TRUE(t.PostToThreadMessage(0x0701, 99));
    ASSERT_TRUE(WaitFor([&] { return t.QueueReady() && back.size() >= 5; }));
    for (uint16_t i = 5; i < 8; ++i)
        EXPECT_TRUE(t.PostToThreadMessage(0x0520, i));
    ASSERT_TRUE(WaitFor([&] { return back.size() >= 8; }));
    EXPECT_EQ(t.Received(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(back, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(ownerThread, QThread::currentThreadId());

    t.StopThread();
    ASSERT_TRUE(t.wait(5000));
    EXPECT_FALSE(t.PostToThreadMessage(0x0520, 9));
}

TEST(WorkerThread, IdleTimeOutFiresUntilSwitchedOff)
{
    TRecorderThread t;
    int fired = 0;
    t.OnTimeOut = [&](TWThread*) { ++fired; };
    ASSERT_TRUE(WaitFor([&] { return t.QueueReady(); }));
    EXPECT_EQ(t.TimeOut(), WT_INFINITE);
    t.SetTimeOut(40);
    EXPECT_EQ(t.TimeOut(), 40u);
    ASSERT_TRUE(WaitFor([&] { return fired >= 3; }));

    t.SetTimeOut(0);
    EXPECT_EQ(t.TimeOut(), WT_INFINITE);
    QTest::qWait(60);
    const int off = fired;
    QTest::qWait(500);
    EXPECT_EQ(fired, off);
    EXPECT_EQ(t.DirectTimeOuts(), 0);
}

TEST(WorkerThread, DirectTimeOutRunsOnTheWorker)
{
    TRecorderThread t;
    int owner = 0;
    t.OnTimeOut = [&](TWThread*) { ++owner; };
    t.SetTimeOutIsDirect(true);
    t.SetTimeOut(30);
    ASSERT_TRUE(WaitFor([&] { return t.DirectTimeOuts() >= 2; }));
    EXPECT_TRUE(t.DirectOnWorker());
    QCoreApplication::processEvents();
    EXPECT_EQ(owner, 0);
}

TEST(WorkerThread, ConstructionNeverStartsTheWorker)
{
    // Started by the base, the worker could run a derived handler before the
    // derived constructor had finished.
    TRecorderThread t(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(t.isRunning());
    EXPECT_FALSE(t.QueueReady());
    t.start();
    EXPECT_TRUE(WaitFor([&] { return t.QueueReady(); }));
}

TEST(WorkerThread, SuspendedWorkerRefusesUntilStartedAndKeepsWhatWasHeld)
{
    TRecorderThread t(true);
    EXPECT_TRUE(t.PostToThreadMessage(0x0520, 1)); // held until the queue is announced
    t.start();
    ASSERT_TRUE(WaitFor([&] { return t.Received().size() == 1; }));
    EXPECT_EQ(t.Received(), std::vector<int>{1});
}

TEST(SuperLog, AppendsTextAsItIsWithAnEmptyLineBeforeTheRunsFirstLine)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("old.log"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("01.01.2024 00:00:00.000 : before\r\n");
    }
    ASSERT_TRUE(superlog::InitLogs(file));
    EXPECT_TRUE(
        superlog::AddToLog(QStringLiteral("direct"), EncodeDateTime(2024, 1, 31, 23, 59, 59, 7)));
    EXPECT_TRUE(superlog::PostLine(EncodeDateTime(2024, 2, 1, 0, 0, 1), QStringLiteral("posted")));
    ASSERT_TRUE(WaitFor([&] { return ReadAll(file).contains("posted"); }));
    EXPECT_EQ(ReadAll(file), QByteArray("01.01.2024 00:00:00.000 : before\r\n"
                                        "\r\n"
                                        "31.01.2024 23:59:59.007 : direct\r\n"
                                        "01.02.2024 00:00:01.000 : posted\r\n"));
    superlog::DoneLogs();
    EXPECT_FALSE(superlog::PostLine(0, QStringLiteral("after the end")));

    // A run that creates the file writes no empty line.
    const QString fresh = dir.filePath(QStringLiteral("new.log"));
    ASSERT_TRUE(superlog::InitLogs(fresh));
    EXPECT_TRUE(superlog::AddToLog(QStringLiteral("a\tb"), EncodeDateTime(2024, 3, 1, 8, 0, 0)));
    EXPECT_TRUE(superlog::AddToLog(QStringLiteral("c"), EncodeDateTime(2024, 3, 1, 8, 0, 1)));
    EXPECT_EQ(ReadAll(fresh), QByteArray("01.03.2024 08:00:00.000 : a\tb\r\n"
                                         "01.03.2024 08:00:01.000 : c\r\n"));
    superlog::DoneLogs();
}
