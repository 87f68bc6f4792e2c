// sarnpoll as a job scheduler runs it, against emulated meters behind TCP
// gateways and on a serial line (a pseudo-terminal). The emulators' transcripts
// tell what happened on each line: which sessions ran, when, and how they ended.

#include "sbdfile.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <csignal>

namespace {

// Two minutes for any child process. RunPoll kills a round that outlasts this and returns a run
// whose Code stays -1.
constexpr int RunTimeoutMs = 120000;

// The emulator as a process, its transcript in a file; the first line it prints
// is the TCP port or the terminal's path.
class TSim
{
public:
    // Starts the emulator with --transcript appended. It waits up to 10 s for the start, then
    // until one whole line is printed or the process stops. On either failure FFirst stays empty,
    // which Sim reports.
    TSim(const QStringList& args, const QString& transcript) : FTranscript(transcript)
    {
        FProcess.start(QStringLiteral(SARN_SIM_PATH),
                       args + QStringList{QStringLiteral("--transcript"), transcript});
        if (!FProcess.waitForStarted(10000))
            return;
        // canReadLine needs a full line ending in a newline. waitForReadyRead returns false on a
        // time-out or on exit, and that ends the wait.
        while (!FProcess.canReadLine() && FProcess.state() == QProcess::Running)
            if (!FProcess.waitForReadyRead(10000))
                break;
        FFirst = QString::fromUtf8(FProcess.readLine()).trimmed();
    }
    ~TSim()
    {
        // Killed and then awaited, so that no emulator outlives its test; the transcript file
        // stays until the temporary directory goes.
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    const QString& First() const { return FFirst; }
    const QString& Transcript() const { return FTranscript; }

private:
    QProcess FProcess;
    QString FFirst;
    QString FTranscript;
};

// One connection's dialogue as the emulator's transcript shows it.
struct TSession
{
    // The link field of each transcript entry; entries with the same link belong to one session.
    QString Link;
    QDateTime First;
    QDateTime Last;
    QString SignOn;     // the address of the sign-on "/?ADDRESS!"
    bool Break = false; // the client's last frame of the dialogue was the closing break
};

// Groups transcript entries by link, in the order each link first appears. First and Last are the
// first and last entries' times. If the transcript cannot be opened, which happens when the
// emulator never wrote one, the result is an empty list.
QList<TSession> Sessions(const QString& transcript)
{
    QFile f(transcript);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Captures: 1 is the timestamp (date and time), 2 the link, 3 an unused field, 4 the direction
    // or marker, 5 the text.
    static const QRegularExpression entry(
        QStringLiteral("^(\\S+ \\S+) (\\S+)\\s+(\\S+)\\s+(C>M|M>C|!!|--) (.*)$"));
    // The digits may be empty, so a sign-on without an address gives an empty SignOn.
    static const QRegularExpression signOn(QStringLiteral("/\\?([0-9]*)!"));
    QList<TSession> sessions;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QRegularExpressionMatch m = entry.match(QString::fromUtf8(raw).trimmed());
        if (!m.hasMatch())
            continue;
        const QDateTime time =
            QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        const QString link = m.captured(2);
        auto it = std::find_if(sessions.begin(), sessions.end(),
                               [&](const TSession& s) { return s.Link == link; });
        if (it == sessions.end()) {
            // A new link starts a session with both ends at this entry's time.
            sessions.append({link, time, time, {}, false});
            it = sessions.end() - 1;
        }
        // Every entry extends Last, whatever its direction, so a session ends at its final line,
        // including the meter's reply.
        it->Last = time;
        // Only client frames change Break. The break frame sets it, any later frame or sign-on
        // clears it, and other client text such as a modem hang-up leaves it as it was.
        if (m.captured(4) == QLatin1String("C>M")) {
            const QString text = m.captured(5);
            // A terminal's entries name the speed first ("9600 Bd: <SOH>B0<ETX>q");
            // a modem's hang-up after the break is no frame of the dialogue.
            if (text.contains(QLatin1String("<SOH>B0<ETX>")))
                it->Break = true;
            else if (text.contains(QLatin1String("<SOH>")) || text.contains(QLatin1String("/?")))
                it->Break = false;
            // A later sign-on on the same link overwrites an earlier one.
            const QRegularExpressionMatch s = signOn.match(text);
            if (s.hasMatch())
                it->SignOn = s.captured(1);
        }
    }
    return sessions;
}

// No two sessions of the transcript at once; each ended with its closing break.
void ExpectOneAtATimeWithBreaks(const QList<TSession>& sessions, int gapMs)
{
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        EXPECT_TRUE(sessions[i].Break) << sessions[i].Link.toStdString() << " without its break";
        if (i > 0)
            EXPECT_GE(sessions[i - 1].Last.msecsTo(sessions[i].First), gapMs)
                << sessions[i - 1].Link.toStdString() << " and " << sessions[i].Link.toStdString()
                << " overlap or come closer than the gap";
    }
}

// Meters keeps every line that is not the summary, in output order. Summary holds the last line
// whose type is "summary".
struct TPollRun
{
    int Code = -1; // -1: did not end in time, -2: crashed
    QList<QJsonObject> Meters;
    QJsonObject Summary;
    QString Out;
    QString Err;
};

TPollRun Parse(QProcess& p)
{
    TPollRun r;
    // A crash gives -2. The default of -1 survives only when RunPoll returns an empty run after a
    // time-out.
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    // In --json mode every non-empty output line must be JSON. A line that is not still lands in
    // Meters, as the empty object that QJsonDocument gives it.
    for (const QString& line : r.Out.split(u'\n', Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonDocument d = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << "not a JSON line: " << line.toStdString();
        if (d.object().value(QStringLiteral("type")) == QLatin1String("summary"))
            r.Summary = d.object();
        else
            r.Meters << d.object();
    }
    return r;
}

TPollRun RunPoll(const QStringList& args)
{
    QProcess p;
    // SARNPOLL_PATH, like SARN_SIM_PATH, is a compile-time string that names the executable.
    p.start(QStringLiteral(SARNPOLL_PATH), args);
    if (!p.waitForFinished(RunTimeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    return Parse(p);
}

// The meter object of an archive (an empty object when there is none).
QJsonObject MeterOf(const TPollRun& r, const QString& archive)
{
    // Returns the first match only. The archive is compared as an exact string, so callers pass
    // the same path they gave on the command line.
    for (const QJsonObject& o : r.Meters)
        if (o.value(QStringLiteral("archive")).toString() == archive)
            return o;
    return {};
}

// Gives -1 (and a test failure) when the archive does not load, otherwise the count of current
// rows, so EXPECT_GE(..., 0) amounts to "it still loads".
int CurrentRows(const QString& archive)
{
    QString error;
    const std::unique_ptr<TSBDFile> f = TSBDFile::Load(archive, error);
    EXPECT_TRUE(f) << archive.toStdString() << ": " << error.toStdString();
    return f ? f->CurrentsCount() : -1;
}

class SarnPoll : public ::testing::Test
{
protected:
    QTemporaryDir Dir;

    QString Path(const QString& name) const { return Dir.filePath(name); }

    // A new archive of a three-phase meter whose connection is a TCP gateway
    // (type 3) or a serial line (type 1).
    QString Archive(const QString& name, int type, const QString& link, const QString& address)
    {
        // Type 3 takes the TCP address and any other type the port path; call1.sbd below, of type
        // 2, is built by hand because it needs a phone number too.
        TSBDFile f;
        f.SetConnectionType(type);
        if (type == 3)
            f.SetTCPAddress(link);
        else
            f.SetPortPath(link);
        f.SetAddress(address);
        f.SetPhases(3);
        QString error;
        EXPECT_TRUE(f.SaveToFile(Path(name), error)) << error.toStdString();
        return Path(name);
    }

    QString Gateway(const TSim& sim) const { return QStringLiteral("127.0.0.1:") + sim.First(); }

    // args is taken by value, so appending the model leaves the caller's list unchanged. Each
    // transcript is named after its emulator.
    std::unique_ptr<TSim> Sim(const QString& name, QStringList args)
    {
        auto sim = std::make_unique<TSim>(args << QStringLiteral("--model") << QStringLiteral("3ph"),
                                          Path(name + QStringLiteral(".transcript")));
        EXPECT_FALSE(sim->First().isEmpty()) << name.toStdString() << " did not start";
        return sim;
    }

    // Owner-only permissions, with the password followed by a newline, as a password file is
    // written in the fleet tests.
    QString PasswordFile(const QString& name, const QByteArray& password)
    {
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(password + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return Path(name);
    }
};

// Base arguments shared by every gateway emulator; tests append further --fault options.
const QStringList TcpGateway = {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                                QStringLiteral("--fault"), QStringLiteral("any-address")};

// Eight archives on four lines: three meters on each gateway, one on the serial bus and one on the
// modem.
TEST_F(SarnPoll, LinesRunTogetherAndEachCarriesOneSessionAtATime)
{
    const auto gw1 = Sim(QStringLiteral("gw1"), TcpGateway);
    const auto gw2 = Sim(QStringLiteral("gw2"), TcpGateway);
    const auto bus = Sim(QStringLiteral("bus"), {QStringLiteral("--pty")});
    ASSERT_FALSE(gw1->First().isEmpty() || gw2->First().isEmpty() || bus->First().isEmpty());
    QStringList archives;
    for (int i = 1; i <= 3; ++i) {
        archives << Archive(QStringLiteral("g1m%1.sbd").arg(i), 3, Gateway(*gw1),
                            QStringLiteral("100%1").arg(i));
        archives << Archive(QStringLiteral("g2m%1.sbd").arg(i), 3, Gateway(*gw2),
                            QStringLiteral("200%1").arg(i));
    }
    archives << Archive(QStringLiteral("bus1.sbd"), 1, bus->First(), QString());
    // The modem emulator is started on a pseudo-terminal, and its first line is that terminal's
    // path.
    const auto modem = Sim(QStringLiteral("modem"), {QStringLiteral("--modem-pty")});
    ASSERT_FALSE(modem->First().isEmpty());
    {
        TSBDFile f;
        f.SetConnectionType(2);
        f.SetPortPath(modem->First());
        f.SetPhoneNumber(QStringLiteral("+7 900 123 45 67"));
        f.SetPhases(3);
        QString error;
        ASSERT_TRUE(f.SaveToFile(Path(QStringLiteral("call1.sbd")), error)) << error.toStdString();
        archives << Path(QStringLiteral("call1.sbd"));
    }
    const QString log = Path(QStringLiteral("round.log"));

    // --gap 300 asks for 300 ms between sessions on one line, which the transcript check below
    // measures.
    const TPollRun r = RunPoll(QStringList{QStringLiteral("--json"), QStringLiteral("--info"),
                                           QStringLiteral("C"), QStringLiteral("--gap"),
                                           QStringLiteral("300"), QStringLiteral("--log"), log} +
                               archives);
    ASSERT_EQ(r.Code, 0) << r.Out.toStdString() << r.Err.toStdString();
    ASSERT_EQ(r.Meters.size(), archives.size()) << r.Out.toStdString();
    for (const QString& a : archives) {
        SCOPED_TRACE(a.toStdString());
        const QJsonObject o = MeterOf(r, a);
        EXPECT_EQ(o.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        // --info C reads current values only, so each archive gains exactly one current row.
        EXPECT_EQ(o.value(QStringLiteral("rows")).toObject().value(QStringLiteral("current")).toInt(), 1);
        EXPECT_EQ(o.value(QStringLiteral("attempts")).toInt(), 1);
        EXPECT_GT(o.value(QStringLiteral("bytes_received")).toDouble(), 0);
        EXPECT_EQ(CurrentRows(a), 1);
    }
    EXPECT_EQ(MeterOf(r, archives[0]).value(QStringLiteral("line")).toString(),
              QStringLiteral("tcp ") + Gateway(*gw1));
    EXPECT_EQ(MeterOf(r, archives[0]).value(QStringLiteral("address")).toString(),
              QStringLiteral("1001"));
    EXPECT_EQ(r.Summary.value(QStringLiteral("ok")).toInt(), archives.size());
    EXPECT_EQ(r.Summary.value(QStringLiteral("lines")).toInt(), 4);
    // The line name keeps the terminal path but drops the spaces from the phone number.
    EXPECT_EQ(MeterOf(r, Path(QStringLiteral("call1.sbd"))).value(QStringLiteral("line")).toString(),
              QStringLiteral("serial %1, phone +79001234567").arg(modem->First()));
    EXPECT_EQ(r.Summary.value(QStringLiteral("exit")).toInt(), 0);

    // Each gateway: its three meters one after another, each session with its
    // closing break, the gap kept between them.
    for (const TSim* gw : {gw1.get(), gw2.get()}) {
        const QList<TSession> sessions = Sessions(gw->Transcript());
        ASSERT_EQ(sessions.size(), 3);
        ExpectOneAtATimeWithBreaks(sessions, 300);
        QStringList addresses;
        for (const TSession& s : sessions)
            addresses << s.SignOn;
        addresses.sort();
        EXPECT_EQ(addresses, (gw == gw1.get() ? QStringList{"1001", "1002", "1003"}
                                              : QStringList{"2001", "2002", "2003"}));
    }
    // Only the last session's break is checked for the bus and the modem.
    for (const TSim* line : {bus.get(), modem.get()}) {
        const QList<TSession> sessions = Sessions(line->Transcript());
        ASSERT_FALSE(sessions.isEmpty());
        EXPECT_TRUE(sessions.last().Break);
    }

    // The lines ran together: the first sessions of the two gateways overlap, and
    // the round took less than its lines one after another.
    const TSession first1 = Sessions(gw1->Transcript()).first();
    const TSession first2 = Sessions(gw2->Transcript()).first();
    // Two spans overlap when the later start comes before the earlier end.
    EXPECT_LT(std::max(first1.First, first2.First), std::min(first1.Last, first2.Last));
    const auto time = [](const QJsonObject& o, const char* key) {
        return QDateTime::fromString(o.value(QLatin1String(key)).toString(), Qt::ISODateWithMs);
    };
    // For each line, the span runs from its earliest meter start to its latest meter end. The sum
    // of the spans is what the lines would take one after another; for example, four lines of 2 s
    // each give 8 s, and a round shorter than that shows that the lines overlapped.
    QMap<QString, QPair<QDateTime, QDateTime>> lines;
    for (const QJsonObject& o : r.Meters) {
        auto& span = lines[o.value(QStringLiteral("line")).toString()];
        const QDateTime started = time(o, "started"), ended = time(o, "ended");
        ASSERT_TRUE(started.isValid() && ended.isValid());
        if (!span.first.isValid() || started < span.first)
            span.first = started;
        if (!span.second.isValid() || ended > span.second)
            span.second = ended;
    }
    qint64 sum = 0;
    for (const auto& span : std::as_const(lines))
        sum += span.first.msecsTo(span.second);
    const qint64 round = time(r.Summary, "started").msecsTo(time(r.Summary, "ended"));
    EXPECT_LT(round, sum);

    // One log for the round, every line in the poll log's format and named by its archive.
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList logLines =
        QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    static const QRegularExpression format(
        QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} : "
                       "(g[12]m[123]|bus1|call1)\\.sbd: \\S"));
    for (const QString& line : logLines)
        EXPECT_TRUE(format.match(line).hasMatch()) << line.toStdString();
    // Exactly one "ok" entry for g2m3.sbd shows that each archive is logged once.
    EXPECT_TRUE(logLines.filter(QStringLiteral(": g2m3.sbd: ok")).size() == 1) << logLines.join(u'\n').toStdString();
}

// The archive as a sarnfile dump (one JSON object).
QJsonObject Dump(const QString& archive)
{
    QProcess p;
    p.start(QStringLiteral(SARNFILE_PATH), {QStringLiteral("dump"), archive});
    EXPECT_TRUE(p.waitForFinished(RunTimeoutMs));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// What the round saves is what "SarnRead /POLL" saves of the same meter: the same
// interpretation of the same answers into the same tables.
TEST_F(SarnPoll, SavesAnArchiveAsTheReadersPollSavesIt)
{
    // Both archives point at the same gateway; the reader polls its archive first, then the round
    // polls the other.
    const auto gw = Sim(QStringLiteral("gw"), TcpGateway);
    const QString byReader = Archive(QStringLiteral("reader.sbd"), 3, Gateway(*gw), {});
    const QString byRound = Archive(QStringLiteral("round.sbd"), 3, Gateway(*gw), {});
    QProcess reader;
    // No display variables, and XDG_CONFIG_HOME inside the temporary directory, so any
    // configuration the reader uses lies there.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("config")));
    reader.setProcessEnvironment(env);
    reader.start(QStringLiteral(SARNREAD_PATH),
                 {QStringLiteral("/NOREG"), QStringLiteral("/POLL:") + Path(QStringLiteral("reader.log")),
                  QStringLiteral("/INFO:CLDME"), byReader});
    ASSERT_TRUE(reader.waitForFinished(RunTimeoutMs));
    ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    const TPollRun r = RunPoll({QStringLiteral("--json"), QStringLiteral("--info"),
                                QStringLiteral("CLDME"), byRound});
    ASSERT_EQ(r.Code, 0) << r.Out.toStdString() << r.Err.toStdString();

    // take() removes currents and loads, so the final equality compares only the remaining tables.
    QJsonObject a = Dump(byReader), b = Dump(byRound);
    // The current readings carry the time they were read.
    EXPECT_EQ(a.take(QStringLiteral("currents")).toArray().size(), 1);
    EXPECT_EQ(b.take(QStringLiteral("currents")).toArray().size(), 1);
    // A half-hour of the load profile may have ended between the two polls.
    const QJsonArray loadsA = a.take(QStringLiteral("loads")).toArray();
    const QJsonArray loadsB = b.take(QStringLiteral("loads")).toArray();
    ASSERT_GT(loadsA.size(), 0);
    // The round runs after the reader, so it may hold one more half-hour row, and the rows both
    // have must match.
    ASSERT_GE(loadsB.size(), loadsA.size());
    EXPECT_LE(loadsB.size(), loadsA.size() + 1);
    for (qsizetype i = 0; i < loadsA.size(); ++i)
        ASSERT_EQ(loadsA[i], loadsB[i]) << "load row " << i;
    a.remove(QStringLiteral("tcpAddress"));
    b.remove(QStringLiteral("tcpAddress"));
    EXPECT_GT(a.value(QStringLiteral("days")).toArray().size(), 0);
    EXPECT_GT(a.value(QStringLiteral("events")).toArray().size(), 0);
    EXPECT_EQ(a, b);
    const QJsonObject rows = MeterOf(r, byRound).value(QStringLiteral("rows")).toObject();
    // The round's JSON row counts must agree with what its dump holds.
    EXPECT_EQ(rows.value(QStringLiteral("day")).toInt(), a.value(QStringLiteral("days")).toArray().size());
    EXPECT_EQ(rows.value(QStringLiteral("load")).toInt(), loadsB.size());
}

// The caps on sessions at once: with one line at a time, or one session at a
// time to a host, the sessions of two gateways on one host never overlap.
TEST_F(SarnPoll, TheCapsKeepSessionsOfTwoGatewaysApart)
{
    // Two runs, each with one cap. The tag, taken from the option name without its dashes, keeps
    // the files of the two runs apart.
    const QList<QStringList> caps = {
        {QStringLiteral("--max-lines"), QStringLiteral("1")},
        {QStringLiteral("--host-connections"), QStringLiteral("1")},
    };
    for (const QStringList& cap : caps) {
        SCOPED_TRACE(cap.join(u' ').toStdString());
        const QString tag = cap.first().mid(2);
        const auto gw1 = Sim(tag + QStringLiteral("-gw1"), TcpGateway);
        const auto gw2 = Sim(tag + QStringLiteral("-gw2"), TcpGateway);
        QStringList archives;
        for (int i = 1; i <= 2; ++i) {
            archives << Archive(tag + QStringLiteral("-a%1.sbd").arg(i), 3, Gateway(*gw1),
                                QString::number(i));
            archives << Archive(tag + QStringLiteral("-b%1.sbd").arg(i), 3, Gateway(*gw2),
                                QString::number(i));
        }
        const TPollRun r = RunPoll(cap + QStringList{QStringLiteral("--json"), QStringLiteral("--info"),
                                                     QStringLiteral("C"), QStringLiteral("--gap"),
                                                     QStringLiteral("0")} +
                                   archives);
        ASSERT_EQ(r.Code, 0) << r.Out.toStdString() << r.Err.toStdString();
        // All four sessions of both gateways are merged and sorted by start; with --gap 0
        // consecutive sessions only have to be apart.
        QList<TSession> all = Sessions(gw1->Transcript()) + Sessions(gw2->Transcript());
        ASSERT_EQ(all.size(), 4);
        std::sort(all.begin(), all.end(),
                  [](const TSession& a, const TSession& b) { return a.First < b.First; });
        ExpectOneAtATimeWithBreaks(all, 0);
    }
}

// A meter that stays silent is tried again after the retry delay, doubled for
// each further attempt, and then reported with its last error.
TEST_F(SarnPoll, RetriesWaitLongerEachTime)
{
    // A gateway that drops the line mid-session fails at once, so the waits
    // measured are the retries' own rather than a silent meter's time-outs.
    const auto drop = Sim(QStringLiteral("drop"), TcpGateway + QStringList{"--fault", "drop-after=3"});
    const QString archive = Archive(QStringLiteral("drop.sbd"), 3, Gateway(*drop), {});
    // Two retries give three attempts. With a delay of 1 s, the first wait is at least 1000 ms and
    // the doubled second wait at least 2000 ms.
    const TPollRun r = RunPoll({QStringLiteral("--json"), QStringLiteral("--info"), QStringLiteral("C"),
                                QStringLiteral("--retries"), QStringLiteral("2"),
                                QStringLiteral("--retry-delay"), QStringLiteral("1"), archive});
    // Exit code 1 when a meter fails.
    EXPECT_EQ(r.Code, 1);
    const QJsonObject o = MeterOf(r, archive);
    EXPECT_EQ(o.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(o.value(QStringLiteral("attempts")).toInt(), 3);
    EXPECT_FALSE(o.value(QStringLiteral("error")).toString().isEmpty());
    const QList<TSession> sessions = Sessions(drop->Transcript());
    ASSERT_EQ(sessions.size(), 3);
    EXPECT_GE(sessions[0].Last.msecsTo(sessions[1].First), 1000);
    EXPECT_GE(sessions[1].Last.msecsTo(sessions[2].First), 2000);
}

// Five archives on four emulators. Retries default to 0, while the silent gateway's line and
// drop.sbd's own entry each give one, hence two attempts. The wrong password and the foreign meter
// end after one attempt.
TEST_F(SarnPoll, EachFaultEndsAsItsOwnMeterWhileTheOthersAreRead)
{
    const auto good = Sim(QStringLiteral("good"), TcpGateway);
    const auto silent = Sim(QStringLiteral("silent"), TcpGateway + QStringList{"--fault", "silence"});
    const auto foreign = Sim(QStringLiteral("foreign"), TcpGateway + QStringList{"--fault", "foreign-id"});
    const auto drop = Sim(QStringLiteral("drop"), TcpGateway + QStringList{"--fault", "drop-after=3"});
    const QString ok = Archive(QStringLiteral("ok.sbd"), 3, Gateway(*good), QStringLiteral("1"));
    const QString wrongPassword =
        Archive(QStringLiteral("password.sbd"), 3, Gateway(*good), QStringLiteral("2"));
    const QString silentMeter = Archive(QStringLiteral("silent.sbd"), 3, Gateway(*silent), {});
    const QString foreignMeter = Archive(QStringLiteral("foreign.sbd"), 3, Gateway(*foreign), {});
    const QString dropped = Archive(QStringLiteral("drop.sbd"), 3, Gateway(*drop), {});
    // The fleet file names "wrong.pw" relative to itself; both sit in the temporary directory.
    PasswordFile(QStringLiteral("wrong.pw"), "99999999");
    QFile fleet(Path(QStringLiteral("fleet.toml")));
    ASSERT_TRUE(fleet.open(QIODevice::WriteOnly));
    // Retries come from the line of the silent gateway and from the dropping
    // archive's own entry; the round's default is none.
    fleet.write(QStringLiteral(R"(
info = "C"
retries = 0
retry_delay = 1
gap = 0

[[archive]]
path = "*.sbd"

[[archive]]
path = "password.sbd"
password_file = "wrong.pw"

[[archive]]
path = "drop.sbd"
retries = 1

[[line]]
tcp = "%1"
retries = 1
)")
                    .arg(Gateway(*silent))
                    .toUtf8());
    fleet.close();

    const TPollRun r = RunPoll({QStringLiteral("--fleet"), fleet.fileName(), QStringLiteral("--json")});
    ASSERT_EQ(r.Code, 1) << r.Out.toStdString() << r.Err.toStdString();
    ASSERT_EQ(r.Meters.size(), 5) << r.Out.toStdString();
    struct TExpect
    {
        QString Archive;
        const char* Result;
        int Attempts; // a fault another attempt may cure is tried again
    };
    const TExpect expected[] = {
        {ok, "ok", 1},
        {wrongPassword, "failed", 1},
        {silentMeter, "failed", 2},
        {foreignMeter, "failed", 1},
        {dropped, "failed", 2},
    };
    for (const TExpect& e : expected) {
        SCOPED_TRACE(e.Archive.toStdString());
        const QJsonObject o = MeterOf(r, e.Archive);
        EXPECT_EQ(o.value(QStringLiteral("result")).toString(), QLatin1String(e.Result));
        EXPECT_EQ(o.value(QStringLiteral("attempts")).toInt(), e.Attempts);
        // An error text is present exactly when the result is not "ok".
        EXPECT_EQ(o.value(QStringLiteral("error")).toString().isEmpty(), e.Result == QLatin1String("ok"));
    }
    EXPECT_EQ(CurrentRows(ok), 1);
    EXPECT_EQ(CurrentRows(foreignMeter), 0) << "a foreign meter's answers are not taken";
    EXPECT_EQ(r.Summary.value(QStringLiteral("ok")).toInt(), 1);
    EXPECT_EQ(r.Summary.value(QStringLiteral("failed")).toInt(), 4);
    EXPECT_EQ(r.Summary.value(QStringLiteral("exit")).toInt(), 1);
    // The refused password was sent once and never again.
    int passwordSessions = 0;
    for (const TSession& s : Sessions(good->Transcript()))
        passwordSessions += s.SignOn == QLatin1String("2");
    EXPECT_EQ(passwordSessions, 1);
}

TEST_F(SarnPoll, AnArchiveHeldByAnotherProgramIsReportedLockedAndLeftAlone)
{
    const auto gw = Sim(QStringLiteral("gw"), TcpGateway);
    const QString held = Archive(QStringLiteral("held.sbd"), 3, Gateway(*gw), QStringLiteral("1"));
    const QString free = Archive(QStringLiteral("free.sbd"), 3, Gateway(*gw), QStringLiteral("2"));
    QString error;
    // The test process holds the lock for the whole round.
    const std::unique_ptr<QLockFile> lock = LockArchive(held, 0, error);
    ASSERT_TRUE(lock && lock->isLocked()) << error.toStdString();
    // The held archive's bytes before the round, compared afterwards to show it was not written.
    const QByteArray before = [&] {
        QFile f(held);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    const TPollRun r = RunPoll({QStringLiteral("--json"), QStringLiteral("--info"), QStringLiteral("C"),
                                QStringLiteral("--retries"), QStringLiteral("0"), held, free});
    EXPECT_EQ(r.Code, 1) << r.Err.toStdString();
    EXPECT_EQ(MeterOf(r, held).value(QStringLiteral("result")).toString(), QStringLiteral("locked"));
    EXPECT_FALSE(MeterOf(r, held).value(QStringLiteral("error")).toString().isEmpty());
    EXPECT_EQ(MeterOf(r, free).value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(r.Summary.value(QStringLiteral("locked")).toInt(), 1);
    QFile f(held);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    const QList<TSession> sessions = Sessions(gw->Transcript());
    // One session alone on the shared gateway shows that the held archive's meter was never
    // called.
    ASSERT_EQ(sessions.size(), 1) << "only the free archive's meter is called";
    EXPECT_EQ(sessions[0].SignOn, QStringLiteral("2"));
}

TEST_F(SarnPoll, AFleetFileErrorNamesItsLineAndTouchesNoMeter)
{
    const auto gw = Sim(QStringLiteral("gw"), TcpGateway);
    Archive(QStringLiteral("m1.sbd"), 3, Gateway(*gw), QStringLiteral("1"));
    // Place is the ":line:column: " or ":line:" that must follow the file name on stderr; the
    // third case, a syntax error, is checked by line only.
    const struct
    {
        const char* Text;
        const char* Place;
    } cases[] = {
        {"[[archive]]\npath = \"*.sbd\"\n\nretries = \"two\"\n", ":4:11: "},
        {"[[archive]]\npath = \"*.sbd\"\n[[archive]]\npath = \"missing-*.sbd\"\n", ":4:8: "},
        {"gap = 200\n[[archive\npath = \"*.sbd\"\n", ":2:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        QFile fleet(Path(QStringLiteral("fleet.toml")));
        ASSERT_TRUE(fleet.open(QIODevice::WriteOnly | QIODevice::Truncate));
        fleet.write(c.Text);
        fleet.close();
        const TPollRun r = RunPoll({QStringLiteral("--fleet"), fleet.fileName(), QStringLiteral("--json")});
        EXPECT_EQ(r.Code, 2);
        EXPECT_TRUE(r.Out.isEmpty()) << r.Out.toStdString();
        // Exit 2, nothing on stdout and a "sarnpoll: " prefix mark an error reported before any
        // polling.
        EXPECT_TRUE(r.Err.startsWith(QStringLiteral("sarnpoll: ") + fleet.fileName() +
                                     QLatin1String(c.Place)))
            << r.Err.toStdString();
    }
    // Checked after all three runs: an empty or absent transcript means no connection was made.
    EXPECT_TRUE(Sessions(gw->Transcript()).isEmpty()) << "no connection was made";
}

TEST_F(SarnPoll, ABadCommandLineExitsWithTwo)
{
    const QString archive = Archive(QStringLiteral("m.sbd"), 3, QStringLiteral("127.0.0.1:1"), {});
    // Cases: non-numeric retries, a bad info letter, zero lines, a missing archive, no arguments,
    // and a missing password file.
    const QList<QStringList> cases = {
        {QStringLiteral("--retries"), QStringLiteral("two"), archive},
        {QStringLiteral("--info"), QStringLiteral("CX"), archive},
        {QStringLiteral("--max-lines"), QStringLiteral("0"), archive},
        {Path(QStringLiteral("missing.sbd"))},
        {},
        {QStringLiteral("--password-file"), Path(QStringLiteral("none.pw")), archive},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        const TPollRun r = RunPoll(args);
        EXPECT_EQ(r.Code, 2);
        EXPECT_TRUE(r.Err.startsWith(QLatin1String("sarnpoll: "))) << r.Err.toStdString();
    }
}

TEST_F(SarnPoll, TheDeadlineEndsTheRoundAndLeavesNoSessionWithoutItsBreak)
{
    // Every answer late: one session outlasts the deadline.
    const auto gw = Sim(QStringLiteral("slow"), TcpGateway + QStringList{"--fault", "delay=400"});
    QStringList archives;
    for (int i = 1; i <= 3; ++i)
        archives << Archive(QStringLiteral("m%1.sbd").arg(i), 3, Gateway(*gw), QString::number(i));

    // Each answer comes 400 ms late and the deadline is 2 s. One session starts and is cut short,
    // so all three archives are "not-read", the two never started have a null "started", and the
    // running one must still end with its break.
    const TPollRun r = RunPoll(QStringList{QStringLiteral("--json"), QStringLiteral("--info"),
                                           QStringLiteral("CLDME"), QStringLiteral("--deadline"),
                                           QStringLiteral("2")} +
                               archives);
    EXPECT_EQ(r.Code, 1) << r.Err.toStdString();
    ASSERT_EQ(r.Meters.size(), 3) << r.Out.toStdString();
    int neverStarted = 0;
    for (const QJsonObject& o : r.Meters) {
        EXPECT_EQ(o.value(QStringLiteral("result")).toString(), QStringLiteral("not-read"));
        // A bool adds 1 when "started" is null.
        neverStarted += o.value(QStringLiteral("started")).isNull();
    }
    EXPECT_EQ(neverStarted, 2);
    EXPECT_EQ(r.Summary.value(QStringLiteral("not-read")).toInt(), 3);
    const QList<TSession> sessions = Sessions(gw->Transcript());
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_TRUE(sessions[0].Break);
    for (const QString& a : archives)
        EXPECT_GE(CurrentRows(a), 0) << "every archive still loads";
}

TEST_F(SarnPoll, SigtermEndsRunningSessionsWithTheirBreakAndKeepsArchivesWhole)
{
    const auto gw1 = Sim(QStringLiteral("gw1"), TcpGateway + QStringList{"--fault", "delay=200"});
    const auto gw2 = Sim(QStringLiteral("gw2"), TcpGateway + QStringList{"--fault", "delay=200"});
    QStringList archives;
    for (int i = 1; i <= 2; ++i) {
        archives << Archive(QStringLiteral("a%1.sbd").arg(i), 3, Gateway(*gw1), QString::number(i));
        archives << Archive(QStringLiteral("b%1.sbd").arg(i), 3, Gateway(*gw2), QString::number(i));
    }
    QProcess p;
    p.start(QStringLiteral(SARNPOLL_PATH),
            QStringList{QStringLiteral("--json"), QStringLiteral("--info"), QStringLiteral("CLDME")} +
                archives);
    ASSERT_TRUE(p.waitForStarted(10000));
    // Both lines in dialogue: a request has reached each gateway.
    QDeadlineTimer wait(60000);
    const auto requested = [](const TSim& sim) {
        QFile f(sim.Transcript());
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("C>M <SOH>R1");
    };
    while (!(requested(*gw1) && requested(*gw2)) && !wait.hasExpired() &&
           p.state() == QProcess::Running)
        p.waitForFinished(50);
    ASSERT_EQ(p.state(), QProcess::Running) << "the round ended before it could be stopped";
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(RunTimeoutMs));
    // Parse reads the output already buffered by the exited process.
    const TPollRun r = Parse(p);
    EXPECT_EQ(r.Code, 1) << r.Err.toStdString();
    ASSERT_EQ(r.Meters.size(), 4) << r.Out.toStdString();
    EXPECT_TRUE(r.Summary.value(QStringLiteral("stopped")).toBool());
    for (const QJsonObject& o : r.Meters)
        EXPECT_NE(o.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    for (const TSim* gw : {gw1.get(), gw2.get()}) {
        const QList<TSession> sessions = Sessions(gw->Transcript());
        // A single session on each gateway shows that no second archive was started after the
        // signal.
        ASSERT_EQ(sessions.size(), 1) << "no session starts after the signal";
        EXPECT_TRUE(sessions[0].Break);
    }
    // Every archive as before (no rows) or with what was read.
    for (const QString& a : archives)
        EXPECT_GE(CurrentRows(a), 0) << a.toStdString();
}

} // namespace
