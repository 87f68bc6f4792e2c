#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// A hand-editable INI text file (UTF-8) read and written line by line, so that
// comments, order and entries with an empty section or an empty key survive.
// Sections and keys match without regard to letter case. WriteValue goes to
// disk at once; SetValue changes only the text held in memory until Save, so
// that a burst of entries costs one write.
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
    // Sets section/key to value in memory only; the file on disk is not re-read
    // until the change is saved or discarded.
    void SetValue(const QString& section, const QString& key, const QString& value);
    bool Modified() const { return FModified; }
    // Writes the text held in memory; false with ErrorString() set when the file
    // cannot be written (the changes are then still held).
    bool Save();
    // Drops unsaved changes; the next read loads the file from disk.
    void Discard();
    QString ErrorString() const { return FError; }

    // Re-reads the file when it changed on disk (never while changes are unsaved).
    void ReloadIfChanged();

private:
    int FindSection(const QString& section) const;
    int FindKey(int sectionLine, const QString& key) const;

    QString FFileName;
    QStringList FLines;
    QDateTime FLoadedStamp;
    qint64 FLoadedSize = -1;
    QString FError;
    bool FModified = false;
};
