#pragma once

// The windows' shorthand for their messages (wTrans.h): a translated text by a
// Latin-1 key, and the filling of a translated pattern's marks.

#include <QString>
#include <QStringList>

// Translate(key, def) in section "Messages" with a Latin-1 key.
QString Tr(const char* key, const QString& def);

// "%s"/"%d" of a translated pattern replaced by args in order; a mark with no
// argument left becomes empty.
QString FormatArgs(const QString& pattern, const QStringList& args);
