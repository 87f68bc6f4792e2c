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
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

#include <unistd.h>

namespace {

constexpr int PollTimeoutMs = 90000;

// The meter emulator as a process; the first line it prints is the TCP port
// or the terminal's path.
class TSimProcess
{
public:
    explicit TSimProcess(const QStringList& args)
    {
        FProcess.start(QStringLiteral(SARN_SIM_PATH), args);
        if (!FProcess.waitForStarted(10000))
            return;
        while (!FProcess.canReadLine() && FProcess.state() == QProcess::Running)
            if (!FProcess.waitForReadyRead(10000))
                break;
        FFirst = QString::fromUtf8(FProcess.readLine()).trimmed();
    }
    ~TSimProcess()
    {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    // The port or the path; empty when the emulator did not start.
    const QString& First() const { return FFirst; }
    QString Stderr() { return QString::fromUtf8(FProcess.readAllStandardError()); }

private:
    QProcess FProcess;
    QString FFirst;
};

struct TRun
{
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
    static QTemporaryDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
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
    if (noDacOverride && geteuid() == 0)
        p.start(QStringLiteral("setpriv"),
                QStringList{QStringLiteral("--bounding-set=-dac_override"),
                            QStringLiteral(SARNREAD_PATH)} +
                    args);
    else
        p.start(QStringLiteral(SARNREAD_PATH), args);
    TRun r;
    if (!p.waitForFinished(PollTimeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        r.Err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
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
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<no log file %1>").arg(path)};
    static const QRegularExpression line(
        QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} : (.*)$"));
    QStringList texts;
    const QByteArray all = f.readAll();
    EXPECT_TRUE(all.isEmpty() || all.endsWith("\r\n")) << "CR LF line ends";
    for (const QByteArray& raw : all.split('\n')) {
        QString s = QString::fromUtf8(raw);
        if (s.endsWith(QLatin1Char('\r')))
            s.chop(1);
        if (s.isEmpty())
            continue;
        const QRegularExpressionMatch m = line.match(s);
        texts << (m.hasMatch() ? m.captured(1) : QStringLiteral("<bad line> ") + s);
    }
    return texts;
}

bool HasLine(const QStringList& texts, const QString& start)
{
    for (const QString& t : texts)
        if (t.startsWith(start))
            return true;
    return false;
}

struct TTableCounts
{
    int Currents = -1, Days = -1, Months = -1, Loads = -1, Events = -1;
};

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
    QTemporaryDir Dir;

    QString Path(const QString& name) const { return Dir.filePath(name); }

    // A new archive whose connection is the emulator's TCP port.
    QString TcpArchive(const QString& name, const QString& port)
    {
        TSBDFile f;
        f.SetConnectionType(3);
        f.SetTCPAddress(QStringLiteral("127.0.0.1:") + port);
        QString error;
        EXPECT_TRUE(f.SaveToFile(Path(name), error)) << error.toStdString();
        return Path(name);
    }

    QString ModemArchive(const QString& name, const QString& pty)
    {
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
    TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--model"), QStringLiteral("3ph")});
    ASSERT_FALSE(sim.First().isEmpty()) << sim.Stderr().toStdString();
    const QString archive = TcpArchive(QStringLiteral("m.sbd"), sim.First());
    const QString log = Path(QStringLiteral("m.sbd.log"));

    const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                              QStringLiteral("/INFO:CLDME"), archive});
    ASSERT_EQ(r.Code, ExitPollOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();

    const TTableCounts c = Counts(archive);
    EXPECT_EQ(c.Currents, 1);
    EXPECT_GT(c.Days, 0);
    EXPECT_GT(c.Months, 0);
    EXPECT_GT(c.Loads, 0);
    EXPECT_EQ(c.Loads % 48, 0);
    EXPECT_GT(c.Events, 0);

    const QStringList texts = LogTexts(log);
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.first(), QStringLiteral("Автоматический опрос:"));
    EXPECT_TRUE(HasLine(texts, QStringLiteral("TCP: \"127.0.0.1:%1\"").arg(sim.First())))
        << texts.join(u'\n').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Файл данных записан: ") + archive))
        << texts.join(u'\n').toStdString();
    EXPECT_EQ(texts.last(), QStringLiteral("Опрос завершен успешно. Код завершения: 0"));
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
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("Meters/Substation 7")));
    const QString archive =
        TcpArchive(QStringLiteral("Meters/Substation 7/Feeder-B.SBD"), sim.First());
    // A log path with blanks, quoted inside the switch as a batch file writes it.
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("Poll Logs")));
    const QString log = Path(QStringLiteral("Poll Logs/Feeder B.log"));

    const TRun r = RunReader({QStringLiteral("/noreg"), QStringLiteral("/poll:\"") + log + u'"',
                              QStringLiteral("/info:c"), archive});
    ASSERT_EQ(r.Code, ExitPollOk) << r.Err.toStdString();
    const TTableCounts c = Counts(archive);
    EXPECT_EQ(c.Currents, 1);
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
    const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                              QStringLiteral("/INFO:"), QStringLiteral("/RETRY:5"), archive});
    ASSERT_EQ(r.Code, ExitPollOk) << r.Err.toStdString();
    const TTableCounts c = Counts(archive);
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
    const QByteArray before = [&] {
        QFile f(archive);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QString log = Path(QStringLiteral("m.log"));
    const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                              QStringLiteral("/INFO:CLDME"), archive});
    ASSERT_EQ(r.Code, ExitPollFailed) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("Опрос завершен с ошибкой."))) << r.Err.toStdString();
    const QStringList texts = LogTexts(log);
    EXPECT_EQ(texts.last(), QStringLiteral("Опрос завершен с ошибкой. Код завершения: 1"));
    // The session's error text is in the log and on standard error.
    int shared = 0;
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
    const QString transcript = Path(QStringLiteral("sim.txt"));
    TSimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--transcript"), transcript});
    ASSERT_FALSE(sim.First().isEmpty());
    const QString log = Path(QStringLiteral("m.log"));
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
        EXPECT_EQ(texts.last(), QStringLiteral("Опрос не выполнен. Код завершения: 2"));
    }
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("nothere.sbd"))));
    EXPECT_EQ(QDir(Dir.path()).entryList(QStringList{QStringLiteral("*.sbd")}, QDir::Files),
              QStringList{});
    // The emulator never saw a connection.
    QFile t(transcript);
    EXPECT_TRUE(!t.exists() || (t.open(QIODevice::ReadOnly) && t.readAll().trimmed().isEmpty()));
}

// A link that cannot be set up is named, with the system's reason, in the log
// and on standard error (all cron mails), with the archive it belongs to.
TEST_F(Poll, AFailedConnectionNamesTheArchiveTheLinkAndTheReason)
{
    // A loopback port nobody listens on: the connection is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    const QString tcpArchive = TcpArchive(QStringLiteral("refused.sbd"), address.section(u':', 1));

    const QString device = QStringLiteral("/dev/ttySARN-missing");
    QString serialArchive;
    {
        TSBDFile f;
        f.SetConnectionType(0);
        f.SetPortPath(device);
        QString error;
        serialArchive = Path(QStringLiteral("unplugged.sbd"));
        ASSERT_TRUE(f.SaveToFile(serialArchive, error)) << error.toStdString();
    }
    const struct
    {
        QString Archive, Link, Reason;
    } cases[] = {
        {tcpArchive, address, QStringLiteral("Connection refused")},
        {serialArchive, device, QStringLiteral("Ошибка открытия порта ") + device + u':'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Archive.toStdString());
        const QString log = c.Archive + QStringLiteral(".log");
        const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                                  QStringLiteral("/INFO:C"), c.Archive});
        EXPECT_EQ(r.Code, ExitPollFailed) << r.Err.toStdString();
        const QStringList texts = LogTexts(log);
        // Before the session: the archive and the link; then the failure with
        // the link and the system's reason.
        qsizetype subject = -1, failure = -1;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (subject < 0 && texts[i].startsWith(QStringLiteral("Файл данных: ")))
                subject = i;
            else if (failure < 0 && texts[i].contains(c.Link) && texts[i].contains(c.Reason))
                failure = i;
        }
        ASSERT_GE(subject, 0) << texts.join(u'\n').toStdString();
        EXPECT_TRUE(texts[subject].contains(c.Archive) && texts[subject].contains(c.Link))
            << texts[subject].toStdString();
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
    const TRun r = RunReader({QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + log,
                              QStringLiteral("/INFO:CD"), archive},
                             true);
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
    EXPECT_EQ(TSBDFile::Load(archives[0], error)->Phases(), 3);
    EXPECT_EQ(TSBDFile::Load(archives[1], error)->Phases(), 1);
}

TEST_F(Poll, AModemPollDialsReadsHangsUpAndQuits)
{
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
    EXPECT_EQ(c.Days + c.Loads + c.Events, 0);
    const QStringList texts = LogTexts(log);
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
    EXPECT_FALSE(texts.contains(QStringLiteral("Модем подключен. Начало опроса счетчика...")));
    EXPECT_EQ(texts.last(), QStringLiteral("Опрос завершен с ошибкой. Код завершения: 1"));
    const TTableCounts c = Counts(archive);
    EXPECT_EQ(c.Currents + c.Days + c.Months + c.Loads + c.Events, 0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
