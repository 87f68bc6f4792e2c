// What a new user meets first, run the way the user runs it: every program's help
// without a display, and an installed tree that is only read while the README's
// poll, the tools and the example units do their work.

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cctype>

#include <unistd.h>

namespace {

struct TRun
{
    int Code = -1; // -1: did not end in time; -2: crashed
    QString Out, Err;
};

// A user's session without a display: home, settings, data and state in root/home.
QProcessEnvironment SessionWithoutDisplay(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL",
                             "LC_MESSAGES", "LANGUAGE", "XDG_RUNTIME_DIR"})
        env.remove(QString::fromLatin1(name));
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_STATE_HOME", home + "/.local/state");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("LANG", "ru_RU.UTF-8");
    return env;
}

TRun RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env,
         const QString& workDir, int ms = 60000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workDir);
    p.start(program, args);
    TRun r;
    if (!p.waitForStarted(5000) || !p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished(2000);
        return r;
    }
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Every file and folder under root with its size and time of change: two snapshots
// differ when anything was written, created or removed there. (Tests run as root
// too, whom read-only permissions do not stop, so this is what catches a write.)
QMap<QString, QString> Snapshot(const QString& root)
{
    QMap<QString, QString> result;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        result.insert(QDir(root).relativeFilePath(f.filePath()),
                      f.isDir() ? QStringLiteral("dir")
                                : QStringLiteral("%1 %2").arg(f.size()).arg(
                                      f.lastModified().toMSecsSinceEpoch()));
    }
    return result;
}

std::string Listing(const QMap<QString, QString>& snapshot)
{
    return snapshot.keys().join('\n').toStdString();
}

// A program of the build placed at target as a hard link (a copy where links cannot
// be made), so that "beside the program" is a folder the test watches.
bool PlaceProgram(const QString& built, const QString& target)
{
    return ::link(QFile::encodeName(built).constData(), QFile::encodeName(target).constData()) ==
               0 ||
           QFile::copy(built, target);
}

} // namespace

// --help, -h, /? (the reader) and --version of every program: standard output, exit 0,
// no display needed, and not a single file written anywhere.
TEST(FirstRun, HelpAndVersionNeedNoDisplayAndWriteNothing)
{
    QTemporaryDir root(QStringLiteral(SARN_TEST_WORK_DIR "/first-run-XXXXXX"));
    ASSERT_TRUE(root.isValid());
    const QString bin = root.filePath("bin"), home = root.filePath("home"),
                  work = root.filePath("work");
    for (const QString& dir : {bin, home, work})
        ASSERT_TRUE(QDir().mkpath(dir));
    const struct
    {
        const char* name;
        const char* built;
    } programs[] = {
        {"SarnRead", SARNREAD_PATH},
        {"SarnWrite", SARNWRITE_PATH},
        {"sarnmeter", SARNMETER_PATH},
        {"sarnfile", SARNFILE_PATH},
        {"sarn-meter-sim", SARN_SIM_PATH},
        {"sarn-lcd-sample", SARN_LCD_SAMPLE_PATH},
        {"sarn-screenshots", SARN_SCREENSHOTS_PATH},
        {"sarn-write-screenshots", SARN_WRITE_SCREENSHOTS_PATH},
    };
    for (const auto& p : programs) {
        const QString built = QString::fromUtf8(p.built);
        ASSERT_TRUE(PlaceProgram(built, QDir(bin).filePath(QString::fromLatin1(p.name)))) << p.name;
    }
    // An English language file that knows one text of the help and lacks the rest:
    // the rest comes in Russian, and no template of the missing texts is written.
    const QString english = QDir(bin).filePath("SarnRead.eng");
    {
        QFile f(english);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Messages]\r\nHelpUsage=Usage: SarnRead (English)||\r\n");
    }
    const QMap<QString, QString> before = Snapshot(root.path());
    const QProcessEnvironment env = SessionWithoutDisplay(home);

    const struct
    {
        const char* name;
        QStringList args;
        const char* expected; // a regular expression for the whole output
    } cases[] = {
        {"SarnRead", {"--help"}, "^Использование: SarnRead .*/POLL.*/INFO:.*"
                                 "~/.local/state/sarn.*Коды завершения:\n  0 .*  2 .*\n$"},
        {"SarnRead", {"-h"}, "^Использование: SarnRead "},
        {"SarnRead", {"/?"}, "^Использование: SarnRead "},
        {"SarnRead", {"/NOREG", "/POLL", "/INFO:C", "m.sbd", "--help"}, "^Использование: "},
        {"SarnRead", {"/eng", "--help"}, "^Usage: SarnRead \\(English\\)\n\nКлючи "},
        {"SarnRead", {"--version"}, "^SarnRead " SARN_EXPECTED_VERSION "\n$"},
        {"SarnWrite", {"--help"}, "^Usage: SarnWrite \\[/NOREG\\] \\[FILE\\.sbn\\]\n.*/NOREG .*--version"},
        {"SarnWrite", {"/NOREG", "m.sbn", "--help"}, "^Usage: SarnWrite "},
        {"SarnWrite", {"-h"}, "^Usage: SarnWrite .*-h, --help, /\\?"},
        {"SarnWrite", {"/?"}, "^Usage: SarnWrite "},
        {"SarnWrite", {"--version"}, "^SarnWrite " SARN_EXPECTED_VERSION "\n$"},
        {"sarnmeter", {"--help"}, "^Usage: sarnmeter .*without it the\n.*DefaultPassword"},
        {"sarnfile", {"-h"}, "^Usage: sarnfile "},
        {"sarn-meter-sim", {"--help"}, "^Usage: sarn-meter-sim "},
        {"sarn-lcd-sample", {"--help"}, "^Usage: sarn-lcd-sample FILE\n.*Exit codes:"},
        {"sarn-lcd-sample", {"-h"}, "^Usage: sarn-lcd-sample "},
        {"sarn-lcd-sample", {"--version"}, "^sarn-lcd-sample " SARN_EXPECTED_VERSION "\n$"},
        {"sarn-screenshots", {"--help"}, "^Usage: sarn-screenshots --out DIR .*Exit codes:"},
        {"sarn-screenshots", {"--version"}, "^sarn-screenshots " SARN_EXPECTED_VERSION "\n$"},
        {"sarn-write-screenshots", {"--help"}, "^Usage: sarn-write-screenshots --out DIR .*Exit codes:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args.join(' ').toStdString());
        const TRun r = RunProgram(QDir(bin).filePath(QString::fromLatin1(c.name)), c.args, env, work);
        EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
        const QRegularExpression expected(QString::fromUtf8(c.expected),
                                          QRegularExpression::DotMatchesEverythingOption);
        EXPECT_TRUE(expected.match(r.Out).hasMatch()) << r.Out.toStdString();
        EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();
    }
    const QMap<QString, QString> after = Snapshot(root.path());
    EXPECT_EQ(after, before) << "before:\n" << Listing(before) << "\nafter:\n" << Listing(after);
}

// A usage error of the sample writer is one line and exit 2, and writes nothing.
TEST(FirstRun, SampleWriterNeedsExactlyOneFile)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QProcessEnvironment env = SessionWithoutDisplay(work.filePath("home"));
    const struct
    {
        QStringList args;
        const char* error;
    } cases[] = {
        {{}, "no FILE given"},
        {{"a.LCD", "b.LCD"}, "one FILE only: b.LCD"},
        {{"--frobnicate", "a.LCD"}, "frobnicate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const TRun r = RunProgram(QString::fromUtf8(SARN_LCD_SAMPLE_PATH), c.args, env, work.path());
        EXPECT_EQ(r.Code, 2);
        EXPECT_TRUE(r.Err.startsWith("sarn-lcd-sample: ")) << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(QString::fromUtf8(c.error))) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty());
    }
    EXPECT_TRUE(QDir(work.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    // "--" ends the options: a file may be named like one.
    const TRun r =
        RunProgram(QString::fromUtf8(SARN_LCD_SAMPLE_PATH), {"--", "--help"}, env, work.path());
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    EXPECT_GT(QFileInfo(work.filePath("--help")).size(), 0);
}

namespace {

// The escape of systemd-escape --path: "/" becomes "-", a character other than a
// letter, digit, ":", "_" or "." (not leading) becomes \xNN.
QString SystemdEscapePath(const QString& path)
{
    const QByteArray bytes = QDir::cleanPath(path).mid(1).toUtf8();
    QString result;
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '/')
            result += '-';
        else if (std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' ||
                 (c == '.' && i > 0))
            result += QLatin1Char(c);
        else
            result += QStringLiteral("\\x%1").arg(uint(static_cast<unsigned char>(c)), 2, 16,
                                                  QLatin1Char('0'));
    }
    return result;
}

// The words of a unit's command line: blanks separate them, double quotes keep
// blanks inside one.
QStringList UnitWords(const QString& line)
{
    QStringList words;
    QString word;
    bool quoted = false, any = false;
    for (const QChar c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c.isSpace() && !quoted) {
            if (any)
                words << word;
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        words << word;
    return words;
}

QString ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// An emulator program on a free loopback port.
class TSimProcess
{
public:
    TSimProcess(const QString& program, const QStringList& options, const QProcessEnvironment& env)
    {
        FProcess.setProcessEnvironment(env);
        FProcess.start(program, QStringList{"--tcp", "127.0.0.1:0"} + options);
        if (QTest::qWaitFor([&] { return FProcess.canReadLine(); }, 10000))
            FPort = QString::fromLatin1(FProcess.readLine()).trimmed();
    }
    ~TSimProcess()
    {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    QString Address() const { return FPort.isEmpty() ? QString() : "127.0.0.1:" + FPort; }

private:
    QProcess FProcess;
    QString FPort;
};

void SetReadOnly(const QString& root, bool readOnly)
{
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    QStringList paths{root};
    while (it.hasNext())
        paths << it.next();
    for (const QString& path : paths) {
        QFile::Permissions p = QFile::permissions(path);
        if (readOnly)
            p &= ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther);
        else
            p |= QFile::WriteOwner | QFile::WriteUser;
        QFile::setPermissions(path, p);
    }
}

} // namespace

// cmake --install into a fresh prefix, made read-only: the README's poll, the tools and
// the example units run from there, and nothing is written outside the archive, its log
// and the user's own folders.
TEST(FirstRun, InstalledTreeIsOnlyRead)
{
    QTemporaryDir root(QStringLiteral(SARN_TEST_WORK_DIR "/installed-XXXXXX"));
    ASSERT_TRUE(root.isValid());
    const QString prefix = root.filePath("prefix"), home = root.filePath("home"),
                  work = root.filePath("work"), meters = root.filePath("meters");
    for (const QString& dir : {home, work, meters})
        ASSERT_TRUE(QDir().mkpath(dir));
    const QProcessEnvironment env = SessionWithoutDisplay(home);
    {
        const TRun install = RunProgram(QStringLiteral(SARN_CMAKE),
                                 {"--install", SARN_BUILD_DIR, "--prefix", prefix}, env, work);
        ASSERT_EQ(install.Code, 0) << install.Out.toStdString() << install.Err.toStdString();
    }
    struct TRestore
    {
        QString path;
        ~TRestore() { SetReadOnly(path, false); }
    } restore{prefix};
    SetReadOnly(prefix, true);
    const QString bin = prefix + "/bin";

    // What a user installs: the programs in bin, the data and the documents in share.
    for (const char* file :
         {"bin/SarnRead", "bin/sarnmeter", "bin/sarnfile", "bin/sarnpoll", "bin/sarn-meter-sim",
          "share/sarn/SarnWrite.LCD", "share/man/man1/SarnRead.1.gz",
          "share/man/man1/sarnmeter.1.gz", "share/man/man1/sarnfile.1.gz",
          "share/man/man1/sarn-meter-sim.1.gz", "share/bash-completion/completions/sarnmeter",
          "share/bash-completion/completions/sarnfile",
          "share/man/man1/sarnpoll.1.gz", "share/bash-completion/completions/sarnpoll",
          "share/bash-completion/completions/sarn-meter-sim",
          "share/applications/sarnread.desktop", "share/metainfo/ru.bravik.sarnread.metainfo.xml",
          "share/doc/sarn/examples/sarnread-poll@.service",
          "share/doc/sarn/examples/sarnread-poll@.timer",
          "share/doc/sarn/examples/sarnread-poll.cron", "share/doc/sarn/copyright"})
        EXPECT_TRUE(QFileInfo(QDir(prefix).filePath(QString::fromLatin1(file))).isFile()) << file;
    EXPECT_FALSE(QFileInfo::exists(bin + "/SarnWrite.LCD"));

    const QMap<QString, QString> prefixBefore = Snapshot(prefix);
    TSimProcess sim(bin + "/sarn-meter-sim", {"--model", "3ph"}, env);
    ASSERT_FALSE(sim.Address().isEmpty()) << "the installed emulator did not start";

    const QString archive = meters + "/m17.sbd";
    const struct
    {
        const char* what;
        QString program;
        QStringList args;
        const char* expected; // regular expression for standard output
    } steps[] = {
        {"new archive", bin + "/sarnfile",
         {"new", archive, "--tcp", sim.Address(), "--phases", "3"}, "^$"},
        {"README's poll", bin + "/SarnRead",
         {"/NOREG", "/POLL:" + archive + ".log", "/INFO:CLDME", archive}, "^$"},
        {"poll with the default log", bin + "/SarnRead", {"/NOREG", "/POLL", "/INFO:C", archive},
         "^$"},
        {"English poll", bin + "/SarnRead", {"/NOREG", "/ENG", "/POLL", "/INFO:", archive}, "^$"},
        {"sarnmeter read", bin + "/sarnmeter",
         {"--tcp", sim.Address(), "read", "96.1.1.255", "0.9.2.255"},
         "^96\\.1\\.1\\.255=\\S+\n0\\.9\\.2\\.255=\\d{6}\n$"},
        {"sarnmeter codes", bin + "/sarnmeter", {"codes"}, "10\\.0\\.103\\.255 +0A0067FF"},
        {"sarnfile dump", bin + "/sarnfile", {"dump", archive}, "\"tcpAddress\": \"127\\.0\\.0\\.1:"},
        {"sarnfile csv", bin + "/sarnfile", {"csv", archive, "day"}, "^[^\n]*\\bDT\\b[^\n]*\n.+\n"},
        {"sarnfile LCD", bin + "/sarnfile", {"dump", prefix + "/share/sarn/SarnWrite.LCD"},
         "SARNKT3"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const TRun r = RunProgram(s.program, s.args, env, work);
        EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(s.expected),
                                       QRegularExpression::DotMatchesEverythingOption)
                        .match(r.Out)
                        .hasMatch())
            << r.Out.left(400).toStdString();
    }
    EXPECT_TRUE(ReadText(archive + ".log").contains("Код завершения: 0"));
    // The default log and a new language's template land in the user's folders.
    EXPECT_TRUE(ReadText(home + "/.local/state/sarn/SarnRead.log").contains("Код завершения: 0"));
    EXPECT_TRUE(QFileInfo(home + "/.local/share/sarn/SarnRead.eng").isFile() ||
                QFileInfo(prefix + "/share/sarn/SarnRead.eng").isFile());

    // The example service, its command line started by hand as systemd would for
    // the archive: the instance is the escaped path, the log goes to the state folder.
    const QString service = ReadText(prefix + "/share/doc/sarn/examples/sarnread-poll@.service");
    EXPECT_TRUE(service.contains(QRegularExpression("^Type=oneshot$",
                                                    QRegularExpression::MultilineOption)));
    EXPECT_TRUE(service.contains(QRegularExpression("^TimeoutStartSec=\\d+",
                                                    QRegularExpression::MultilineOption)));
    const QRegularExpressionMatch exec =
        QRegularExpression("^ExecStart=(.*)$", QRegularExpression::MultilineOption).match(service);
    ASSERT_TRUE(exec.hasMatch()) << service.toStdString();
    const QString instance = SystemdEscapePath(archive);
    const QString state = home + "/.local/state";
    QString line = exec.captured(1);
    line.replace("%f", archive).replace("%i", instance).replace("%S", state).replace("%%", "%");
    QStringList words = UnitWords(line);
    ASSERT_GE(words.size(), 2);
    EXPECT_EQ(words.first(), bin + "/SarnRead");
    EXPECT_TRUE(words.contains("/NOREG"));
    const QString program = words.takeFirst();
    {
        const TRun r = RunProgram(program, words, env, work);
        EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
        EXPECT_TRUE(ReadText(state + "/sarn/" + instance + ".log").contains("Код завершения: 0"))
            << (state + "/sarn/" + instance + ".log").toStdString();
    }
    // The crontab line, its archive replaced by ours, run by the shell as cron would.
    {
        const QStringList cron =
            ReadText(prefix + "/share/doc/sarn/examples/sarnread-poll.cron").split('\n');
        QString command;
        for (const QString& l : cron)
            if (!l.startsWith('#') && !l.trimmed().isEmpty())
                command = l.section(' ', 5);
        ASSERT_FALSE(command.isEmpty());
        EXPECT_TRUE(command.startsWith("'" + bin + "/SarnRead'")) << command.toStdString();
        command.replace("/srv/meters/m17.sbd", archive);
        QFile::remove(state + "/sarn/SarnRead.log");
        const TRun r = RunProgram("/bin/sh", {"-c", command}, env, work);
        EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
        EXPECT_TRUE(ReadText(state + "/sarn/SarnRead.log").contains("Код завершения: 0"));
    }

    const QMap<QString, QString> prefixAfter = Snapshot(prefix);
    EXPECT_EQ(prefixAfter, prefixBefore)
        << "before:\n" << Listing(prefixBefore) << "\nafter:\n" << Listing(prefixAfter);
    EXPECT_TRUE(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty())
        << QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ').toStdString();
}

// The bash completion of the tools, asked as bash asks it on Tab: options and
// commands come from the tools' own --help, values from the tools' vocabularies.
TEST(FirstRun, BashCompletionOffersTheToolsCommandsAndOptions)
{
    const QString script = QStringLiteral(
        "source /usr/share/bash-completion/bash_completion\n"
        "source \"$SARN_COMPLETION\"\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; "
        "COMP_POINT=${#COMP_LINE}; COMPREPLY=()\n"
        "_sarn_tools \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SARN_COMPLETION", QStringLiteral(SARN_COMPLETION_PATH));
    env.insert("PATH", QFileInfo(QStringLiteral(SARNMETER_PATH)).absolutePath() + ":" +
                           env.value("PATH"));
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const struct
    {
        QStringList words; // the command line up to the word being completed
        QStringList offered;
        QStringList notOffered;
    } cases[] = {
        {{"sarnmeter", "--t"}, {"--tcp", "--timeout"}, {"--help", "--json"}},
        {{"sarnmeter", "--tcp", "h:1", ""}, {"check", "read", "write", "exec", "codes"}, {}},
        {{"sarnmeter", "--tcp", "h:1", "read", "96.1.1"}, {"96.1.1.255"}, {"check"}},
        {{"sarnfile", ""}, {"dump", "csv", "new"}, {"check"}},
        {{"sarnfile", "new", "a.sbd", "--ty"}, {"--type"}, {}},
        {{"sarnfile", "new", "a.sbd", "--type", ""}, {"optical", "rs485", "modem"}, {}},
        {{"sarnfile", "new", "a.sbd", "--type=r"}, {"rs485"}, {"optical"}},
        {{"sarnfile", "csv", "a.sbd", ""}, {"current", "day", "month", "load", "events"}, {}},
        {{"sarn-meter-sim", "--mo"}, {"--model", "--modem-pty", "--modem-result"}, {"--tcp"}},
        {{"sarn-meter-sim", "--model", ""}, {"1ph", "3ph", "3ph-old", "family", "foreign"}, {}},
        {{"sarnpoll", "--re"}, {"--retries", "--retry-delay"}, {"--tcp"}},
        {{"sarnpoll", "--info", ""}, {"CLDME"}, {"check"}},
        {{"sarnpoll", "--json", "--"}, {"--fleet", "--deadline", "--max-lines"}, {"--model"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.join(' ').toStdString());
        const TRun r = RunProgram("/bin/bash", QStringList{"-c", script, "bash"} + c.words, env,
                           work.path());
        ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
        const QStringList got = r.Out.split('\n', Qt::SkipEmptyParts);
        for (const QString& word : c.offered)
            EXPECT_TRUE(got.contains(word)) << word.toStdString() << " in:\n" << r.Out.toStdString();
        for (const QString& word : c.notOffered)
            EXPECT_FALSE(got.contains(word)) << word.toStdString();
    }
}

// Without --password, sarnmeter sends the DefaultPassword of its settings file, else
// 11111111, as its --help says.
TEST(FirstRun, SarnmeterSendsTheConfiguredDefaultPassword)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QProcessEnvironment env = SessionWithoutDisplay(home.path());
    TSimProcess sim(QStringLiteral(SARN_SIM_PATH),
                    {"--password", "33333333", "--read-password", "44444444"}, env);
    ASSERT_FALSE(sim.Address().isEmpty()) << "the emulator did not start";
    const QString settings = home.filePath(".config/BRAVIK/sarnmeter.conf");
    const struct
    {
        const char* what;
        const char* stored; // nullptr: no settings file
        QStringList options;
        int code;
    } cases[] = {
        {"no settings: 11111111, refused", nullptr, {}, 1},
        {"the stored default", "33333333", {}, 0},
        {"another stored default", "55555555", {}, 1},
        {"--password wins", "55555555", {"--password", "33333333"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(settings);
        if (c.stored) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).absolutePath()));
            QFile f(settings);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("[Main]\nDefaultPassword=") + c.stored + "\n");
        }
        const TRun r = RunProgram(QStringLiteral(SARNMETER_PATH),
                                  QStringList{"--tcp", sim.Address()} + c.options +
                                      QStringList{"read", "96.1.1.255"},
                                  env, home.path());
        EXPECT_EQ(r.Code, c.code) << r.Err.toStdString();
        EXPECT_EQ(r.Out, c.code == 0 ? QStringLiteral("96.1.1.255=12345678\n") : QString());
    }
}
