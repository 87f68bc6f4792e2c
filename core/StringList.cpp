#include "StringList.h"

namespace {

// Below this many lines a lookup reads the lines instead of building the index.
constexpr int kIndexFrom = 32;

// The name as a case-insensitive comparison sees it: every code point simply case-folded,
// as QStringView::compare(..., Qt::CaseInsensitive) folds it.
QString FoldedName(QStringView name)
{
    QString key;
    key.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            key += QChar::fromUcs4(QChar::toCaseFolded(QChar::surrogateToUcs4(c, name[i + 1])));
            ++i;
        } else {
            key += c.toCaseFolded();
        }
    }
    return key;
}

} // namespace

void TStringList::Clear()
{
    FLines.clear();
    FIndex.reset();
}

void TStringList::Add(const QString& line)
{
    FLines.append(line);
    if (FIndex)
        IndexLine(int(FLines.size()) - 1);
}

void TStringList::Delete(int index)
{
    FLines.removeAt(index);
    FIndex.reset();
}

void TStringList::IndexLine(int i) const
{
    const QString& line = FLines.at(i);
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return;
    const QString key = FoldedName(QStringView(line).left(eq));
    if (!FIndex->contains(key))
        FIndex->insert(key, i);
}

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
    // A name holding "=" names no line. In a short list, a line of that name has its first
    // "=" right after the name, which is tested before the name is compared.
    if (name.contains(u'='))
        return -1;
    if (FLines.size() >= kIndexFrom) {
        if (!FIndex) {
            FIndex.emplace();
            FIndex->reserve(FLines.size());
            for (int i = 0; i < FLines.size(); ++i)
                IndexLine(i);
        }
        return FIndex->value(FoldedName(name), -1);
    }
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
            Delete(i);
        return;
    }
    const QString line = name + u'=' + value;
    if (i < 0)
        Add(line);
    else
        FLines[i] = line; // the same name: the index stays right
}

QString TStringList::Text() const
{
    qsizetype size = 0;
    for (const QString& line : FLines)
        size += line.size() + 2;
    QString text;
    text.reserve(size);
    for (const QString& line : FLines) {
        text += line;
        text += u"\r\n";
    }
    return text;
}

void TStringList::SetText(const QString& text)
{
    Clear();
    qsizetype start = 0;
    const qsizetype n = text.size();
    // One allocation for the list: long texts (address lists) have thousands of lines.
    FLines.reserve(text.count(u'\n') + text.count(u'\r') + 1);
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
