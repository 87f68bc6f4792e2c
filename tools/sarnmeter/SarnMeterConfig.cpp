/*
 * Turns the command line of read-config and write-config into a TSarnMeterConfigArgs, and supplies
 * the options and help text these two commands add. SarnMeterConfigOptions declares this file's
 * own options so the parser knows them before SarnMeterConfigArgsFrom queries it.
 * SarnMeterConfigArgsFrom checks which options belong to which command, limits repeats and
 * lengths, and reads each new password through ReadPassword. ReadPassword takes two lines, either
 * from a file or, for "-", from standard input through ReadStdinLine, which turns terminal echo
 * off for the read. Every refusal leaves a one-line reason in the caller's error string and
 * returns an empty optional.
 */
#include "SarnMeterConfig.h"

#include <QFile>

#include <cstdio>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

// Quotes the value so that an empty or space-holding argument stays visible in a message, e.g. ''
// or 'a b'.
QString InQuotes(const QString& text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// One line of standard input; on a terminal it is not echoed.
std::optional<QString> ReadStdinLine(const char* prompt)
{
    // Only a terminal gets the prompt and the echo change; piped input is read silently with no
    // prompt.
    const bool tty = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (tty) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Only the ECHO bit is cleared; canonical mode stays, so getline still returns when Enter
        // is pressed.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool read = bool(std::getline(std::cin, line));
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The typed newline was not echoed, so one is written to stderr; this keeps the next
        // prompt or output off the hidden line.
        std::fputs("\n", stderr);
    }
    if (!read)
        return std::nullopt;
    QString text = QString::fromLocal8Bit(line);
    // A trailing carriage return from CRLF input is dropped so that it never becomes part of the
    // password.
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

// The password of a --*-password-file option: its first line, confirmed by
// the second, as a person types a new password twice.
std::optional<QString> ReadPassword(const QString& option, const QString& path, QString* error)
{
    QStringList lines;
    if (path == QLatin1String("-")) {
        for (const char* prompt : {"New password: ", "Repeat the new password: "}) {
            const std::optional<QString> line = ReadStdinLine(prompt);
            if (!line)
                break;
            lines << *line;
        }
    } else {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("--%1 %2: %3").arg(option, InQuotes(path), f.errorString());
            return std::nullopt;
        }
        // A file that ends with a newline yields an extra empty last element. Only the first two
        // lines count, so "abcdefgh\nabcdefgh\n" gives three elements and passes.
        lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        for (QString& l : lines)
            if (l.endsWith(QLatin1Char('\r')))
                l.chop(1);
    }
    // Only the second line is tested for emptiness; an empty first line then fails the equality
    // test or the length test.
    if (lines.size() < 2 || lines[1].isEmpty()) {
        *error = QStringLiteral("--%1: the password and, on the next line, its confirmation "
                                "are needed")
                     .arg(option);
        return std::nullopt;
    }
    if (lines[0] != lines[1]) {
        *error = QStringLiteral("--%1: the confirmation differs from the password").arg(option);
        return std::nullopt;
    }
    // The length is counted in QString units, so "12345678" passes and "1234567" fails.
    if (lines[0].size() != 8) {
        *error = QStringLiteral("--%1: a password has 8 characters").arg(option);
        return std::nullopt;
    }
    return lines[0];
}

} // namespace

// valued makes an option that takes a value and has no description, because the help text comes
// from SarnMeterConfigUsage. The four plain flags take no value.
QList<QCommandLineOption> SarnMeterConfigOptions()
{
    const auto valued = [](const char* name, const char* valueName) {
        return QCommandLineOption(QString::fromLatin1(name), QString(),
                                  QString::fromLatin1(valueName));
    };
    return {QCommandLineOption(QStringLiteral("force")),
            QCommandLineOption(QStringLiteral("params-only")),
            QCommandLineOption(QStringLiteral("addresses-from-file")),
            QCommandLineOption(QStringLiteral("clean-scripts")),
            valued("new-address", "A"),
            valued("full-password-file", "FILE"),
            valued("read-password-file", "FILE"),
            valued("remote-password-file", "FILE")};
}

// The text is written by hand, not built from the option list, so an added option needs a line
// here as well.
QString SarnMeterConfigUsage()
{
    return QStringLiteral(
        "  read-config OUT.sbn  checks the meter, then reads everything the writer reads\n"
        "                       (parameters, scripts, calendar, special days, LCD, limits)\n"
        "                       into a new parameter file; an existing file only with --force\n"
        "  write-config FILE.sbn\n"
        "                       checks every value against the writer's ranges (a value\n"
        "                       outside them: exit 2, nothing sent), then checks each\n"
        "                       meter and compares its address with the one asked before\n"
        "                       writing the file's settings to it: one line per address,\n"
        "                       \"ADDRESS OK\" or \"ADDRESS ERROR text\" naming what the\n"
        "                       meter did not get (with --json one object per address)\n"
        "\n"
        "read-config and write-config:\n"
        "  --force              read-config: replace an existing OUT.sbn\n"
        "  --address A          write-config: may be given several times, the addresses in\n"
        "                       the order written (without it the meter on the line)\n"
        "  --addresses-from-file  write-config: the file's own address list instead\n"
        "  --params-only        write-config: clock, DST, fixation, configuration, averaging\n"
        "                       interval and limits only, no scripts, calendar, special days\n"
        "                       or LCD (with the remote-access password, if given)\n"
        "  --clean-scripts      write-config: also empty the scripts the file does not use\n"
        "  --new-address A      write-config: write this new address (8 characters); only\n"
        "                       to a single address\n"
        "  --full-password-file FILE, --read-password-file FILE,\n"
        "  --remote-password-file FILE\n"
        "                       write-config: write this new password (8 characters). FILE\n"
        "                       holds it on its first line and again on the second, as a\n"
        "                       person types a new password twice; \"-\" reads both lines\n"
        "                       from standard input, without echo on a terminal. Passwords\n"
        "                       are never taken from the command line. The remote-access\n"
        "                       password is written with --params-only only.\n"
        "  A write-config exits with 0 when every address was written completely, 1 when\n"
        "  any address failed, 2 for a wrong command line, a file that cannot be used or a\n"
        "  value outside its range, 3 when a meter refused a code and 4 when SIGINT or\n"
        "  SIGTERM stopped it: the meter being written finishes the group of settings that\n"
        "  runs (scripts with special days and calendar, each limit, date with time) and\n"
        "  its session ends with the closing break. A meter that cannot hold some of the\n"
        "  file's settings is reported as an ERROR naming them: nothing was written to it.\n"
        "  read-config writes its file only when every answer was understood (exit 1\n"
        "  naming the setting otherwise; an existing file is left as it was).\n");
}

// The checks run in order and the first failure wins: exactly one positional file, then the
// command each option belongs to, then for write-config the address rules, single use of options,
// the new address length, the password files, and the rule that the remote password needs
// --params-only.
std::optional<TSarnMeterConfigArgs> SarnMeterConfigArgsFrom(const QCommandLineParser& parser,
                                                            const QString& command,
                                                            const QStringList& rest, QString* error)
{
    // Receives ReadPassword's reason, which fail then passes on.
    QString why;
    // fail returns an empty optional, so each check can end with return fail(...). A null error
    // simply drops the text.
    const auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return std::optional<TSarnMeterConfigArgs>();
    };
    TSarnMeterConfigArgs a;
    if (rest.isEmpty())
        return fail(QStringLiteral("%1: no parameter file").arg(command));
    // For example, "write-config a.sbn b.sbn" fails and names 'b.sbn'.
    if (rest.size() > 1)
        return fail(QStringLiteral("unexpected argument %1").arg(InQuotes(rest[1])));
    a.file = rest.first();
    // Any command name other than "write-config" follows the read-config rules below.
    const bool write = command == QLatin1String("write-config");
    const QStringList writeOnly = {
        "params-only",        "addresses-from-file", "clean-scripts",       "new-address",
        "full-password-file", "read-password-file",  "remote-password-file"};
    for (const QString& name : writeOnly)
        if (!write && parser.isSet(name))
            return fail(QStringLiteral("--%1 is for write-config only").arg(name));
    if (write && parser.isSet(QStringLiteral("force")))
        return fail(QStringLiteral("--force is for read-config only"));
    // Already refused for write-config, so force can only be true for read-config here.
    a.force = parser.isSet(QStringLiteral("force"));
    if (!write) {
        // read-config reads from one meter, so only a repeat of --address is refused here.
        if (parser.values(QStringLiteral("address")).size() > 1)
            return fail(QStringLiteral("--address given more than once"));
        return a;
    }
    a.paramsOnly = parser.isSet(QStringLiteral("params-only"));
    a.addressesFromFile = parser.isSet(QStringLiteral("addresses-from-file"));
    a.cleanScripts = parser.isSet(QStringLiteral("clean-scripts"));
    a.addresses = parser.values(QStringLiteral("address"));
    // The addresses come either from the command line or from the file's own list, never from
    // both.
    if (a.addressesFromFile && !a.addresses.isEmpty())
        return fail(QStringLiteral("--address and --addresses-from-file exclude each other"));
    // Each address needs 1 to 8 characters: "12345678" passes, while "123456789" and "" fail.
    for (const QString& address : a.addresses)
        if (address.isEmpty() || address.size() > 8)
            return fail(QStringLiteral("--address %1: not 1 to 8 characters").arg(InQuotes(address)));
    // values() counts repeats; value() alone would silently keep only the last one.
    for (const char* name :
         {"new-address", "full-password-file", "read-password-file", "remote-password-file"})
        if (parser.values(QString::fromLatin1(name)).size() > 1)
            return fail(QStringLiteral("--%1 given more than once").arg(QLatin1String(name)));
    a.newAddress = parser.value(QStringLiteral("new-address"));
    // Tested with isSet and not with emptiness, so an explicit empty --new-address "" is refused
    // as well, because its length 0 is not 8.
    if (parser.isSet(QStringLiteral("new-address")) && a.newAddress.size() != 8)
        return fail(QStringLiteral("--new-address %1: not 8 characters").arg(InQuotes(a.newAddress)));
    // The table pairs each option with the field it fills, so the three files share one loop. They
    // are read in this order, and the first failure stops the rest; each "-" prompts on stdin
    // again.
    const struct
    {
        const char* option;
        QString* into;
    } passwords[] = {{"full-password-file", &a.fullPassword},
                     {"read-password-file", &a.readPassword},
                     {"remote-password-file", &a.remotePassword}};
    for (const auto& p : passwords) {
        const QString option = QString::fromLatin1(p.option);
        if (!parser.isSet(option))
            continue;
        const std::optional<QString> password = ReadPassword(option, parser.value(option), &why);
        if (!password)
            return fail(why);
        *p.into = *password;
    }
    // This runs after the files were read, so a remote password given without --params-only has
    // already been read or typed before it is refused.
    if (!a.remotePassword.isEmpty() && !a.paramsOnly)
        return fail(QStringLiteral("--remote-password-file: written with --params-only only"));
    return a;
}
