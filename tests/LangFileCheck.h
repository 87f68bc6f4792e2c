#pragma once

// What the language-file tests of both programs share: reading a language
// file's entries, the template a language gets from what a program builds,
// the literal Translate keys of the sources, and the list of entries a
// shipped file lacks, written as lines to paste into it.

#include "wTrans.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <vector>

namespace LangFileCheck {

struct TEntry
{
    QString Section, Key, Default, Where;
};

// Where a template entry comes from (the sources' entries name file:line).
inline const QString BuiltWhere = QStringLiteral("(built windows and catalogues)");

// section\nkey in lower case (the file matches both without regard to case).
inline QString Id(const QString& section, const QString& key)
{
    return section.toLower() + u'\n' + key.toLower();
}

// The entries of an INI text: sections in brackets, key=value lines.
inline std::vector<TEntry> ReadEntries(const QString& path)
{
    std::vector<TEntry> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QString section;
    for (QString line : QString::fromUtf8(f.readAll()).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        out.push_back({section, line.left(eq).trimmed(), line.mid(eq + 1).trimmed(), path});
    }
    return out;
}

// What a new language's template named after program holds once build has
// made the windows and dialogs and walked the catalogues.
inline std::vector<TEntry> TemplateEntries(const QString& program, const std::function<void()>& build)
{
    QTemporaryDir dir;
    SetLangFileBase(dir.filePath(program));
    SetCurLang(QStringLiteral("template"));
    build();
    FlushLangFile();
    const QString file = CurLangFile();
    FreeLangFile();
    SetLangFileBase(QString());
    std::vector<TEntry> entries = ReadEntries(file);
    for (TEntry& e : entries)
        e.Where = BuiltWhere;
    return entries;
}

// Every key given as a literal, with a literal default, to Translate or to a
// window's Tr in the sources under the given folders, and every key of a table
// row that pairs a literal key with its Russian text (u"..."), which is looked
// up when the row is used; their section is "Messages".
inline std::vector<TEntry> SourceKeys(const QString& sourceDir, const QStringList& folders)
{
    // A literal key followed by a literal default: Translate("Key", "Текст").
    static const QRegularExpression call(QStringLiteral(
        R"re(\b(?:Translate|Tr)\(\s*(?:QStringLiteral\(|QLatin1String\(|QString::fromLatin1\()?\s*"(\w+)"\s*\)?\s*,\s*(?:QStringLiteral\(|QString::fromUtf8\(|QString::fromUtf16\(|u)?\s*")re"));
    // A table row: "Key", u"Текст".
    static const QRegularExpression row(QStringLiteral(R"re("(\w+)"\s*,\s*u"([\x{0400}-\x{04FF}][^"]*)")re"));
    std::vector<TEntry> out;
    for (const QString& folder : folders) {
        QDirIterator it(QDir(sourceDir).filePath(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(f.readAll());
            for (const QRegularExpression* pattern : {&call, &row}) {
                auto m = pattern->globalMatch(text);
                while (m.hasNext()) {
                    const auto match = m.next();
                    const int line = int(text.left(match.capturedStart()).count(u'\n')) + 1;
                    out.push_back({QStringLiteral("Messages"), match.captured(1), match.captured(2),
                                   QStringLiteral("%1:%2").arg(QDir(sourceDir).relativeFilePath(path)).arg(line)});
                }
            }
        }
    }
    return out;
}

// The wanted entries that file lacks or leaves empty, grouped by section as
// lines for the file ("Key=Russian text    ; where it comes from"); empty when
// none is missing.
inline QString MissingEntries(const std::vector<TEntry>& file, const std::vector<TEntry>& wanted)
{
    std::map<QString, QString> have;
    for (const TEntry& e : file)
        have[Id(e.Section, e.Key)] = e.Default;

    std::map<QString, QStringList> missing;
    std::map<QString, bool> seen;
    for (const TEntry& e : wanted) {
        const QString id = Id(e.Section, e.Key);
        if (seen[id])
            continue;
        seen[id] = true;
        // A template entry without a Russian text (an empty hint) needs none.
        if (e.Where.startsWith(u'(') && e.Default.isEmpty())
            continue;
        const auto it = have.find(id);
        if (it == have.end() || it->second.isEmpty())
            missing[e.Section] << QStringLiteral("%1=%2    ; %3")
                                      .arg(e.Key, e.Default.isEmpty() ? QStringLiteral("?") : e.Default, e.Where);
    }
    QString report;
    for (const auto& [section, lines] : missing)
        report += u'[' + section + QStringLiteral("]\n") + lines.join(u'\n') + u'\n';
    return report;
}

inline bool HasCyrillic(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF)
            return true;
    return false;
}

} // namespace LangFileCheck
