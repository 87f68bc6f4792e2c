/*
 * Builds the text error report for a caught exception or a fatal signal, and appends it to a log.
 * CaptureException turns an exception_ptr into a TExceptionInfo with a stack. ExceptReportHead and
 * ExceptReportDetails turn that info into lines, adding machine data from /proc, sysinfo and the
 * dynamic loader. ReportAsText joins those lines after the short text. AppendReportToLog writes
 * them as a stamped UTF-8 block with CR LF endings. InstallCrashHandler stores the log file, title
 * and intro under a lock and installs CrashHandler once for five fatal signals; the handler runs
 * the same report path on the crashing thread, then re-raises the signal with its default action.
 */
#include "ExceptReport.h"

#include "SignalStack.h"
#include "wTrans.h"
#include "wlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <boost/core/demangle.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <typeinfo>

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

// The width of every separator and of the log stamp's rules.
constexpr int SeparatorLength = 78;
// Zero until SetMainThreadId is called; it is atomic because it is read on whichever thread
// reports.
std::atomic<quint64> GMainThreadId{0};

QString DateTimeText(const QDateTime& t)
{
    return t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

QString WithFullStop(QString text)
{
    // Trailing CR, LF and spaces go first so that the stop follows the text: "Bad\r\n" becomes
    // "Bad.", and an empty text becomes ".".
    while (!text.isEmpty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' '))
        text.chop(1);
    if (!text.endsWith(u'.'))
        text += u'.';
    return text;
}

QString Crlf(QString text)
{
    // The order matters: pairs become LF first, then lone CRs, so "a\r\nb\rc" ends as
    // "a\r\nb\r\nc" without doubling the existing pair.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text;
}

QString Hex(quint64 v, int width)
{
    // Zero-padded lower-case hex: Hex(255, 8) gives "000000ff"; the width is a minimum, so longer
    // values print in full.
    return QStringLiteral("%1").arg(v, width, 16, QLatin1Char('0'));
}

// The module a code address belongs to.
QString ModuleOf(const void* address)
{
    Dl_info info{};
    // dladdr gives 0 for an address inside no loaded object, and the module name is then empty.
    if (address && dladdr(address, &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName();
    return QString();
}

// /proc/cpuinfo's first processor as key -> value.
std::map<QString, QString> CpuInfo()
{
    std::map<QString, QString> out;
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        // Processors are separated by a blank line, so stopping at the first blank keeps only the
        // first processor's keys.
        if (line.trimmed().isEmpty())
            break;
        const qsizetype colon = line.indexOf(u':');
        // colon > 0 skips lines without a key, and emplace keeps the first value when a key
        // repeats.
        if (colon > 0)
            out.emplace(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return out;
}

// Load is the run-time address of the object's lowest PT_LOAD segment, and Preferred is that
// segment's link-time address; they differ by the loader's bias.
struct TModule
{
    quint64 Load = 0;
    quint64 Preferred = 0;
    QString Path;
};

int CollectModule(dl_phdr_info* info, size_t, void* data)
{
    auto* list = static_cast<std::vector<TModule>*>(data);
    // This starts at the all-ones maximum; an object with no PT_LOAD segment keeps that value and
    // is skipped.
    quint64 lowest = ~quint64(0);
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD)
            lowest = std::min<quint64>(lowest, info->dlpi_phdr[i].p_vaddr);
    if (lowest == ~quint64(0))
        return 0;
    TModule m;
    m.Preferred = lowest;
    // Bias plus link address: a bias of 0x7f0000000000 and a lowest address of 0 give a Load of
    // 0x7f0000000000.
    m.Load = quint64(info->dlpi_addr) + lowest;
    m.Path = QString::fromLocal8Bit(info->dlpi_name ? info->dlpi_name : "");
    if (m.Path.isEmpty()) {
        // The program itself is listed without a name.
        m.Path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    }
    list->push_back(m);
    // Returning 0 lets dl_iterate_phdr go on to the next object.
    return 0;
}

} // namespace

// ------------------------------------------------------------------ errors

TSarnError::TSarnError(const QString& message)
    : std::runtime_error(message.toStdString()), FStack(), FStackTime(QDateTime::currentDateTime())
{
}

quint64 CurrentThreadId()
{
    // This is the kernel thread id rather than pthread_self, so the process's first thread gets
    // the same number as getpid.
    return quint64(gettid());
}

void SetMainThreadId(quint64 id)
{
    GMainThreadId = id;
}

quint64 MainThreadId()
{
    const quint64 id = GMainThreadId.load();
    // Before SetMainThreadId, the process id is used, which equals the first thread's gettid.
    return id ? id : quint64(getpid());
}

TExceptionInfo CaptureException(std::exception_ptr error, const QString& threadName)
{
    TExceptionInfo info;
    info.ThreadId = CurrentThreadId();
    info.MainThread = info.ThreadId == MainThreadId();
    info.ThreadName = threadName;
    info.StackTime = QDateTime::currentDateTime();
    // A null pointer returns the thread fields only: the class name stays empty and there is no
    // stack.
    if (!error)
        return info;
    try {
        // Rethrowing lets the catch clauses below classify the object by its dynamic type.
        std::rethrow_exception(error);
    } catch (const TSarnError& e) {
        info.ClassName = QString::fromStdString(boost::core::demangle(typeid(e).name()));
        info.Message = QString::fromUtf8(e.what());
        info.IsException = true;
        info.Stack = e.Stack();
        info.StackAtThrow = true;
        info.StackTime = e.StackTime();
        // The early return keeps the stack from the throw instead of taking one here.
        return info;
    } catch (const std::exception& e) {
        info.ClassName = QString::fromStdString(boost::core::demangle(typeid(e).name()));
        info.Message = QString::fromUtf8(e.what());
        info.IsException = true;
    } catch (...) {
        // For an object that is not a std::exception only its type is known; IsException stays
        // false, so the short text shows the class name.
        const std::type_info* t = abi::__cxa_current_exception_type();
        info.ClassName = t ? QString::fromStdString(boost::core::demangle(t->name()))
                           : QStringLiteral("unknown");
    }
    // Taken here, in the handler's catch: the frames below are where it was caught.
    info.Stack = boost::stacktrace::stacktrace();
    return info;
}

// ------------------------------------------------------------------ texts

QString ExceptIntroText()
{
    return Translate(
        QStringLiteral("ExceptIntro"),
        QStringLiteral("Во время работы программы произошла ошибка.\r\n"
                       "Программа может работать неустойчиво или стать непригодной.\r\n"
                       "Рекомендуется сохранить данные и закрыть программу.\r\n\r\n"));
}

QString ExceptShortText(const TExceptionInfo& info, const QString& intro)
{
    // An object that is not an exception has no message, so its class is shown instead: a thrown
    // int gives "int.".
    const QString what = info.IsException ? info.Message : info.ClassName;
    return Crlf(intro + WithFullStop(what));
}

QString ReportSeparator()
{
    return QString(SeparatorLength, u'-');
}

QStringList ExceptReportHead(const TExceptionInfo& info, const QString& appTitle,
                             const QString& appFile, const QDateTime& now)
{
    QStringList out;
    out << ReportSeparator();
    out << QStringLiteral("Exception log with detailed tech info. Generated on %1.")
               .arg(DateTimeText(now));
    out << QStringLiteral("You may send it to the application vendor, helping him to understand "
                          "what had happened.");
    out << QStringLiteral(" Application title: %1").arg(appTitle);
    out << QStringLiteral(" Application file: %1").arg(appFile);
    out << ReportSeparator();
    out << QStringLiteral("Exception class: %1").arg(info.ClassName);
    if (info.IsException)
        out << QStringLiteral("Exception message: %1").arg(WithFullStop(info.Message));
    // For the main thread the head gives the first stack frame's address; for any other thread it
    // gives the thread's id and name.
    if (info.MainThread)
        out << QStringLiteral("Exception address: %1")
                   .arg(info.Stack.empty()
                            ? QStringLiteral("unknown")
                            : QStringLiteral("0x") + Hex(quint64(info.Stack[0].address()), 16));
    else
        out << QStringLiteral("Thread: %1 \"%2\"").arg(info.ThreadId).arg(info.ThreadName);
    out << ReportSeparator();
    return out;
}

QStringList StackLines(const boost::stacktrace::stacktrace& stack)
{
    QStringList out;
    int n = 0;
    for (const boost::stacktrace::frame& f : stack) {
        const QString module = ModuleOf(f.address());
        QString name = QString::fromStdString(f.name());
        // An unresolved symbol is shown as its address in 16 hex digits.
        if (name.isEmpty())
            name = QStringLiteral("0x") + Hex(quint64(f.address()), 16);
        // The index is right-aligned in two places, so frame 3 in libfoo.so reads "# 3 [libfoo.so]
        // name".
        QString line = QStringLiteral("#%1 [%2] %3").arg(n++, 2).arg(module, name);
        const std::string file = f.source_file();
        if (!file.empty())
            line +=
                QStringLiteral(" at %1:%2").arg(QString::fromStdString(file)).arg(f.source_line());
        out << line;
    }
    return out;
}

QString SystemLine()
{
    // For example, "5.15.12-generic" gives Version 5.15 and Build c, because the third part is
    // printed in hex; a missing part reads as 0.
    const QStringList v =
        QSysInfo::kernelVersion().split(QRegularExpression(QStringLiteral("[.-]")));
    return QStringLiteral("System   : %1 %2, Version: %3.%4, Build: %5, \"%6\"")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType())
        .arg(v.value(0).toInt())
        .arg(v.value(1).toInt())
        .arg(QString::number(v.value(2).toInt(), 16), QSysInfo::kernelVersion());
}

QString ProcessorLine()
{
    const std::map<QString, QString> cpu = CpuInfo();
    auto value = [&cpu](const char* key) {
        auto it = cpu.find(QString::fromLatin1(key));
        return it == cpu.end() ? QString() : it->second;
    };
    // Flags are matched as whole entries, so "sse" does not match "sse2".
    const QStringList flags = value("flags").split(u' ', Qt::SkipEmptyParts);
    QString line = QStringLiteral("Processor: %1, %2, %3 MHz")
                       .arg(value("vendor_id"), value("model name"))
                       .arg(qRound(value("cpu MHz").toDouble()));
    if (value("fdiv_bug") == QLatin1String("yes"))
        line += QStringLiteral(" [FDIV Bug]");
    // The marks the report has always shown, with the names the kernel gives them.
    const std::pair<const char*, const char*> marks[] = {
        {"mmxext", "MMXex"}, {"mmx", "MMX"},     {"sse", "SSE"},           {"sse2", "SSE2"},
        {"pni", "SSE3"},     {"ssse3", "SSSE3"}, {"sse4_1", "SSE41"},      {"sse4_2", "SSE42"},
        {"sse4a", "SSE4A"},  {"xop", "SSE5"},    {"3dnowext", "3DNow!ex"}, {"3dnow", "3DNow!"},
        {"lm", "64 bits"},   {"nx", "DEP"},
    };
    for (const auto& [flag, mark] : marks)
        if (flags.contains(QLatin1String(flag)))
            line += u' ' + QLatin1String(mark);
    return line;
}

QString MemoryLine()
{
    struct sysinfo si
    {
    };
    if (sysinfo(&si) != 0)
        return QStringLiteral("Memory: unknown");
    // mem_unit scales totalram and freeram to bytes, and a unit of 0 is treated as 1: 4294967296
    // bytes with unit 1 shows as 4096.
    const quint64 unit = si.mem_unit ? si.mem_unit : 1;
    return QStringLiteral("Memory: %1; free %2")
        .arg(quint64(si.totalram) * unit / (1024 * 1024))
        .arg(quint64(si.freeram) * unit / (1024 * 1024));
}

QStringList ModuleLines()
{
    std::vector<TModule> modules;
    // The callback fills modules, and sorting by Load lists them in address order.
    dl_iterate_phdr(CollectModule, &modules);
    std::sort(modules.begin(), modules.end(),
              [](const TModule& a, const TModule& b) { return a.Load < b.Load; });
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString indent(11, u' ');
    QStringList out;
    for (const TModule& m : modules) {
        // An object whose path stayed empty is left out; this includes the program when
        // /proc/self/exe cannot be read.
        if (m.Path.isEmpty())
            continue;
        // Load is padded to at least 8 hex digits.
        out << QStringLiteral("[%1] %2").arg(Hex(m.Load, 8), m.Path);
        // Position-independent objects (base 0) have no preferred place to be loaded at.
        const QString base = m.Preferred != 0 && m.Preferred != m.Load
                                 ? QStringLiteral("<%1> ").arg(Hex(m.Preferred, 16))
                                 : indent;
        // Only the program itself carries a version we know; shared objects keep theirs in their
        // names.
        if (m.Path == self)
            out << base + GetMyVersion() + QStringLiteral(" - ") + GetMyVersion();
        else
            out << base + QStringLiteral("(no module version info)");
    }
    return out;
}

QStringList ExceptReportDetails(const TExceptionInfo& info, const TReportEnvironment& env)
{
    QStringList out;
    out << QStringLiteral("Main thread ID = %1").arg(MainThreadId());
    out << QStringLiteral("Exception thread ID = %1").arg(info.ThreadId);
    out << ReportSeparator();
    // The failing stack gets its section only when it has frames, labelled with where it was
    // taken.
    if (!info.Stack.empty()) {
        out << QStringLiteral("Exception stack (%1)")
                   .arg(info.StackAtThrow ? QStringLiteral("taken where the error was thrown")
                                          : QStringLiteral("taken where the error was caught"));
        out << QStringLiteral("Stack list, generated %1").arg(DateTimeText(info.StackTime));
        out << StackLines(info.Stack);
        out << ReportSeparator();
    }
    // This compares the calling thread, not info.ThreadId: a report built on the main thread about
    // a worker's error still adds the main thread's present stack.
    if (CurrentThreadId() == MainThreadId()) {
        out << QStringLiteral("Call stack for main thread");
        out << QStringLiteral("Stack list, generated %1")
                   .arg(DateTimeText(QDateTime::currentDateTime()));
        out << StackLines(boost::stacktrace::stacktrace());
        out << ReportSeparator();
    }
    out << SystemLine();
    out << ProcessorLine();
    out << MemoryLine();
    if (!env.Display.isEmpty())
        out << QStringLiteral("Display  : %1").arg(env.Display);
    out << ReportSeparator();
    // A section with nothing to show is left out, its separator included.
    const QStringList modules = ModuleLines();
    if (!modules.isEmpty()) {
        out << QStringLiteral("List of loaded modules:");
        out << modules;
        out << ReportSeparator();
    }
    if (!env.ActiveControls.isEmpty()) {
        out << QStringLiteral("Active Controls hierarchy:");
        out << env.ActiveControls;
        out << ReportSeparator();
    }
    return out;
}

QString ReportAsText(const QString& shortText, const QStringList& report)
{
    QString text = shortText;
    // A short text that already ends in a line break gets no second one before the empty line.
    if (!text.endsWith(u'\n'))
        text += QStringLiteral("\r\n");
    text += QStringLiteral("\r\n");
    text += report.join(QStringLiteral("\r\n"));
    return text;
}

// ------------------------------------------------------------------ the log

QString DefaultSupportMail()
{
    return QStringLiteral(SARN_SUPPORT_MAIL);
}

QString ExceptionLogName(const QString& appFile, const QDate& day)
{
    // Only the file name of appFile is kept, followed by the day as yyyy-MM-dd.
    return QFileInfo(appFile).fileName() + QStringLiteral("-exception-") +
           day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

QString DefaultExceptionLogFile(const QString& appFile, const QDate& day)
{
    // The log goes into the same folder that LogFileNameFor picks for the program log.
    return QFileInfo(LogFileNameFor(appFile)).absolutePath() + u'/' +
           ExceptionLogName(appFile, day);
}

bool AppendReportToLog(const QString& fileName, const QString& text, const QDateTime& now,
                       QString& error)
{
    // The result of mkpath is not used; if the folder is missing, the open below fails and reports
    // the reason.
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QFile f(fileName);
    // This is taken before opening, because only a file that already had content is owed the
    // separating empty line.
    const bool existed = f.exists() && f.size() > 0;
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        error = QStringLiteral("%1: %2").arg(fileName, f.errorString());
        return false;
    }
    QByteArray out;
    // A size of 0 after opening in append mode means a new or empty file, which starts with the
    // UTF-8 byte-order mark.
    if (f.size() == 0)
        out += "\xEF\xBB\xBF";
    if (existed)
        out += "\r\n";
    const QString rule(SeparatorLength, u'=');
    QStringList lines{
        rule, QStringLiteral("= ") + DateTimeText(now).leftJustified(74) + QStringLiteral(" ="),
        rule};
    QString t = text;
    // Endings are normalised to LF so that splitting gives one entry per line, and each entry is
    // ended with CR LF below.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    lines << t.split(u'\n');
    for (QString line : lines) {
        // Right-trimming also turns a line of only spaces into an empty line.
        while (!line.isEmpty() && line.back().isSpace())
            line.chop(1);
        out += line.toUtf8() + "\r\n";
    }
    // A short write or a failed flush returns false, with the file's error text in error.
    if (f.write(out) != out.size() || !f.flush()) {
        error = QStringLiteral("%1: %2").arg(fileName, f.errorString());
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ fatal signals

namespace {

// InstallCrashHandler holds this lock while it sets the three texts that the handler reads.
std::mutex GCrashLock;
QString GCrashLog;
QString GCrashTitle;
QString GCrashIntro;
// The thread writing the report (0: none yet).
std::atomic<pid_t> GCrashingThread{0};
// A crash report walks this many frames at most: an overflowed stack holds
// hundreds of thousands of them, and the frames nearest the fault tell the story.
constexpr std::size_t CrashStackDepth = 128;

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// The name the crashing thread was started with (QThread gives a thread the
// name of its object), as the kernel keeps it.
QString CurrentThreadName()
{
    // A Linux thread name holds at most 15 characters plus the terminator, which fits in this
    // buffer.
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return QString();
    return QString::fromLocal8Bit(name);
}

void CrashHandler(int sig, siginfo_t* si, void*)
{
    const pid_t self = gettid();
    pid_t none = 0;
    // The first thread to swap 0 for its own id writes the report; when the swap fails, none holds
    // the id of the thread already writing.
    if (!GCrashingThread.compare_exchange_strong(none, self)) {
        // Another thread is writing its report and will end the process: this
        // one waits for that. The same thread failing again in its own report
        // ends the process at once.
        if (none != self)
            for (;;)
                pause();
        // The default action is restored before raising, so the signal ends the process instead of
        // entering this handler again.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    // The process is lost anyway: the report is written with ordinary calls, and
    // should one of them hang on a lock the crash held, the alarm ends the process.
    alarm(10);
    TExceptionInfo info;
    info.ClassName = QStringLiteral("%1 (%2)").arg(QLatin1String(SignalName(sig)),
                                                   QString::fromLocal8Bit(strsignal(sig)));
    info.Message = QStringLiteral("Fatal signal %1 at address 0x%2")
                       .arg(sig)
                       .arg(quint64(si ? si->si_addr : nullptr), 0, 16);
    info.IsException = true;
    info.ThreadId = quint64(self);
    info.MainThread = info.ThreadId == MainThreadId();
    // Only a thread off the main thread gets a name, matching the head, which names a thread only
    // in that case.
    info.ThreadName = info.MainThread ? QString() : CurrentThreadName();
    // This skips no frames and keeps at most 128, including the handler's own frames.
    info.Stack = boost::stacktrace::stacktrace(0, CrashStackDepth);
    info.StackAtThrow = true;
    info.StackTime = QDateTime::currentDateTime();
    const QString file = QCoreApplication::applicationFilePath();
    const QDateTime now = QDateTime::currentDateTime();
    QStringList report = ExceptReportHead(info, GCrashTitle, file, now);
    // There is no window data here: the empty environment leaves out the Display and Active
    // Controls sections.
    report << ExceptReportDetails(info, TReportEnvironment());
    const QString text = ReportAsText(ExceptShortText(info, GCrashIntro), report);
    // An empty configured log means the default file for the day of the crash.
    const QString log = GCrashLog.isEmpty() ? DefaultExceptionLogFile(file, now.date()) : GCrashLog;
    QString error;
    if (!AppendReportToLog(log, text, now, error))
        fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
    fprintf(stderr, "%s: fatal signal %d, report in %s\n", GCrashTitle.toLocal8Bit().constData(),
            sig, log.toLocal8Bit().constData());
    // Re-raising with the default action makes the exit status, and any core dump, show the
    // original signal.
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

void InstallCrashHandler(const QString& logFile, const QString& appTitle)
{
    // The installing thread's own signal stack; every other thread of ours makes
    // its own when it starts (TWThread, WithSignalStack).
    EnsureSignalStack();
    std::lock_guard l(GCrashLock);
    GCrashLog = logFile;
    GCrashTitle = appTitle;
    // Looked up now: a translation may write its template, which a crashed process must not.
    GCrashIntro = ExceptIntroText();
    // The handler is installed once; later calls only refresh the log, the title and the intro,
    // under the lock.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction sa
    {
    };
    sa.sa_sigaction = CrashHandler;
    // SA_ONSTACK runs the handler on the alternate stack that EnsureSignalStack set up, which is
    // what lets a stack overflow be reported.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // The empty mask blocks no extra signals during handling; the signal being handled stays
    // blocked because SA_NODEFER is not set.
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(sig, &sa, nullptr);
}
