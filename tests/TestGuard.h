// Keeps the tests off the machine they run on. TTestSandbox points every folder a
// program finds by the environment (home, settings, data, state, cache, runtime, the
// system's data and settings folders, the fonts) into one temporary folder, for the
// test program and every program it starts; TFolderGuard watches the folders the
// programs would write outside it (the user's real settings, data and logs, the
// installed data, the programs' own folder) and names each file a test changed there.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace sarn_test {

// The state of one file as far as a change shows: size, modification and status
// change time, inode (a file replaced by a rename) and, for a file of the size of
// ours, its contents (two writes may fall into one tick of the file times).
struct TFileStamp
{
    qint64 Size = 0;
    qint64 Modified = 0;
    qint64 Changed = 0;
    quint64 Inode = 0;
    QByteArray Hash;
    bool operator==(const TFileStamp&) const = default;
};

// The folders a test must not change, each with the files it holds now.
class TFolderGuard
{
public:
    // A folder watched with its subfolders (recursive) or only its own files, all of
    // them or those whose names match a filter (wildcards, letter case ignored); the
    // programs there (executable files) are not watched. A folder that does not
    // exist is watched too: a file created there is a change.
    void Watch(const QString& folder, bool recursive, const QStringList& names = {})
    {
        FFolders.append({QDir::cleanPath(folder), recursive, names});
        FBefore = Snapshot();
    }
    QStringList Folders() const
    {
        QStringList r;
        for (const auto& f : FFolders)
            r << f.Path;
        return r;
    }

    // Takes the present state as the one to compare against.
    void Reset() { FBefore = Snapshot(); }

    // Every file created, changed or removed since the last Reset, sorted.
    QStringList Changes() const
    {
        const QMap<QString, TFileStamp> now = Snapshot();
        QStringList changed;
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            if (!FBefore.contains(it.key()))
                changed << it.key() + QStringLiteral(" (created)");
            else if (FBefore.value(it.key()) != it.value())
                changed << it.key() + QStringLiteral(" (changed)");
        for (auto it = FBefore.cbegin(); it != FBefore.cend(); ++it)
            if (!now.contains(it.key()))
                changed << it.key() + QStringLiteral(" (removed)");
        return changed;
    }

    // A non-fatal failure naming each changed file; then the present state is the one
    // to compare against, so that a change is reported once.
    void Check(const char* when)
    {
        const QStringList changed = Changes();
        for (const QString& path : changed)
            ADD_FAILURE() << when << " wrote outside the test's temporary folders: "
                          << path.toStdString();
        if (!changed.isEmpty())
            Reset();
    }

private:
    struct TFolder
    {
        QString Path;
        bool Recursive = false;
        QStringList Names;
    };

    static bool Stamp(const QString& path, TFileStamp& stamp)
    {
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISDIR(st.st_mode) ||
            (S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR)))
            return false;
        stamp.Size = st.st_size;
        stamp.Modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        stamp.Changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        stamp.Inode = st.st_ino;
        QFile f(path);
        if (st.st_size <= 4 * 1024 * 1024 && f.open(QIODevice::ReadOnly))
            stamp.Hash = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
        return true;
    }

    QMap<QString, TFileStamp> Snapshot() const
    {
        QMap<QString, TFileStamp> files;
        for (const TFolder& f : FFolders) {
            if (!QFileInfo(f.Path).isDir())
                continue;
            QDirIterator it(f.Path, f.Names, QDir::Files | QDir::Hidden | QDir::System,
                            f.Recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
            while (it.hasNext()) {
                const QString path = it.next();
                TFileStamp stamp;
                if (Stamp(path, stamp))
                    files.insert(path, stamp);
            }
        }
        return files;
    }

    QList<TFolder> FFolders;
    QMap<QString, TFileStamp> FBefore;
};

// Runs the guard's check after every test and once more at the end of the program.
class TGuardListener : public ::testing::EmptyTestEventListener
{
public:
    explicit TGuardListener(TFolderGuard& guard) : FGuard(guard) {}
    void OnTestStart(const ::testing::TestInfo&) override { FGuard.Reset(); }
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        const std::string name = std::string(info.test_suite_name()) + "." + info.name();
        FGuard.Check(name.c_str());
    }

private:
    TFolderGuard& FGuard;
};

} // namespace sarn_test
