// The tests' sandbox (tests/TestMain.cpp) and the guard that fails a test that writes
// outside it (tests/TestGuard.h).

#include "TestGuard.h"

#include "wTrans.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

QString Root()
{
    return QFile::decodeName(qgetenv("SARN_TEST_ROOT"));
}

void Write(const QString& path, const QByteArray& data)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Every folder the programs look in for settings, data, logs and documents is the
// test's own, whatever the machine's user has there and whatever is installed.
TEST(Sandbox, EveryFolderFoundByTheEnvironmentIsTheTests)
{
    const QString root = Root();
    ASSERT_FALSE(root.isEmpty());
    ASSERT_TRUE(QFileInfo(root).isDir());
    EXPECT_TRUE(QDir::homePath().startsWith(root + u'/')) << QDir::homePath().toStdString();
    using L = QStandardPaths;
    for (L::StandardLocation kind : {L::GenericDataLocation, L::AppDataLocation, L::GenericConfigLocation,
                                     L::DocumentsLocation,
                                     L::RuntimeLocation, L::GenericCacheLocation})
        for (const QString& dir : QStandardPaths::standardLocations(kind))
            EXPECT_TRUE(dir.startsWith(root + u'/')) << dir.toStdString();
    EXPECT_FALSE(QStandardPaths::standardLocations(L::GenericDataLocation).contains(QStringLiteral("/usr/share")));
}

// A data file is found in the test's system data folder, never in the machine's.
TEST(Sandbox, DataFilesAreLookedUpInTheTestsFolders)
{
    const QString name = QStringLiteral("sandbox-test.LCD");
    EXPECT_TRUE(FindDataFile(name).isEmpty());
    const QStringList system = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    ASSERT_GE(system.size(), 2);
    const QString path = system.last() + QStringLiteral("/sarn/") + name;
    Write(path, "system");
    EXPECT_EQ(FindDataFile(name), path);
    ASSERT_TRUE(QFile::remove(path));
}

// The guard names each file created, changed or removed in a watched folder, with or
// without its subfolders and by name, and leaves programs and other files alone.
TEST(FolderGuard, NamesEveryFileChangedInAWatchedFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString installed = dir.filePath(QStringLiteral("usr/share/sarn"));
    const QString home = dir.filePath(QStringLiteral("home"));
    Write(installed + QStringLiteral("/SarnRead.eng"), "[Messages]\r\nA=a\r\n");
    Write(home + QStringLiteral("/notes.txt"), "mine");
    sarn_test::TFolderGuard guard;
    guard.Watch(installed, true);
    guard.Watch(home, false, {QStringLiteral("*sarn*")});
    guard.Watch(dir.filePath(QStringLiteral("missing")), true);
    EXPECT_TRUE(guard.Changes().isEmpty());

    Write(installed + QStringLiteral("/SarnRead.eng"), "[Messages]\r\nA=b\r\n"); // same size
    Write(installed + QStringLiteral("/reports/new.html"), "x");
    Write(home + QStringLiteral("/SarnRead.log"), "log");
    Write(home + QStringLiteral("/notes.txt"), "other");              // not ours
    Write(home + QStringLiteral("/sub/SarnRead.log"), "log");         // below a flat watch
    Write(dir.filePath(QStringLiteral("missing/SarnWrite.LCD")), "x"); // a folder made
    Write(installed + QStringLiteral("/tool"), "program");
    ASSERT_TRUE(QFile::setPermissions(installed + QStringLiteral("/tool"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    guard.Reset();
    ASSERT_TRUE(QFile::remove(installed + QStringLiteral("/reports/new.html")));
    Write(installed + QStringLiteral("/SarnRead.eng"), "[Messages]\r\nA=c\r\n");
    Write(home + QStringLiteral("/SarnRead.log"), "log2");
    Write(dir.filePath(QStringLiteral("missing/SarnWrite.LCD")), "y");
    Write(installed + QStringLiteral("/tool"), "program2");
    Write(home + QStringLiteral("/notes.txt"), "again");
    EXPECT_EQ(guard.Changes(), (QStringList{
                                   dir.filePath(QStringLiteral("home/SarnRead.log")) + " (changed)",
                                   dir.filePath(QStringLiteral("missing/SarnWrite.LCD")) + " (changed)",
                                   installed + QStringLiteral("/SarnRead.eng (changed)"),
                                   installed + QStringLiteral("/reports/new.html (removed)"),
                               }));
}

// A test that changes a watched file fails with a message naming it, once.
TEST(FolderGuard, FailsTheTestNamingThePath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString installed = dir.filePath(QStringLiteral("usr/share/sarn"));
    ASSERT_TRUE(QDir().mkpath(installed));
    sarn_test::TFolderGuard guard;
    guard.Watch(installed, true);
    guard.Check("nothing written");
    Write(installed + QStringLiteral("/SarnRead.eng"), "[Messages]\r\n");
    const std::string expected = "A.B wrote outside the test's temporary folders: " +
                                 (installed + QStringLiteral("/SarnRead.eng (created)")).toStdString();
    EXPECT_NONFATAL_FAILURE(guard.Check("A.B"), expected);
    EXPECT_TRUE(guard.Changes().isEmpty());
}

// The windows are drawn with the DejaVu fonts only, whatever fonts the machine has:
// every family is one of them (or a generic name standing for one), and a font asked
// for by another name is drawn with them.
TEST(Sandbox, OnlyTheDejaVuFonts)
{
    const QStringList generic{QStringLiteral("Monospace"), QStringLiteral("Sans Serif"), QStringLiteral("Serif")};
    const QStringList families = QFontDatabase::families();
    EXPECT_TRUE(families.contains(QStringLiteral("DejaVu Sans Mono")));
    for (const QString& family : families)
        EXPECT_TRUE(family.startsWith(QStringLiteral("DejaVu")) || generic.contains(family))
            << family.toStdString();
    const struct
    {
        const char* asked;
        const char* drawn;
    } cases[] = {{"monospace", "DejaVu Sans Mono"}, {"Liberation Mono", "DejaVu Sans Mono"},
                 {"sans-serif", "DejaVu Sans"}, {"serif", "DejaVu Serif"}};
    for (const auto& c : cases) {
        QFont font(QString::fromLatin1(c.asked));
        if (QLatin1String(c.drawn).endsWith(QLatin1String("Mono")))
            font.setStyleHint(QFont::Monospace);
        EXPECT_EQ(QFontInfo(font).family(), QString::fromLatin1(c.drawn)) << c.asked;
    }
    EXPECT_TRUE(QFontInfo(QFont(QStringLiteral("Noto Sans"))).family().startsWith(QStringLiteral("DejaVu")));
    EXPECT_EQ(QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family(),
              QStringLiteral("DejaVu Sans Mono"));
}

} // namespace
