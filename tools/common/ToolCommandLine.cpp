#include "ToolCommandLine.h"

#include <cstdio>

void ToolOut(const QString& text)
{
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

QString ToolVersionText(const QString& program)
{
    return program + QLatin1Char(' ') + QStringLiteral(SARN_VERSION);
}

QString ToolExitCodesHelp(bool withRefusal)
{
    QString text =
        QStringLiteral("Exit codes:\n"
                       "  0  everything asked for was done\n"
                       "  1  the session or the file operation failed (the reason on stderr)\n"
                       "  2  wrong command line\n");
    if (withRefusal)
        text += QStringLiteral(
            "  3  the session ran, but the meter refused at least one requested code\n"
            "     (its line is still printed, as CODE=ERROR-n)\n");
    return text;
}

TToolCommandLine::TToolCommandLine(const QString& program, const QString& usage)
    : FProgram(program), FUsage(usage),
      FHelp(QStringList{QStringLiteral("h"), QStringLiteral("help")}),
      FVersion(QStringLiteral("version"))
{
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
    const bool parsed = FParser.parse(arguments);
    // Help wins over every other mistake on the line, as with git and curl.
    if (FParser.isSet(FHelp)) {
        ToolOut(FUsage);
        return ExitOk;
    }
    if (!parsed)
        return UsageError(FParser.errorText());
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
