/*
 * Defines both key constants and the two functions declared in the header; decoding works only
 * because exclusive-or with the same key unit restores each character, and an empty key leaves
 * text unchanged both ways.
 */
#include "password.h"

// The key values are part of the file formats: changing one makes every stored
// password of existing files unreadable.
const QString ArchivePasswordKey = QStringLiteral("SbdKey#7Qx9!");
const QString ParameterPasswordKey = QStringLiteral("qmvtrakdwplzyeh");

QString proc_encr(const QString& text, const QString& key)
{
    const qsizetype k = key.size();
    if (text.isEmpty() || k == 0)
        return text;
    // Rounds up to whole key lengths: a 5-character password with a 12-character key gives
    // (5+11)/12*12 = 12 stored characters, and 13 characters give 24.
    const qsizetype n = (text.size() + k - 1) / k * k;
    QString out(n, QChar(0));
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = i < text.size() ? text.at(i).unicode() : 0;
        out[i] = QChar(char16_t(c ^ key.at(i % k).unicode()));
    }
    return out;
}

QString proc_decr(const QString& stored, const QString& key)
{
    const qsizetype k = key.size();
    if (k == 0)
        return stored;
    QString out;
    out.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const char16_t c = char16_t(stored.at(i).unicode() ^ key.at(i % k).unicode());
        if (c == 0)
            break;
        out.append(QChar(c));
    }
    return out;
}
