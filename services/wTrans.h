#pragma once

// Translation of user texts through a hand-edited language file, and two small
// process helpers (shell folders, program version).

#include <QString>

#include <stdexcept>

// Raised when the language file cannot be written.
class ELangFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Closes any open language file, then opens the one for lang: the executable's
// path with its extension replaced by "." + lang. The file is created on the first write.
void SetCurLang(const QString& lang);
// Closes and forgets the language file, if one is open.
void FreeLangFile();
// Path of the open language file, empty when none is open.
QString CurLangFile();
// The base the language file name is made from (default: the executable's path
// without its extension). Tests point it elsewhere.
void SetLangFileBase(const QString& basePath);

// The file's text for Section/Key with "||" read as CR LF; a missing or empty
// entry is written back from Default (CR LF stored as "||") and Default is returned.
// Without a language file Default is returned as it is. Throws ELangFileError
// when the entry cannot be written.
QString Translate(const QString& section, const QString& key, const QString& def);
// The same in section "Messages".
QString Translate(const QString& key, const QString& def);

// CR LF -> "||" and back, left to right one pair at a time.
QString EncodeLangValue(const QString& text);
QString DecodeLangValue(const QString& value);

inline constexpr int CSIDL_PERSONAL = 5;
inline constexpr int CSIDL_COMMON_DOCUMENTS = 46;
// The user's (5) or the shared (46) documents folder; empty when there is none.
QString GetSpecialFolderPath(int csidl);

// The program's version as "major.minor.release.build".
QString GetMyVersion();
