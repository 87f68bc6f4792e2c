/*
 * Gives the command-line tools a shared front end: a parser wrapper that settles --help and
 * --version before the tool's own work, uniform stderr messages paired with exit codes, flushed
 * UTF-8 output helpers, JSON text with lone surrogates replaced, and a filter on Qt's messages.
 * Stop signals become one byte on a pipe whose read end a socket notifier watches, so the cancel
 * callback runs on the event loop and not inside the handler. The message prefix and the signal
 * pipe are file-level globals filled in by the functions that install the filter and the handlers.
 */
#include "ToolCommandLine.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Filled by ToolQuietQtMessages before the handler is installed, so every line the handler writes
// starts with the program name.
QByteArray gMessagePrefix;

void ToolMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Only categories beginning with "sarn." count as ours; a null category counts as not ours.
    const bool ours = context.category && std::strncmp(context.category, "sarn.", 5) == 0;
    // Debug, info and warning messages from other categories are dropped; critical and fatal ones
    // pass from any category.
    if (!ours && type != QtCriticalMsg && type != QtFatalMsg)
        return;
    // Collapsed to one line so a multi-line message stays a single prefixed line on stderr.
    const QByteArray line = ToolOneLine(message).toLocal8Bit();
    std::fprintf(stderr, "%s: %s\n", gMessagePrefix.constData(), line.constData());
    std::fflush(stderr);
}

QString WithoutLoneSurrogates(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i; // a pair
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

QJsonValue WithoutLoneSurrogates(const QJsonValue& value)
{
    // Recurses through arrays and objects so strings at any depth and all object keys are cleaned;
    // numbers, booleans and null come back unchanged.
    if (value.isString())
        return WithoutLoneSurrogates(value.toString());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& v : value.toArray())
            out.append(WithoutLoneSurrogates(v));
        return out;
    }
    if (value.isObject()) {
        const QJsonObject in = value.toObject();
        QJsonObject out;
        for (auto it = in.begin(); it != in.end(); ++it)
            out.insert(WithoutLoneSurrogates(it.key()), WithoutLoneSurrogates(it.value()));
        return out;
    }
    return value;
}

} // namespace

QByteArray ToolJsonText(const QJsonDocument& document, QJsonDocument::JsonFormat format)
{
    if (document.isArray())
        return QJsonDocument(WithoutLoneSurrogates(QJsonValue(document.array())).toArray())
            .toJson(format);
    return QJsonDocument(WithoutLoneSurrogates(QJsonValue(document.object())).toObject())
        .toJson(format);
}

void ToolOut(const QString& text)
{
    // Flushed at once so stdout and stderr text appear in the order the tool wrote them.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void ToolErr(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

std::optional<int> ToolNumber(const QString& text)
{
    // At most 9 digits keeps the result inside int: the largest accepted, "999999999", is below
    // 2^31-1, so the loop cannot overflow. "007" gives 7, while "", "-1", "+5" and "1e3" give
    // nothing.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int n = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}

QString ToolVersionText(const QString& program)
{
    // SARN_VERSION must be a string-literal macro supplied by the build for QStringLiteral to
    // accept it.
    return program + QLatin1Char(' ') + QStringLiteral(SARN_VERSION);
}

QString ToolExitCodesHelp(bool withRefusal)
{
    QString text =
        QStringLiteral("Exit codes:\n"
                       "  0  everything asked for was done\n"
                       "  1  the session or the file operation failed (the reason on stderr)\n"
                       "  2  wrong command line\n");
    // Code 3 is listed only for tools that can report a refusal; passing false shows codes 0 to 2.
    if (withRefusal)
        text += QStringLiteral(
            "  3  the session ran, but the meter refused at least one requested code\n"
            "     (its line is still printed, as CODE=ERROR-n)\n");
    return text;
}

void ToolQuietQtMessages(const QString& program)
{
    // Either variable leaves Qt's default handler in place so every message appears as Qt prints
    // it; SARN_QT_MESSAGES counts only when its integer value is exactly 1.
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES") || qEnvironmentVariableIntValue("SARN_QT_MESSAGES") == 1)
        return;
    gMessagePrefix = program.toLocal8Bit();
    qInstallMessageHandler(ToolMessageHandler);
}

QString ToolOneLine(const QString& text)
{
    QString line = text;
    // CRLF is replaced first so a Windows line break becomes one blank, not two; then lone CR and
    // LF, so "a\r\nb\nc" becomes "a b c", and trimmed drops blanks at both ends.
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line.trimmed();
}

TToolCommandLine::TToolCommandLine(const QString& program, const QString& usage)
    : FProgram(program), FUsage(usage),
      FHelp(QStringList{QStringLiteral("h"), QStringLiteral("help")}),
      FVersion(QStringLiteral("version"))
{
    // Installing the filter here means a tool that builds this object has it in force before
    // parsing prints anything.
    ToolQuietQtMessages(program);
    FParser.addOption(FHelp);
    FParser.addOption(FVersion);
}

void TToolCommandLine::AddOptions(const QList<QCommandLineOption>& options)
{
    for (const QCommandLineOption& o : options)
        FParser.addOption(o);
}

std::optional<int> TToolCommandLine::Parse(const QStringList& arguments)
{
    // The result is kept, not acted on at once, so a set --help still wins when another argument
    // is wrong.
    const bool parsed = FParser.parse(arguments);
    // Help wins over every other mistake on the line, as with git and curl.
    if (FParser.isSet(FHelp)) {
        ToolOut(FUsage);
        return ExitOk;
    }
    // errorText names the offending argument; UsageError adds the program name and the --help hint
    // and returns 2.
    if (!parsed)
        return UsageError(FParser.errorText());
    // Version is looked at only after a clean parse, so a bad argument next to --version is still
    // a usage error.
    if (FParser.isSet(FVersion)) {
        ToolOut(ToolVersionText(FProgram) + QLatin1Char('\n'));
        return ExitOk;
    }
    return std::nullopt;
}

int TToolCommandLine::UsageError(const QString& text) const
{
    ToolErr(QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(FProgram, text));
    return ExitUsage;
}

int TToolCommandLine::Failure(const QString& text, int code) const
{
    ToolErr(QStringLiteral("%1: %2\n").arg(FProgram, text));
    return code;
}

namespace {

int gSignalPipe[2] = {-1, -1};

// Only write runs here, which is async-signal-safe; the signal number goes down the pipe as one
// byte, and any byte already waiting is enough to wake the loop.
void OnStopSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

} // namespace

bool ToolCatchStopSignals(QObject* parent, std::function<void()> cancel)
{
    // On failure no handler is installed, so SIGINT and SIGTERM keep their default actions.
    if (::pipe(gSignalPipe) != 0)
        return false;
    // Both ends are non-blocking so the handler never stalls on a full pipe and the drain loop
    // ends once the pipe is empty; close-on-exec keeps child processes from inheriting them.
    for (int fd : gSignalPipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, parent);
    // Every waiting byte is read before cancel runs, so signals arriving together lead to one
    // cancel call per wake-up, not one per signal.
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [cancel = std::move(cancel)] {
        char bytes[16];
        while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        cancel();
    });
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    return true;
}
