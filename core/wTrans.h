#pragma once

// Translation of user texts through a hand-edited language file, and two small
// process helpers (shell folders, program version).
//
// A language file is named after the program with the language code as its
// extension (SarnRead.eng). It is looked up in these places, in this order:
// beside the program, in the data folder of the prefix the program is
// installed in (<prefix>/share/sarn/, see InstalledDataFolder), in the system
// data folders (<data dir>/sarn/, e.g. /usr/share/sarn/) and in the user's
// data folder (~/.local/share/sarn/); a text comes from the first file that
// has a non-empty entry for it. A text that no file has is added to a
// template: the language file beside the program when that folder is
// writable and the program does not run from an install prefix (a build
// tree), else the one in the user's data folder, so that an installed program
// never writes into its own tree and still runs with a language nobody has
// translated yet. The user's folder gets no template for a language that has
// a file installed (in the prefix's or the system data folders).
//
// Lookups never fail. Template entries are written in bursts: the first new
// entry schedules one write on the event loop (and FreeLangFile, a new
// SetCurLang and the end of the process write what is left), so a form with
// a hundred texts costs one write, not a hundred. A template that cannot be
// written anywhere is reported once (LangFileError below) and the built-in
// texts are used.

#include <QLoggingCategory>
#include <QString>

#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcLang)

// Closes any open language file, then opens the one for lang. The file need
// not exist; a template is created on the first write. writeTemplate false
// only reads the files (texts they lack come from the defaults and are written
// nowhere), for a run that must leave no file behind, such as --help.
void SetCurLang(const QString& lang, bool writeTemplate = true);
// Writes what the template still holds, then closes and forgets the language
// file, if one is open.
void FreeLangFile();
// Writes the template entries still held in memory now, instead of on the
// next turn of the event loop.
void FlushLangFile();
// The code of the selected language ("eng"); empty when none is selected and
// the built-in Russian texts show.
QString CurLang();
// Path of the open language file: the first of the lookup places that exists,
// else the template's; empty when no language is selected.
QString CurLangFile();
// The base the language file name is made from (default: the executable's path
// without its extension); the name beside it gives the file name in the data
// folders. Tests point it elsewhere.
void SetLangFileBase(const QString& basePath);

// Receives the one message about a template that could not be written (besides
// the lcLang warning), e.g. for the program log. Empty: only the warning.
using TLangErrorHandler = std::function<void(const QString& message)>;
void SetLangErrorHandler(TLangErrorHandler handler);

// For the command-line tools, which show the reader's texts: on a system that
// does not speak Russian, the reader's English file (SarnRead.eng beside the
// tool or in the data folders); otherwise nothing changes. A language given
// ("eng", "rus") is taken instead of the system's: "rus" closes any file.
void SelectToolLanguage(const QString& lang = QString());

// The file's text for Section/Key with "||" read as CR LF. A missing or empty
// entry is added to the template from Default (CR LF stored as "||") and
// Default is returned; without a language file Default is returned as it is.
QString Translate(const QString& section, const QString& key, const QString& def);
// The same in section "Messages".
QString Translate(const QString& key, const QString& def);

// A fixed Russian text that code names by a constant (an error text of a
// file format), with the key it is translated under in section "Messages".
struct TTextKey
{
    const char* Key;
    const char16_t* Text;
};
QString Translate(const TTextKey& text);

// CR LF -> "||" and back, left to right one pair at a time.
QString EncodeLangValue(const QString& text);
QString DecodeLangValue(const QString& value);

inline constexpr int CSIDL_PERSONAL = 5;
inline constexpr int CSIDL_COMMON_DOCUMENTS = 46;
// The user's (5) or the shared (46) documents folder; empty when there is none.
QString GetSpecialFolderPath(int csidl);

// The data folder of the install prefix the program runs from: <prefix>/share/sarn
// when the program lies in <prefix>/bin and that folder exists (an install puts
// the programs' data there); empty for a program in a build tree or in a folder
// of its own. programFile: the running program when empty.
QString InstalledDataFolder(const QString& programFile = QString());
// Whether the program runs from an install prefix (InstalledDataFolder is not
// empty): it then writes nothing into its own tree.
bool RunsFromInstallPrefix(const QString& programFile = QString());
// The first existing data file of that name (SarnWrite.LCD, a report
// template): beside the program, in InstalledDataFolder, in the system data
// folders' "sarn" and in the user's; empty when there is none.
QString FindDataFile(const QString& name);

// The program's version as "major.minor.release.build".
QString GetMyVersion();
