/*
 * Parses SarnRead's switches, prints help and version, composes a poll command line for Windows or
 * a POSIX shell, runs the unattended poll's state machine and shows the dialog that builds the
 * command line. TAutoPoll moves from psWaiting through psDialing (modem links only) and psReading,
 * then to psHangingUp while a modem is still connected, and finally to psDone. Each of its event
 * handlers ignores events once the state is psDone. The walk acts only through its TPollHost and
 * hears the controller through Follow. TfrmCommandLine rebuilds its line on every change, and
 * GenerateCommandLine first makes sure the document is saved and ready.
 */
#include "CommandLine.h"

#include "EnumPorts.h"
#include "ReaderData.h"
#include "rjobs.h"
#include "wTrans.h"
#include "wTransForm.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

// The switch alone or followed by ":" and its value; upper is the parameter in
// upper case.
bool IsSwitch(const QString& upper, QLatin1StringView name)
{
    // For example, "/INFO" and "/INFO:CL" match the name "/INFO", while "/INFOX" does not, since
    // the character after the name must be a colon.
    return upper == name || (upper.startsWith(name) && upper.size() > name.size() &&
                             upper.at(name.size()) == QLatin1Char(':'));
}

QString Unquote(const QString& text)
{
    // Only a pair of quotes at both ends is removed; a lone quote or inner quotes stay as they
    // are.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        return text.mid(1, text.size() - 2);
    return text;
}

// The texts shown in a message box keep the language file's CR LF.
QString BoxText(QString text)
{
    // Each CR LF becomes LF before the text reaches a message box.
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

QString BoxTitle()
{
    // Every message box is titled with the display name, which TranslateForm may have translated.
    return QApplication::applicationDisplayName();
}

struct TInfoItem
{
    // The key for Translate; Caption is the untranslated fallback.
    const char* Key;
    const char16_t* Caption;
};
// The items of clbInfo, item n standing for bit n.
constexpr TInfoItem InfoItems[] = {
    {"PollCurrent", u"Текущие показания"},
    {"PollLoad", u"Профиль мощности"},
    {"PollDays", u"Архив по дням"},
    {"PollMonths", u"Архив по месяцам"},
    {"PollEvents", u"События"},
};

} // namespace

// --- The switches --------------------------------------------------------------

TCommandLine ParseCommandLine(const QStringList& arguments)
{
    // Switches are matched on the upper-cased argument, while values such as paths are taken from
    // the argument as given.
    TCommandLine result;
    for (const QString& argument : arguments) {
        if (argument.isEmpty())
            continue;
        const QString upper = argument.toUpper();
        if (upper == QLatin1String("/NOREG")) {
            result.UseRegistry = false;
        } else if (IsSwitch(upper, QLatin1StringView("/INFO"))) {
            result.PollInfo = 0;
            QString unknown;
            // mid(6) skips the six characters of "/INFO:"; a bare "/INFO" leaves nothing, so
            // PollInfo stays 0 and the poll only connects. Each known letter sets the bit of its
            // position in PollInfoLetters, a repeated letter sets the same bit again, and any
            // other character is collected as unknown.
            for (const QChar c : upper.mid(6)) {
                const int bit = int(QLatin1StringView(PollInfoLetters).indexOf(c));
                if (bit >= 0)
                    result.PollInfo |= 1 << bit;
                else
                    unknown += c;
            }
            if (!unknown.isEmpty())
                result.Invalid.append({argument, unknown});
        } else if (IsSwitch(upper, QLatin1StringView("/POLL"))) {
            result.PollMode = true;
            const qsizetype colon = argument.indexOf(QLatin1Char(':'));
            // Without a colon, PollLogFile stays empty.
            if (colon >= 0)
                result.PollLogFile = Unquote(argument.mid(colon + 1));
        } else if (IsSwitch(upper, QLatin1StringView("/RETRY"))) {
            bool ok = false;
            const qsizetype colon = argument.indexOf(QLatin1Char(':'));
            // At most two characters after the colon are read. "/RETRY:5" gives 5, while "/RETRY",
            // "/RETRY:x" and "/RETRY:-1" all give 3.
            const int retries = colon >= 0 ? argument.mid(colon + 1, 2).toInt(&ok) : 0;
            result.PollRetries = ok && retries >= 0 && retries <= 255 ? retries : 3;
        } else if (upper == QLatin1String("/ENG")) {
            result.English = true;
        } else {
            // Any other argument is taken as the archive, and a later one replaces an earlier one.
            result.FileName = Unquote(argument);
            // An argument that starts with a slash is an unknown switch unless a file of that name
            // exists, which keeps absolute POSIX paths working. Its empty letters mark it as a
            // switch error rather than a letter error.
            if (argument.startsWith(QLatin1Char('/')) && !QFileInfo::exists(result.FileName))
                result.Invalid.append({argument, QString()});
        }
    }
    return result;
}

QString CommandLineError(const TCommandLine& commandLine)
{
    if (!commandLine.Invalid.isEmpty()) {
        // Only the first recorded problem is reported.
        const TCommandLine::TInvalid& bad = commandLine.Invalid.first();
        if (!bad.Letters.isEmpty())
            return Translate(QStringLiteral("PollInfoLetters"),
                             QStringLiteral("%1: буквы \"%2\" не означают ничего из C, L, D, M, E"))
                .arg(bad.Argument, bad.Letters);
        return Translate(QStringLiteral("PollUnknownSwitch"),
                         QStringLiteral("%1: такого ключа нет, и файла с таким именем нет"))
            .arg(bad.Argument);
    }
    // Only a poll needs an archive; without /POLL an empty file name is no error.
    if (commandLine.PollMode && commandLine.FileName.isEmpty())
        return Translate(QStringLiteral("PollNoArchive"), QStringLiteral("Не указан файл данных для автоопроса."));
    return QString();
}

namespace {

void PollMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // In poll mode only critical and fatal messages reach standard error; debug, info and warning
    // messages are dropped.
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::fflush(stderr);
    }
}

} // namespace

void PreparePollProcess(int argc, char** argv)
{
    QStringList arguments;
    // argv[0], the program itself, is skipped.
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // The switches are parsed here only to learn whether this run is a poll.
    if (!ParseCommandLine(arguments).PollMode)
        return;
    // A poll shows nothing and loads no platform: a display named in the
    // environment is not needed, and one that is gone cannot end it.
    qInstallMessageHandler(PollMessageHandler);
}

// --- Help and version ----------------------------------------------------------

TInfoRequest InfoRequest(const QStringList& arguments)
{
    TInfoRequest result = TInfoRequest::irNone;
    for (const QString& argument : arguments) {
        // A help request ends the scan at once, so it wins over "--version" anywhere on the line.
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h") ||
            argument == QLatin1String("/?"))
            return TInfoRequest::irHelp;
        if (argument == QLatin1String("--version"))
            result = TInfoRequest::irVersion;
    }
    return result;
}

QString ReaderUsage()
{
    const QString text =
        Translate(QStringLiteral("HelpUsage"),
                  QStringLiteral(
                      "Использование: SarnRead [/NOREG] [/ENG] [АРХИВ.sbd]\r\n"
                      "       SarnRead [/NOREG] /POLL[:ЖУРНАЛ] /INFO:БУКВЫ [/RETRY:N] [/ENG] "
                      "АРХИВ.sbd\r\n"
                      "       SarnRead --help | -h | /? | --version\r\n"
                      "\r\n"
                      "Чтение электросчетчиков Sarn в файлы данных (.sbd). Без /POLL открывает "
                      "окно\r\n"
                      "программы с указанным архивом. С /POLL опрашивает счетчик без участия\r\n"
                      "человека по соединению, сохраненному в архиве, записывает прочитанное в "
                      "тот же\r\n"
                      "архив и завершает работу; без дисплея (cron, служба systemd) работает "
                      "сам.\r\n")) +
        QStringLiteral("\r\n") +
        Translate(QStringLiteral("HelpSwitches"),
                  QStringLiteral(
                      "Ключи (регистр букв не важен, пути сохраняют свой):\r\n"
                      "  /POLL[:ЖУРНАЛ]  автоопрос; журнал опроса дописывается в файл ЖУРНАЛ\r\n"
                      "  /INFO:БУКВЫ     что читать: C текущие показания, L профиль мощности,\r\n"
                      "                  D архив по дням, M архив по месяцам, E события;\r\n"
                      "                  /INFO: без букв только подключается к счетчику\r\n"
                      "  /NOREG          не читать и не записывать настройки программы\r\n"
                      "  /ENG            английские тексты\r\n"
                      "  /RETRY:N        принимается для старых командных файлов, ничего не "
                      "меняет\r\n"
                      "  -h, --help, /?  эта справка\r\n"
                      "  --version       версия программы\r\n")) +
        QStringLiteral("\r\n") +
        Translate(QStringLiteral("HelpPollLog"),
                  QStringLiteral(
                      "Журнал опроса: /POLL без имени файла дописывает SarnRead.log в папку\r\n"
                      "состояния пользователя, $XDG_STATE_HOME/sarn (по умолчанию\r\n"
                      "~/.local/state/sarn); рядом с программой - только когда она запущена "
                      "из\r\n"
                      "папки сборки.\r\n")) +
        QStringLiteral("\r\n") +
        Translate(QStringLiteral("HelpExitCodes"),
                  QStringLiteral(
                      "Коды завершения:\r\n"
                      "  0  сеанс завершен без ошибок, архив сохранен\r\n"
                      "  1  ошибка сеанса (счетчик молчит, модем занят, связь потеряна), "
                      "ответы не\r\n"
                      "     разобраны или архив не сохранен; прочитанное по возможности "
                      "сохранено\r\n"
                      "  2  архив не существует или не открывается, либо неверна командная "
                      "строка;\r\n"
                      "     к счетчику не обращались\r\n"));
    // The text is assembled with CR LF, like the language file's entries, and then turned into LF
    // for the terminal.
    QString result = text;
    return result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

int PrintInfoRequest(TInfoRequest request, const QStringList& arguments)
{
    // English is chosen when the system locale is not Russian, or when "/ENG" appears in any
    // letter case.
    bool english = QLocale::system().language() != QLocale::Russian;
    for (const QString& argument : arguments)
        if (argument.compare(QLatin1String("/ENG"), Qt::CaseInsensitive) == 0)
            english = true;
    if (english)
        SetCurLang(QStringLiteral("eng"), false);
    const QString text = request == TInfoRequest::irVersion
                             ? QStringLiteral("SarnRead %1\n").arg(GetMyVersion())
                             : ReaderUsage();
    if (english)
        FreeLangFile();
    // The text is written as UTF-8 bytes to standard output, not in the local 8-bit encoding used
    // for errors.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    return ExitPollOk;
}

// --- The composed command line -------------------------------------------------

QString GetInfoString(int info)
{
    // For example, info 5 has bits 0 and 2 set, giving "/info:" followed by PollInfoLetters[0] and
    // [2]. Only the low five bits are used, and info 0 gives a bare "/info:", which
    // ParseCommandLine reads as connect only.
    QString result = QStringLiteral("/info:");
    for (int bit = 0; bit < 5; ++bit)
        if (info & (1 << bit))
            result += QLatin1Char(PollInfoLetters[bit]);
    return result;
}

QString QuoteForWindows(const QString& text)
{
    QString inner = text;
    // Inner double quotes are doubled; for example a"b becomes "a""b".
    inner.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString QuoteForShell(const QString& text)
{
    QString inner = text;
    // Each single quote closes the quoted run, adds an escaped quote and reopens the run, so it's
    // becomes 'it'\''s'.
    inner.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

QString CommandLinePathError(const QString& path)
{
    const auto isControl = [](QChar ch) {
        const char16_t c = ch.unicode();
        // C0 controls, DEL, C1 controls and the Unicode line and paragraph separators count as
        // control characters.
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    };
    if (std::none_of(path.begin(), path.end(), isControl))
        return QString();
    QString shown = path;
    // In the message, each such character is replaced by a question mark, so the shown path stays
    // on one line.
    std::replace_if(shown.begin(), shown.end(), isControl, QChar(u'?'));
    return Translate(QStringLiteral("CommandLineControlChar"),
                     QStringLiteral("Путь \"%1\" содержит перевод строки или другой управляющий "
                                    "символ: командная строка не может его передать. "
                                    "Переименуйте файл или папку."))
        .arg(shown);
}

// Builds a "start" line with a window title and /wait. The log file is the archive's name plus
// ".log".
QString WindowsCommandLine(const QString& program, const QString& archive, int info)
{
    // An empty string marks a path the line cannot carry; the dialog then shows the reason
    // instead.
    if (!CommandLinePathError(program).isEmpty() || !CommandLinePathError(archive).isEmpty())
        return QString();
    // One pass of arg(): a "%1" inside a path is not replaced again.
    return QStringLiteral("start \"Автоопрос SarnRead\" /wait %1 /poll:%2 %3 %4")
        .arg(QuoteForWindows(program), QuoteForWindows(archive + QLatin1String(".log")),
             GetInfoString(info), QuoteForWindows(archive));
}

// Every word is single-quoted, the switches included, and the log file is again the archive's name
// plus ".log".
QString PosixCommandLine(const QString& program, const QString& archive, int info)
{
    if (!CommandLinePathError(program).isEmpty() || !CommandLinePathError(archive).isEmpty())
        return QString();
    // "/NOREG": a scheduled poll leaves the engineer's window settings alone.
    QString line =
        QStringList{QuoteForShell(program), QuoteForShell(QStringLiteral("/NOREG")),
                    QuoteForShell(QLatin1String("/poll:") + archive + QLatin1String(".log")),
                    QuoteForShell(GetInfoString(info)), QuoteForShell(archive)}
            .join(QLatin1Char(' '));
    // cron turns every "%" of a crontab line into a line break, quoted or not,
    // and "\%" would reach a script as it is: the shell makes the character
    // itself, so the line reads the same in a script and in a crontab.
    line.replace(QLatin1String("%"), QLatin1String("'\"$(printf '\\045')\"'"));
    // For example, a/50%/b, which arrives quoted as 'a/50%/b', becomes 'a/50'"$(printf
    // '\045')"'/b', leaving no percent sign in the line.
    return line;
}

QString PollCommandLine(const QString& program, const QString& archive, int info)
{
#ifdef Q_OS_WIN
    // The platform the program is built for decides which syntax the line uses.
    return WindowsCommandLine(program, archive, info);
#else
    return PosixCommandLine(program, archive, info);
#endif
}

// --- The poll ------------------------------------------------------------------

void GenerateAutoPollJobs(TElectricMeter& meter, int info, const TReaderData& data, TDateTime now)
{
    // The info bits are turned into the quantities to read, and read jobs are generated for them.
    GenerateReadJobs(meter, PollQuantities(info), data, now);
}

bool PollPortPresent(const QString& path)
{
    // Any non-empty saved port path is taken as present; this check does not look for the device.
    return !path.isEmpty();
}

TAutoPoll::TAutoPoll(TPollHost host) : FHost(std::move(host)) {}

TAutoPoll::~TAutoPoll()
{
    // The connections use the controller as their context, so they would also end with the
    // controller. Disconnecting here cuts them when the walk is destroyed first.
    for (const QMetaObject::Connection& c : std::as_const(FFollowed))
        QObject::disconnect(c);
}

void TAutoPoll::Follow(TReadController& controller, int info)
{
    FController = &controller;
    FInfo = info;
    // Each lambda captures this, and the stored connections let the destructor cut them.
    FFollowed << QObject::connect(&controller, &TReadController::sessionError, &controller,
                                  [this](const QString& text, bool ignore) { SessionError(ignore, text); })
              << QObject::connect(&controller, &TReadController::badAnswer, &controller,
                                  [this](const QString& text) { BadAnswer(text); })
              << QObject::connect(&controller, &TReadController::meterRefused, &controller,
                                  [this](const QString& reason) { RefuseMeter(reason); })
              << QObject::connect(&controller, &TReadController::interpretFailed, &controller,
                                  [this](const QString& error) { InterpretFailed(error); })
              << QObject::connect(&controller, &TReadController::finished, &controller,
                                  [this] { SessionEnded(); });
}

void TAutoPoll::StartReading()
{
    FHost.Read();
    // Nothing more happens when Follow was never called, or when the state is no longer psReading
    // after the host's Read returns.
    if (!FController || FState != psReading)
        return;
    // A poll whose reading cannot start would wait for ever: it ends instead.
    if (!FController->ReadPoll(FInfo))
        Abort(Translate(QStringLiteral("PollNotStarted"),
                        QStringLiteral("чтение не начато: сеанс со счетчиком уже идет")));
}

void TAutoPoll::Refuse(const QString& reason, int exitCode)
{
    // After the end a refusal is ignored. Otherwise the reason is logged and reported as an error,
    // and the poll ends with the given code without saving.
    if (FState == psDone)
        return;
    FHost.Log(reason);
    FHost.Error(reason);
    Finish(exitCode);
}

void TAutoPoll::Start()
{
    // Only a waiting poll starts; a second Start, or one after a refusal, does nothing.
    if (FState != psWaiting)
        return;
    FHost.Log(Translate(QStringLiteral("AutoPoll"), QStringLiteral("Автоматический опрос:")));
    // A modem link is dialled first, and reading waits for ModemConnected; any other link starts
    // reading at once.
    if (FHost.IsModem()) {
        FState = psDialing;
        FHost.Dial();
    } else {
        FState = psReading;
        StartReading();
    }
}

void TAutoPoll::ModemConnected()
{
    // A connect report outside psDialing is ignored.
    if (FState != psDialing)
        return;
    FHost.Log(Translate(QStringLiteral("PollModemConnected"), QStringLiteral("Модем подключен. Начало опроса счетчика...")));
    FState = psReading;
    StartReading();
}

void TAutoPoll::SessionError(bool ignore, const QString& text)
{
    // Errors the controller marks to be ignored, and errors before the start or after the end, do
    // not fail the poll.
    if (ignore || FState == psDone || FState == psWaiting)
        return;
    FFailed = true;
    FHost.Error(text);
}

void TAutoPoll::InterpretFailed(const QString& error)
{
    if (FState == psDone)
        return;
    // Failed interpretation marks the poll failed but does not stop it; the session's end still
    // saves.
    FFailed = true;
    const QString text =
        Translate(QStringLiteral("PollInterpretError"), QStringLiteral("Ошибка обработки ответов счетчика: %1")).arg(error);
    FHost.Log(text);
    FHost.Error(text);
}

void TAutoPoll::SessionEnded()
{
    // The session's end is handled according to the state it arrives in.
    switch (FState) {
    case psDialing:
        // A dial that failed ends a session without a line: nothing was read.
        FFailed = true;
        // Even after a failed dial the archive is saved before the poll ends.
        SaveDocument();
        Finish(ExitCode());
        break;
    case psReading:
        SaveDocument();
        // A modem line that is still up is hung up first. The poll then ends in the psHangingUp
        // branch below or in ModemDisconnected, whichever comes first.
        if (FHost.IsModem() && FHost.ModemConnected()) {
            FState = psHangingUp;
            FHost.Hangup();
        } else {
            Finish(ExitCode());
        }
        break;
    case psHangingUp:
        // The end of the hang-up: the document was saved after the reading and
        // has not changed since. The line is down (or will not go down: the
        // poll ends all the same).
        Finish(ExitCode());
        break;
    case psWaiting:
    case psDone:
        break;
    }
}

void TAutoPoll::Abort(const QString& error)
{
    if (FState == psDone)
        return;
    // Whether the poll had started decides whether the archive is saved: an abort before the start
    // leaves the file untouched.
    const bool started = FState != psWaiting;
    FFailed = true;
    const QString text = Translate(QStringLiteral("PollInternalError"), QStringLiteral("Внутренняя ошибка: %1")).arg(error);
    FHost.Log(text);
    FHost.Error(text);
    if (started)
        SaveDocument();
    Finish(ExitCode());
}

void TAutoPoll::RefuseMeter(const QString& reason)
{
    if (FState == psDone)
        return;
    FFailed = true;
    // The session goes on to its end, but SaveDocument will then only log that the file was kept.
    FKeepArchive = true;
    FHost.Log(reason);
    FHost.Error(reason);
}

void TAutoPoll::BadAnswer(const QString& text)
{
    if (FState == psDone)
        return;
    FFailed = true;
    FHost.Log(text);
    FHost.Error(text);
}

void TAutoPoll::Fail(const QString& text)
{
    if (FState == psDone)
        return;
    FFailed = true;
    FHost.Log(text);
    FHost.Error(text);
}

void TAutoPoll::LogFailed(const QString& text)
{
    if (FState == psDone)
        return;
    FFailed = true;
    // The log failure goes only to the error output, since the log itself is what failed.
    FHost.Error(text);
}

void TAutoPoll::ModemDisconnected()
{
    if (FState != psDialing && FState != psHangingUp)
        return; // while reading, the session's own end saves and quits
    FHost.Log(Translate(QStringLiteral("PollModemDisconnected"), QStringLiteral("Модем отключен. Завершение работы программы...")));
    // A disconnect while dialling is a failed dial, and the archive is still saved. During hang-up
    // it is the expected end, and the document saved after reading stays as it is.
    if (FState == psDialing) {
        FFailed = true;
        SaveDocument();
    }
    Finish(ExitCode());
}

void TAutoPoll::SaveDocument()
{
    // FKeepArchive, set by RefuseMeter, skips the save and logs the file name instead.
    if (FKeepArchive) {
        FHost.Log(Translate(QStringLiteral("PollArchiveKept"),
                            QStringLiteral("Файл данных не изменен: %1")).arg(FHost.FileName()));
        return;
    }
    QString error;
    const QString name = FHost.FileName();
    if (FHost.Save(error)) {
        FHost.Log(Translate(QStringLiteral("PollSaved"), QStringLiteral("Файл данных записан: %1")).arg(name));
        return;
    }
    // A failed save fails the poll, whatever else happened.
    FFailed = true;
    const QString text = Translate(QStringLiteral("PollSaveError"), QStringLiteral("Ошибка записи файла данных %1: %2")).arg(name, error);
    FHost.Log(text);
    FHost.Error(text);
}

void TAutoPoll::Finish(int exitCode)
{
    // psDone is set first, so every event handler reached from here or later ignores further
    // events.
    FState = psDone;
    const QString text =
        exitCode == ExitPollOk ? Translate(QStringLiteral("PollOk"), QStringLiteral("Опрос завершен успешно."))
        : exitCode == ExitPollFailed ? Translate(QStringLiteral("PollFailed"), QStringLiteral("Опрос завершен с ошибкой."))
                                     : Translate(QStringLiteral("PollRefused"), QStringLiteral("Опрос не выполнен."));
    FHost.Log(Translate(QStringLiteral("PollExitCode"), QStringLiteral("%1 Код завершения: %2")).arg(text).arg(exitCode));
    // Every ending other than success also puts its summary on the error output.
    if (exitCode != ExitPollOk)
        FHost.Error(text);
    // In TArchivePoll the host's Quit queues the finished signal, so the caller regains control
    // before anyone is told.
    FHost.Quit(exitCode);
}

// --- The dialog ----------------------------------------------------------------

TfrmCommandLine::TfrmCommandLine(QWidget* parent)
    : QDialog(parent), FProgram(QCoreApplication::applicationFilePath())
{
    // The object name is the section TranslateForm looks the dialog's texts up under, so it must
    // be set before TranslateForm runs.
    setObjectName(QStringLiteral("frmCommandLine"));
    setWindowTitle(QStringLiteral("Командная строка для автоопроса"));

#ifdef Q_OS_WIN
    lblHint = new QLabel(QStringLiteral("Скопируйте командную строку в буфер обмена и вставьте в "
                                        "командный файл (*.bat)"),
                         this);
#else
    // The line is one for a POSIX shell here: a script, a crontab or a
    // systemd service takes it.
    lblHint = new QLabel(QStringLiteral("Скопируйте командную строку в буфер обмена и вставьте в "
                                        "командный файл (*.sh), crontab или службу systemd"),
                         this);
#endif
    lblHint->setObjectName(QStringLiteral("lblHint"));
    lblHint->setWordWrap(true);

    edCommandLine = new QLineEdit(this);
    edCommandLine->setObjectName(QStringLiteral("edCommandLine"));
    edCommandLine->setReadOnly(true);
    // The field is as wide as the list's two 280-pixel columns plus a margin.
    edCommandLine->setMinimumWidth(2 * 280 + 8);

    // Two columns: the items run down and wrap into the second column.
    clbInfo = new QListWidget(this);
    clbInfo->setObjectName(QStringLiteral("clbInfo"));
    clbInfo->setFlow(QListView::TopToBottom);
    clbInfo->setWrapping(true);
    clbInfo->setResizeMode(QListView::Adjust);
    clbInfo->setUniformItemSizes(true);
    // Item i stands for bit i of the info value, the order that Info and SetInfo rely on.
    for (const TInfoItem& item : InfoItems) {
        auto* row = new QListWidgetItem(
            Translate(QString::fromLatin1(item.Key), QString::fromUtf16(item.Caption)), clbInfo);
        // Items are checkable but not selectable, and ticking one fires itemChanged and so
        // Rebuild.
        row->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        row->setCheckState(Qt::Unchecked);
    }
    // Three rows in each of two columns.
    const QFontMetrics fm(clbInfo->font());
    // For example, a font 14 pixels high gives rows of 24 pixels (the 16-pixel minimum plus 8), a
    // 280 by 24 grid, and a list 72 pixels plus twice the frame plus 4 pixels high.
    const int rowHeight = std::max(fm.height(), 16) + 8;
    const int columnWidth = 280;
    clbInfo->setGridSize(QSize(columnWidth, rowHeight));
    clbInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    clbInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    clbInfo->setFixedSize(2 * columnWidth + 2 * clbInfo->frameWidth() + 4,
                          3 * rowHeight + 2 * clbInfo->frameWidth() + 4);
    // Every change to an item's check state rebuilds the line at once.
    connect(clbInfo, &QListWidget::itemChanged, this, [this] { Rebuild(); });

    butCopy = new QPushButton(QStringLiteral("Копировать"), this);
    butCopy->setObjectName(QStringLiteral("butCopy"));
    butCopy->setToolTip(QStringLiteral("Копировать командную строку в буфер обмена"));
    // As the default button, Copy is what Enter presses.
    butCopy->setDefault(true);
    connect(butCopy, &QPushButton::clicked, this, [this] { CopyCommandLine(); });
    butCancel = new QPushButton(QStringLiteral("Закрыть"), this);
    butCancel->setObjectName(QStringLiteral("butCancel"));
    connect(butCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(butCopy);
    buttons->addWidget(butCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblHint);
    layout->addWidget(edCommandLine);
    layout->addWidget(clbInfo);
    layout->addLayout(buttons);
    // The dialog takes the size its contents need and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Translation runs once every named widget exists, and the first line is then built from the
    // translated state.
    TranslateForm(this);
    Rebuild();
}

void TfrmCommandLine::SetFileName(const QString& fileName)
{
    FFileName = fileName;
    Rebuild();
}

int TfrmCommandLine::Info() const
{
    int info = 0;
    for (int i = 0; i < clbInfo->count(); ++i)
        if (clbInfo->item(i)->checkState() == Qt::Checked)
            info |= 1 << i;
    return info;
}

void TfrmCommandLine::SetInfo(int info)
{
    {
        // Signals are blocked so that setting the items does not rebuild once per item; a single
        // Rebuild follows.
        const QSignalBlocker block(clbInfo);
        for (int i = 0; i < clbInfo->count(); ++i)
            clbInfo->item(i)->setCheckState(info & (1 << i) ? Qt::Checked : Qt::Unchecked);
    }
    Rebuild();
}

void TfrmCommandLine::SetProgram(const QString& program)
{
    FProgram = program;
    Rebuild();
}

QString TfrmCommandLine::CommandLine() const
{
    return edCommandLine->text();
}

void TfrmCommandLine::Rebuild()
{
    // Native separators are used both in the line and in the path checks.
    const QString program = QDir::toNativeSeparators(FProgram);
    const QString archive = QDir::toNativeSeparators(FFileName);
    edCommandLine->setText(PollCommandLine(program, archive, Info()));
    // No line at all rather than one that runs more than the poll: the field says why.
    const QString error = CommandLinePathError(program).isEmpty() ? CommandLinePathError(archive)
                                                                  : CommandLinePathError(program);
    edCommandLine->setPlaceholderText(error);
    edCommandLine->setToolTip(error);
    // With the cursor at the start, a line longer than the field shows its program name first.
    edCommandLine->setCursorPosition(0);
}

bool TfrmCommandLine::CopyCommandLine()
{
    // An empty field means a path the line cannot carry, and its placeholder holds the reason.
    if (edCommandLine->text().isEmpty()) {
        QMessageBox::critical(this, BoxTitle(), edCommandLine->placeholderText());
        return false;
    }
    // Copying is refused until at least one item is ticked, since a line with no quantities would
    // only connect.
    if (Info() == 0) {
        QMessageBox::critical(
            this, BoxTitle(),
            Translate(QStringLiteral("SelectPollInfo"),
                      QStringLiteral("Необходимо выбрать запрашиваемую информацию.")));
        return false;
    }
    // Selecting the whole text shows what is being copied.
    edCommandLine->selectAll();
    QApplication::clipboard()->setText(edCommandLine->text());
    return true;
}

void ShowCommandLine(QWidget* parent, const QString& fileName)
{
    TfrmCommandLine dialog(parent);
    dialog.SetFileName(fileName);
    dialog.exec();
}

bool GenerateCommandLine(QWidget* parent, const TCommandLineDocument& document)
{
    // Questions go to the document's Ask callback when it has one, otherwise to a critical message
    // box; both get LF line breaks.
    auto ask = [&](const QString& text, QMessageBox::StandardButtons buttons) {
        if (document.Ask)
            return document.Ask(BoxText(text), buttons);
        return QMessageBox::critical(parent, BoxTitle(), BoxText(text), buttons);
    };
    if (!document.Ready()) {
        const auto answer =
            ask(Translate(QStringLiteral("SaveBeforeCommandLine"),
                          QStringLiteral("Запишите файл с настроенным соединением перед "
                                         "генерацией командной строки.\r\n\r\nЗаписать файл?")),
                QMessageBox::Yes | QMessageBox::No);
        // Only Yes saves, but readiness is checked again either way, so a save that fails or
        // leaves no link set still stops here.
        if (answer == QMessageBox::Yes)
            document.Save();
        if (!document.Ready()) {
            ask(Translate(QStringLiteral("CommandLineAborted"),
                          QStringLiteral("Генерация командной строки прервана: файл не сохранен "
                                         "либо не настроено соединение со счетчиком.")),
                QMessageBox::Ok);
            return false;
        }
    }
    // The dialog opens with the document's file name and with no items ticked.
    ShowCommandLine(parent, document.FileName());
    return true;
}
