#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// A hand-editable INI text file (UTF-8) read and written line by line, so that
// comments, order and entries with an empty section or an empty key survive.
// Sections and keys match without regard to letter case; every write goes to
// disk at once.
class TIniFile
{
public:
    explicit TIniFile(QString fileName);

    const QString& FileName() const { return FFileName; }

    // The stored value (surrounding blanks removed), or nothing when the key is absent.
    std::optional<QString> ReadValue(const QString& section, const QString& key);
    // Sets section/key to value and rewrites the file; returns false with
    // ErrorString() set when the file cannot be written.
    bool WriteValue(const QString& section, const QString& key, const QString& value);
    QString ErrorString() const { return FError; }

private:
    void ReloadIfChanged();
    int FindSection(const QString& section) const;
    int FindKey(int sectionLine, const QString& key) const;

    QString FFileName;
    QStringList FLines;
    QDateTime FLoadedStamp;
    qint64 FLoadedSize = -1;
    QString FError;
};
