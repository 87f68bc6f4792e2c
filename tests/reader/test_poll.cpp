// The unattended poll as a job scheduler runs it: the real SarnRead program in
// poll mode, without a display, against the meter emulator over TCP and over an
// emulated modem on a pseudo-terminal. Checked: the archive's tables, the poll
// log's lines and the exit codes.

#include "CommandLine.h"
#include "sbdfile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTime>

#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounds every wait for a reader process (90 s). When it runs out, RunReader kills the process and
// returns Code -1, and the concurrent tests fail their ASSERT on waitForFinished.
constexpr int PollTimeoutMs = 90000;

// The meter emulator as a process; the first line it prints is the TCP port
// or the terminal's path.
class TSimProcess
{
public:
    // Waits up to 10 s for the emulator to start, then up to 10 s for its first line. If either
    // wait fails, FFirst stays empty. Every test checks for that with
    // ASSERT_FALSE(First().isEmpty()) before building an archive from it.
    explicit TSimProcess(const QStringList& args)
    {
        FProcess.start(QStringLiteral(SARN_SIM_PATH), args);
        if (!FProcess.waitForStarted(10000))
            return;
        // The loop ends when a whole line is ready, when the emulator has stopped, or when a 10 s
        // wait brings nothing. In the last two cases readLine may return a partial or empty line.
        while (!FProcess.canReadLine() && FProcess.state() == QProcess::Running)
            if (!FProcess.waitForReadyRead(10000))
                break;
        FFirst = QString::fromUtf8(FProcess.readLine()).trimmed();
    }
    ~TSimProcess()
    {
        // The emulator serves until it is killed, so kill comes first. The wait then reaps it for
        // up to 5 s, so it does not outlive the test that owns it.
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    // The port or the path; empty when the emulator did not start.
    const QString& First() const { return FFirst; }
    // Reads only what the emulator has written to standard error so far. It is used in assertion
    // messages when the first line did not arrive.
    QString Stderr() { return QString::fromUtf8(FProcess.readAllStandardError()); }

private:
    QProcess FProcess;
    QString FFirst;
};

struct TRun
{
    // Out and Err stay empty for -2 only if nothing was written. For -1 only Err is filled, from
    // what was buffered before the kill.
    int Code = -1; // -1: did not finish in time, -2: crashed
    QString Out;
    QString Err;
};

// The environment of a scheduled job: no display, no platform chosen. The
// settings (a default password among them) come from an empty folder, so that
// what this computer's user keeps does not change the poll. A Russian system:
// the texts checked are the built-in ones.
QProcessEnvironment JobEnvironment()
{
    // Static, so it is made once per test process. Every call, the concurrent runs included,
    // shares the same folder, and the folder lives until the program exits.
    static QTemporaryDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM gone, the reader sees what a scheduler job
    // sees. Two tests later put values back on purpose.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    // LC_ALL overrides LANG. Both are set so that no inherited LC_* variable picks other message
    // texts than the Russian ones the assertions compare.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
    return env;
}

// Runs SarnRead with the arguments; with noDacOverride the process cannot
// write where the permission bits forbid it even when the tests run as root.
TRun RunReader(const QStringList& args, bool noDacOverride = false)
{
    QProcess p;
    p.setProcessEnvironment(JobEnvironment());
    // Only as root is the reader run through setpriv. setpriv drops dac_override from the bounding
    // set and then execs the reader with the same arguments. As another user the permission bits
    // already apply, so the reader is started directly.
    if (noDacOverride && geteuid() == 0)
        p.start(QStringLiteral("setpriv"),
                QStringList{QStringLiteral("--bounding-set=-dac_override"),
                            QStringLiteral(SARNREAD_PATH)} +
                    args);
    else
        p.start(QStringLiteral(SARNREAD_PATH), args);
    TRun r;
    // A false result means a timeout or a failed start. The process is killed and reaped, and only
    // standard error is kept, so r.Code stays -1.
    if (!p.waitForFinished(PollTimeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        r.Err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    // exitCode has no meaning after a crash, so a crash is reported as -2. A test expecting
    // ExitPollOk therefore cannot pass by accident.
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The log's entries (empty lines between runs dropped). Every line must have
// the log's format; a line without it is returned marked, so comparisons fail.
QStringList LogTexts(const QString& path)
{
    QFile f(path);
    // A missing log gives one marked entry rather than an empty list. Checks on first(), last() or
    // contains then fail and show the path.
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<no log file %1>").arg(path)};
    // The format is two-digit day and month, four-digit year, time with milliseconds, then " : ".
    // Capture 1 is the text after it, and that text is what every test compares.
    static const QRegularExpression line(
        QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} : (.*)$"));
    QStringList texts;
    const QByteArray all = f.readAll();
    // The whole file must end in CR LF. An empty file passes this check and then yields no
    // entries.
    EXPECT_TRUE(all.isEmpty() || all.endsWith("\r\n")) << "CR LF line ends";
    // Splitting on LF leaves the CR on each piece, and it is chopped off below. The piece after
    // the final LF is empty and is skipped, like the blank lines between runs.
    for (const QByteArray& raw : all.split('\n')) {
        QString s = QString::fromUtf8(raw);
        if (s.endsWith(QLatin1Char('\r')))
            s.chop(1);
        if (s.isEmpty())
            continue;
        const QRegularExpressionMatch m = line.match(s);
        // A line without the timestamp is kept, prefixed "<bad line> ". The first test rejects
        // such lines through its startsWith("<") check.
        texts << (m.hasMatch() ? m.captured(1) : QStringLiteral("<bad line> ") + s);
    }
    return texts;
}

// Matches by prefix and stops at the first hit. An empty list gives false.
bool HasLine(const QStringList& texts, const QString& start)
{
    for (const QString& t : texts)
        if (t.startsWith(start))
            return true;
    return false;
}

struct TTableCounts
{
    // -1 marks an archive that did not load. Any EXPECT_EQ against a real count then fails, and
    // sums come out negative rather than zero.
    int Currents = -1, Days = -1, Months = -1, Loads = -1, Events = -1;
};

// Loads the archive fresh through TSBDFile::Load, so each call sees what is on disk at that
// moment. A load failure is reported with its error, and all counts stay -1.
TTableCounts Counts(const QString& archive)
{
    QString error;
    std::unique_ptr<TSBDFile> f = TSBDFile::Load(archive, error);
    EXPECT_TRUE(f) << archive.toStdString() << ": " << error.toStdString();
    if (!f)
        return {};
    return {f->CurrentsCount(), f->DaysCount(), f->MonthsCount(), f->LoadsCount(),
            f->EventsCount()};
}

class Poll : public ::testing::Test
{
protected:
    // Each test gets its own temporary folder, removed after the test. Logs, archives and
    // transcripts never meet across tests.
    QTemporaryDir Dir;

    QString Path(const QString& name) const { return Dir.filePath(name); }

    // A new archive whose connection is the emulator's TCP port.
    QString TcpArchive(const QString& name, const QString& port)
    {
        // A fresh archive holds no readings and only the connection. The save uses EXPECT, so the
        // path is returned either way, and a failed save shows up again when the archive is
        // loaded.
        TSBDFile f;
        f.SetConnectionType(3);
        f.SetTCPAddress(QStringLiteral("127.0.0.1:") + port);
        QString error;
        EXPECT_TRUE(f.SaveToFile(Path(name), error)) << error.toStdString();
        return Path(name);
    }

    QString ModemArchive(const QString& name, const QString& pty)
    {
        // Same as TcpArchive, but the connection names the emulator's pseudo-terminal and a number
        // for the modem to dial.
        TSBDFile f;
        f.SetConnectionType(2);
        f.SetPortPath(pty);
        f.SetPhoneNumber(QStringLiteral("+79001234567"));
        QString error;
        EXPECT_TRUE(f.SaveToFile(Path(name), error)) << error.toStdString();
        return Path(name);
    }
};

TEST_F(Poll, ReadsEveryQuantityOverTcpIntoTheArchive)
{
    // Port 0 lets the system choose a free port. The emulator prints the port it got as its first
    // line.
    TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--model"), QStringLiteral("3ph")});
    ASSERT_FALSE(sim.First().isEmpty()) << sim.Stderr().toStdString();
    const QString archive = TcpArchive(QStringLiteral("m.sbd"), sim.First());
    const QString log = Path(QStringLiteral("m.sbd.log"));

    // All five letters are asked. The counts below expect rows in each of the five tables.
    const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                              QStringLiteral("/INFO:CLDME"), archive});
    // ASSERT, because the table and log checks only make sense after a finished poll.
    ASSERT_EQ(r.Code, ExitPollOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();

    const TTableCounts c = Counts(archive);
    EXPECT_EQ(c.Currents, 1);
    EXPECT_GT(c.Days, 0);
    EXPECT_GT(c.Months, 0);
    EXPECT_GT(c.Loads, 0);
    // Whole past days, and of today the half-hours ended by the meter's clock
    // (one may have ended since the poll).
    const int today = QTime::currentTime().msecsSinceStartOfDay() / (1800 * 1000);
    // Whole past days add multiples of 48, so the remainder is today's count. At 10:45 the
    // remainder must be 21, or 20 if a half-hour ended between the poll and this line. Just after
    // midnight, today is 0 and the alternative is 47.
    EXPECT_TRUE(c.Loads % 48 == today || c.Loads % 48 == (today + 47) % 48) << c.Loads;
    EXPECT_GT(c.Events, 0);

    const QStringList texts = LogTexts(log);
    ASSERT_FALSE(texts.isEmpty());
    // Each run begins its part of the log with this header line.
    EXPECT_EQ(texts.first(), QStringLiteral("Автоматический опрос:"));
    // The link line names the TCP address in quotes, with the port the emulator printed.
    EXPECT_TRUE(HasLine(texts, QStringLiteral("TCP: \"127.0.0.1:%1\"").arg(sim.First())))
        << texts.join(u'\n').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Файл данных записан: ") + archive))
        << texts.join(u'\n').toStdString();
    EXPECT_EQ(texts.last(), QStringLiteral("Опрос завершен успешно. Код завершения: 0"));
    // No line may be marked by LogTexts (leading "<"), and none may contain ">> " or "<< ". The
    // test treats those markers as traces of frames, which belong outside the poll log.
    for (const QString& t : texts) {
        EXPECT_FALSE(t.startsWith(QLatin1String("<")) || t.contains(QLatin1String(">> ")) ||
                     t.contains(QLatin1String("<< ")))
            << "no frames and no malformed lines in the poll log: " << t.toStdString();
    }

    // A second poll reads on from the archive's latest rows: no row twice.
    const TRun again = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                                  QStringLiteral("/INFO:LDME"), archive});
    ASSERT_EQ(again.Code, ExitPollOk) << again.Err.toStdString();
    const TTableCounts c2 = Counts(archive);
    EXPECT_EQ(c2.Currents, 1);
    // Between the polls at most one more day of half-hours (48), one day row and one month row can
    // end. Events must not grow, because rows already stored are not read again.
    EXPECT_GE(c2.Loads, c.Loads);
    EXPECT_LE(c2.Loads, c.Loads + 48);
    EXPECT_LE(c2.Days, c.Days + 1);
    EXPECT_LE(c2.Months, c.Months + 1);
    EXPECT_EQ(c2.Events, c.Events);
    // Both runs are in the one log.
    EXPECT_EQ(LogTexts(log).count(QStringLiteral("Автоматический опрос:")), 2);
}

TEST_F(Poll, LowerCaseSwitchesAndMixedCasePaths)
{
    TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
    ASSERT_FALSE(sim.First().isEmpty());
    // The folder name has a blank, and the archive name has a dash and an upper-case extension.
    // Both must reach the reader unchanged.
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("Meters/Substation 7")));
    const QString archive =
        TcpArchive(QStringLiteral("Meters/Substation 7/Feeder-B.SBD"), sim.First());
    // A log path with blanks, quoted inside the switch as a batch file writes it.
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("Poll Logs")));
    const QString log = Path(QStringLiteral("Poll Logs/Feeder B.log"));

    // The switch text is /poll:"…" with the quotes inside the one argument. The reader must strip
    // them to find the folder.
    const TRun r = RunReader({QStringLiteral("/noreg"), QStringLiteral("/poll:\"") + log + u'"',
                              QStringLiteral("/info:c"), archive});
    ASSERT_EQ(r.Code, ExitPollOk) << r.Err.toStdString();
    const TTableCounts c = Counts(archive);
    EXPECT_EQ(c.Currents, 1);
    // With only c asked, every other table stays empty.
    EXPECT_EQ(c.Days + c.Months + c.Loads + c.Events, 0);
    // The archive was written where it was named, and nowhere else.
    EXPECT_EQ(QDir(Path(QStringLiteral("Meters/Substation 7"))).entryList(QDir::Files),
              QStringList{QStringLiteral("Feeder-B.SBD")});
    EXPECT_EQ(QDir(Path(QStringLiteral("Poll Logs"))).entryList(QDir::Files),
              QStringList{QStringLiteral("Feeder B.log")});
    EXPECT_EQ(LogTexts(log).last(), QStringLiteral("Опрос завершен успешно. Код завершения: 0"));
}

TEST_F(Poll, InfoWithoutLettersOnlySignsOn)
{
    TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
    ASSERT_FALSE(sim.First().isEmpty());
    const QString archive = TcpArchive(QStringLiteral("m.sbd"), sim.First());
    const QString log = Path(QStringLiteral("m.log"));
    // An empty /INFO: still connects and signs on. /RETRY:5 is given along with it.
    const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                              QStringLiteral("/INFO:"), QStringLiteral("/RETRY:5"), archive});
    ASSERT_EQ(r.Code, ExitPollOk) << r.Err.toStdString();
    const TTableCounts c = Counts(archive);
    // Nothing was read, yet the closing lines below show the archive was still written.
    EXPECT_EQ(c.Currents + c.Days + c.Months + c.Loads + c.Events, 0);
    const QStringList texts = LogTexts(log);
    EXPECT_TRUE(texts.contains(QStringLiteral("Файл данных записан: ") + archive));
    EXPECT_EQ(texts.last(), QStringLiteral("Опрос завершен успешно. Код завершения: 0"));
}

TEST_F(Poll, ASilentMeterEndsWithOneAndIsLogged)
{
    TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--fault"), QStringLiteral("silence")});
    ASSERT_FALSE(sim.First().isEmpty());
    const QString archive = TcpArchive(QStringLiteral("m.sbd"), sim.First());
    // The bytes before the poll, or an empty array if the file cannot be opened. The last check
    // compares against these.
    const QByteArray before = [&] {
        QFile f(archive);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QString log = Path(QStringLiteral("m.log"));
    const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                              QStringLiteral("/INFO:CLDME"), archive});
    // A meter that never answers ends with code 1, not with a refusal (2).
    ASSERT_EQ(r.Code, ExitPollFailed) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("Опрос завершен с ошибкой."))) << r.Err.toStdString();
    const QStringList texts = LogTexts(log);
    EXPECT_EQ(texts.last(), QStringLiteral("Опрос завершен с ошибкой. Код завершения: 1"));
    // The session's error text is in the log and on standard error.
    int shared = 0;
    // Counts log lines that appear word for word on standard error, leaving out the closing lines
    // that begin with "Опрос". At least one shared line shows the session's own error went to both
    // places.
    for (const QString& t : texts)
        if (!t.startsWith(QLatin1String("Опрос")) && r.Err.contains(t))
            ++shared;
    EXPECT_GE(shared, 1) << texts.join(u'\n').toStdString() << "\n--\n" << r.Err.toStdString();
    // Nothing was read: the archive holds what it held.
    EXPECT_EQ(Counts(archive).Currents, 0);
    QFile f(archive);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(Poll, AMissingArchiveTouchesNoMeterAndEndsWithTwo)
{
    // The emulator writes what it exchanges to this file. The transcript is how the end of the
    // test proves no one connected.
    const QString transcript = Path(QStringLiteral("sim.txt"));
    TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--transcript"), transcript});
    ASSERT_FALSE(sim.First().isEmpty());
    const QString log = Path(QStringLiteral("m.log"));
    // Three ways to give no usable archive: a path that does not exist, no path, and a text file.
    // All three must be refused before any link is set up.
    const struct
    {
        const char* Name;
        QStringList Args;
    } cases[] = {
        {"missing archive",
         {QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log, QStringLiteral("/INFO:C"),
          Path(QStringLiteral("nothere.sbd"))}},
        {"no archive named",
         {QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log, QStringLiteral("/INFO:C")}},
        {"not an archive",
         {QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log, QStringLiteral("/INFO:C"),
          Path(QStringLiteral("notes.txt"))}},
    };
    {
        // notes.txt is written only after the cases are built, because the cases hold nothing but
        // its path. The inner scope closes the file before the first run.
        QFile notes(Path(QStringLiteral("notes.txt")));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("not an archive");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun r = RunReader(c.Args);
        EXPECT_EQ(r.Code, ExitPollRefused) << r.Err.toStdString();
        EXPECT_FALSE(r.Err.trimmed().isEmpty());
        const QStringList texts = LogTexts(log);
        // All three cases share one log. Each run appends its own closing line, so last() belongs
        // to the run just made.
        EXPECT_EQ(texts.last(), QStringLiteral("Опрос не выполнен. Код завершения: 2"));
    }
    // The missing path must not be created by the refusal. The pattern check then finds no .sbd
    // file at all in the test folder.
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("nothere.sbd"))));
    EXPECT_EQ(QDir(Dir.path()).entryList(QStringList{QStringLiteral("*.sbd")}, QDir::Files),
              QStringList{});
    // The emulator never saw a connection.
    QFile t(transcript);
    // Either the transcript was never created or it holds only blanks.
    EXPECT_TRUE(!t.exists() || (t.open(QIODevice::ReadOnly) && t.readAll().trimmed().isEmpty()));
}

// A link that cannot be set up is named, with the system's reason, in the log
// and on standard error (all cron mails), with the archive it belongs to.
TEST_F(Poll, AFailedConnectionNamesTheArchiveTheLinkAndTheReason)
{
    // A loopback port nobody listens on: the connection is refused.
    QTcpServer probe;
    // Listening on port 0 yields a free port. Closing the server again leaves a port that refuses
    // connections for the run.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    const QString tcpArchive = TcpArchive(QStringLiteral("refused.sbd"), address.section(u':', 1));

    const QString device = QStringLiteral("/dev/ttySARN-missing");
    QString serialArchive;
    {
        TSBDFile f;
        // This archive's link is a device path that is not there, so opening the port must fail.
        f.SetConnectionType(0);
        f.SetPortPath(device);
        QString error;
        serialArchive = Path(QStringLiteral("unplugged.sbd"));
        ASSERT_TRUE(f.SaveToFile(serialArchive, error)) << error.toStdString();
    }
    const struct
    {
        // Archive is what the log and stderr must name, Link is the address or device, and Reason
        // is the system's text the failure line must carry.
        QString Archive, Link, Reason;
    } cases[] = {
        // The system's reason in Qt's words, which a Russian system shows in Russian.
        {tcpArchive, address, QStringLiteral("Отказано в соединении")},
        {serialArchive, device, QStringLiteral("Ошибка открытия порта ") + device + u':'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Archive.toStdString());
        // Each case logs beside its own archive, so the two runs do not mix in one log.
        const QString log = c.Archive + QStringLiteral(".log");
        const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                                  QStringLiteral("/INFO:C"), c.Archive});
        EXPECT_EQ(r.Code, ExitPollFailed) << r.Err.toStdString();
        const QStringList texts = LogTexts(log);
        // Before the session: the archive and the link; then the failure with
        // the link and the system's reason.
        qsizetype subject = -1, failure = -1;
        // subject is the first line starting with "Файл данных: ". failure is the first other line
        // holding both the link and the reason. The else keeps the subject line itself from
        // counting as the failure.
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (subject < 0 && texts[i].startsWith(QStringLiteral("Файл данных: ")))
                subject = i;
            else if (failure < 0 && texts[i].contains(c.Link) && texts[i].contains(c.Reason))
                failure = i;
        }
        // ASSERT, because texts[subject] below needs a valid index.
        ASSERT_GE(subject, 0) << texts.join(u'\n').toStdString();
        EXPECT_TRUE(texts[subject].contains(c.Archive) && texts[subject].contains(c.Link))
            << texts[subject].toStdString();
        // The failure must come after the line naming archive and link. It also fails when no
        // failure line was found (-1).
        EXPECT_GT(failure, subject) << texts.join(u'\n').toStdString();
        EXPECT_TRUE(r.Err.contains(c.Archive)) << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(c.Link)) << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(c.Reason)) << r.Err.toStdString();
    }
}

TEST_F(Poll, AReadOnlyArchiveFolderEndsWithOneAndKeepsTheArchive)
{
    TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
    ASSERT_FALSE(sim.First().isEmpty());
    ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("ro")));
    const QString archive = TcpArchive(QStringLiteral("ro/m.sbd"), sim.First());
    QFile a(archive);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    const QByteArray before = a.readAll();
    a.close();
    // The folder and the archive are read-only; the log goes elsewhere.
    ASSERT_TRUE(
        QFile::setPermissions(archive, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(QFile::setPermissions(Path(QStringLiteral("ro")),
                                      QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    const QString log = Path(QStringLiteral("m.log"));
    // true drops dac_override when run as root. Otherwise root would ignore the permission bits
    // and the save would succeed.
    const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                              QStringLiteral("/INFO:CD"), archive},
                             true);
    // Write permission is restored before any ASSERT can end the test, so the temporary folder can
    // still be removed afterwards.
    QFile::setPermissions(Path(QStringLiteral("ro")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(r.Code, ExitPollFailed) << r.Err.toStdString();
    const QStringList texts = LogTexts(log);
    EXPECT_TRUE(HasLine(texts, QStringLiteral("Ошибка записи файла данных ") + archive))
        << texts.join(u'\n').toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("Ошибка записи файла данных")))
        << r.Err.toStdString();
    EXPECT_EQ(texts.last(), QStringLiteral("Опрос завершен с ошибкой. Код завершения: 1"));
    QFile after(archive);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    // Hidden files are listed too, so a dot-named temporary left by a failed save would show up.
    EXPECT_EQ(QDir(Path(QStringLiteral("ro"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("m.sbd")});
}

TEST_F(Poll, TwoPollsOfTwoArchivesRunAtTheSameTime)
{
    TSimProcess sim1({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                      QStringLiteral("--model"), QStringLiteral("3ph")});
    TSimProcess sim2({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                      QStringLiteral("--model"), QStringLiteral("1ph")});
    ASSERT_FALSE(sim1.First().isEmpty());
    ASSERT_FALSE(sim2.First().isEmpty());
    const QString archives[2] = {TcpArchive(QStringLiteral("a.sbd"), sim1.First()),
                                 TcpArchive(QStringLiteral("b.sbd"), sim2.First())};
    // Both are started before either is awaited, so the two polls run at the same time against
    // different emulators and archives.
    QProcess p[2];
    for (int i = 0; i < 2; ++i) {
        p[i].setProcessEnvironment(JobEnvironment());
        p[i].start(QStringLiteral(SARNREAD_PATH),
                   {QStringLiteral("/NOREG"),
                    QStringLiteral("/POLL:") + archives[i] + QStringLiteral(".log"),
                    QStringLiteral("/INFO:CDE"), archives[i]});
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // ASSERT, because after a timeout the exit code and the archive say nothing.
        ASSERT_TRUE(p[i].waitForFinished(PollTimeoutMs));
        EXPECT_EQ(p[i].exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p[i].exitCode(), ExitPollOk) << p[i].readAllStandardError().toStdString();
        const TTableCounts c = Counts(archives[i]);
        EXPECT_EQ(c.Currents, 1);
        EXPECT_GT(c.Days, 0);
        EXPECT_EQ(LogTexts(archives[i] + QStringLiteral(".log")).last(),
                  QStringLiteral("Опрос завершен успешно. Код завершения: 0"));
    }
    // Each archive holds its own meter: three-phase and single-phase.
    QString error;
    // TcpArchive sets no phase count, so the values checked here depend on what each poll stored,
    // and they must differ per emulator.
    EXPECT_EQ(TSBDFile::Load(archives[0], error)->Phases(), 3);
    EXPECT_EQ(TSBDFile::Load(archives[1], error)->Phases(), 1);
}

TEST_F(Poll, AModemPollDialsReadsHangsUpAndQuits)
{
    // With --modem-pty the emulator's first line is the path of its pseudo-terminal, which the
    // archive uses as its port.
    TSimProcess sim(
        {QStringLiteral("--modem-pty"), QStringLiteral("--modem-delay"), QStringLiteral("50")});
    ASSERT_FALSE(sim.First().isEmpty()) << sim.Stderr().toStdString();
    const QString archive = ModemArchive(QStringLiteral("m.sbd"), sim.First());
    const QString log = Path(QStringLiteral("m.log"));
    const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                              QStringLiteral("/INFO:CM"), archive});
    ASSERT_EQ(r.Code, ExitPollOk) << r.Err.toStdString();
    const TTableCounts c = Counts(archive);
    EXPECT_EQ(c.Currents, 1);
    EXPECT_GT(c.Months, 0);
    // /INFO:CM asks only for currents and months, so the other tables stay empty.
    EXPECT_EQ(c.Days + c.Loads + c.Events, 0);
    const QStringList texts = LogTexts(log);
    // indexOf gives -1 for a missing line. The condition requires all three lines to be present
    // and in the order header, connected, saved.
    const qsizetype start = texts.indexOf(QStringLiteral("Автоматический опрос:"));
    const qsizetype connected =
        texts.indexOf(QStringLiteral("Модем подключен. Начало опроса счетчика..."));
    const qsizetype saved = texts.indexOf(QStringLiteral("Файл данных записан: ") + archive);
    EXPECT_TRUE(start >= 0 && connected > start && saved > connected)
        << texts.join(u'\n').toStdString();
    EXPECT_EQ(texts.last(), QStringLiteral("Опрос завершен успешно. Код завершения: 0"));
}

TEST_F(Poll, ABusyModemEndsWithOne)
{
    // The emulated modem answers the dial with busy. The poll must end with code 1 before any
    // meter session.
    TSimProcess sim({QStringLiteral("--modem-pty"), QStringLiteral("--modem-result"),
                     QStringLiteral("busy"), QStringLiteral("--modem-delay"),
                     QStringLiteral("50")});
    ASSERT_FALSE(sim.First().isEmpty()) << sim.Stderr().toStdString();
    const QString archive = ModemArchive(QStringLiteral("m.sbd"), sim.First());
    const QString log = Path(QStringLiteral("m.log"));
    const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                              QStringLiteral("/INFO:CLDME"), archive});
    ASSERT_EQ(r.Code, ExitPollFailed) << r.Err.toStdString();
    const QStringList texts = LogTexts(log);
    // The connected line is missing, so no session with the meter began, and no table gets a row.
    EXPECT_FALSE(texts.contains(QStringLiteral("Модем подключен. Начало опроса счетчика...")));
    EXPECT_EQ(texts.last(), QStringLiteral("Опрос завершен с ошибкой. Код завершения: 1"));
    const TTableCounts c = Counts(archive);
    EXPECT_EQ(c.Currents + c.Days + c.Months + c.Loads + c.Events, 0);
}


// --- Faulty meters and odd files --------------------------------------------------

// A misbehaving meter: a TCP proxy in front of the emulator that rewrites what
// the emulator answers. Each unit the meter sends (the identification line, a
// frame from STX or SOH to ETX, a single character) goes through the rewrite
// without parity and check character; frames get a check character that fits
// the new content, and every byte its even parity again. What the reader sends
// passes unchanged.
class TRewritingPeer
{
public:
    using TRewrite = std::function<QByteArray(const QByteArray& unit)>;

    // Binds a loopback socket to port 0, listens with a backlog of 4, and asks getsockname for the
    // port chosen. On any failure it returns with FPort 0 and no thread, which the test catches
    // with ASSERT_NE(Port(), 0).
    TRewritingPeer(quint16 simPort, TRewrite rewrite)
        : FSimPort(simPort), FRewrite(std::move(rewrite))
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(FListen, 4) != 0 ||
            ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        FPort = ntohs(a.sin_port);
        // The thread starts last, after FPort and FListen are set, because Serve reads FListen at
        // once.
        FThread = std::thread([this] { Serve(); });
    }
    ~TRewritingPeer()
    {
        // Setting FStop first lets Serve or Relay notice it within one 50 ms poll. The join has to
        // finish before the listening socket is closed, since the thread polls it.
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        if (FListen >= 0)
            ::close(FListen);
    }
    quint16 Port() const { return FPort; }

    // Even parity over seven bits. Bit 7 is set when the low seven bits hold an odd number of
    // ones. For example 'A' (0x41, two ones) stays 0x41 and 'C' (0x43, three ones) becomes 0xC3.
    static char Parity(char c)
    {
        const uint8_t b = uint8_t(c) & 0x7F;
        return char(std::popcount(b) % 2 ? b | 0x80 : b);
    }

private:
    // Handles one connection at a time: accept, connect to the emulator, relay until either side
    // ends, close both, then wait for the next reader.
    void Serve()
    {
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            // The 50 ms timeout is what lets the loop see FStop.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int meter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(FSimPort);
            // If the emulator cannot be reached, the reader's connection is closed at once without
            // any data.
            if (meter >= 0 && ::connect(meter, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                Relay(client, meter);
            if (meter >= 0)
                ::close(meter);
            ::close(client);
        }
    }

    void Relay(int client, int meter)
    {
        // Bytes from the meter that do not yet form a complete unit stay here across reads, so a
        // frame split over two TCP reads is still rewritten as a whole.
        QByteArray pending; // from the meter, parity stripped
        char buf[4096];
        while (!FStop) {
            pollfd p[2] = {{client, POLLIN, 0}, {meter, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            if (p[0].revents) {
                const ssize_t n = ::read(client, buf, sizeof buf);
                // The reader's bytes go to the meter unchanged. End of stream, an error or a short
                // write ends the relay.
                if (n <= 0 || ::write(meter, buf, size_t(n)) != n)
                    return;
            }
            if (p[1].revents) {
                const ssize_t n = ::read(meter, buf, sizeof buf);
                if (n <= 0)
                    return;
                // Parity is stripped before the unit is found, so rewrites and the check character
                // work on seven-bit text.
                for (ssize_t i = 0; i < n; ++i)
                    pending.append(char(buf[i] & 0x7F));
                QByteArray out;
                qsizetype used = 0;
                // Takes every complete unit now in pending. used advances past each one, and the
                // consumed prefix is dropped afterwards. An incomplete tail waits for the next
                // read.
                while (TakeUnit(pending, used, out)) {
                }
                pending.remove(0, used);
                // All units of one read go out in a single write. An empty out, when only part of
                // a unit has arrived, sends nothing.
                if (!out.isEmpty() && ::write(client, out.constData(), size_t(out.size())) != out.size())
                    return;
            }
        }
    }

    // Takes the next complete unit at used, rewritten, into out.
    bool TakeUnit(const QByteArray& in, qsizetype& used, QByteArray& out)
    {
        // False leaves used unchanged, both at the end of input and for an incomplete unit, so
        // Relay keeps those bytes.
        if (used >= in.size())
            return false;
        const char first = in.at(used);
        QByteArray unit;
        bool frame = false;
        // The identification runs from '/' through CR LF inclusive.
        if (first == '/') {
            const qsizetype end = in.indexOf("\r\n", used);
            if (end < 0)
                return false;
            unit = in.mid(used, end + 2 - used);
            used = end + 2;
        } else if (first == '\x02' || first == '\x01') {
            // A frame needs its ETX and one byte more, the meter's check character. Until that
            // byte has arrived the frame is incomplete. The unit ends at ETX, and used skips the
            // old check character, which is replaced below.
            const qsizetype etx = in.indexOf('\x03', used + 1);
            if (etx < 0 || etx + 1 >= in.size())
                return false;
            unit = in.mid(used, etx + 1 - used);
            used = etx + 2;
            frame = true;
        } else {
            unit = QByteArray(1, first);
            ++used;
        }
        unit = FRewrite(unit);
        if (frame) {
            // The check character is the XOR of every byte after the leading STX or SOH, up to and
            // including ETX, over the rewritten content. For STX 'A' ETX it is 0x41 ^ 0x03 = 0x42.
            char bcc = 0;
            for (qsizetype i = 1; i < unit.size(); ++i)
                bcc ^= unit.at(i);
            unit.append(bcc);
        }
        // Parity goes on every outgoing byte, the new check character included.
        for (char c : unit)
            out.append(Parity(c));
        return true;
    }

    quint16 FSimPort;
    TRewrite FRewrite;
    int FListen = -1;
    quint16 FPort = 0;
    // Atomic, because the destructor writes it on the test's thread while Serve and Relay read it
    // on their own.
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Element index of every data answer to code replaced by value; the other
// elements stay the meter's.
TRewritingPeer::TRewrite AnswerElement(const QByteArray& code, int index, const QByteArray& value)
{
    // Only units that start with STX, the code and '(' and that have a later ')' are rewritten.
    // All others pass unchanged. The text between '(' and ')' is split on commas, and one element
    // is replaced. For "(1,2,3)" with index 0 and "NaN" the result is "(NaN,2,3)".
    return [code, index, value](const QByteArray& unit) {
        const QByteArray head = '\x02' + code + '(';
        const qsizetype close = unit.indexOf(')', head.size());
        if (!unit.startsWith(head) || close < 0)
            return unit;
        QList<QByteArray> elements = unit.mid(head.size(), close - head.size()).split(',');
        // An index beyond the element count changes nothing in the unit.
        if (index < elements.size())
            elements[index] = value;
        // unit.mid(close) keeps ')' and everything up to ETX. TakeUnit then adds a matching check
        // character.
        return head + elements.join(',') + unit.mid(close);
    };
}

// Every data answer to code cut down to its first count elements.
TRewritingPeer::TRewrite AnswerCount(const QByteArray& code, int count)
{
    return [code, count](const QByteArray& unit) {
        const QByteArray head = '\x02' + code + '(';
        const qsizetype close = unit.indexOf(')', head.size());
        if (!unit.startsWith(head) || close < 0)
            return unit;
        const QList<QByteArray> elements = unit.mid(head.size(), close - head.size()).split(',');
        // Keeps the first count elements. A 48-value answer cut to 9 keeps 9, and an answer with
        // fewer elements than count stays whole.
        return head + elements.mid(0, count).join(',') + unit.mid(close);
    };
}

// The identification with an STX inside its type text.
QByteArray IdentificationWithStx(const QByteArray& unit)
{
    // Puts STX after the identification's eleventh byte. Units not starting with '/' or not longer
    // than 11 bytes pass unchanged.
    return unit.startsWith('/') && unit.size() > 11 ? unit.left(11) + '\x02' + unit.mid(11) : unit;
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    // An unreadable file gives an empty array, which then differs from any archive's bytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An archive's content with the TCP address of its connection changed.
bool Retarget(const QString& archive, const QString& port)
{
    QString error;
    std::unique_ptr<TSBDFile> f = TSBDFile::Load(archive, error);
    // The comma operator runs SetTCPAddress and then returns the result of saving to the same
    // path. A failed load gives false without saving.
    return f && (f->SetTCPAddress(QStringLiteral("127.0.0.1:") + port), f->SaveToFile(archive, error));
}

// What a later archive must still hold of an earlier one: every line unchanged.
// New lines must be readings: finite, not negative, load values no later than
// the computer's clock.
void ExpectHistoryKept(const TSBDFile& before, const TSBDFile& after)
{
    // A poll must not change the archive's phase count.
    EXPECT_EQ(after.Phases(), before.Phases());
    const auto curKept = [](const char* table, const std::vector<TCurDataLine>& a,
                            const std::vector<TCurDataLine>& b) {
        // Indexes the later table by time. If two lines share a time, the last one wins.
        std::map<TDateTime, TCurDataLine> byTime;
        for (const TCurDataLine& l : b)
            byTime[l.DateTime] = l;
        // Every earlier line must still be there at its time with equal content.
        for (const TCurDataLine& l : a) {
            const auto it = byTime.find(l.DateTime);
            EXPECT_TRUE(it != byTime.end() && it->second == l)
                << table << " line " << DateTimeToIso(l.DateTime).toStdString() << " changed or lost";
        }
        // Checks every later line, old and new, on all five values: active finite and not
        // negative, reactive not negative. NaN fails the comparisons with 0 too.
        for (const TCurDataLine& l : b)
            for (int k = 0; k < 5; ++k)
                EXPECT_TRUE(std::isfinite(l.Active[k]) && l.Active[k] >= 0 &&
                            l.ReactivePlus[k] >= 0 && l.ReactiveMinus[k] >= 0)
                    << table << " line " << DateTimeToIso(l.DateTime).toStdString();
    };
    curKept("current", before.Currents(), after.Currents());
    curKept("day", before.Days(), after.Days());
    curKept("month", before.Months(), after.Months());
    std::map<TDateTime, TDataLine> loads;
    for (const TDataLine& l : after.Loads())
        loads[l.DateTime] = l;
    for (const TDataLine& l : before.Loads()) {
        const auto it = loads.find(l.DateTime);
        EXPECT_TRUE(it != loads.end() && it->second == l)
            << "load " << DateTimeToIso(l.DateTime).toStdString() << " changed or lost";
    }
    // One clock reading for all load lines. A load stamped after it cannot have been measured yet.
    const TDateTime now = Now();
    for (const TDataLine& l : after.Loads())
        EXPECT_TRUE(l.DateTime <= now && l.Active >= 0 && l.ReactivePlus >= 0 &&
                    l.ReactiveMinus >= 0)
            << "load " << DateTimeToIso(l.DateTime).toStdString() << " is no measured reading";
}

// A three-phase archive with the emulator's own history: current readings,
// days, months and the load profile. Made once; each case polls a copy.
class FaultyMeters : public Poll
{
protected:
    // Runs once for the suite. It polls a three-phase emulator for currents, loads, days and
    // months into one archive, and each case later copies that archive instead of reading all that
    // history again.
    static void SetUpTestSuite()
    {
        History = std::make_unique<QTemporaryDir>();
        TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                         QStringLiteral("--model"), QStringLiteral("3ph")});
        ASSERT_FALSE(sim.First().isEmpty());
        const QString archive = History->filePath(QStringLiteral("history.sbd"));
        TSBDFile f;
        // The phase count is fixed at 3, so the single-phase case has something to disagree with.
        f.SetPhases(3);
        f.SetConnectionType(3);
        QString error;
        ASSERT_TRUE(f.SaveToFile(archive, error));
        // The address is set after the first save, through the same Retarget the cases use.
        ASSERT_TRUE(Retarget(archive, sim.First()));
        const TRun r = RunReader({QStringLiteral("/NOREG"),
                                  QStringLiteral("/POLL:") + archive + QStringLiteral(".log"),
                                  QStringLiteral("/INFO:CLDM"), archive});
        ASSERT_EQ(r.Code, ExitPollOk) << r.Err.toStdString();
        const TTableCounts c = Counts(archive);
        // The history must be large enough that a bad poll has something to lose: over 100 days,
        // over 10 months and over 4,800 half-hours.
        ASSERT_TRUE(c.Currents == 1 && c.Days > 100 && c.Months > 10 && c.Loads > 100 * 48);
    }
    static void TearDownTestSuite() { History.reset(); }

    // A copy of the history whose connection is port.
    QString Copy(const QString& port)
    {
        // The copy always goes to m.sbd in the test's folder. The old file is removed first,
        // because QFile::copy does not overwrite an existing file.
        const QString archive = Path(QStringLiteral("m.sbd"));
        QFile::remove(archive);
        // Copied, then retargeted to the given port, which is the rewriting peer's port and not
        // the emulator's.
        EXPECT_TRUE(QFile::copy(History->filePath(QStringLiteral("history.sbd")), archive));
        EXPECT_TRUE(Retarget(archive, port));
        return archive;
    }

    // Static, so it outlives each test and holds the suite's history folder until
    // TearDownTestSuite resets it.
    static std::unique_ptr<QTemporaryDir> History;
};
std::unique_ptr<QTemporaryDir> FaultyMeters::History;

TEST_F(FaultyMeters, NeverLoseOrFakeAReading)
{
    // The identity rewrite, for cases where only the emulator's own fault argument misbehaves.
    const auto none = [](const QByteArray& unit) { return unit; };
    const struct
    {
        const char* Name;
        QStringList SimArgs;
        TRewritingPeer::TRewrite Rewrite;
        const char* Info;
        int Code;
        const char* LogLine;   // a line of the log contains this
        bool ArchiveUntouched; // the archive file is not even written
        int NewCurrents;       // current-reading rows the poll adds
    } cases[] = {
        {"foreign identification", {"--fault", "foreign-id"}, none, "/INFO:CLDM", ExitPollFailed,
         "Идентификация счетчика \"EMH-ABC12345\" не поддерживается", true, 0},
        {"STX inside the identification", {}, IdentificationWithStx, "/INFO:CLDM", ExitPollFailed,
         "Идентификация счетчика \"SARNKT\\x02301.2001\" не поддерживается", true, 0},
        {"a single-phase meter", {"--model", "1ph"}, none, "/INFO:CLDM", ExitPollFailed,
         "(фаз: 1) не соответствует файлу данных (фаз: 3)", true, 0},
        {"current energy refused", {"--fault", "refuse=0F0880FF:5"}, none, "/INFO:CD",
         ExitPollFailed, "на команду 0F0880FF (Active)", false, 0},
        {"daily reactive refused (may fail)", {"--fault", "refuse=03808000:1"}, none, "/INFO:D",
         ExitPollOk, "Опрос завершен успешно.", false, 0},
        {"NaN", {}, AnswerElement("0F0880FF", 0, "NaN"), "/INFO:C", ExitPollFailed,
         "на команду 0F0880FF (Active) не является показанием: \"NaN,", false, 0},
        {"hexadecimal", {}, AnswerElement("0F0880FF", 0, "0x10"), "/INFO:C", ExitPollFailed,
         "на команду 0F0880FF (Active) не является показанием: \"0x10,", false, 0},
        {"exponent", {}, AnswerElement("0F0880FF", 0, "1e308"), "/INFO:C", ExitPollFailed,
         "на команду 0F0880FF (Active) не является показанием: \"1e308,", false, 0},
        {"23 digits", {}, AnswerElement("0F0880FF", 0, "12345678901234567890123"), "/INFO:C",
         ExitPollFailed, "на команду 0F0880FF (Active)", false, 0},
        {"negative energy", {}, AnswerElement("0F0880FF", 0, "-5"), "/INFO:C", ExitPollFailed,
         "на команду 0F0880FF (Active) не является показанием: \"-5,", false, 0},
        {"junk tariff of the month", {}, AnswerElement("0F088000", 2, "NaN"), "/INFO:M",
         ExitPollFailed, "на команду 0F088000 (MonthActive0)", false, 0},
        {"junk half-hour of yesterday", {}, AnswerElement("63010001", 5, "inf"), "/INFO:L",
         ExitPollFailed, "на команду 63010001 (LoadActive1)", false, 0},
        {"junk reactive half-hour (may fail)", {}, AnswerElement("63010101", 7, "x"), "/INFO:L",
         ExitPollOk, "Опрос завершен успешно.", false, 0},
        // A day of the load profile holds 24 or 48 values; any other number stores
        // nothing of that day and fails the poll, naming the command.
        {"a load day of 9 values", {}, AnswerCount("63010001", 9), "/INFO:L", ExitPollFailed,
         "(команда 63010001, LoadActive1)", false, 0},
        {"today's load of 47 values", {}, AnswerCount("63010000", 47), "/INFO:L", ExitPollFailed,
         "(команда 63010000, LoadActive0)", false, 0},
        {"a reactive load day of 9 values", {}, AnswerCount("63010101", 9), "/INFO:L",
         ExitPollFailed, "(команда 63010101, LoadReactive+1)", false, 0},
        {"a clock a day behind", {"--clock-offset", "-24"}, none, "/INFO:CLD", ExitPollOk,
         "Опрос завершен успешно.", false, 1},
        {"a sound meter", {}, none, "/INFO:CLDM", ExitPollOk, "Опрос завершен успешно.", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh three-phase emulator for each case, with the case's own arguments appended, so a
        // fault never carries over.
        TSimProcess sim(QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                                    QStringLiteral("--model"), QStringLiteral("3ph")} +
                        c.SimArgs);
        ASSERT_FALSE(sim.First().isEmpty()) << sim.Stderr().toStdString();
        // The peer sits between reader and emulator. The archive is pointed at the peer's port, so
        // every answer passes through the case's rewrite.
        TRewritingPeer peer(sim.First().toUShort(), c.Rewrite);
        ASSERT_NE(peer.Port(), 0);
        const QString archive = Copy(QString::number(peer.Port()));
        const QByteArray bytes = FileBytes(archive);
        QString error;
        const std::unique_ptr<TSBDFile> before = TSBDFile::Load(archive, error);
        ASSERT_TRUE(before) << error.toStdString();
        const QString log = Path(QStringLiteral("m.log"));
        // The old log is removed, so last() and the search below see only this case.
        QFile::remove(log);

        const TRun r = RunReader(
            {QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log, QString::fromLatin1(c.Info), archive});
        EXPECT_EQ(r.Code, c.Code) << r.Err.toStdString();
        const QStringList texts = LogTexts(log);
        // filter matches by substring, so LogLine may be any part of a line.
        EXPECT_TRUE(texts.filter(QString::fromUtf8(c.LogLine)).size() > 0)
            << texts.join(u'\n').toStdString();
        EXPECT_TRUE(texts.last().endsWith(QStringLiteral("Код завершения: %1").arg(c.Code)))
            << texts.last().toStdString();
        // Only identification and phase mismatches must leave the file byte for byte. The other
        // failures may write it, as long as the history check passes.
        if (c.ArchiveUntouched) {
            EXPECT_EQ(FileBytes(archive), bytes);
        }
        const std::unique_ptr<TSBDFile> after = TSBDFile::Load(archive, error);
        ASSERT_TRUE(after) << error.toStdString();
        // This runs for failing cases too: whatever a poll writes, no earlier line may change or
        // vanish, and no new line may be junk.
        ExpectHistoryKept(*before, *after);
        // Exactly one current row for the successful polls that ask for C, and none for all the
        // others.
        EXPECT_EQ(after->CurrentsCount(), before->CurrentsCount() + c.NewCurrents);
    }
}

TEST_F(Poll, TwoPollsOfOneArchiveKeepBothReadings)
{
    // Every answer a little late, so that the two polls overlap.
    TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--fault"), QStringLiteral("delay=100")});
    ASSERT_FALSE(sim.First().isEmpty());
    const QString archive = TcpArchive(QStringLiteral("m.sbd"), sim.First());
    QProcess p[2];
    for (int i = 0; i < 2; ++i) {
        p[i].setProcessEnvironment(JobEnvironment());
        // Separate logs, one archive. The delay makes the sessions overlap in time.
        p[i].start(QStringLiteral(SARNREAD_PATH),
                   {QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + Path(QStringLiteral("%1.log").arg(i)),
                    QStringLiteral("/INFO:C"), archive});
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(p[i].waitForFinished(PollTimeoutMs));
        EXPECT_EQ(p[i].exitCode(), ExitPollOk) << p[i].readAllStandardError().toStdString();
    }
    // The second waited for the first: both readings are in the archive.
    EXPECT_EQ(Counts(archive).Currents, 2);
    // No lock file may be left next to the archive after both polls.
    EXPECT_FALSE(QFile::exists(archive + QStringLiteral(".lock")));
}

TEST_F(Poll, AnArchiveHeldByAnotherProgramEndsWithOneNamingTheHolder)
{
    TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--transcript"), Path(QStringLiteral("sim.txt"))});
    ASSERT_FALSE(sim.First().isEmpty());
    const QString archive = TcpArchive(QStringLiteral("m.sbd"), sim.First());
    const QByteArray bytes = FileBytes(archive);
    QString error;
    // The test process itself holds the archive's lock for the whole run, so the reader finds it
    // taken.
    const std::unique_ptr<QLockFile> held = LockArchive(archive, 0, error);
    ASSERT_TRUE(held && held->isLocked()) << error.toStdString();
    const QString log = Path(QStringLiteral("m.log"));
    const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                              QStringLiteral("/INFO:C"), archive});
    EXPECT_EQ(r.Code, ExitPollFailed) << r.Err.toStdString();
    const QStringList texts = LogTexts(log);
    EXPECT_TRUE(HasLine(texts, QStringLiteral("Файл данных %1 занят").arg(archive)))
        << texts.join(u'\n').toStdString();
    // The holder named in the log must be this test's process id.
    EXPECT_TRUE(texts.filter(QStringLiteral("процесс %1 ").arg(QCoreApplication::applicationPid()))
                    .size() > 0)
        << texts.join(u'\n').toStdString();
    // The archive is unchanged, and the emulator's transcript is blank: the poll stopped before
    // any connection.
    EXPECT_EQ(FileBytes(archive), bytes);
    EXPECT_TRUE(FileBytes(Path(QStringLiteral("sim.txt"))).trimmed().isEmpty());
}

TEST_F(Poll, FilesThatAreNoArchivesAreRefusedAtOnce)
{
    TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--transcript"), Path(QStringLiteral("sim.txt"))});
    ASSERT_FALSE(sim.First().isEmpty());
    const QString fifo = Path(QStringLiteral("fifo.sbd"));
    // A FIFO with no writer. Opening it for reading would block, so the poll must refuse it before
    // reading. A hang would show as Code -1 after the timeout.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // 3 GB, sparse, starting with the signature and a version.
    const QString large = Path(QStringLiteral("large.sbd"));
    {
        QFile f(large);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(QByteArray("Sarn SBD File\r\n\x1B\x1B\x05\0\0\0", 21)), 21);
        // 3 << 30 is 3,221,225,472 bytes. resize extends the file without writing the rest, so it
        // stays sparse where the file system allows.
        ASSERT_TRUE(f.resize(qint64(3) << 30));
    }
    // A valid archive with one extra byte appended after its content.
    const QString trailing = TcpArchive(QStringLiteral("trailing.sbd"), sim.First());
    {
        QFile f(trailing);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");
    }
    for (const QString& archive : {fifo, large, trailing}) {
        SCOPED_TRACE(archive.toStdString());
        const QString log = Path(QStringLiteral("m.log"));
        const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                                  QStringLiteral("/INFO:C"), archive});
        EXPECT_EQ(r.Code, ExitPollRefused) << r.Err.toStdString();
        EXPECT_EQ(LogTexts(log).last(), QStringLiteral("Опрос не выполнен. Код завершения: 2"));
    }
    // The large file keeps its size: the refusal did not truncate or rewrite it.
    EXPECT_EQ(QFileInfo(large).size(), qint64(3) << 30);
    EXPECT_TRUE(FileBytes(Path(QStringLiteral("sim.txt"))).trimmed().isEmpty());
}

TEST_F(Poll, AWrongCommandLineTouchesNoMeter)
{
    TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--transcript"), Path(QStringLiteral("sim.txt"))});
    ASSERT_FALSE(sim.First().isEmpty());
    const QString archive = TcpArchive(QStringLiteral("m.sbd"), sim.First());
    const QString log = Path(QStringLiteral("m.log"));
    // Unknown letters, a misspelled switch, one bad letter among good ones, and a misspelled
    // /NOREG. Each must be refused with code 2.
    for (const char* wrong : {"/INFO:XYZ", "/INFOO:C", "/INFO:CQ", "/NOREGS"}) {
        SCOPED_TRACE(wrong);
        const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                                  QString::fromLatin1(wrong), archive});
        EXPECT_EQ(r.Code, ExitPollRefused) << r.Err.toStdString();
        // Standard error must quote the wrong switch as given.
        EXPECT_TRUE(r.Err.contains(QString::fromLatin1(wrong))) << r.Err.toStdString();
        EXPECT_EQ(LogTexts(log).last(), QStringLiteral("Опрос не выполнен. Код завершения: 2"));
    }
    EXPECT_TRUE(FileBytes(Path(QStringLiteral("sim.txt"))).trimmed().isEmpty());
    EXPECT_EQ(Counts(archive).Currents, 0);

    // Nothing asked: the poll signs on and says so.
    const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log, archive});
    EXPECT_EQ(r.Code, ExitPollOk) << r.Err.toStdString();
    EXPECT_TRUE(HasLine(LogTexts(log), QStringLiteral("Ключ /INFO не назвал, что читать")));
}

TEST_F(Poll, ALogThatCannotBeWrittenFailsThePoll)
{
    TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
    ASSERT_FALSE(sim.First().isEmpty());
    const QString archive = TcpArchive(QStringLiteral("m.sbd"), sim.First());
    // The folder does not exist, so the log cannot be opened.
    const QString log = Path(QStringLiteral("no such folder/m.log"));
    const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                              QStringLiteral("/INFO:C"), archive});
    EXPECT_EQ(r.Code, ExitPollFailed) << r.Err.toStdString();
    // The only place left to report the log failure is standard error, which must name the log's
    // path.
    EXPECT_TRUE(r.Err.contains(QStringLiteral("Журнал опроса %1 не записывается").arg(log)))
        << r.Err.toStdString();
    // The reading itself was done and saved.
    EXPECT_EQ(Counts(archive).Currents, 1);
}

TEST_F(Poll, ADisplayThatIsGoneDoesNotStopThePoll)
{
    TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
    ASSERT_FALSE(sim.First().isEmpty());
    const QString archive = TcpArchive(QStringLiteral("m.sbd"), sim.First());
    const QString log = Path(QStringLiteral("m.log"));
    QProcess p;
    QProcessEnvironment env = JobEnvironment();
    // A display named with the xcb platform that the test expects to find unreachable. The poll
    // must still run to code 0 and store its reading.
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(SARNREAD_PATH), {QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                                            QStringLiteral("/INFO:C"), archive});
    ASSERT_TRUE(p.waitForFinished(PollTimeoutMs));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), ExitPollOk) << p.readAllStandardError().toStdString();
    EXPECT_EQ(Counts(archive).Currents, 1);
}

// The poll builds no window at all: with a platform named that does not exist
// (and no plugin folder to find one in), a program that made a widget or even
// a GUI application would abort at its start.
TEST_F(Poll, APlatformThatDoesNotExistDoesNotStopThePoll)
{
    TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
    ASSERT_FALSE(sim.First().isEmpty());
    const QString archive = TcpArchive(QStringLiteral("m.sbd"), sim.First());
    const QString log = Path(QStringLiteral("m.log"));
    QTemporaryDir noPlugins;
    QProcess p;
    QProcessEnvironment env = JobEnvironment();
    // An unknown platform, with the plugin paths pointed at an empty folder so that no plugin can
    // be found.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("sarn-no-such-platform"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"), noPlugins.path());
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), noPlugins.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(SARNREAD_PATH), {QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                                            QStringLiteral("/INFO:CD"), archive});
    ASSERT_TRUE(p.waitForFinished(PollTimeoutMs));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(p.exitCode(), ExitPollOk) << err.toStdString();
    // Standard error must be empty, not even carrying a warning about the platform.
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    const TTableCounts c = Counts(archive);
    EXPECT_EQ(c.Currents, 1);
    EXPECT_GT(c.Days, 0);
    const QStringList texts = LogTexts(log);
    EXPECT_TRUE(texts.contains(QStringLiteral("Файл данных записан: ") + archive))
        << texts.join(u'\n').toStdString();
    // value() returns an empty string for an empty list, so a missing log fails this comparison.
    EXPECT_EQ(texts.value(texts.size() - 1), QStringLiteral("Опрос завершен успешно. Код завершения: 0"));
}

TEST_F(Poll, ASaveKeepsTheArchivesOwnerGroupAndMode)
{
    TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
    ASSERT_FALSE(sim.First().isEmpty());
    const QString archive = TcpArchive(QStringLiteral("m.sbd"), sim.First());
    const QByteArray name = QFile::encodeName(archive);
    // Mode 0640 is set before the poll, so the test can tell whether the save keeps it.
    ASSERT_EQ(::chmod(name.constData(), 0640), 0);
    // Run as root, the archive belongs to another user (nobody) as on a server.
    if (::geteuid() == 0) {
        // Only root can give the file away. As another user the owner stays the tester.
        ASSERT_EQ(::chown(name.constData(), 65534, 65534), 0);
    }
    struct stat before;
    ASSERT_EQ(::stat(name.constData(), &before), 0);
    const TRun r = RunReader({QStringLiteral("/NOREG"),
                              QStringLiteral("/POLL:") + Path(QStringLiteral("m.log")),
                              QStringLiteral("/INFO:C"), archive});
    ASSERT_EQ(r.Code, ExitPollOk) << r.Err.toStdString();
    ASSERT_EQ(Counts(archive).Currents, 1);
    struct stat after;
    ASSERT_EQ(::stat(name.constData(), &after), 0);
    // The mask keeps the permission bits plus setuid, setgid and sticky. All must come back as
    // 0640.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // The same owner and group show the save did not leave behind a file owned by the polling
    // user.
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
}

} // namespace
