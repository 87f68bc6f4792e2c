#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// An ordered list of text lines with "name=value" access, as the answer list
// of a meter session and the parameter texts of both programs use it.
// Names are matched without regard to letter case; the first match wins.
class TStringList
{
public:
    TStringList() = default;
    explicit TStringList(const QStringList& lines) : FLines(lines) {}

    int Count() const { return int(FLines.size()); }
    bool IsEmpty() const { return FLines.isEmpty(); }
    void Clear();
    void Add(const QString& line);
    void Delete(int index);
    const QString& Strings(int index) const { return FLines.at(index); }
    const QStringList& Lines() const { return FLines; }

    // The part of line index before the first "=" (the whole line when it has none).
    QString Names(int index) const;
    // The part of line index after the first "=" (empty when it has none).
    QString ValueFromIndex(int index) const;

    // Index of the first line whose name equals name (case-insensitive), or -1.
    int IndexOfName(const QString& name) const;
    // Value of the first line named name, or an empty text.
    QString Values(const QString& name) const;
    // Replaces the value of the first line named name, appends "name=value"
    // when there is none; an empty value removes the line.
    void SetValue(const QString& name, const QString& value);

    // All lines joined by CR LF, each line followed by CR LF.
    QString Text() const;
    // Replaces the content with the lines of text (CR LF, LF or CR separated).
    void SetText(const QString& text);

    bool operator==(const TStringList& other) const { return FLines == other.FLines; }

private:
    // Enters line i in FIndex unless a line before it has the same name.
    void IndexLine(int i) const;

    QStringList FLines;
    // Case-folded name -> index of its first line. Built by the first lookup in a long list
    // (a session's answer list is searched once per answer), kept while lines are only
    // appended or replaced, dropped when lines are removed or replaced wholesale.
    mutable std::optional<QHash<QString, int>> FIndex;
};
