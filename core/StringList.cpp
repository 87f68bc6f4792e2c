#include "StringList.h"

QString TStringList::Names(int index) const
{
    const QString& line = FLines.at(index);
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? line : line.left(eq);
}

QString TStringList::ValueFromIndex(int index) const
{
    const QString& line = FLines.at(index);
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? QString() : line.mid(eq + 1);
}

int TStringList::IndexOfName(const QString& name) const
{
    // A name holding "=" names no line. Otherwise a line of that name has its first "="
    // right after the name, which is tested first: a session's answer list is searched
    // once per answer and most lines fail that test at once.
    if (name.contains(u'='))
        return -1;
    const qsizetype n = name.size();
    for (int i = 0; i < FLines.size(); ++i) {
        const QString& line = FLines.at(i);
        if (line.size() > n && line.at(n) == u'=' &&
            QStringView(line).left(n).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TStringList::Values(const QString& name) const
{
    const int i = IndexOfName(name);
    return i < 0 ? QString() : ValueFromIndex(i);
}

void TStringList::SetValue(const QString& name, const QString& value)
{
    const int i = IndexOfName(name);
    if (value.isEmpty()) {
        if (i >= 0)
            FLines.removeAt(i);
        return;
    }
    const QString line = name + u'=' + value;
    if (i < 0)
        FLines.append(line);
    else
        FLines[i] = line;
}

QString TStringList::Text() const
{
    QString text;
    for (const QString& line : FLines) {
        text += line;
        text += QStringLiteral("\r\n");
    }
    return text;
}

void TStringList::SetText(const QString& text)
{
    FLines.clear();
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            FLines.append(text.mid(start, i - start));
            if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        FLines.append(text.mid(start));
}
