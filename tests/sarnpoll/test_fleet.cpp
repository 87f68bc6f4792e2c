// The fleet file's reading and its errors, the grouping of archives into lines
// and the retry delays, without a meter.

#include "FleetFile.h"
#include "FleetLines.h"
#include "FleetRound.h"
#include "ElectricMeterJobsCommands.h"
#include "ReadController.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class Fleet : public ::testing::Test
{
protected:
    // QTemporaryDir deletes itself and everything written under it when the fixture is destroyed,
    // so each test starts from an empty tree.
    QTemporaryDir Dir;

    QString Path(const QString& name) const { return Dir.filePath(name); }

    // Writes text to a file under the temporary directory, creating its parent directories first.
    // Permissions default to owner read and write, the mode a password file must have; a test
    // passes ReadOther to get the rejected case.
    void Write(const QString& name, const QByteArray& text,
               QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
    {
        // QFile::open does not create missing directories, so "a/" and "b/" are made here first.
        QDir().mkpath(QFileInfo(Path(name)).absolutePath());
        QFile f(Path(name));
        // ASSERT_TRUE in a void helper returns only from the helper, so the test goes on and fails
        // later on the file's absence.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        f.setPermissions(permissions);
    }

    // The three archives hold a single byte, since these tests use only their paths. The password
    // "22222222" has eight characters, the most the reader accepts (see the "at most 8" case).
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Write(QStringLiteral("a/m1.sbd"), "x");
        Write(QStringLiteral("a/m2.sbd"), "x");
        Write(QStringLiteral("b/m3.sbd"), "x");
        Write(QStringLiteral("read.pw"), "22222222\n");
    }
};

TEST_F(Fleet, ReadsArchivesWithTheirSettingsLaterEntriesWinning)
{
    // Top-level keys become Defaults. The [[archive]] entries apply in file order: the glob gives
    // gap 50 to all three archives, and the later a/m2.sbd entry overrides info and retries for
    // that archive alone.
    Write(QStringLiteral("fleet.toml"), R"(
info = "cd"
retries = 4
deadline = 600
max_lines = 3
password_file = "read.pw"

[[archive]]
path = "*/m*.sbd"
gap = 50

[[archive]]
path = "a/m2.sbd"
info = "LE"
retries = 0

[[line]]
tcp = "GATEWAY.example:4001"
retry_delay = 9
)");
    TFleetError error;
    // error is read only when the result is empty, and then its ToString gives the assertion
    // message.
    const std::optional<TFleet> fleet = ReadFleetFile(Path(QStringLiteral("fleet.toml")), error);
    ASSERT_TRUE(fleet) << error.ToString().toStdString();
    // Lower-case "cd" yields the same flags as "CD", because the letters are read without regard
    // to case.
    EXPECT_EQ(fleet->Defaults.Info, piCurrent | piDays);
    EXPECT_EQ(fleet->Defaults.Retries, 4);
    EXPECT_EQ(fleet->Defaults.Password, QStringLiteral("22222222"));
    EXPECT_EQ(fleet->DeadlineS, 600);
    EXPECT_EQ(fleet->MaxLines, 3);
    // The glob matches a/m1, a/m2 and b/m3 in path order. The second entry names a file that is
    // already matched, so it adds no fourth archive.
    ASSERT_EQ(fleet->Archives.size(), 3);
    EXPECT_EQ(fleet->Archives[0].Path, Path(QStringLiteral("a/m1.sbd")));
    EXPECT_EQ(fleet->Archives[1].Path, Path(QStringLiteral("a/m2.sbd")));
    EXPECT_EQ(fleet->Archives[2].Path, Path(QStringLiteral("b/m3.sbd")));
    EXPECT_EQ(fleet->Archives[0].Settings.GapMs, 50);
    // Per-archive Settings hold only what entries set. The top-level info lives in Defaults, so
    // the first archive's Info is unset.
    EXPECT_FALSE(fleet->Archives[0].Settings.Info);
    // The second entry overrides what it sets and keeps the glob's gap.
    EXPECT_EQ(fleet->Archives[1].Settings.GapMs, 50);
    EXPECT_EQ(fleet->Archives[1].Settings.Info, piLoad | piEvents);
    // An explicit retries = 0 is kept as set, which is different from leaving the key out.
    EXPECT_EQ(fleet->Archives[1].Settings.Retries, 0);
    ASSERT_EQ(fleet->Lines.size(), 1);
    // Named as an archive's link names it, so that the two meet.
    EXPECT_EQ(fleet->Lines[0].Resource, QStringLiteral("tcp gateway.example:4001"));
    // The line's retry_delay goes to its own Settings, not to Defaults.
    EXPECT_EQ(fleet->Lines[0].Settings.RetryDelayS, 9);
}

TEST_F(Fleet, AnErrorNamesItsLineAndColumn)
{
    // ReadOther lets others read this password file, which the reader refuses with a chmod hint.
    Write(QStringLiteral("open.pw"), "22222222\n",
          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    // Nine characters, one more than a meter takes.
    Write(QStringLiteral("long.pw"), "123456789\n");
    struct TCase
    {
        const char* Name;
        const char* Text;
        int Line;
        int Column;
        const char* Says;
    };
    const TCase cases[] = {
        {"a TOML syntax error", "retries = 2\ninfo = \"C\n", 2, 10, ""},
        {"an unknown key", "[[archive]]\npath = \"a/*.sbd\"\nretires = 3\n", 3, 1, "unknown key retires"},
        {"letters other than CLDME", "info = \"CX\"\n[[archive]]\npath = \"a/*.sbd\"\n", 1, 8,
         "letters C, L, D, M, E"},
        {"retries out of range", "[[archive]]\npath = \"a/*.sbd\"\nretries = 101\n", 3, 11,
         "outside 0..100"},
        {"a gap that is text", "gap = \"200\"\n[[archive]]\npath = \"a/*.sbd\"\n", 1, 7, "whole number"},
        {"a password in clear", "[[archive]]\npath = \"a/*.sbd\"\n  password = \"11111111\"\n", 3, 3,
         "password_file"},
        {"a glob that matches nothing", "[[archive]]\npath = \"c/*.sbd\"\n", 2, 8, "names no archive"},
        {"an archive without a path", "[[archive]]\ninfo = \"C\"\n", 1, 1, "needs a path"},
        {"a password file others may read", "[[archive]]\npath = \"a/*.sbd\"\npassword_file = \"open.pw\"\n",
         3, 17, "chmod 600"},
        {"a password longer than a meter takes", "password_file = \"long.pw\"\n[[archive]]\npath = \"a/*.sbd\"\n",
         1, 17, "at most 8"},
        {"a line without its resource", "[[archive]]\npath = \"a/*.sbd\"\n[[line]]\ngap = 5\n", 3, 1,
         "tcp, serial or phone"},
        {"archive as a plain table", "[archive]\npath = \"a/*.sbd\"\n", 1, 1, "[[archive]]"},
        {"a gateway without its port", "[[archive]]\npath = \"a/*.sbd\"\n[[line]]\ntcp = \"10.0.0.7\"\n",
         4, 7, "names no HOST:PORT"},
    };
    // bad.toml is overwritten for each case, and SCOPED_TRACE names the case in any failure.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Write(QStringLiteral("bad.toml"), c.Text);
        TFleetError error;
        EXPECT_FALSE(ReadFleetFile(Path(QStringLiteral("bad.toml")), error));
        EXPECT_EQ(error.Line, c.Line) << error.ToString().toStdString();
        EXPECT_EQ(error.Column, c.Column) << error.ToString().toStdString();
        EXPECT_TRUE(error.Text.contains(QLatin1String(c.Says))) << error.Text.toStdString();
        // ToString prefixes the message with "path:line:column: ".
        EXPECT_TRUE(error.ToString().startsWith(
            QStringLiteral("%1:%2:%3: ").arg(Path(QStringLiteral("bad.toml"))).arg(c.Line).arg(c.Column)))
            << error.ToString().toStdString();
    }
}

// Any character outside C, L, D, M, E in either case makes the whole string fail, including a
// space and a look-alike letter. An empty string gives zero flags, not a failure.
TEST(FleetInfo, LettersInAnyCaseAndOrder)
{
    EXPECT_EQ(ParseInfoLetters(QStringLiteral("CLDME")), PollInfoAll);
    EXPECT_EQ(ParseInfoLetters(QStringLiteral("emc")), piEvents | piMonths | piCurrent);
    EXPECT_EQ(ParseInfoLetters(QString()), 0);
    EXPECT_FALSE(ParseInfoLetters(QStringLiteral("CA")));
    EXPECT_FALSE(ParseInfoLetters(QStringLiteral("C D")));
    EXPECT_FALSE(ParseInfoLetters(QStringLiteral("С"))); // a Cyrillic letter
}

// GroupLines gives each link the index of a line, and links with equal indexes share one resource.
TEST(FleetLines, ArchivesThatShareAResourceShareALine)
{
    QTemporaryDir dir;
    const QString bus = dir.filePath(QStringLiteral("bus"));
    // Creates an empty file to stand for a serial port; the symlink to it must group with it even
    // though the two paths differ.
    QFile(bus).open(QIODevice::WriteOnly);
    const QString alias = dir.filePath(QStringLiteral("by-id"));
    ASSERT_TRUE(QFile::link(bus, alias));
    const QList<TArchiveLink> links = {
        /*0*/ ArchiveLinkOf(ctTCP, {}, QStringLiteral("10.0.0.7:4001"), {}, QStringLiteral("1")),
        /*1*/ ArchiveLinkOf(ctTCP, {}, QStringLiteral("0.0.0.0@10.0.0.7:4001"), {}, {}),
        /*2*/ ArchiveLinkOf(ctTCP, {}, QStringLiteral("10.0.0.7:4002"), {}, {}),
        /*3*/ ArchiveLinkOf(ctRS, bus, {}, {}, {}),
        /*4*/ ArchiveLinkOf(ctOptical, alias, {}, {}, {}),
        /*5*/ ArchiveLinkOf(ctModem, QStringLiteral("/dev/ttyS0"), {}, QStringLiteral("+7 (900) 1-23"), {}),
        /*6*/ ArchiveLinkOf(ctModem, QStringLiteral("/dev/ttyS1"), {}, QStringLiteral("+7900123"), {}),
        /*7*/ ArchiveLinkOf(ctModem, QStringLiteral("/dev/ttyS1"), {}, QStringLiteral("555"), {}),
        /*8*/ ArchiveLinkOf(ctModem, QStringLiteral("/dev/ttyS2"), {}, QStringLiteral("777"), {}),
        /*9*/ ArchiveLinkOf(ctTCP, {}, QStringLiteral("10.0.0.7"), {}, {}),
        /*10*/ ArchiveLinkOf(ctTCP, {}, QStringLiteral("GATEWAY:4001"), {}, {}),
        /*11*/ ArchiveLinkOf(ctTCP, {}, QStringLiteral("gateway:4001"), {}, {}),
    };
    // A TCP address without a port carries an Error, and GroupLines then gives it no line (-1).
    EXPECT_FALSE(links[9].Error.isEmpty());
    EXPECT_EQ(links[0].Host, QStringLiteral("10.0.0.7"));
    const TFleetLineGroups g = GroupLines(links);
    ASSERT_EQ(g.LineOf.size(), links.size());
    EXPECT_EQ(g.LineOf[0], g.LineOf[1]);  // one gateway, with and without a local address
    EXPECT_NE(g.LineOf[0], g.LineOf[2]);  // another port of the host is another gateway
    EXPECT_EQ(g.LineOf[3], g.LineOf[4]);  // a port and a link to it
    EXPECT_EQ(g.LineOf[5], g.LineOf[6]);  // one number dialled by two modems
    // Links 5 and 6 share a number once the punctuation is dropped, and links 6 and 7 share
    // /dev/ttyS1, so 5, 6 and 7 form one line while 8 stays apart.
    EXPECT_EQ(g.LineOf[6], g.LineOf[7]);  // two numbers dialled by one modem
    EXPECT_NE(g.LineOf[5], g.LineOf[8]);
    EXPECT_EQ(g.LineOf[9], -1);
    EXPECT_EQ(g.LineOf[10], g.LineOf[11]); // host names without regard to case
    // The six lines are {0,1}, {2}, {3,4}, {5,6,7}, {8} and {10,11}; link 9 has none.
    EXPECT_EQ(g.Names.size(), 6);
    EXPECT_EQ(g.Names[g.LineOf[0]], QStringLiteral("tcp 10.0.0.7:4001"));
}

// The second argument counts attempts. Attempt 2 (the first retry) waits the base delay, and each
// later attempt doubles it: with a base of 5000 the waits are 5000, then 10000, then 20000. Zero
// stays zero, and large products are clamped to RetryDelayCapMs.
TEST(FleetRetry, TheDelayDoublesForEachRetryUpToItsCap)
{
    EXPECT_EQ(RetryWaitMs(5000, 2), 5000);
    EXPECT_EQ(RetryWaitMs(5000, 3), 10000);
    EXPECT_EQ(RetryWaitMs(5000, 4), 20000);
    EXPECT_EQ(RetryWaitMs(0, 5), 0);
    EXPECT_EQ(RetryWaitMs(600000, 10), RetryDelayCapMs);
    EXPECT_EQ(RetryWaitMs(86400000, 2), RetryDelayCapMs);
}

} // namespace
