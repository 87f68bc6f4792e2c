#pragma once

// The command line every tool of ours follows, as users of git, curl and jq expect:
// "--help" anywhere prints the usage to standard output and ends with 0; "--version" prints
// the program's version; "--opt=value" and "--opt value" both work; options may follow the
// command; "--" ends the options. A usage error names the one wrong argument, prefixed with
// the program's name, and ends with 2.

#include <QCommandLineOption>
#include <QJsonDocument>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QObject;

// Exit codes of the tools.
enum TToolExit
{
    ExitOk = 0,      // everything asked for was done
    ExitFailed = 1,  // the session or the file operation failed; its text is on stderr
    ExitUsage = 2,   // wrong command line
    ExitRefused = 3, // the session ran, but the meter refused at least one requested code
};

class TToolCommandLine
{
public:
    // usage: the whole --help text, printed as it stands.
    TToolCommandLine(const QString& program, const QString& usage);

    QCommandLineParser& Parser() { return FParser; }
    void AddOptions(const QList<QCommandLineOption>& options);

    // Parses the arguments including the program's own name (QCoreApplication::arguments()).
    // Returns the exit code when the tool must end now (help or version printed, or a usage
    // error reported), nothing when it goes on.
    std::optional<int> Parse(const QStringList& arguments);

    // "program: text" and a hint to --help on stderr; returns ExitUsage.
    int UsageError(const QString& text) const;
    // "program: text" on stderr; returns code (ExitFailed by default).
    int Failure(const QString& text, int code = ExitFailed) const;

    const QString& Program() const { return FProgram; }

private:
    QString FProgram;
    QString FUsage;
    QCommandLineParser FParser;
    QCommandLineOption FHelp;
    QCommandLineOption FVersion;
};

// Qt's own diagnostics (a missing XDG_RUNTIME_DIR, a font not found) are for developers,
// and a tool run by cron mails whatever reaches standard error: from now on only our own
// logging categories' messages (sarn.*) and Qt's critical errors are shown, each on one
// line prefixed with the program's name. QT_LOGGING_RULES (or SARN_QT_MESSAGES=1) in the
// environment shows everything as Qt prints it. TToolCommandLine calls it; a tool that
// makes its application before that calls it first.
void ToolQuietQtMessages(const QString& program);

// A text on one line: its line breaks become blanks (a translated message may hold some).
QString ToolOneLine(const QString& text);

// A number as a user types it on our command lines: decimal digits only (no sign, blank or
// other character, at most 9 digits); nothing otherwise.
std::optional<int> ToolNumber(const QString& text);

// The JSON text of a document as UTF-8 that every strict reader takes: a lone surrogate in a
// key or string (a file's UTF-16 text may hold one) becomes U+FFFD.
QByteArray ToolJsonText(const QJsonDocument& document,
                        QJsonDocument::JsonFormat format = QJsonDocument::Indented);

// "sarnmeter 1.0.0.1": the project's version.
QString ToolVersionText(const QString& program);
// The exit-code section of a --help text; withRefusal adds code 3.
QString ToolExitCodesHelp(bool withRefusal);
// Prints text to stdout / stderr as UTF-8 and flushes.
void ToolOut(const QString& text);
void ToolErr(const QString& text);

// SIGINT and SIGTERM reach the event loop through a pipe: the handler only writes the
// signal's number, and cancel runs on the loop, for every such signal from now on. False
// when the pipe cannot be made.
bool ToolCatchStopSignals(QObject* parent, std::function<void()> cancel);
