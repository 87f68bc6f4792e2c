/*
 * Holds one open language file and answers Translate from it, writing back the default text for
 * any key that has none, so the file fills itself with every text asked for. Until SetCurLang
 * runs, and after FreeLangFile, Translate returns its defaults unchanged. The file's base path
 * comes from SetLangFileBase, or else from the executable's path.
 */
#include "wTrans.h"

#include "IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QVersionNumber>

#include <memory>

namespace {

std::unique_ptr<TIniFile> gLangFile;
QString gLangBase;

QString LangBase()
{
    if (!gLangBase.isEmpty())
        return gLangBase;
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    // For example, /opt/app/sarn.bin gives /opt/app/sarn, so SetCurLang("de") opens
    // /opt/app/sarn.de.
    return exe.dir().filePath(exe.completeBaseName());
}

}  // namespace

void SetLangFileBase(const QString& basePath)
{
    gLangBase = basePath;
}

void FreeLangFile()
{
    gLangFile.reset();
}

void SetCurLang(const QString& lang)
{
    FreeLangFile();
    gLangFile = std::make_unique<TIniFile>(LangBase() + u'.' + lang);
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
    const std::optional<QString> stored = gLangFile->ReadValue(section, key);
    // An empty stored value counts as missing and is overwritten with the default.
    if (stored && !stored->isEmpty())
        return DecodeLangValue(*stored);
    // This write may create the file; a failure is thrown rather than returned, carrying the file
    // name and the error text.
    if (!gLangFile->WriteValue(section, key, EncodeLangValue(def)))
        throw ELangFileError(QStringLiteral("%1: %2")
                                 .arg(gLangFile->FileName(), gLangFile->ErrorString())
                                 .toStdString());
    return def;
}

QString Translate(const QString& key, const QString& def)
{
    return Translate(QStringLiteral("Messages"), key, def);
}

QString GetSpecialFolderPath(int csidl)
{
    QString path;
    if (csidl == CSIDL_PERSONAL) {
        path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    } else if (csidl == CSIDL_COMMON_DOCUMENTS) {
        // The first system-wide data folder stands for the shared documents.
        const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // The user's own data folder is skipped, and the first remaining location that exists as a
        // folder wins.
        for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
            if (dir != home && QFileInfo(dir).isDir()) {
                path = dir;
                break;
            }
    }
    // Also covers an unknown csidl, and a documents location that does not exist.
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return {};
    return QDir::toNativeSeparators(path);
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
