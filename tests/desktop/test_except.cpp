// The exception report: errors thrown in a slot and in a worker thread reach
// the dialog with their stacks; the dialog's details, save, copy and mail; the
// unattended log; and the report a fatal signal leaves behind in a child process.

#include "Prompts.h"
#include "fExcept.h"
#include "wthread.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <ostream>

// Readable texts in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// Polls cond while the event loop runs in 20 ms slices. After the deadline cond is checked once
// more, so a condition met during the last slice still counts.
bool WaitFor(const std::function<bool()>& cond, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Functions with names of their own, so the stacks can be checked for them.
[[gnu::noinline]] void ThrowOurError()
{
    // The message has no full stop of its own; the tests expect the report to add one.
    throw TSarnError(u"Файл повреждён"_s);
}

// A message so long that the report does not fit in a mail link.
[[gnu::noinline]] void ThrowLongError()
{
    // MaxMailLinkLength non-ASCII letters: each one percent-encodes to several characters, so the
    // encoded mailto link is sure to exceed the limit.
    throw TSarnError(QString(MaxMailLinkLength, u'ж'));
}

[[gnu::noinline]] void ThrowStdError()
{
    // Already ends in a full stop, to check that the report does not add a second one.
    throw std::runtime_error("vector too long.");
}

class TThrowingWorker : public TWThread
{
public:
    // The thread starts as soon as it is built. Its name is what the report must show for the
    // failing thread.
    TThrowingWorker() : TWThread(nullptr, u"ParserThread"_s) { start(); }
    ~TThrowingWorker() override
    {
        // The thread is stopped and joined before the object goes, so a test leaves no worker
        // running.
        StopThread();
        wait();
    }

protected:
    // Any message posted to the worker throws on the worker's own thread.
    void ThreadMessage(TThreadMessage&) override { ThrowOurError(); }
};

// What the test saw of one dialog; the dialog is closed once its details are built.
struct TSeen
{
    // Taken at the first poll that finds the dialog visible, which can be before the details are
    // complete.
    QString ShortText;
    QStringList Report;
    QString Caption;
    // Stays 0 if the dialog first paints only once its details are done; the first test requires
    // at least 1.
    int Paints = 0; // paints of the dialog seen before its details were complete
    // Set if any paint before completion found Send, Save or Details enabled; it never goes back
    // to false.
    bool ButtonsEnabledAtPaint = false;
};

// Watches the dialog's paints: the short text must be up before the details are built.
class TPaintWatch : public QObject
{
public:
    // An application-wide filter, so paints of a dialog created later are seen too. The destructor
    // removes it.
    explicit TPaintWatch(TSeen* seen) : FSeen(seen) { qApp->installEventFilter(this); }
    ~TPaintWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only paints of the dialog now open count, and only while its details are still being
        // built.
        if (event->type() == QEvent::Paint && watched == TfrmExcept::Current()) {
            const TfrmExcept* d = TfrmExcept::Current();
            if (!d->DetailsComplete()) {
                ++FSeen->Paints;
                FSeen->ButtonsEnabledAtPaint = FSeen->ButtonsEnabledAtPaint ||
                                               d->SendBtn->isEnabled() || d->SaveBtn->isEnabled() ||
                                               d->DetailsBtn->isEnabled();
            }
        }
        // Returning false lets every event go on to its receiver, so watching changes nothing.
        return false;
    }

private:
    TSeen* FSeen;
};

class ExceptTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QStringList plainBoxes;
    std::vector<QUrl> urls;
    QString saveName;

    // The prompts are replaced first, so no real box, browser or file dialog opens. Uninstalling
    // before installing gives each test a handler with default options.
    void SetUp() override
    {
        TExceptPrompts p;
        p.PlainBox = [this](const QString& t) { plainBoxes << t; };
        p.OpenUrl = [this](const QUrl& u) {
            urls.push_back(u);
            return true;
        };
        // The save dialog returns saveName, which is empty unless a test sets it.
        p.SaveFileName = [this](const QString&) { return saveName; };
        SetExceptPrompts(p);
        UnInitializeHandler();
        ASSERT_TRUE(InitializeHandler());
    }
    void TearDown() override
    {
        UnInitializeHandler();
        // Default prompts are restored after the handler is removed, so one test's captures do not
        // reach the next.
        SetExceptPrompts(TExceptPrompts());
    }

    // Runs act with the dialog that the next report opens, once its details are built.
    bool WithDialog(const std::function<void()>& cause, const std::function<void(TfrmExcept&)>& act,
                    TSeen* seen = nullptr)
    {
        // Set once act has run, so later polls of the same dialog do nothing.
        bool done = false;
        std::unique_ptr<TPaintWatch> watch;
        if (seen)
            watch = std::make_unique<TPaintWatch>(seen);
        // The 10 ms poll keeps firing inside any event loop the dialog runs, since it is a timer
        // on the same thread.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            TfrmExcept* d = TfrmExcept::Current();
            if (!d || !d->isVisible() || done)
                return;
            if (seen && seen->ShortText.isEmpty()) {
                seen->ShortText = d->ShortText();
                seen->Caption = d->windowTitle();
            }
            if (!d->DetailsComplete())
                return;
            done = true;
            if (seen)
                seen->Report = d->Report();
            act(*d);
            // Closing the dialog is what ends WithDialog; the wait below then sees Current()
            // return null.
            d->accept();
        });
        poll.start();
        // cause only schedules the error, so the throw happens inside WaitFor's event processing,
        // after the poll is running.
        cause();
        // False if, within 20 s, the dialog never completed its details or never closed.
        return WaitFor([&] { return done && !TfrmExcept::Current(); });
    }

    static bool HasLine(const QStringList& lines, const QString& part)
    {
        for (const QString& l : lines)
            if (l.contains(part))
                return true;
        return false;
    }
    // The index of the first line containing part, -1 when none.
    static int LineOf(const QStringList& lines, const QString& part)
    {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains(part))
                return i;
        return -1;
    }
};

TEST_F(ExceptTest, AnErrorThrownInASlotShowsTheStackOfTheThrowWithFilesAndLines)
{
    QObject receiver;
    receiver.setObjectName(u"receiver"_s);
    TSeen seen;
    // The receiver is the lambda's context object, so the throw happens inside event delivery,
    // where the installed handler catches it.
    ASSERT_TRUE(WithDialog([&] { QTimer::singleShot(0, &receiver, [] { ThrowOurError(); }); },
                           [](TfrmExcept&) {}, &seen));
    // Painted with the short text before the details were built, the buttons disabled meanwhile.
    EXPECT_GE(seen.Paints, 1);
    EXPECT_FALSE(seen.ButtonsEnabledAtPaint);
    EXPECT_TRUE(seen.ShortText.endsWith(u"\r\n\r\nФайл повреждён."_s))
        << seen.ShortText.toStdString();
    EXPECT_TRUE(seen.Caption.endsWith(u" - ошибка приложения"_s)) << seen.Caption.toStdString();
    const QStringList& r = seen.Report;
    // The report opens with a rule of 78 dashes.
    EXPECT_EQ(r.value(0), QString(78, u'-'));
    EXPECT_TRUE(HasLine(r, u"Exception class: TSarnError"_s));
    EXPECT_TRUE(HasLine(r, u"Exception message: Файл повреждён."_s));
    EXPECT_TRUE(HasLine(r, u"Exception address: 0x"_s));
    const int stack = LineOf(r, u"Exception stack (taken where the error was thrown)"_s);
    ASSERT_GE(stack, 0);
    // The first frames are the error's constructor and the function that threw.
    int thrower = -1;
    // Scans the stack section only, up to the next dashed rule. The last frame in test_except.cpp
    // that names ThrowOurError is kept.
    for (int i = stack; i < r.size() && !r[i].startsWith(u"---"_s); ++i)
        if (r[i].contains(u"ThrowOurError"_s) && r[i].contains(u"test_except.cpp:"_s))
            thrower = i;
    // The thrower must lie below the heading; before it come the error's constructor frames.
    EXPECT_GT(thrower, stack) << r.join(u'\n').toStdString();
    for (const char16_t* part :
         {u"Main thread ID = ", u"Exception thread ID = ", u"Call stack for main thread",
          u"System   : ", u"Processor: ", u"Memory: ", u"Display  : ", u"List of loaded modules:"})
        EXPECT_TRUE(HasLine(r, QString::fromUtf16(part))) << QString::fromUtf16(part).toStdString();
    // The module list must include the Qt core library the test links.
    EXPECT_TRUE(HasLine(r, u"libQt6Core"_s));
}

TEST_F(ExceptTest, AForeignErrorIsReportedWithTheStackWhereItWasCaught)
{
    QObject receiver;
    TSeen seen;
    ASSERT_TRUE(WithDialog([&] { QTimer::singleShot(0, &receiver, [] { ThrowStdError(); }); },
                           [](TfrmExcept&) {}, &seen));
    // Already ends in a full stop: no second one.
    EXPECT_TRUE(seen.ShortText.endsWith(u"\r\n\r\nvector too long."_s))
        << seen.ShortText.toStdString();
    EXPECT_TRUE(HasLine(seen.Report, u"Exception class: std::runtime_error"_s));
    EXPECT_TRUE(HasLine(seen.Report, u"Exception message: vector too long."_s));
    EXPECT_FALSE(HasLine(seen.Report, u"too long.."_s));
    EXPECT_TRUE(HasLine(seen.Report, u"Exception stack (taken where the error was caught)"_s));
    // For an error not of the program's own class the stack is taken at the catch, so it shows
    // TExceptApplication::notify and not the thrower.
    EXPECT_TRUE(HasLine(seen.Report, u"TExceptApplication::notify"_s));
}

TEST_F(ExceptTest, AThrownObjectThatIsNoExceptionIsNamedByItsType)
{
    QObject receiver;
    TSeen seen;
    ASSERT_TRUE(WithDialog([&] { QTimer::singleShot(0, &receiver, [] { throw 42; }); },
                           [](TfrmExcept&) {}, &seen));
    // With no message, the type name stands in the short text, and the full stop is still added.
    EXPECT_TRUE(seen.ShortText.endsWith(u"\r\n\r\nint."_s)) << seen.ShortText.toStdString();
    EXPECT_TRUE(HasLine(seen.Report, u"Exception class: int"_s));
    EXPECT_FALSE(HasLine(seen.Report, u"Exception message:"_s));
}

TEST_F(ExceptTest, AWorkerThreadsErrorIsShownOnTheWindowsThreadWithTheWorkersStack)
{
    TThrowingWorker worker;
    TSeen seen;
    ASSERT_TRUE(
        WithDialog([&] { worker.PostToThreadMessage(WTM_FIRST_USER); }, [](TfrmExcept&) {}, &seen));
    const QStringList& r = seen.Report;
    EXPECT_TRUE(HasLine(r, u"Thread: "_s) && HasLine(r, u"\"ParserThread\""_s))
        << r.join(u'\n').toStdString();
    // An error from a worker gives no exception address line.
    EXPECT_FALSE(HasLine(r, u"Exception address:"_s));
    // The text after the first '=' is the ID. The two IDs differ, which shows the report names the
    // worker as the failing thread.
    const QString main = r.value(LineOf(r, u"Main thread ID = "_s)).section(u'=', 1).trimmed();
    const QString failed =
        r.value(LineOf(r, u"Exception thread ID = "_s)).section(u'=', 1).trimmed();
    EXPECT_NE(main, failed);
    const int stack = LineOf(r, u"Exception stack (taken where the error was thrown)"_s);
    ASSERT_GE(stack, 0);
    // The stack is the worker's: from the throw down to the thread's own loop, and no further.
    const QStringList frames = r.mid(stack, LineOf(r, u"Call stack for main thread"_s) - stack);
    EXPECT_TRUE(HasLine(frames, u"ThrowOurError"_s)) << r.join(u'\n').toStdString();
    EXPECT_TRUE(HasLine(frames, u"TWThread::run()"_s)) << r.join(u'\n').toStdString();
    EXPECT_FALSE(HasLine(frames, u"main at "_s));
}

TEST_F(ExceptTest, ASecondErrorWhileTheDialogIsOpenGoesToAPlainBox)
{
    QObject receiver;
    ASSERT_TRUE(WithDialog([&] { QTimer::singleShot(0, &receiver, [] { ThrowOurError(); }); },
                           [&](TfrmExcept&) {
                               // Thrown and handled inside the open dialog's event loop.
                               QTimer::singleShot(0, &receiver, [] { ThrowStdError(); });
                               // A failing ASSERT here leaves only the lambda, and the dialog is
                               // still accepted by the poll. The second error's text reaches the
                               // plain box as thrown.
                               ASSERT_TRUE(WaitFor([&] { return !plainBoxes.isEmpty(); }, 5000));
                           }));
    EXPECT_EQ(plainBoxes, QStringList{u"vector too long."_s});
}

TEST_F(ExceptTest, InstallingTwiceDoesNothing)
{
    EXPECT_TRUE(ExceptionHandlerInstalled());
    // A second install reports false while one is active. After uninstalling, installing succeeds
    // again.
    EXPECT_FALSE(InitializeHandler());
    UnInitializeHandler();
    EXPECT_FALSE(ExceptionHandlerInstalled());
    EXPECT_TRUE(InitializeHandler());
}

TEST_F(ExceptTest, TheDetailsButtonTogglesTheDetailsAndTheWindowsHeightLimits)
{
    QObject receiver;
    ASSERT_TRUE(WithDialog([&] { QTimer::singleShot(0, &receiver, [] { ThrowOurError(); }); },
                           [](TfrmExcept& d) {
                               EXPECT_FALSE(d.DetailsVisible());
                               EXPECT_EQ(d.DetailsBtn->text(), u"Детали >>"_s);
                               const int shortHeight = d.height();
                               // Collapsed, the dialog's height is fixed: its minimum and maximum
                               // both equal its current height.
                               EXPECT_EQ(d.minimumHeight(), shortHeight);
                               EXPECT_EQ(d.maximumHeight(), shortHeight);
                               EXPECT_FALSE(d.DetailsMemo->isVisible());
                               d.DetailsBtn->click();
                               EXPECT_TRUE(d.DetailsVisible());
                               EXPECT_EQ(d.DetailsBtn->text(), u"<< Детали"_s);
                               EXPECT_TRUE(d.DetailsMemo->isVisible());
                               EXPECT_TRUE(d.DetailsMemo->isEnabled());
                               // Expanded, the minimum grows by exactly 100 and the maximum is
                               // freed beyond it. Collapsing returns exactly to the first height.
                               EXPECT_EQ(d.minimumHeight(), shortHeight + 100);
                               EXPECT_GT(d.maximumHeight(), shortHeight + 100);
                               EXPECT_GT(d.height(), shortHeight + 99);
                               EXPECT_TRUE(d.DetailsMemo->toPlainText().contains(
                                   u"Call stack for main thread"_s));
                               d.DetailsBtn->click();
                               EXPECT_EQ(d.DetailsBtn->text(), u"Детали >>"_s);
                               EXPECT_EQ(d.height(), shortHeight);
                           }));
}

TEST_F(ExceptTest, SavingTwiceAppendsTwoStampedBlocksToOneUtf8File)
{
    saveName = dir.filePath(u"report.log"_s);
    QString text;
    QObject receiver;
    ASSERT_TRUE(WithDialog([&] { QTimer::singleShot(0, &receiver, [] { ThrowOurError(); }); },
                           [&](TfrmExcept& d) {
                               text = d.ReportAsText();
                               // Two saves to one file append two blocks to it rather than
                               // replacing it, and open no error box.
                               d.SaveBtn->click();
                               d.SaveBtn->click();
                           }));
    EXPECT_TRUE(plainBoxes.isEmpty());
    QFile f(saveName);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // One UTF-8 byte order mark, and only at the start; the file opens straight with the stamp's
    // rule of '='.
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF="));
    EXPECT_EQ(bytes.count("\xEF\xBB\xBF"), 1);
    EXPECT_FALSE(bytes.contains(" \r\n")) << "lines are right-trimmed";
    // Every line feed belongs to a CRLF pair.
    EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(u"\r\n"_s);
    const QString rule(78, u'=');
    QList<int> stamps;
    // A stamp is a rule, a stamp line, then a rule. The bound keeps lines[i + 2] inside the list.
    for (int i = 0; i + 2 < lines.size(); ++i)
        if (lines[i] == rule && lines[i + 2] == rule)
            stamps << i;
    ASSERT_EQ(stamps.size(), 2);
    EXPECT_EQ(stamps[0], 0);
    EXPECT_TRUE(lines[stamps[1] - 1].isEmpty()) << "an empty line between the blocks";
    EXPECT_TRUE(lines[1].startsWith(u"= "_s) && lines[1].endsWith(u" ="_s));
    EXPECT_EQ(lines[1].size(), 78);
    // The block holds the report as the dialog has it.
    EXPECT_EQ(lines[3], text.split(u"\r\n"_s).first());
    // The first six report lines match in both blocks, so the second save wrote the same report.
    EXPECT_EQ(lines.mid(3, 6), lines.mid(stamps[1] + 3, 6));
}

TEST_F(ExceptTest, CtrlCCopiesTheWholeReport)
{
    QObject receiver;
    QString expected;
    ASSERT_TRUE(WithDialog([&] { QTimer::singleShot(0, &receiver, [] { ThrowOurError(); }); },
                           [&](TfrmExcept& d) {
                               QGuiApplication::clipboard()->clear();
                               expected = d.ReportAsText();
                               for (QWidget* w : {static_cast<QWidget*>(d.DetailsMemo),
                                                  static_cast<QWidget*>(d.OkBtn)}) {
                                   // The clipboard is cleared before each key press, so a copy
                                   // left by the first widget cannot pass for the second.
                                   QGuiApplication::clipboard()->clear();
                                   QKeyEvent press(QEvent::KeyPress, Qt::Key_C,
                                                   Qt::ControlModifier);
                                   QApplication::sendEvent(w, &press);
                                   EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
                               }
                           }));
    // The short text is followed by an empty line and then the report's dashed rule.
    EXPECT_TRUE(expected.contains(u"Файл повреждён.\r\n\r\n-----"_s));
}

// "Send" mails the whole report when the link can carry it; a report too long for
// a link is saved to the exception log (once: a program that keeps every report
// there does not save it again) and the mail names the file.
TEST_F(ExceptTest, SendMailsTheWholeReportWhenItFitsElseTheSavedReportsPath)
{
    struct TCase
    {
        const char* Name;
        void (*Throw)();
        bool LogEveryReport;
        bool WholeReport;
        // Counted by stamp beginnings, a rule of 78 '=' followed by CRLF and "= ".
        int BlocksInLog; // stamped reports in the exception log afterwards
    };
    const TCase cases[] = {
        {"short report", &ThrowOurError, false, true, 0},
        {"long report", &ThrowLongError, false, false, 1},
        {"long report, every report kept", &ThrowLongError, true, false, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        urls.clear();
        const QString log = dir.filePath(QString::fromLatin1(c.Name) + u".log"_s);
        // Reinstalled with each case's options. Each case has its own log file, named after the
        // case, so counts do not carry over.
        UnInitializeHandler();
        TExceptOptions o;
        o.SupportMail = u"service@example.org"_s;
        o.ExceptionLog = log;
        o.LogEveryReport = c.LogEveryReport;
        ASSERT_TRUE(InitializeHandler(o));
        QObject receiver;
        QString shortText, report;
        ASSERT_TRUE(WithDialog([&] { QTimer::singleShot(0, &receiver, c.Throw); },
                               [&](TfrmExcept& d) {
                                   shortText = d.ShortText();
                                   report = d.ReportAsText();
                                   d.SendBtn->click();
                               }));
        ASSERT_EQ(urls.size(), 1u);
        const QUrl& url = urls[0];
        EXPECT_EQ(url.scheme(), u"mailto"_s);
        EXPECT_EQ(url.path(), u"service@example.org"_s);
        // Only the short report's encoded link stays within MaxMailLinkLength.
        EXPECT_EQ(url.toEncoded().size() <= MaxMailLinkLength, c.WholeReport);
        const QUrlQuery q(url);
        EXPECT_EQ(q.queryItemValue(u"subject"_s, QUrl::FullyDecoded),
                  u"test_except Exception Info"_s);
        const QString body = q.queryItemValue(u"body"_s, QUrl::FullyDecoded);
        if (c.WholeReport) {
            EXPECT_EQ(body, report);
            EXPECT_TRUE(body.contains(u"List of loaded modules:"_s));
        } else {
            EXPECT_TRUE(body.startsWith(shortText.left(200)));
            // For a long report the mail holds the start of the short text, and its last line is
            // the saved log's path.
            EXPECT_EQ(body.section(u"\r\n"_s, -1), log) << body.toStdString();
        }
        QFile f(log);
        const QString saved =
            f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        // A long report is saved once even when every report is kept there; the short report saves
        // nothing.
        EXPECT_EQ(saved.count(QString(78, u'=') + u"\r\n= "_s), c.BlocksInLog);
        if (c.BlocksInLog > 0) {
            EXPECT_TRUE(saved.contains(u"Exception class: TSarnError"_s));
        }
    }
}

// The address comes from the program's settings; without one, or with the
// settings off, it is the documented default.
TEST(SupportMail, ComesFromTheSettingsElseTheDefault)
{
    ASSERT_FALSE(DefaultSupportMail().isEmpty());
    EXPECT_TRUE(DefaultSupportMail().contains(u'@'));
    EXPECT_EQ(TExceptOptions().SupportMail, DefaultSupportMail());
    QSettings s(u"BRAVIK"_s, u"SARNTEST"_s);
    // Removing the empty key clears every value under this organisation and application, so a
    // value from an earlier run cannot leak in.
    s.remove(u""_s);
    s.sync();
    EXPECT_EQ(SupportMailSetting("SARNTEST", true), DefaultSupportMail());
    s.setValue(u"Main/SupportMail"_s, u"meters@example.org"_s);
    s.sync();
    EXPECT_EQ(SupportMailSetting("SARNTEST", true), u"meters@example.org"_s);
    // With its second argument false, SupportMailSetting ignores the stored address and gives the
    // default.
    EXPECT_EQ(SupportMailSetting("SARNTEST", false), DefaultSupportMail());
    s.remove(u""_s);
}

TEST_F(ExceptTest, UnattendedReportsGoToTheLogWithoutADialog)
{
    UnInitializeHandler();
    QStringList log;
    TExceptOptions o;
    o.Unattended = true;
    o.Log = [&log](const QString& line) { log << line; };
    ASSERT_TRUE(InitializeHandler(o));
    QObject receiver;
    bool dialog = false;
    QTimer watch;
    // Polls every 5 ms and records whether a dialog ever existed while the report was made.
    QObject::connect(&watch, &QTimer::timeout, [&] { dialog = dialog || TfrmExcept::Current(); });
    watch.start(5);
    QTimer::singleShot(0, &receiver, [] { ThrowOurError(); });
    // The module list comes last in the report, so it appearing means the whole report reached the
    // log.
    ASSERT_TRUE(WaitFor([&] { return HasLine(log, u"List of loaded modules:"_s); }));
    EXPECT_FALSE(dialog);
    EXPECT_TRUE(HasLine(log, u"Файл повреждён."_s));
    EXPECT_TRUE(HasLine(log, u"Exception stack (taken where the error was thrown)"_s));
    EXPECT_TRUE(HasLine(log, u"ThrowOurError"_s));
}

// What escapes a window's handler run through Guarded reaches the installed
// report; without one the handler's own error box shows its text.
TEST_F(ExceptTest, AGuardedHandlersErrorGoesToTheInstalledReport)
{
    UnInitializeHandler();
    QStringList log;
    TExceptOptions o;
    o.Unattended = true;
    o.Log = [&log](const QString& line) { log << line; };
    ASSERT_TRUE(InitializeHandler(o));
    QStringList boxes;
    const auto box = [&boxes](const QString& text) { boxes << text; };
    // The returned optional holds a value whenever an error escaped the handler, even when the
    // installed report took it and the box was not used.
    EXPECT_TRUE(Guarded("FileOpen", [] { ThrowOurError(); }, box).has_value());
    ASSERT_TRUE(WaitFor([&] { return HasLine(log, u"List of loaded modules:"_s); }));
    EXPECT_TRUE(HasLine(log, u"Файл повреждён."_s));
    EXPECT_TRUE(HasLine(log, u"ThrowOurError"_s));
    EXPECT_TRUE(boxes.isEmpty());

    UnInitializeHandler();
    log.clear();
    // The error's own text (the report adds the full stop).
    EXPECT_EQ(Guarded("FileOpen", [] { ThrowOurError(); }, box).value_or(QString()),
              u"Файл повреждён"_s);
    EXPECT_EQ(boxes, QStringList{u"Файл повреждён"_s});
    EXPECT_TRUE(log.isEmpty());
}

TEST(CrashReport, AFatalSignalLeavesTheReportInTheExceptionLog)
{
    // The threadsafe style re-runs the test binary for the child and runs this test from its
    // start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: it takes the parent's file from
    // the environment.
    QTemporaryDir dir;
    const char* env = "SARN_TEST_CRASH_LOG";
    if (!qEnvironmentVariableIsSet(env))
        qputenv(env, dir.filePath(u"crash.log"_s).toLocal8Bit());
    const QString log = qEnvironmentVariable(env);
    EXPECT_EXIT(
        {
            InstallCrashHandler(log, u"CrashTest"_s);
            int* volatile p = nullptr;
            *p = 1;
        },
        ::testing::KilledBySignal(SIGSEGV), "fatal signal 11, report in");
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF" + QByteArray(78, '=')));
    const QString text = QString::fromUtf8(bytes);
    EXPECT_TRUE(text.contains(u"Exception class: SIGSEGV"_s));
    EXPECT_TRUE(text.contains(u" Application title: CrashTest"_s));
    // The crashing function's frame, with its file.
    EXPECT_TRUE(text.contains(u"test_except.cpp:"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"List of loaded modules:"_s));
    // Unset so the variable does not reach later tests or runs of this process.
    qunsetenv(env);
}

} // namespace

int main(int argc, char** argv)
{
    // Offscreen unless a platform is already chosen, so the tests run without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settingsDir;
    // QSettings under XDG then write into a temporary folder that lives until main returns, not
    // into the user's own configuration.
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toLocal8Bit());
    TExceptApplication app(argc, argv);
    // The application name is what the mail's subject is built from ("test_except Exception
    // Info").
    QApplication::setApplicationName(u"test_except"_s);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
