/*
 * Keeps an INI file in memory as a list of lines and re-reads it when its timestamp or size on
 * disk changes, but only while there are no unsaved edits. Reads find a section header, then a key
 * between that header and the next one. Writes replace the key's line, insert it into its section,
 * or append a new section. Save writes CRLF text, then records the new stamp so that the program's
 * own write does not cause a reload. Discard resets that stamp so the next read loads the file
 * again.
 */
#include "IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// A section line is trimmed text that starts with '[' and ends with ']'. The name is the trimmed
// text between the brackets, so "  [ Main ] " gives "Main".
bool IsSectionLine(const QString& line, QString* name = nullptr)
{
    const QString t = line.trimmed();
    if (!t.startsWith(u'[') || !t.endsWith(u']'))
        return false;
    if (name)
        *name = t.mid(1, t.size() - 2).trimmed();
    return true;
}

bool IsComment(const QString& t)
{
    return t.startsWith(u';') || t.startsWith(u'#');
}

}  // namespace

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName))
{
    // A missing file leaves an empty list, and the first write creates the file.
    ReloadIfChanged();
}

void TIniFile::ReloadIfChanged()
{
    if (FModified)
        return;
    const QFileInfo info(FFileName);
    // Setting the size to -1 means a file that appears later never matches and is loaded.
    if (!info.exists()) {
        FLines.clear();
        FLoadedStamp = {};
        FLoadedSize = -1;
        return;
    }
    const QDateTime stamp = info.lastModified();
    if (stamp == FLoadedStamp && info.size() == FLoadedSize)
        return;
    QFile f(FFileName);
    // On an open failure the old lines and stamp are kept, so the next call tries again.
    if (!f.open(QIODevice::ReadOnly))
        return;
    QString text = QString::fromUtf8(f.readAll());
    // The byte order mark is removed so that a header on the first line still matches.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    FLines = text.split(u'\n');
    // "a=1\n" splits into "a=1" and "", and dropping the empty tail keeps Save from adding a blank
    // line each time.
    if (!FLines.isEmpty() && FLines.back().isEmpty())
        FLines.removeLast();
    FLoadedStamp = stamp;
    FLoadedSize = info.size();
}

// The first header that matches wins, so a later section with the same name is never read or
// written.
int TIniFile::FindSection(const QString& section) const
{
    QString name;
    for (int i = 0; i < FLines.size(); ++i)
        if (IsSectionLine(FLines.at(i), &name) && name.compare(section, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int TIniFile::FindKey(int sectionLine, const QString& key) const
{
    for (int i = sectionLine + 1; i < FLines.size(); ++i) {
        const QString& line = FLines.at(i);
        if (IsSectionLine(line))
            break;
        const QString t = line.trimmed();
        if (t.isEmpty() || IsComment(t))
            continue;
        // The key is the text before the first '=', so "K = a=b" has the key "K" and the value
        // "a=b".
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        if (line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

std::optional<QString> TIniFile::ReadValue(const QString& section, const QString& key)
{
    ReloadIfChanged();
    const int s = FindSection(section);
    if (s < 0)
        return std::nullopt;
    const int k = FindKey(s, key);
    if (k < 0)
        return std::nullopt;
    const QString& line = FLines.at(k);
    return line.mid(line.indexOf(u'=') + 1).trimmed();
}

bool TIniFile::WriteValue(const QString& section, const QString& key, const QString& value)
{
    SetValue(section, key, value);
    return Save();
}

void TIniFile::SetValue(const QString& section, const QString& key, const QString& value)
{
    ReloadIfChanged();
    const QString entry = key + u'=' + value;
    const int s = FindSection(section);
    if (s < 0) {
        // A blank line separates the new section unless the file is empty or already ends with a
        // blank line.
        if (!FLines.isEmpty() && !FLines.back().trimmed().isEmpty())
            FLines.append(QString());
        FLines.append(u'[' + section + u']');
        FLines.append(entry);
    } else if (const int k = FindKey(s, key); k >= 0) {
        FLines[k] = entry;
    } else {
        // After the last non-blank line of the section.
        int at = s + 1;
        // With the header at 3, "a=1" at 4, a blank line at 5 and "[Next]" at 6, at becomes 5, so
        // the entry goes before the blank line.
        for (int i = s + 1; i < FLines.size() && !IsSectionLine(FLines.at(i)); ++i)
            if (!FLines.at(i).trimmed().isEmpty())
                at = i + 1;
        FLines.insert(at, entry);
    }
    // The flag blocks ReloadIfChanged until Save or Discard, so external edits cannot overwrite
    // these changes.
    FModified = true;
}

bool TIniFile::Save()
{
    // QSaveFile replaces the target only on commit, so a failed write leaves the old file and the
    // in-memory edits unchanged.
    QSaveFile f(FFileName);
    if (!f.open(QIODevice::WriteOnly)) {
        FError = f.errorString();
        return false;
    }
    const QByteArray data = (FLines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
    if (f.write(data) != data.size() || !f.commit()) {
        FError = f.errorString();
        return false;
    }
    const QFileInfo info(FFileName);
    FLoadedStamp = info.lastModified();
    FLoadedSize = info.size();
    FError.clear();
    FModified = false;
    return true;
}

void TIniFile::Discard()
{
    FModified = false;
    // An empty stamp and a size of -1 never match, so the reload that follows reads the file from
    // disk.
    FLoadedStamp = {};
    FLoadedSize = -1;
    FLines.clear();
    ReloadIfChanged();
}
