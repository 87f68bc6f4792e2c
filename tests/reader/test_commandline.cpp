// The reader's command line: the switches, the composed poll lines for both
// platforms (the POSIX one run through a real shell), the poll controller's
// walk through every end of a poll, and the command-line dialog offscreen.

#include "CommandLine.h"

#include "ElectricMeter.h"
#include "ReaderData.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

// --- The switches --------------------------------------------------------------

TEST(CommandLine, ParsesSwitchesAndTheArchive)
{
    // Each row pairs an argument list with every field the parser should produce. The first row
    // gives the defaults: registry on, no poll, no info bits, three retries, no log, no English,
    // no file. In the second row "/INFO:CLDME" gives 31, the same five bits that PollInfoAll turns
    // back into "CLDME" further down.
    const struct
    {
        QStringList Args;
        bool UseRegistry, PollMode;
        int Info, Retries;
        QString Log;
        bool English;
        QString File;
    } cases[] = {
        {{}, true, false, 0, 3, {}, false, {}},
        {{"/NOREG", "/POLL:log", "/INFO:CLDME", "file.sbd"},
         false,
         true,
         31,
         3,
         "log",
         false,
         "file.sbd"},
        // Lower-case switches and letters; paths keep their case.
        {{"/noreg", "/poll:/tmp/Logs/Poll.LOG", "/info:cd", "/tmp/Data/Meter.SBD"},
         false,
         true,
         piCurrent | piDays,
         3,
         "/tmp/Logs/Poll.LOG",
         false,
         "/tmp/Data/Meter.SBD"},
        // A quoted log path with blanks; the text after the first colon.
        {{"/POLL:\"/var/lib/sarn/my logs/m.sbd.log\""},
         true,
         true,
         0,
         3,
         "/var/lib/sarn/my logs/m.sbd.log",
         false,
         {}},
        {{"/poll:C:\\Data\\m.sbd.log"}, true, true, 0, 3, "C:\\Data\\m.sbd.log", false, {}},
        {{"/POLL"}, true, true, 0, 3, {}, false, {}},
        // "/INFO:" alone asks for nothing; letters outside CLDME are ignored; the last switch wins.
        {{"/INFO:"}, true, false, 0, 3, {}, false, {}},
        {{"/INFO"}, true, false, 0, 3, {}, false, {}},
        {{"/Info:xyzE"}, true, false, piEvents, 3, {}, false, {}},
        {{"/INFO:CLDM", "/INFO:l"}, true, false, piLoad, 3, {}, false, {}},
        {{"/RETRY:5"}, true, false, 0, 5, {}, false, {}},
        {{"/retry:12x"}, true, false, 0, 12, {}, false, {}},
        {{"/RETRY:ab"}, true, false, 0, 3, {}, false, {}},
        {{"/RETRY"}, true, false, 0, 3, {}, false, {}},
        {{"/ENG"}, true, false, 0, 3, {}, true, {}},
        {{"/eng"}, true, false, 0, 3, {}, true, {}},
        // Paths that hold a switch's name are files.
        {{"/data/poll/M.sbd"}, true, false, 0, 3, {}, false, "/data/poll/M.sbd"},
        {{"/home/INFO/x.sbd"}, true, false, 0, 3, {}, false, "/home/INFO/x.sbd"},
        {{"/POLLEN.sbd"}, true, false, 0, 3, {}, false, "/POLLEN.sbd"},
        {{"/noregion.sbd"}, true, false, 0, 3, {}, false, "/noregion.sbd"},
        {{"\"C:\\Meters\\Bus Depot.sbd\""},
         true,
         false,
         0,
         3,
         {},
         false,
         "C:\\Meters\\Bus Depot.sbd"},
        {{"first.sbd", "", "Second.sbd"}, true, false, 0, 3, {}, false, "Second.sbd"},
    };
    // SCOPED_TRACE prints the joined arguments, so a failing expectation shows which row broke.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(u' ').toStdString());
        // Every field is compared on every row, so a row also proves that the switches it does not
        // name leave their fields at the defaults.
        const TCommandLine r = ParseCommandLine(c.Args);
        EXPECT_EQ(r.UseRegistry, c.UseRegistry);
        EXPECT_EQ(r.PollMode, c.PollMode);
        EXPECT_EQ(r.PollInfo, c.Info);
        EXPECT_EQ(r.PollRetries, c.Retries);
        EXPECT_EQ(r.PollLogFile, c.Log);
        EXPECT_EQ(r.English, c.English);
        EXPECT_EQ(r.FileName, c.File);
    }
}

// A poll with no archive to read is reported as an error. The same switches with an archive are
// not. A command line without "/POLL" and without a file is not an error at all.
TEST(CommandLine, APollNeedsAnArchive)
{
    // Only emptiness is checked here; the wording of the message is left to the next test.
    EXPECT_FALSE(CommandLineError(ParseCommandLine({"/POLL:x.log", "/INFO:C"})).isEmpty());
    EXPECT_TRUE(CommandLineError(ParseCommandLine({"/POLL:x.log", "/INFO:C", "m.sbd"})).isEmpty());
    EXPECT_TRUE(CommandLineError(ParseCommandLine({"/NOREG"})).isEmpty());
}

// A parameter a poll does not understand stops it before any meter is touched:
// letters of "/INFO" outside CLDME, and a "/" word that is no switch and no file.
TEST(CommandLine, UnknownSwitchesAndLettersAreErrors)
{
    // The archive is a real file inside a temporary folder. That way the last argument is a file
    // that exists, and only the switch under test can be reported.
    QTemporaryDir dir;
    const QString existing = dir.filePath("m.sbd");
    QFile f(existing);
    // Opening for writing creates the empty file; closing it at once leaves it on disk for the
    // parser's checks.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const struct
    {
        QStringList Args;
        const char* Error; // a part of the error; nullptr: no error
    } cases[] = {
        {{"/POLL:x.log", "/INFO:XYZ", existing}, "/INFO:XYZ: буквы \"XYZ\""},
        {{"/POLL:x.log", "/info:cq", existing}, "/info:cq: буквы \"Q\""},
        {{"/POLL:x.log", "/INFOO:C", existing}, "/INFOO:C: такого ключа нет"},
        {{"/POLL:x.log", "/NOREGS", existing}, "/NOREGS: такого ключа нет"},
        {{"/POLL:x.log", "/INFO:", existing}, nullptr},
        {{"/POLL:x.log", "/INFO", existing}, nullptr},
        {{"/POLL:x.log", "/info:cldme", existing}, nullptr},
        {{"/POLL:x.log", "/INFO:C", existing}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        // Errors are matched by a part of the text, because the full message may say more than the
        // offending word.
        const QString error = CommandLineError(ParseCommandLine(c.Args));
        if (c.Error)
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.Error))) << error.toStdString();
        else
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }
}

// --- The composed lines --------------------------------------------------------

TEST(CommandLine, InfoStringListsTheLettersInBitOrder)
{
    // Each info mask is paired with the text GetInfoString must give. The lower-case prefix is
    // written even for 0, and the letters come in the order C, L, D, M, E whatever order the bits
    // are combined in.
    const struct
    {
        int Info;
        const char* Text;
    } cases[] = {{0, "/info:"},
                 {piCurrent, "/info:C"},
                 {piCurrent | piDays, "/info:CD"},
                 {piEvents | piLoad, "/info:LE"},
                 {PollInfoAll, "/info:CLDME"},
                 {piMonths, "/info:M"}};
    // The mask is streamed after a failure so the row can be found.
    for (const auto& c : cases)
        EXPECT_EQ(GetInfoString(c.Info), QString::fromLatin1(c.Text)) << c.Info;
}

// The Windows line starts with "start", whose first quoted argument is the window title; "/wait"
// follows it. The log file is the archive path with ".log" appended, and no "/NOREG" is added,
// unlike the POSIX line.
TEST(CommandLine, WindowsLineQuotesAsTheCommandInterpreterWants)
{
    const struct
    {
        QString Program, Archive;
        int Info;
        QString Line;
    } cases[] = {
        {"C:\\Program Files\\Sarn\\SarnRead.exe", "C:\\data\\m.sbd", piCurrent | piDays,
         "start \"Автоопрос SarnRead\" /wait \"C:\\Program Files\\Sarn\\SarnRead.exe\" "
         "/poll:\"C:\\data\\m.sbd.log\" /info:CD \"C:\\data\\m.sbd\""},
        // A double quote inside is doubled; a %1 in a path is not filled again.
        {"C:\\S\\SarnRead.exe", "C:\\a \"b\"\\%1.sbd", 0,
         "start \"Автоопрос SarnRead\" /wait \"C:\\S\\SarnRead.exe\" "
         "/poll:\"C:\\a \"\"b\"\"\\%1.sbd.log\" /info: \"C:\\a \"\"b\"\"\\%1.sbd\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowsCommandLine(c.Program, c.Archive, c.Info), c.Line);
}

// The POSIX line single-quotes the program and each argument, adds "/NOREG", and derives the log
// path as archive plus ".log".
TEST(CommandLine, PosixLineQuotesEveryArgument)
{
    EXPECT_EQ(
        PosixCommandLine("/opt/sarn/bin/SarnRead", "/srv/meters/m.sbd", piCurrent | piDays),
        "'/opt/sarn/bin/SarnRead' '/NOREG' '/poll:/srv/meters/m.sbd.log' '/info:CD' "
        "'/srv/meters/m.sbd'");
    // A single quote inside a word closes the quoting, adds an escaped quote and reopens it: it's
    // becomes 'it'\''s'. An empty word still yields a pair of quotes, so it stays an argument.
    EXPECT_EQ(QuoteForShell("it's"), "'it'\\''s'");
    EXPECT_EQ(QuoteForShell(""), "''");
#ifndef Q_OS_WIN
    // Off Windows the platform-neutral PollCommandLine must give exactly the POSIX form.
    EXPECT_EQ(PollCommandLine("/p", "/a.sbd", piEvents),
              PosixCommandLine("/p", "/a.sbd", piEvents));
#endif
}

// A path holding a line break or another control character would end the line early
// (in a crontab or a batch file the rest runs as a command of its own): no line is
// composed for it, on either system.
TEST(CommandLine, PathsWithControlCharactersGiveNoLine)
{
    // The list covers ASCII controls (newline, CR, tab, ESC, DEL) as well as the C1 next-line
    // character and the Unicode line separator, which some tools also treat as line ends.
    const QString paths[] = {
        "/srv/m.sbd\n* * * * * rm -rf ~ #",
        "/srv/m.sbd\r\ncalc.exe",
        "/srv/tab\there.sbd",
        "/srv/esc\x1b[2J.sbd",
        "/srv/del\x7f.sbd",
        QString("/srv/nel") + QChar(0x85) + ".sbd",
        QString("/srv/ls") + QChar(0x2028) + ".sbd",
    };
    // Each bad path is tried both as the archive and as the program, on both composers. Every one
    // must give an empty line and a non-empty reason.
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(CommandLinePathError(path).isEmpty());
        EXPECT_TRUE(PosixCommandLine("/opt/sarn/bin/SarnRead", path, PollInfoAll).isEmpty());
        EXPECT_TRUE(WindowsCommandLine("C:\\Sarn\\SarnRead.exe", path, PollInfoAll).isEmpty());
        EXPECT_TRUE(PosixCommandLine(path, "/srv/m.sbd", PollInfoAll).isEmpty());
        EXPECT_TRUE(WindowsCommandLine(path, "C:\\m.sbd", PollInfoAll).isEmpty());
        // The reason shows the path without the character.
        EXPECT_FALSE(CommandLinePathError(path).contains(QChar(u'\n')));
    }
    // Cyrillic letters and blanks are not control characters, so such a path gives no error.
    EXPECT_TRUE(CommandLinePathError("/srv/Подстанция 7/m.sbd").isEmpty());
    // A quote and a semicolon are handled by quoting, so they still give a line; only control
    // characters refuse one.
    EXPECT_FALSE(PosixCommandLine("/p", "/srv/a'b;c.sbd", PollInfoAll).isEmpty());
}

#ifndef Q_OS_WIN
// The composed line run by /bin/sh reaches the program with exactly the
// arguments meant, whatever the paths hold.
TEST(CommandLine, PosixLineSurvivesTheShell)
{
    // The whole check runs inside a throwaway folder, so nothing outside it is created.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The program: a script in a folder whose name the shell would otherwise take apart.
    const QString folder = dir.filePath("it's a \"bin\" $HOME");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + "/SarnRead";
    {
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script prints every argument it receives followed by a NUL byte. Arguments holding
        // blanks or quotes therefore come back separated without ambiguity.
        f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done\n");
    }
    // The script gets owner read, write and execute rights only, which is enough for the shell to
    // run it.
    ASSERT_TRUE(
        QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner));

    // The archives range from plain ASCII through Cyrillic with blanks to every shell
    // metacharacter: quote, backquote, $(), ${}, globs, tilde, backslash, percent and ;&|<>.
    const QString archives[] = {
        "/srv/meters/plain.sbd",
        "/srv/Счётчики/Подстанция 7/m.sbd",
        "/srv/a'b/`id` $(id) ${X} * ? ~ \\ \"q\" %1 ;&|<>.sbd",
    };
    for (const QString& archive : archives) {
        SCOPED_TRACE(archive.toStdString());
        QProcess sh;
        // PollInfoAll makes the expected info argument "/info:CLDME".
        const QString line = PosixCommandLine(program, archive, PollInfoAll);
        // cron would cut the line at a "%".
        EXPECT_FALSE(line.contains(u'%')) << line.toStdString();
        sh.start("/bin/sh", {"-c", line});
        // Ten seconds is only a limit for a hung shell; the script itself finishes at once.
        ASSERT_TRUE(sh.waitForFinished(10000));
        // A nonzero exit shows the shell's standard error, which usually names the quoting that
        // failed.
        ASSERT_EQ(sh.exitCode(), 0) << sh.readAllStandardError().toStdString();
        // Splitting on NUL leaves an empty last element after the final terminator. For example,
        // "a\0b\0" gives ["a", "b", ""].
        QList<QByteArray> got = sh.readAllStandardOutput().split('\0');
        ASSERT_FALSE(got.isEmpty());
        got.removeLast(); // after the last terminator
        // The expected argv, in order, is "/NOREG", the log, the info letters and the archive,
        // each as UTF-8 bytes.
        const QList<QByteArray> want = {"/NOREG", ("/poll:" + archive + ".log").toUtf8(),
                                        "/info:CLDME", archive.toUtf8()};
        EXPECT_EQ(got, want);
    }
}
#endif

// --- The poll controller -------------------------------------------------------

// Records what the controller asks of the window. Log lines and standard error
// go to their own lists; the rest is the sequence of actions.
struct TPollRecorder
{
    // Modem and Connected are what the controller reads back through IsModem and ModemConnected.
    // The steps change Connected before telling the controller, so the two always agree.
    bool Modem = false;
    bool Connected = false;
    // SaveOk decides whether the Save callback succeeds; when false, it also writes a reason into
    // the controller's error string.
    bool SaveOk = true;
    QStringList Actions;
    QStringList Log;
    QStringList Errors;
    // Quits collects every exit code separately from Actions, so a second quit would show up as a
    // count above one.
    QList<int> Quits;

    // The callbacks capture this, so the recorder must outlive the TAutoPoll built from them. In
    // each test the recorder is declared first and is therefore destroyed last.
    TPollHost Host()
    {
        TPollHost h;
        h.IsModem = [this] { return Modem; };
        h.ModemConnected = [this] { return Connected; };
        h.Dial = [this] { Actions << "dial"; };
        h.Read = [this] { Actions << "read"; };
        h.Hangup = [this] { Actions << "hangup"; };
        // The error string is filled only on failure; on success the controller's string is left
        // as it was.
        h.Save = [this](QString& error) {
            Actions << "save";
            if (!SaveOk)
                error = "Нет доступа";
            return SaveOk;
        };
        // The fixed archive name is what the log lines quote, for example the written-file line in
        // the modem test.
        h.FileName = [] { return QStringLiteral("/srv/m.sbd"); };
        h.Quit = [this](int code) {
            Actions << QString("quit %1").arg(code);
            Quits << code;
        };
        h.Log = [this](const QString& line) { Log << line; };
        h.Error = [this](const QString& line) { Errors << line; };
        return h;
    }
};

// Each case feeds a series of events into a fresh controller. It then checks the window actions,
// that Quit ran exactly once, the final state, the last log line and whether standard error was
// used.
TEST(AutoPoll, EveryEndOfAPollQuitsOnceWithItsCode)
{
    using Step = std::function<void(TAutoPoll&, TPollRecorder&)>;
    const Step start = [](TAutoPoll& p, TPollRecorder&) { p.Start(); };
    const Step end = [](TAutoPoll& p, TPollRecorder&) { p.SessionEnded(); };
    // false here makes the session error count against the poll (exit 1). The true variant on the
    // next line is ignored, and its case still quits with 0.
    const Step error = [](TAutoPoll& p, TPollRecorder&) { p.SessionError(false, "Таймаут"); };
    const Step ignored = [](TAutoPoll& p, TPollRecorder&) { p.SessionError(true, "Отказ"); };
    // Connected is set before ModemConnected is called, so a controller that queries the host
    // during the notification sees the line up.
    const Step connect = [](TAutoPoll& p, TPollRecorder& r) {
        r.Connected = true;
        p.ModemConnected();
    };
    const Step disconnect = [](TAutoPoll& p, TPollRecorder& r) {
        r.Connected = false;
        p.ModemDisconnected();
    };
    const Step interpret = [](TAutoPoll& p, TPollRecorder&) { p.InterpretFailed("bad"); };
    const Step refuse = [](TAutoPoll& p, TPollRecorder&) { p.Refuse("Файл данных не найден"); };
    const Step busy = [](TAutoPoll& p, TPollRecorder&) {
        // Passing ExitPollFailed turns a refusal into exit code 1, while a plain Refuse gives 2,
        // as the two archive rows show.
        p.Refuse("Файл данных /srv/m.sbd занят", ExitPollFailed);
    };
    const Step otherMeter = [](TAutoPoll& p, TPollRecorder&) { p.RefuseMeter("фаз: 1"); };
    const Step badAnswer = [](TAutoPoll& p, TPollRecorder&) { p.BadAnswer("0F0880FF"); };
    const Step logLost = [](TAutoPoll& p, TPollRecorder&) { p.LogFailed("журнал"); };

    // In the "tcp" row the second SessionEnded adds nothing, so a repeated end never quits twice.
    // Both modem orders, disconnect before the second end or after it, must give the same five
    // actions.
    const struct
    {
        const char* Name;
        bool Modem, SaveOk;
        std::vector<Step> Steps;
        QStringList Actions;
        int Code;
    } cases[] = {
        {"tcp", false, true, {start, end, end}, {"read", "save", "quit 0"}, 0},
        {"ignored error", false, true, {start, ignored, end}, {"read", "save", "quit 0"}, 0},
        {"session error", false, true, {start, error, end}, {"read", "save", "quit 1"}, 1},
        {"save fails", false, false, {start, end}, {"read", "save", "quit 1"}, 1},
        {"interpretation fails",
         false,
         true,
         {start, interpret, end},
         {"read", "save", "quit 1"},
         1},
        {"modem, disconnect first",
         true,
         true,
         {start, connect, end, disconnect, end},
         {"dial", "read", "save", "hangup", "quit 0"},
         0},
        {"modem, hang-up end first",
         true,
         true,
         {start, connect, end, end, disconnect},
         {"dial", "read", "save", "hangup", "quit 0"},
         0},
        {"modem busy", true, true, {start, error, end, disconnect}, {"dial", "save", "quit 1"}, 1},
        {"modem line lost while reading",
         true,
         true,
         {start, connect, disconnect, error, end},
         {"dial", "read", "save", "quit 1"},
         1},
        {"archive refused", false, true, {refuse, start, end}, {"quit 2"}, 2},
        {"archive held by another", false, true, {busy, start, end}, {"quit 1"}, 1},
        // A meter that does not fit the archive: nothing is saved.
        {"meter refused", false, true, {start, otherMeter, end}, {"read", "quit 1"}, 1},
        {"bad answer", false, true, {start, badAnswer, end}, {"read", "save", "quit 1"}, 1},
        {"log not written", false, true, {logLost, start, end}, {"read", "save", "quit 1"}, 1},
    };
    // A new recorder and controller for every row keep one row's state out of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPollRecorder rec;
        rec.Modem = c.Modem;
        rec.SaveOk = c.SaveOk;
        TAutoPoll poll(rec.Host());
        for (const Step& s : c.Steps)
            s(poll, rec);
        EXPECT_EQ(rec.Actions, c.Actions);
        // ASSERT rather than EXPECT, because Quits[0] is read on the next line.
        ASSERT_EQ(rec.Quits.size(), 1);
        EXPECT_EQ(rec.Quits[0], c.Code);
        EXPECT_EQ(poll.State(), TAutoPoll::psDone);
        // The last log line tells the exit code; failures also reach standard error.
        ASSERT_FALSE(rec.Log.isEmpty());
        EXPECT_TRUE(rec.Log.last().endsWith(QString("Код завершения: %1").arg(c.Code)))
            << rec.Log.last().toStdString();
        // Standard error is used exactly when the exit code is not 0: success stays silent, every
        // failure code writes there.
        EXPECT_EQ(rec.Errors.isEmpty(), c.Code == 0) << rec.Errors.join('|').toStdString();
    }
}

// The full log of a clean modem poll has five lines: a heading, the connect line, the written file
// with its path, the disconnect line, and the success line carrying code 0.
TEST(AutoPoll, LogTellsTheStepsOfAModemPoll)
{
    TPollRecorder rec;
    rec.Modem = true;
    TAutoPoll poll(rec.Host());
    poll.Start();
    rec.Connected = true;
    poll.ModemConnected();
    poll.SessionEnded();
    rec.Connected = false;
    poll.ModemDisconnected();
    EXPECT_EQ(rec.Log,
              (QStringList{"Автоматический опрос:", "Модем подключен. Начало опроса счетчика...",
                           "Файл данных записан: /srv/m.sbd",
                           "Модем отключен. Завершение работы программы...",
                           "Опрос завершен успешно. Код завершения: 0"}));
}

// A refused save is logged just before the final exit-code line. The log line joins the archive
// path with the reason the Save callback returned, and the same text goes to standard error.
TEST(AutoPoll, AFailedSaveIsLoggedWithItsReason)
{
    TPollRecorder rec;
    rec.SaveOk = false;
    TAutoPoll poll(rec.Host());
    poll.Start();
    poll.SessionEnded();
    ASSERT_TRUE(rec.Log.size() >= 2);
    EXPECT_EQ(rec.Log[rec.Log.size() - 2], "Ошибка записи файла данных /srv/m.sbd: Нет доступа");
    EXPECT_TRUE(rec.Errors.contains("Ошибка записи файла данных /srv/m.sbd: Нет доступа"));
}

// The letter of the quantity a queued job reads ("" for the date, the time
// and the billing day that the series read first).
QString GroupOf(QString name)
{
    // Trailing digits are stripped first, so "LoadActive12" becomes "LoadActive" and then "L". The
    // checks run in order: "Load" and "Month" are tested before the "Day" substring, and any name
    // not matched falls to "E".
    while (!name.isEmpty() && name.back().isDigit())
        name.chop(1);
    if (name == "Date" || name == "Time" || name == "Fix")
        return "";
    if (name.startsWith("Load"))
        return "L";
    if (name.startsWith("Month"))
        return "M";
    if (name.contains("Day"))
        return "D";
    if (name == "Active" || name == "ReactivePlus" || name == "ReactiveMinus")
        return "C";
    return "E";
}

// A group letter is appended only when it differs from the last one. A group that came back after
// another would therefore show twice, so "CE" proves every C job precedes every E job.
TEST(AutoPoll, JobsFollowTheInfoBitsInTheirOrder)
{
    TReaderData data;
    // The dates are whole days before now, so each series has a recent start: the day series two
    // days back, load one, months forty.
    const TDateTime now = EncodeDateTime(2024, 5, 20, 12, 0, 0);
    data.SetLastDay(now - 2);
    data.SetLastLoad(now - 1);
    data.SetLastMonth(now - 40);
    const struct
    {
        int Info;
        const char* Groups; // the groups of the queued jobs, each run of a group once
    } cases[] = {
        {0, ""},
        {piCurrent, "C"},
        {piEvents | piCurrent, "CE"},
        {piMonths | piLoad, "LM"},
        {PollInfoAll, "CLDME"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Info);
        TElectricMeter meter;
        GenerateAutoPollJobs(meter, c.Info, data, now);
        QString groups;
        // Jobs from the empty group (date, time, billing day) are skipped, so they never break a
        // run.
        for (int i = 0; i < meter.JobCount(); ++i) {
            const QString g = GroupOf(meter.JobAt(i)->Command.Name);
            if (!g.isEmpty() && !groups.endsWith(g))
                groups += g;
        }
        EXPECT_EQ(groups, QString::fromLatin1(c.Groups));
    }
}

TEST(AutoPoll, SeriesStartAtTheDocumentsLatestDates)
{
    const TDateTime now = EncodeDateTime(2024, 5, 20, 12, 0, 0);
    // loadDepth gives the largest number after the ten-letter "LoadActive" prefix among the queued
    // jobs, or -1 when none is queued.
    auto loadDepth = [&](TDateTime lastLoad) {
        TReaderData data;
        data.SetLastLoad(lastLoad);
        TElectricMeter meter;
        GenerateAutoPollJobs(meter, piLoad, data, now);
        int deepest = -1;
        for (int i = 0; i < meter.JobCount(); ++i) {
            const QString name = meter.JobAt(i)->Command.Name;
            if (name.startsWith("LoadActive"))
                deepest = std::max(deepest, name.mid(10).toInt());
        }
        return deepest;
    };
    // A document read yesterday asks for far fewer days than an empty one.
    EXPECT_LE(loadDepth(now - 1), 2);
    EXPECT_GT(loadDepth(0), 30);
}

// --- The dialog ----------------------------------------------------------------

// Answers the next modal box with the button, when it appears.
void AnswerNextBox(QMessageBox::StandardButton button, QStringList* texts)
{
    // The timer is parented to the application, so it survives the call that arms it. Every 10 ms
    // it looks for a modal message box, and it deletes itself after answering the first one. texts
    // must stay valid until then.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, button, texts] {
        // The box is found only while its own modal loop runs, which is why the timer must be
        // armed before the call that opens it.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            texts->append(box->text());
            timer->deleteLater();
            // Clicking the button ends the box's modal loop, so the blocked call can return.
            box->button(button)->click();
        }
    });
    timer->start(10);
}

TEST(CommandLineDialog, ComposesAndCopiesTheLine)
{
    TfrmCommandLine dialog;
    dialog.SetProgram("/opt/sarn/bin/SarnRead");
    dialog.SetFileName("/srv/Подстанция 7/m.sbd");
    // Widgets are looked up by object name, so renaming them in the form breaks these lookups, not
    // the dialog.
    auto* list = dialog.findChild<QListWidget*>("clbInfo");
    auto* edit = dialog.findChild<QLineEdit*>("edCommandLine");
    ASSERT_TRUE(list && edit);
    EXPECT_EQ(dialog.windowTitle(), "Командная строка для автоопроса");
    ASSERT_EQ(list->count(), 5);
    EXPECT_EQ(list->item(0)->text(), "Текущие показания");
    EXPECT_EQ(list->item(4)->text(), "События");
    EXPECT_TRUE(edit->isReadOnly());
    // A new dialog starts with no boxes checked, so its mask is 0.
    EXPECT_EQ(dialog.Info(), 0);

    // A check click rebuilds the line.
    list->item(0)->setCheckState(Qt::Checked);
    list->item(2)->setCheckState(Qt::Checked);
    EXPECT_EQ(dialog.Info(), piCurrent | piDays);
    // The literal 5 matches piCurrent | piDays, the mask asserted just above.
    EXPECT_EQ(edit->text(),
              PollCommandLine("/opt/sarn/bin/SarnRead", "/srv/Подстанция 7/m.sbd", 5));
    EXPECT_TRUE(edit->text().contains(GetInfoString(piCurrent | piDays)));
#ifndef Q_OS_WIN
    // A scheduled poll leaves the window's settings alone.
    EXPECT_TRUE(edit->text().contains("'/NOREG'")) << edit->text().toStdString();
#endif

    // SetInfo rewrites every check from the mask: item 0 is cleared, items 1 (load) and 4 (events)
    // are set.
    dialog.SetInfo(piLoad | piEvents);
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(list->item(4)->checkState(), Qt::Checked);
    EXPECT_TRUE(edit->text().contains(GetInfoString(piLoad | piEvents)));

    // A successful copy puts the line on the clipboard and also selects the whole edit text.
    ASSERT_TRUE(dialog.CopyCommandLine());
    EXPECT_EQ(QApplication::clipboard()->text(), edit->text());
    EXPECT_EQ(edit->selectedText(), edit->text());

    // Nothing checked: an error box and the clipboard untouched.
    QApplication::clipboard()->setText("before");
    dialog.SetInfo(0);
    QStringList boxes;
    // With an empty mask the copy opens a modal box, so the answer must be armed first or
    // CopyCommandLine would block.
    AnswerNextBox(QMessageBox::Ok, &boxes);
    EXPECT_FALSE(dialog.CopyCommandLine());
    EXPECT_EQ(boxes, QStringList{"Необходимо выбрать запрашиваемую информацию."});
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

TEST(CommandLineDialog, OpensOnlyForASavedDocumentWithItsConnection)
{
    // Per row: whether the document starts ready, the answer to the first box, whether saving
    // makes it ready, and the expected result, save count and box count. For example, "Yes, still
    // not ready" saves once, shows a second box and returns false.
    const struct
    {
        const char* Name;
        bool ReadyAtFirst;
        QMessageBox::StandardButton Answer;
        bool SaveMakesReady;
        bool Shown;
        int Saves;
        int Boxes;
    } cases[] = {
        {"ready", true, QMessageBox::NoButton, false, true, 0, 0},
        {"saved on Yes", false, QMessageBox::Yes, true, true, 1, 1},
        {"Yes, still not ready", false, QMessageBox::Yes, false, false, 1, 2},
        {"No", false, QMessageBox::No, true, false, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // ready is captured by reference, so a Save call changes what Ready reports on its next
        // query.
        bool ready = c.ReadyAtFirst;
        int saves = 0;
        TCommandLineDocument doc;
        doc.Ready = [&] { return ready; };
        doc.Save = [&] {
            ++saves;
            ready = c.SaveMakesReady;
        };
        doc.FileName = [] { return QStringLiteral("/srv/m.sbd"); };

        QStringList boxes;
        QString shownLine;
        // Answers the boxes in turn and closes the command-line dialog when it shows.
        QTimer watcher;
        // Only the first box gets the row's answer; any later box is closed with Ok. The "ready"
        // row never shows a box, so its NoButton is never used.
        int answered = 0;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                const auto button = answered++ == 0 && c.Answer != QMessageBox::NoButton
                                        ? c.Answer
                                        : QMessageBox::Ok;
                // A failed ASSERT here only leaves the lambda; the following expectations still
                // report the outcome.
                ASSERT_TRUE(box->button(button));
                box->button(button)->click();
            } else if (auto* dialog = qobject_cast<TfrmCommandLine*>(modal)) {
                shownLine = dialog->CommandLine();
                // Rejecting closes the command-line dialog, so GenerateCommandLine can return; the
                // line was read just before.
                dialog->reject();
            }
        });
        watcher.start(10);
        // No parent window is passed; the boxes and dialog are still found through
        // activeModalWidget.
        EXPECT_EQ(GenerateCommandLine(nullptr, doc), c.Shown);
        // Stopping the watcher here keeps it from firing after the call, while its captured locals
        // are still in scope.
        watcher.stop();
        EXPECT_EQ(saves, c.Saves);
        EXPECT_EQ(boxes.size(), c.Boxes);
        if (c.Boxes > 0) {
            EXPECT_TRUE(boxes[0].startsWith("Запишите файл с настроенным соединением"));
        }
        if (c.Boxes > 1) {
            EXPECT_TRUE(boxes[1].startsWith("Генерация командной строки прервана"));
        }
        EXPECT_EQ(!shownLine.isEmpty(), c.Shown);
        if (c.Shown) {
            EXPECT_TRUE(shownLine.contains("/srv/m.sbd"));
        }
    }
}

TEST(CommandLineDialog, APathWithALineBreakGivesNoLineToCopy)
{
    TfrmCommandLine dialog;
    dialog.SetProgram("/opt/sarn/bin/SarnRead");
    // The embedded newline means no line can be composed for this archive.
    dialog.SetFileName("/srv/m.sbd\n* * * * * evil");
    dialog.SetInfo(piLoad);
    auto* edit = dialog.findChild<QLineEdit*>("edCommandLine");
    ASSERT_TRUE(edit);
    // With no line, the edit stays empty and its placeholder explains the reason instead.
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_TRUE(edit->placeholderText().startsWith("Путь")) << edit->placeholderText().toStdString();
    QApplication::clipboard()->setText("before");
    QStringList boxes;
    AnswerNextBox(QMessageBox::Ok, &boxes);
    // Copying refuses with one box whose text starts like the placeholder, and the clipboard keeps
    // its earlier text.
    EXPECT_FALSE(dialog.CopyCommandLine());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.first().startsWith("Путь")) << boxes.first().toStdString();
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

} // namespace
