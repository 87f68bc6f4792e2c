// sarnpoll: polls a fleet of meters from one process, each into its own reading archive.

#include "FleetFile.h"
#include "FleetLines.h"
#include "FleetOutput.h"
#include "FleetRound.h"
#include "MeterPoll.h"
#include "ReadController.h"
#include "ToolCommandLine.h"
#include "wTrans.h"
#include "wlog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>

#include <unistd.h>

namespace {

// The help text given to TToolCommandLine. The options it names must match the ones that main
// adds.
const char* const kHelp =
    R"HELP(Usage: sarnpoll [options] (ARCHIVE... | --fleet FLEET.toml [ARCHIVE...])

Polls many meters from one process, each into its reading archive (.sbd), as
"SarnRead /POLL" polls one: the archive is locked while in use, its meter read over
the connection saved in it, the answers interpreted and the archive saved atomically.

Archives on one serial port, behind one TCP gateway (host and port) or at one modem
number (and the modem that dials it) share a line. A line carries one dialogue at a
time: its meters are read one after another, with a quiet gap between two sessions.
Lines are read at the same time. A meter's failure never stops the others.

Options:
  --fleet FILE           the fleet file (TOML): archives by path or glob with their
                         settings, settings per line (see the man page)
  --info LETTERS         what to read: C current, L load profile, D days, M months,
                         E events (default: the fleet file's, else CLDME); "" only
                         connects
  --max-lines N          lines in dialogue at once (default: all)
  --retries N            further attempts of a meter whose session failed (default 2)
  --retry-delay SECONDS  wait before the first retry, doubled for each next one
                         (default 5)
  --gap MS               quiet time on a line between two sessions (default 200)
  --deadline SECONDS     after this, no session starts, the running ones end with
                         their closing break, and meters not read are reported as
                         not read
  --host-connections N   sessions at once to one TCP host over all its ports
                         (default: no cap; one gateway address, host and port,
                         always carries one session at a time)
  --password-file FILE   the read password instead of the archives' own, from the
                         first line of FILE (readable by its owner only)
  --json                 one JSON object per meter on standard output as it ends,
                         and a summary object at the end
  --log FILE             the round's log, in the poll log's format, every line
                         prefixed with the archive's name
  -h, --help             this text
  --version              the program's version

Settings apply from the general to the particular: built-in defaults, the fleet
file's top level, the command line, the fleet file's [[line]], its [[archive]].

Results per meter: ok (read and saved), failed, not-read (the round ended first),
locked (another program holds the archive; it is left alone).
On a terminal, standard error shows the round's progress. SIGINT or SIGTERM: no new
session starts, the running ones end with their closing break, what was read is
saved, exit 1.

Exit codes:
  0  every meter was read
  1  at least one meter failed, was not read or was locked
  2  wrong command line or fleet file; no meter was touched
)HELP";

QCommandLineOption Valued(const char* name, const char* value)
{
    // The option has a value name but no description; the descriptions are only in kHelp.
    return QCommandLineOption(QString::fromLatin1(name), QString(), QString::fromLatin1(value));
}

// The one value of an option given at most once.
std::optional<QString> Single(const QCommandLineParser& p, const char* name, QString& error)
{
    // For an option given twice, the error is set but the first value is still returned. Callers
    // check error once, after every option has been read.
    const QStringList values = p.values(QString::fromLatin1(name));
    if (values.size() > 1)
        error = QStringLiteral("--%1 given more than once").arg(QLatin1String(name));
    return values.isEmpty() ? std::nullopt : std::optional<QString>(values.first());
}

std::optional<int> Number(const QCommandLineParser& p, const char* name, int min, int max,
                          QString& error)
{
    const std::optional<QString> text = Single(p, name, error);
    // Once any error is recorded, later numbers are not parsed, so a single error reaches the
    // user.
    if (!text || !error.isEmpty())
        return std::nullopt;
    const std::optional<int> n = ToolNumber(*text);
    if (!n || *n < min || *n > max) {
        error = QStringLiteral("--%1 %2: not a number %3..%4")
                    .arg(QLatin1String(name), *text)
                    .arg(min)
                    .arg(max);
        return std::nullopt;
    }
    return n;
}

// Everything main needs to build the round and its output once the command line and the fleet file
// have been read.
struct TPlan
{
    QList<TRoundMeter> Meters;
    QStringList LineNames;
    TRoundOptions Options;
    QString LogFile;
    bool Json = false;
};

// The round the command line and the fleet file ask for; nothing when either is
// wrong (exit is then the code to end with).
std::optional<TPlan> MakePlan(const TToolCommandLine& cli, int& exit)
{
    const QCommandLineParser& p = const_cast<TToolCommandLine&>(cli).Parser();
    QString error;
    // The lambda records the usage exit code and gives back an empty plan, so each check can end
    // MakePlan in one return.
    const auto usage = [&](const QString& text) {
        exit = cli.UsageError(text);
        return std::nullopt;
    };

    TPollSettings command;
    if (const std::optional<QString> info = Single(p, "info", error)) {
        command.Info = ParseInfoLetters(*info);
        if (!command.Info)
            return usage(QStringLiteral("--info %1: only the letters C, L, D, M, E").arg(*info));
    }
    // Options not given stay unset, so they do not override the fleet file's values.
    command.Retries = Number(p, "retries", 0, RetriesMax, error);
    command.RetryDelayS = Number(p, "retry-delay", 0, RetryDelayMaxS, error);
    command.GapMs = Number(p, "gap", 0, GapMaxMs, error);
    const std::optional<int> maxLines = Number(p, "max-lines", 1, MaxLinesMax, error);
    const std::optional<int> deadline = Number(p, "deadline", 1, DeadlineMaxS, error);
    const std::optional<int> hostConnections = Number(p, "host-connections", 1, MaxLinesMax, error);
    const std::optional<QString> passwordFile = Single(p, "password-file", error);
    const std::optional<QString> fleetPath = Single(p, "fleet", error);
    const std::optional<QString> logFile = Single(p, "log", error);
    // Every option is read before this check, so a bad value and a repeated option are reported
    // together as one usage error.
    if (!error.isEmpty())
        return usage(error);
    if (passwordFile) {
        // The password file is read only after all options are known to be valid.
        command.Password = ReadPasswordFile(*passwordFile, error);
        if (!command.Password)
            return usage(error);
    }

    TFleet fleet;
    if (fleetPath) {
        TFleetError fleetError;
        std::optional<TFleet> read = ReadFleetFile(*fleetPath, fleetError);
        if (!read) {
            // A bad fleet file ends with ExitUsage through Failure, so no archive is touched.
            exit = cli.Failure(fleetError.ToString(), ExitUsage);
            return std::nullopt;
        }
        fleet = std::move(*read);
    }
    for (const QString& arg : p.positionalArguments()) {
        // The path is made absolute, so an archive named both on the command line and in the fleet
        // file is polled once, with the fleet file's settings.
        const QString path = QFileInfo(arg).absoluteFilePath();
        if (!QFileInfo(path).isFile())
            return usage(QStringLiteral("%1: no such archive file").arg(arg));
        if (std::none_of(fleet.Archives.cbegin(), fleet.Archives.cend(),
                         [&](const TFleetArchive& a) { return a.Path == path; }))
            fleet.Archives.append({path, {}});
    }
    // No archive from either source is a usage error.
    if (fleet.Archives.isEmpty())
        return usage(QStringLiteral("no archive: name archives or a fleet file"));

    TPollSettings general;
    // The built-in defaults come first; the fleet file's top level and then the command line are
    // applied over them, from the general to the particular.
    general.Info = PollInfoAll;
    general.Retries = 2;
    general.RetryDelayS = 5;
    general.GapMs = 200;
    general.Override(fleet.Defaults);
    general.Override(command);

    QList<TArchiveLink> links;
    for (const TFleetArchive& a : std::as_const(fleet.Archives))
        links << ReadArchiveLink(a.Path);
    // GroupLines gives each archive the index of its line, or -1 when its link cannot be used;
    // that index becomes TRoundMeter::Line.
    const TFleetLineGroups groups = GroupLines(links);

    TPlan plan;
    plan.LineNames = groups.Names;
    plan.Json = p.isSet(QStringLiteral("json"));
    plan.LogFile = logFile.value_or(QString());
    // The command line comes before the fleet file, and 0 (no cap, no deadline) applies when
    // neither sets a value. A deadline of 90 s becomes 90000 ms.
    plan.Options.MaxLines = maxLines.value_or(fleet.MaxLines.value_or(0));
    plan.Options.DeadlineMs = 1000 * deadline.value_or(fleet.DeadlineS.value_or(0));
    plan.Options.HostConnections = hostConnections.value_or(fleet.HostConnections.value_or(0));
    for (qsizetype i = 0; i < fleet.Archives.size(); ++i) {
        const TFleetArchive& a = fleet.Archives[i];
        TPollSettings s = general;
        const int line = groups.LineOf[i];
        // Every [[line]] whose resource belongs to this archive's line is applied, and then the
        // archive's own settings.
        if (line >= 0)
            for (const TFleetLine& l : std::as_const(fleet.Lines))
                if (groups.Resources[line].contains(l.Resource))
                    s.Override(l.Settings);
        s.Override(a.Settings);
        TRoundMeter m;
        m.Archive = a.Path;
        m.Line = line;
        m.Host = links[i].Host;
        m.Address = links[i].Address;
        m.LinkError = links[i].Error;
        // The general settings gave each of these a value before any override.
        m.Info = *s.Info;
        m.Retries = *s.Retries;
        m.RetryDelayMs = *s.RetryDelayS * 1000;
        m.GapMs = *s.GapMs;
        m.Password = s.Password;
        plan.Meters << m;
    }
    // Archives are counted by file name: two archives a/m.sbd and b/m.sbd are both logged by their
    // full paths, while a unique name is logged alone.
    QMap<QString, int> names;
    for (const TRoundMeter& m : std::as_const(plan.Meters))
        ++names[QFileInfo(m.Archive).fileName()];
    for (TRoundMeter& m : plan.Meters) {
        const QString name = QFileInfo(m.Archive).fileName();
        m.Name = names.value(name) > 1 ? m.Archive : name;
    }
    // A [[line]] that names no line of the fleet is a mistake in the file.
    for (const TFleetLine& l : std::as_const(fleet.Lines)) {
        // An unused [[line]] gets only a warning; the plan is still returned. Fleet lines exist
        // only when a fleet file was read, so fleetPath is set here.
        const bool used = std::any_of(groups.Resources.cbegin(), groups.Resources.cend(),
                                      [&](const QStringList& r) { return r.contains(l.Resource); });
        if (!used)
            ToolErr(QStringLiteral("sarnpoll: %1: the [[line]] %2 is the line of no archive\n")
                        .arg(*fleetPath, l.Resource));
    }
    return plan;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sarnpoll"));
    SelectToolLanguage();

    TToolCommandLine cli(QStringLiteral("sarnpoll"), QString::fromUtf8(kHelp));
    cli.AddOptions({Valued("fleet", "FILE"), Valued("info", "LETTERS"), Valued("max-lines", "N"),
                    Valued("retries", "N"), Valued("retry-delay", "SECONDS"), Valued("gap", "MS"),
                    Valued("deadline", "SECONDS"), Valued("host-connections", "N"),
                    Valued("password-file", "FILE"), Valued("log", "FILE"),
                    QCommandLineOption(QStringLiteral("json"))});
    // Parse returns a code when the program should end at once, as for help, version or a bad
    // option.
    if (const auto code = cli.Parse(app.arguments()))
        return *code;
    // This is the exit code when MakePlan fails without setting one itself.
    int exit = ExitUsage;
    std::optional<TPlan> plan = MakePlan(cli, exit);
    if (!plan)
        return exit;

    // The log is opened before the round exists, so it receives the first poll lines.
    if (!plan->LogFile.isEmpty() && !InitLogs(plan->LogFile))
        return cli.Failure(QStringLiteral("the log %1 cannot be written").arg(plan->LogFile));

    TFleetRound round(plan->Meters, plan->LineNames, plan->Options, MakeArchivePoll);
    const bool log = !plan->LogFile.isEmpty();
    // One log entry per line of a text, as the poll log holds them, empty lines left out.
    round.Log = [log](const TRoundMeter& m, const QString& text) {
        if (!log)
            return;
        QString t = text;
        t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        t.replace(u'\r', u'\n');
        for (const QString& line : t.split(u'\n', Qt::SkipEmptyParts))
            PostToLog(QStringLiteral("%1: %2").arg(m.Name, line));
    };
    const bool json = plan->Json;
    // The progress line is shown only when standard error is a terminal; "\r\033[K" rewrites that
    // one line in place.
    const bool progress = ::isatty(STDERR_FILENO) == 1;
    const auto showProgress = [&round, progress] {
        if (progress)
            ToolErr(QStringLiteral("\r\033[K") + ProgressLine(round));
    };
    QObject::connect(&round, &TFleetRound::meterStarted, &app, [&](int) { showProgress(); });
    QObject::connect(&round, &TFleetRound::meterFinished, &app, [&](int index) {
        const TRoundMeter& m = round.Meters()[index];
        // Each meter's end is logged as its result word and error, for example "failed: timeout".
        round.Log(m, QStringLiteral("%1%2").arg(MeterResultWord(m.Outcome.Result),
                                                m.Outcome.Error.isEmpty()
                                                    ? QString()
                                                    : QStringLiteral(": ") + m.Outcome.Error));
        // With --json, each meter's object is written as soon as the meter ends, one object per
        // line.
        if (json)
            ToolOut(QString::fromUtf8(ToolJsonText(QJsonDocument(MeterJson(round, m)),
                                                   QJsonDocument::Compact)) +
                    QLatin1Char('\n'));
        showProgress();
    });
    QObject::connect(&round, &TFleetRound::finished, &app, [&](int code) {
        if (progress)
            ToolErr(QStringLiteral("\r\033[K") + ProgressLine(round) + QLatin1Char('\n'));
        if (json)
            ToolOut(QString::fromUtf8(ToolJsonText(QJsonDocument(SummaryJson(round, code)),
                                                   QJsonDocument::Compact)) +
                    QLatin1Char('\n'));
        else
            ToolOut(ResultTable(round, code));
        if (log) {
            // DoneLogs is called before the statistics are read. Log lines that could not be
            // written raise the exit code to ExitFailed, even after a fully read round.
            DoneLogs();
            if (LogStats().Failed > 0) {
                ToolErr(QStringLiteral("sarnpoll: %1 lines of the log %2 were not written\n")
                            .arg(LogStats().Failed)
                            .arg(plan->LogFile));
                code = ExitFailed;
            }
        }
        // This ends app.exec, and main returns the code.
        QCoreApplication::exit(code);
    });
    // A signal calls Stop; a repeated signal makes Stop return at once.
    ToolCatchStopSignals(&app, [&round] { round.Stop(); });
    // Start is called after every connection is made, because the meters whose link cannot be used
    // end during Start itself.
    round.Start();
    return app.exec();
}
