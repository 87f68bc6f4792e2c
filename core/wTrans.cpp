#include "wTrans.h"
#include "wTransFormat.h"

#include "IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>
#include <QVersionNumber>

#include <memory>
#include <vector>

Q_LOGGING_CATEGORY(lcLang, "sarn.lang")

namespace {

// The folder of the data locations that holds our language files.
constexpr QLatin1StringView kDataFolder{"sarn"};

// The data folders to look in after the program's own folder: the install
// prefix's, the system's and last the user's (empty when there is no home).
struct TDataFolders
{
    QStringList System; // in lookup order, the install prefix's first
    QString User;
};

TDataFolders DataFolders(const QString& programFile)
{
    TDataFolders result;
    const QString installed = InstalledDataFolder(programFile);
    if (!installed.isEmpty())
        result.System << installed;
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        if (dir != home)
            result.System << QDir::cleanPath(QDir(dir).filePath(kDataFolder));
    if (!home.isEmpty())
        result.User = QDir::cleanPath(QDir(home).filePath(kDataFolder));
    return result;
}

// The open language's text for a message of the language file itself: it is
// only read, never added to a template (these messages come while the
// template is being written).
QString LangFileText(const char* key, const QString& def);

QString ProgramFile(const QString& programFile)
{
    return programFile.isEmpty() ? QCoreApplication::applicationFilePath() : programFile;
}

struct TPendingEntry
{
    QString Section, Key, Value;
};

// One selected language: the files it is read from and the template it adds to.
class TLangFiles
{
public:
    TLangFiles(const QString& besidePath, bool writeTemplate)
    {
        const QString name = QFileInfo(besidePath).fileName();
        auto add = [this](const QString& path) {
            for (const auto& f : FSources)
                if (f->FileName() == path)
                    return f.get();
            FSources.push_back(std::make_unique<TIniFile>(path));
            return FSources.back().get();
        };
        TIniFile* beside = add(besidePath);
        const TDataFolders folders = DataFolders(besidePath);
        bool installed = false;
        for (const QString& dir : folders.System) {
            add(QDir(dir).filePath(name));
            installed = installed || QFileInfo::exists(QDir(dir).filePath(name));
        }
        TIniFile* user = folders.User.isEmpty() ? nullptr : add(QDir(folders.User).filePath(name));

        if (!writeTemplate) {
            FGivenUp = true;
            return;
        }
        // Beside the program only when its folder takes new files and is not
        // an installed tree.
        const QFileInfo besideDir(QFileInfo(besidePath).absolutePath());
        if (besideDir.isDir() && besideDir.isWritable() && !RunsFromInstallPrefix(besidePath))
            FTargets.push_back(beside);
        // The user's folder gets a template only for a language nobody has
        // installed: a text an installed file lacks shows the built-in one
        // rather than filling the user's folder at every start.
        if (user && user != beside && !installed)
            FTargets.push_back(user);
    }

    // The first non-empty entry of the lookup places.
    std::optional<QString> Read(const QString& section, const QString& key)
    {
        for (const auto& f : FSources) {
            std::optional<QString> v = f->ReadValue(section, key);
            if (v && !v->isEmpty())
                return v;
        }
        return std::nullopt;
    }

    void Add(const QString& section, const QString& key, const QString& value)
    {
        if (FGivenUp)
            return;
        const QString id = section.toLower() + u'\n' + key.toLower();
        if (FPendingIds.contains(id))
            return;
        FPendingIds.insert(id);
        FPending.push_back({section, key, value});
        if (!FFlushQueued && QCoreApplication::instance()) {
            FFlushQueued = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { FlushLangFile(); }, Qt::QueuedConnection);
        }
    }

    // Writes the pending entries to the first template that takes them; an
    // entry a translator has filled in meanwhile is left as it is. report: tell
    // a failure (not while the process is being torn down).
    void Flush(bool report = true)
    {
        FFlushQueued = false;
        if (FPending.empty())
            return;
        QStringList failures;
        while (!FTargets.empty()) {
            TIniFile* t = FTargets.front();
            t->ReloadIfChanged();
            for (const TPendingEntry& e : FPending) {
                const std::optional<QString> v = t->ReadValue(e.Section, e.Key);
                if (!v || v->isEmpty())
                    t->SetValue(e.Section, e.Key, e.Value);
            }
            const QString dir = QFileInfo(t->FileName()).absolutePath();
            const bool haveDir = QDir().mkpath(dir);
            if (!t->Modified() || (haveDir && t->Save())) {
                FPending.clear();
                FPendingIds.clear();
                return;
            }
            failures << QStringLiteral("%1: %2").arg(
                QDir::toNativeSeparators(t->FileName()),
                haveDir ? t->ErrorString()
                        : LangFileText("LangFolderNotMade", QStringLiteral("не удалось создать папку")));
            t->Discard();
            FTargets.erase(FTargets.begin());
        }
        // Nowhere to write: the built-in texts serve, and the failure is told once.
        FGivenUp = true;
        FPending.clear();
        FPendingIds.clear();
        if (report)
            ReportLangError(
                LangFileText("LangFileNotWritten", QStringLiteral("Не удалось записать файл языка: %1"))
                    .arg(failures.isEmpty()
                             ? LangFileText("LangNoFolder", QStringLiteral("нет доступной папки"))
                             : failures.join(QStringLiteral("; "))));
    }

    QString FileName() const
    {
        for (const auto& f : FSources)
            if (QFileInfo::exists(f->FileName()))
                return f->FileName();
        return FTargets.empty() ? FSources.front()->FileName() : FTargets.front()->FileName();
    }

private:
    static void ReportLangError(const QString& message);

    std::vector<std::unique_ptr<TIniFile>> FSources; // in lookup order
    std::vector<TIniFile*> FTargets;                 // template places still to try
    std::vector<TPendingEntry> FPending;
    QSet<QString> FPendingIds;
    bool FFlushQueued = false;
    bool FGivenUp = false;
};

// The open language; what its template still holds is written at the latest
// when the process ends.
struct TLangHolder
{
    std::unique_ptr<TLangFiles> Files;
    ~TLangHolder()
    {
        if (Files)
            Files->Flush(false);
    }
    explicit operator bool() const { return bool(Files); }
    TLangFiles* operator->() const { return Files.get(); }
};

TLangHolder gLangFile;
QString gLangCode;
QString gLangBase;
TLangErrorHandler gErrorHandler;

void TLangFiles::ReportLangError(const QString& message)
{
    qCWarning(lcLang).noquote() << message;
    if (gErrorHandler)
        gErrorHandler(message);
}

QString LangFileText(const char* key, const QString& def)
{
    if (!gLangFile)
        return def;
    const std::optional<QString> stored = gLangFile->Read(QStringLiteral("Messages"), QString::fromLatin1(key));
    return stored ? DecodeLangValue(*stored) : def;
}

QString LangBase()
{
    if (!gLangBase.isEmpty())
        return gLangBase;
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    return exe.dir().filePath(exe.completeBaseName());
}

}  // namespace

void SetLangFileBase(const QString& basePath)
{
    gLangBase = basePath;
}

void SetLangErrorHandler(TLangErrorHandler handler)
{
    gErrorHandler = std::move(handler);
}

void FreeLangFile()
{
    if (gLangFile)
        gLangFile->Flush();
    gLangFile.Files.reset();
    gLangCode.clear();
}

void FlushLangFile()
{
    if (gLangFile)
        gLangFile->Flush();
}

void SetCurLang(const QString& lang, bool writeTemplate)
{
    FreeLangFile();
    // The template's last entries are written while the application still exists.
    static bool postRoutine = false;
    if (!postRoutine && QCoreApplication::instance()) {
        qAddPostRoutine(FreeLangFile);
        postRoutine = true;
    }
    gLangFile.Files = std::make_unique<TLangFiles>(LangBase() + u'.' + lang, writeTemplate);
    gLangCode = lang;
}

void SelectToolLanguage(const QString& lang)
{
    if (lang.isEmpty() ? QLocale::system().language() == QLocale::Russian
                       : lang.compare(QLatin1String("rus"), Qt::CaseInsensitive) == 0) {
        FreeLangFile();
        return;
    }
    SetLangFileBase(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("SarnRead")));
    SetCurLang(lang.isEmpty() ? QStringLiteral("eng") : lang.toLower());
}

QString CurLang()
{
    return gLangCode;
}

QString CurLangFile()
{
    return gLangFile ? gLangFile->FileName() : QString();
}

QString EncodeLangValue(const QString& text)
{
    QString r = text;
    r.replace(QStringLiteral("\r\n"), QStringLiteral("||"));
    return r;
}

QString DecodeLangValue(const QString& value)
{
    QString r = value;
    r.replace(QStringLiteral("||"), QStringLiteral("\r\n"));
    return r;
}

QString Translate(const QString& section, const QString& key, const QString& def)
{
    if (!gLangFile)
        return def;
    if (const std::optional<QString> stored = gLangFile->Read(section, key))
        return DecodeLangValue(*stored);
    gLangFile->Add(section, key, EncodeLangValue(def));
    return def;
}

QString Translate(const QString& key, const QString& def)
{
    return Translate(QStringLiteral("Messages"), key, def);
}

QString Translate(const TTextKey& text)
{
    return Translate(QString::fromLatin1(text.Key), QString::fromUtf16(text.Text));
}

QString Tr(const char* key, const QString& def)
{
    return Translate(QString::fromLatin1(key), def);
}

QString FormatArgs(const QString& pattern, const QStringList& args)
{
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'%' && i + 1 < pattern.size() &&
            (pattern.at(i + 1) == u's' || pattern.at(i + 1) == u'd')) {
            out += next < args.size() ? args.at(next) : QString();
            ++next;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

QString GetSpecialFolderPath(int csidl)
{
    QString path;
    if (csidl == CSIDL_PERSONAL) {
        path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    } else if (csidl == CSIDL_COMMON_DOCUMENTS) {
        // The first system-wide data folder stands for the shared documents.
        const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
            if (dir != home && QFileInfo(dir).isDir()) {
                path = dir;
                break;
            }
    }
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return {};
    return QDir::toNativeSeparators(path);
}

QString InstalledDataFolder(const QString& programFile)
{
    const QString bin = QFileInfo(ProgramFile(programFile)).absolutePath();
    if (QFileInfo(bin).fileName() != QLatin1String("bin"))
        return {};
    const QString data = QDir::cleanPath(bin + QStringLiteral("/../share/") + kDataFolder);
    return QFileInfo(data).isDir() ? data : QString();
}

bool RunsFromInstallPrefix(const QString& programFile)
{
    return !InstalledDataFolder(programFile).isEmpty();
}

QString FindDataFile(const QString& name)
{
    const QString program = ProgramFile(QString());
    const TDataFolders folders = DataFolders(program);
    QStringList places{QFileInfo(program).absolutePath()};
    places << folders.System;
    if (!folders.User.isEmpty())
        places << folders.User;
    for (const QString& dir : places) {
        const QString path = QDir(dir).filePath(name);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QString GetMyVersion()
{
    const QVersionNumber v = QVersionNumber::fromString(QStringLiteral(SARN_VERSION));
    if (v.isNull())
        return {};
    const QList<int> parts = v.segments();
    return QStringLiteral("%1.%2.%3.%4")
        .arg(parts.value(0))
        .arg(parts.value(1))
        .arg(parts.value(2))
        .arg(parts.value(3));
}
