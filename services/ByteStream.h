#pragma once

// The little-endian items of our binary files (archive, parameter and LCD
// files): int32, bytes, 8-byte doubles and strings written as an int32 count
// of UTF-16 code units followed by the units.

#include "wTrans.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// The little-endian items of the format, read through the Take and Need of the
// reader that derives from it (Self): the reader of a byte buffer and the one
// that walks a file share them. Self::MaxTake is the most one Take may ask for;
// a longer string is read in parts.
template <class Self>
class TLittleEndianItems
{
public:
    uint8_t U8()
    {
        const char* p = Me().Take(1);
        return p ? uint8_t(*p) : 0;
    }
    int32_t I32()
    {
        const char* p = Me().Take(4);
        return p ? qFromLittleEndian<qint32>(p) : 0;
    }
    // A count of records of recordSize bytes each that must all be present.
    bool Count(int recordSize, size_t& count)
    {
        const int32_t n = I32();
        if (!Me().Ok() || n < 0 || !Me().Need(uint64_t(n) * uint64_t(recordSize))) {
            Me().Fail();
            return false;
        }
        count = size_t(n);
        return true;
    }
    QString Str()
    {
        const int32_t n = I32();
        if (!Me().Ok() || n <= 0 || !Me().Need(uint64_t(n) * 2))
            return QString();
        QString s(n, Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(s.data());
        for (int32_t i = 0; i < n;) {
            const int32_t part = int32_t(std::min<uint64_t>(uint64_t(n - i), Self::MaxTake / 2));
            const char* p = Me().Take(size_t(part) * 2);
            if (!p)
                return QString();
            for (int32_t k = 0; k < part; ++k)
                out[i + k] = char16_t(qFromLittleEndian<quint16>(p + 2 * k));
            i += part;
        }
        return s;
    }

private:
    Self& Me() { return static_cast<Self&>(*this); }
};

// Reads the little-endian items of the format from a byte buffer. Every read
// checks what is left first; after the first failure all reads fail.
class TByteReader : public TLittleEndianItems<TByteReader>
{
public:
    static constexpr uint64_t MaxTake = UINT64_MAX;

    TByteReader(const char* data, size_t size) : FData(data), FSize(size) {}

    bool Ok() const { return FOk; }
    // Marks the data damaged: a value no writer of the format produces (a date-time
    // outside the calendar).
    void Fail() { FOk = false; }
    size_t Left() const { return FSize - FPos; }
    bool Need(uint64_t bytes)
    {
        if (FOk && bytes > Left())
            FOk = false;
        return FOk;
    }
    const char* Take(size_t bytes)
    {
        if (!Need(bytes))
            return nullptr;
        const char* p = FData + FPos;
        FPos += bytes;
        return p;
    }

private:
    const char* FData;
    size_t FSize;
    size_t FPos = 0;
    bool FOk = true;
};

inline double F64(const char* p)
{
    return std::bit_cast<double>(qFromLittleEndian<quint64>(p));
}

inline void PutF64(char* p, double v)
{
    qToLittleEndian<quint64>(std::bit_cast<quint64>(v), p);
}

inline void AppendI32(QByteArray& out, int32_t v)
{
    char b[4];
    qToLittleEndian<qint32>(v, b);
    out.append(b, 4);
}

inline void AppendStr(QByteArray& out, const QString& s)
{
    AppendI32(out, int32_t(s.size()));
    const qsizetype at = out.size();
    out.resize(at + s.size() * 2);
    char* p = out.data() + at;
    const char16_t* in = reinterpret_cast<const char16_t*>(s.constData());
    for (qsizetype i = 0; i < s.size(); ++i)
        qToLittleEndian<quint16>(in[i], p + 2 * i);
}

// The text of a file that cannot be opened, created or written.
inline QString FileAccessError(const QString& fileName, const QString& reason)
{
    return Translate(QStringLiteral("FileAccessError"), QStringLiteral("Ошибка доступа к файлу \"%1\": %2"))
        .arg(fileName, reason);
}

// Writes the whole of bytes to stream; error gets the device's text when it cannot.
inline bool WriteAllBytes(QIODevice& stream, const QByteArray& bytes, QString& error)
{
    if (stream.write(bytes) != bytes.size()) {
        error = stream.errorString();
        return false;
    }
    return true;
}

// Replaces fileName with bytes so that a failure or a crash never leaves it half
// written: the bytes go to a temporary file beside it, renamed over it once complete.
// The replacement keeps the owner, group and mode of the file it replaces (as far
// as this process may set them), so a save by another user does not lock the
// file's owner out.
inline bool SaveBytesToFile(const QString& fileName, const QByteArray& bytes, QString& error)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        error = FileAccessError(fileName, file.errorString());
        return false;
    }
#ifdef Q_OS_UNIX
    struct stat old;
    if (::stat(QFile::encodeName(fileName).constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        const int fd = int(file.handle());
        // The owner may only be given away by a privileged process; the group
        // then still may be kept.
        const bool owner = ::fchown(fd, old.st_uid, old.st_gid) == 0;
        const bool group = owner || ::fchown(fd, uid_t(-1), old.st_gid) == 0;
        const bool mode = ::fchmod(fd, old.st_mode & 07777) == 0;
        Q_UNUSED(group);
        Q_UNUSED(mode);
    }
#endif
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        error = FileAccessError(fileName, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

// The text of a file that is not a regular file (a FIFO, a device, a directory).
inline QString NotRegularFileError(const QString& fileName)
{
    return FileAccessError(fileName, Translate(QStringLiteral("NotRegularFile"),
                                               QStringLiteral("это не обычный файл")));
}

// Opens fileName for reading only when it is a regular file. A FIFO, a device
// or a directory is refused at once, without waiting for a writer or reading
// from it.
inline bool OpenRegularFile(const QString& fileName, QFile& file, QString& error)
{
#ifdef Q_OS_UNIX
    // Non-blocking, so that opening a FIFO does not wait for its writer.
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        QFile probe(fileName);
        probe.open(QIODevice::ReadOnly);
        error = FileAccessError(fileName, probe.errorString());
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = NotRegularFileError(fileName);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = FileAccessError(fileName, file.errorString());
        return false;
    }
    return true;
#else
    file.setFileName(fileName);
    if (!QFileInfo(fileName).isFile()) {
        error = NotRegularFileError(fileName);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = FileAccessError(fileName, file.errorString());
        return false;
    }
    return true;
#endif
}

// The text of a file larger than any file of its kind (maxSize bytes).
inline QString FileTooLargeError(const QString& fileName, qint64 maxSize)
{
    return FileAccessError(fileName,
                           Translate(QStringLiteral("FileTooLarge"),
                                     QStringLiteral("файл больше, чем может быть файл этого "
                                                    "типа (%1 МБ)"))
                               .arg(maxSize / (1024 * 1024)));
}

// Reads the whole of an opened file of at most maxSize bytes: its size is checked
// before anything is read, and the read stops past maxSize should it have grown since.
inline bool ReadBoundedBytes(const QString& fileName, QFile& file, qint64 maxSize,
                             QByteArray& bytes, QString& error)
{
    if (file.size() > maxSize) {
        error = FileTooLargeError(fileName, maxSize);
        return false;
    }
    bytes = file.read(maxSize + 1);
    if (bytes.size() > maxSize) {
        bytes.clear();
        error = FileTooLargeError(fileName, maxSize);
        return false;
    }
    return true;
}

// Reads the whole of fileName into bytes; error gets the access text when it
// cannot, or when the name is not a regular file.
inline bool ReadFileBytes(const QString& fileName, QByteArray& bytes, QString& error)
{
    QFile file;
    if (!OpenRegularFile(fileName, file, error))
        return false;
    bytes = file.readAll();
    return true;
}
