// Every answer key is spelt once, in AnswerKeys.h: this test reads the
// program sources and fails on a string literal that spells a key anywhere else.
//
// A literal counts as a key when it equals a key letter for letter, optionally
// followed by an index or an index placeholder ("ActiveDay5", "LoadActive%1").
// Other spellings are left alone on purpose: the tables' upper-case field
// names (ACTIVE, REACTIVEPLUS) and the tools' JSON names (address) are not
// answers. Not keys either: comments, and a translation key next to its
// default text (Translate("Current1", "Сила тока, A") and a caption key with
// its default caption name a text, not an answer).

#include "AnswerKeys.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct TFinding
{
    int Line = 0;
    QString Literal;
    bool operator==(const TFinding&) const = default;
};

// A literal next to another string literal, only a comma (and a wrapping call)
// between them: a translation key with its default text. begin is the opening
// quote, end the position after the closing one.
bool IsTranslationPair(const QString& src, qsizetype begin, qsizetype end)
{
    static const QRegularExpression next(
        QStringLiteral(R"(\G\s*\)?\s*,\s*(?:[A-Za-z_][A-Za-z_0-9:]*\s*\(\s*)?(?:u8|u|U|L)?")"));
    if (next.match(src, end, QRegularExpression::NormalMatch,
                   QRegularExpression::AnchorAtOffsetMatchOption)
            .hasMatch())
        return true;
    static const QRegularExpression previous(
        QStringLiteral(R"("\s*\)?\s*,\s*(?:[A-Za-z_][A-Za-z_0-9:]*\s*\(\s*)?(?:u8|u|U|L)?$)"));
    return previous
        .match(src.mid(std::max<qsizetype>(0, begin - 80), std::min<qsizetype>(begin, 80)))
        .hasMatch();
}

bool IsKey(const QString& literal, const QSet<QString>& keys)
{
    static const QRegularExpression index(QStringLiteral(R"((?:\d+|%\d|%d)$)"));
    QString base = literal;
    base.remove(index);
    return !base.isEmpty() && keys.contains(base);
}

// The string literals of a C++ source that spell an answer key.
std::vector<TFinding> FindKeyLiterals(const QString& src, const QSet<QString>& keys)
{
    std::vector<TFinding> found;
    int line = 1;
    const qsizetype n = src.size();
    qsizetype i = 0;
    auto at = [&](qsizetype k) { return k < n ? src.at(k) : QChar(); };
    while (i < n) {
        const QChar c = src.at(i);
        if (c == u'\n') {
            ++line;
            ++i;
        } else if (c == u'/' && at(i + 1) == u'/') {
            while (i < n && src.at(i) != u'\n')
                ++i;
        } else if (c == u'/' && at(i + 1) == u'*') {
            i += 2;
            while (i < n && !(src.at(i) == u'*' && at(i + 1) == u'/')) {
                if (src.at(i) == u'\n')
                    ++line;
                ++i;
            }
            i += 2;
        } else if (c == u'\'' && i > 0 && src.at(i - 1).isLetterOrNumber()) {
            ++i; // a digit separator (1'000) or the end of a prefix, not a character literal
        } else if (c == u'\'') {
            ++i;
            while (i < n && src.at(i) != u'\'' && src.at(i) != u'\n')
                i += src.at(i) == u'\\' ? 2 : 1;
            ++i;
        } else if (c == u'R' && at(i + 1) == u'"' &&
                   (i == 0 || !src.at(i - 1).isLetterOrNumber())) {
            const qsizetype open = src.indexOf(u'(', i + 2);
            if (open < 0)
                break;
            const QString close = u')' + src.mid(i + 2, open - i - 2) + u'"';
            const qsizetype end = src.indexOf(close, open + 1);
            if (end < 0)
                break;
            const QString text = src.mid(open + 1, end - open - 1);
            if (IsKey(text, keys))
                found.push_back({line, text});
            line += int(text.count(u'\n'));
            i = end + close.size();
        } else if (c == u'"') {
            const int startLine = line;
            const qsizetype begin = i;
            QString text;
            ++i;
            while (i < n && src.at(i) != u'"' && src.at(i) != u'\n') {
                if (src.at(i) == u'\\') {
                    text += src.mid(i, 2);
                    i += 2;
                } else {
                    text += src.at(i++);
                }
            }
            ++i;
            if (IsKey(text, keys) && !IsTranslationPair(src, begin, i))
                found.push_back({startLine, text});
        } else {
            ++i;
        }
    }
    return found;
}

QSet<QString> KeySpellings()
{
    QSet<QString> keys;
    for (QLatin1StringView key : AnswerKey::All) {
        keys.insert(QString(key));
    }
    return keys;
}

TEST(Vocabulary, ScannerFindsKeysAndOnlyKeys)
{
    const struct
    {
        const char* source;
        std::vector<TFinding> expected;
    } cases[] = {
        {R"(x = a.Values(QStringLiteral("StatusInfo"));)", {{1, QStringLiteral("StatusInfo")}}},
        {"\n\nb.Val(\"Current1\");", {{3, QStringLiteral("Current1")}}},
        {R"(Indexed("ActiveDay", n); QStringLiteral("LoadReactive+%1").arg(n); "Reactive-Day12")",
         {{1, QStringLiteral("ActiveDay")},
          {1, QStringLiteral("LoadReactive+%1")},
          {1, QStringLiteral("Reactive-Day12")}}},
        // A translation key with its default, in either spelling of the call.
        {R"(Translate("Current1", "Сила тока, A"); b.Add("Power", QStringLiteral("Мощность"));)",
         {}},
        {R"(Make({AnswerKey::Current1, "CmdCurrent1", "Current1", 31, 7});)", {}},
        {"// \"StatusInfo\" in a comment\n/* \"Date\"\n \"Time\" */ x(\"Model\");",
         {{3, QStringLiteral("Model")}}},
        // Other names that share letters with a key: not keys.
        {R"(o["address"] = 1; "ACTIVE"; "Model="; "CurrentDate"; "Date: ")", {}},
        // Quotes inside character literals, escapes and digit separators do not derail the scan.
        {R"(c == '"' ? 1'000 : 2; s = "\"Date\""; t = "Date";)", {{1, QStringLiteral("Date")}}},
        {"x = R\"(Time)\";", {{1, QStringLiteral("Time")}}},
    };
    const QSet<QString> keys = KeySpellings();
    for (const auto& c : cases) {
        const std::vector<TFinding> found = FindKeyLiterals(QString::fromUtf8(c.source), keys);
        EXPECT_EQ(found, c.expected) << c.source;
    }
}

TEST(Vocabulary, NoKeySpeltOutsideItsHeader)
{
    const QString root = QStringLiteral(SARN_SOURCE_DIR);
    const QSet<QString> keys = KeySpellings();
    QStringList offences;
    int files = 0;
    for (const char* dir : {"core", "services", "desktop", "reader", "writer", "tools"}) {
        QDirIterator it(root + u'/' + QLatin1StringView(dir),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QStringLiteral("/core/AnswerKeys.h")))
                continue;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
            ++files;
            for (const TFinding& k : FindKeyLiterals(QString::fromUtf8(f.readAll()), keys))
                offences << QStringLiteral("%1:%2: \"%3\"")
                                .arg(path.mid(root.size() + 1))
                                .arg(k.Line)
                                .arg(k.Literal);
        }
    }
    // The walk must have seen the sources at all, or the check proves nothing.
    EXPECT_GT(files, 20);
    EXPECT_TRUE(offences.isEmpty()) << "answer keys spelt outside core/AnswerKeys.h:\n"
                                    << offences.join(u'\n').toStdString();
}

TEST(Vocabulary, KeysAreDistinctAndIndexedKeysEndInTheIndex)
{
    QSet<QString> seen;
    for (QLatin1StringView key : AnswerKey::All) {
        EXPECT_FALSE(seen.contains(QString(key).toLower())) << key.data();
        seen.insert(QString(key).toLower());
    }
    EXPECT_EQ(AnswerKey::Indexed(AnswerKey::ReactivePlusDay, 127),
              QStringLiteral("Reactive+Day127"));
    EXPECT_EQ(AnswerKey::Indexed(AnswerKey::AutoScale, 3), QStringLiteral("AutoScale3"));
}

} // namespace
