#pragma once

// Files that are no files of ours, made in a test's own temporary folder: a FIFO
// (opening it for reading would wait for a writer), a link to an endless device,
// a folder, and a sparse file far larger than any file of the format (its size
// costs no disk space, but reading it whole would).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

struct TSpecialFile
{
    const char* What;
    QString Path;
};

// The non-regular files named name.* in dir; empty Path where one could not be made.
inline QList<TSpecialFile> NonRegularFiles(const QString& dir, const QString& suffix)
{
    QList<TSpecialFile> out;
    const QString fifo = dir + QStringLiteral("/fifo") + suffix;
    if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0)
        out.append({"a FIFO without a writer", fifo});
    const QString zero = dir + QStringLiteral("/zero") + suffix;
    if (QFile::link(QStringLiteral("/dev/zero"), zero))
        out.append({"a link to /dev/zero", zero});
    const QString folder = dir + QStringLiteral("/folder") + suffix;
    if (QDir().mkpath(folder))
        out.append({"a folder", folder});
    return out;
}

// A sparse file of size bytes starting with head; false when it cannot be made.
inline bool MakeSparseFile(const QString& path, qint64 size, const QByteArray& head = {})
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(head) == head.size() && f.resize(size);
}
