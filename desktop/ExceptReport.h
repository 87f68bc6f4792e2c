#pragma once

// The programs' error report: what an unhandled error was, where it happened
// (the failing thread's stack with files and lines), and the machine it
// happened on (system, processor, memory, display, loaded modules). The
// report dialog shows it, the unattended poll logs it, and a fatal signal
// leaves it in the exception log. No widgets: what only a window knows (the
// focused widgets, the screen) comes in as text.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <boost/stacktrace/stacktrace.hpp>

#include <exception>
#include <stdexcept>

// An error of our own: it keeps the stack of the place that threw it, so the
// report shows where it came from rather than where it was caught.
class TSarnError : public std::runtime_error
{
public:
    explicit TSarnError(const QString& message);
    const boost::stacktrace::stacktrace& Stack() const { return FStack; }
    const QDateTime& StackTime() const { return FStackTime; }

private:
    boost::stacktrace::stacktrace FStack;
    QDateTime FStackTime;
};

struct TExceptionInfo
{
    QString ClassName;        // demangled type of the thrown object
    QString Message;          // what() of an exception; empty otherwise
    bool IsException = false; // derived from std::exception
    quint64 ThreadId = 0;     // the failing thread
    bool MainThread = true;
    QString ThreadName; // a worker's name
    boost::stacktrace::stacktrace Stack;
    bool StackAtThrow = false; // false: taken where the error was caught
    QDateTime StackTime;
};

// Classifies an exception being handled and takes its stack: the one a
// TSarnError carries, else the calling thread's stack now (call it in the catch
// block, on the thread that caught it). A null pointer gives an empty class name.
TExceptionInfo CaptureException(std::exception_ptr error, const QString& threadName = QString());

// The id the reports give a thread (the kernel's thread id).
quint64 CurrentThreadId();
// Set once, by the thread that runs the event loop (InstallExceptionHandler does).
void SetMainThreadId(quint64 id);
quint64 MainThreadId();

// The translated opening of the short text.
QString ExceptIntroText();
// The short text: the opening, then the error's message (its class for an object
// that is no exception) ending in a full stop; line breaks as CR LF.
QString ExceptShortText(const TExceptionInfo& info, const QString& intro = ExceptIntroText());

// A separator line: 78 hyphens.
QString ReportSeparator();

// The report's head: when, which program, which error, which thread.
QStringList ExceptReportHead(const TExceptionInfo& info, const QString& appTitle,
                             const QString& appFile, const QDateTime& now);

// What only the program's windows know.
struct TReportEnvironment
{
    QString Display;            // "%dx%d pixels, %d bpp"; empty leaves the line out
    QStringList ActiveControls; // class and "name", from the focused widget up
};

// The details: thread ids, the failing thread's stack, the current stack of
// the calling thread (the main thread), system, processor, memory, display,
// modules and the focused widgets.
QStringList ExceptReportDetails(const TExceptionInfo& info, const TReportEnvironment& env);

// Stack lines: "#n function at file:line" (or "in module" when the file is unknown).
QStringList StackLines(const boost::stacktrace::stacktrace& stack);
QString SystemLine();
QString ProcessorLine();
QString MemoryLine();
QStringList ModuleLines();

// The short text, a line break if it does not end with one, an empty line, the report.
QString ReportAsText(const QString& shortText, const QStringList& report);

// The settings key (in a program's "Main" group) of the address that "Send"
// mails reports to, and the address used when the settings name none (the
// build's SARN_SUPPORT_MAIL, by default the package maintainer's address).
inline constexpr char SupportMailKey[] = "SupportMail";
QString DefaultSupportMail();

// The longest mail link (percent-encoded) that carries the whole report in its
// body: the desktop hands the link to the mail program as one argument, which
// the system takes up to 128 KiB long, and mail programs take links far longer
// than this. A longer report is saved to a file and the mail names the file.
inline constexpr int MaxMailLinkLength = 32000;

// "<program file name>-exception-<yyyy-mm-dd>.log".
QString ExceptionLogName(const QString& appFile, const QDate& day);
// Where the reports go without a dialog: beside the program when that folder is
// writable, else the user's state folder (as the program log).
QString DefaultExceptionLogFile(const QString& appFile, const QDate& day);

// Appends text as one stamped block (making its folder when missing): a new file starts with the
// UTF-8 byte-order mark; a non-empty file gets an empty line first; the stamp is three lines of 78
// characters; every line right-trimmed and ended with CR LF. False with the reason
// in error when the file cannot be written.
bool AppendReportToLog(const QString& fileName, const QString& text, const QDateTime& now,
                       QString& error);

// On a fatal signal (segmentation fault, bus error, illegal instruction, floating
// point error, abort) the report of the crashing thread is appended to logFile
// (empty: DefaultExceptionLogFile of the day of the crash) before the program
// ends with the signal's default action. The handler runs on the crashing
// thread's own signal stack, so a stack overflow is reported too: the calling
// thread gets one here, the threads we start get theirs as they start
// (EnsureSignalStack). Later calls only change the file and the title.
void InstallCrashHandler(const QString& logFile, const QString& appTitle);
