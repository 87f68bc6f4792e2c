#pragma once

#include <QString>
#include <QStringList>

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
    void Clear() { FLines.clear(); }
    void Add(const QString& line) { FLines.append(line); }
    void Delete(int index) { FLines.removeAt(index); }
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

    bool operator==(const TStringList&) const = default;

private:
    QStringList FLines;
};
