// The English language file shipped with the programs: it has a text for every
// key the programs use, its texts are English, and a key it lacks shows the
// Russian original.
//
// The keys come from two places: the template a new language gets from the
// windows, dialogs and catalogues when they are built (form texts, command
// captions, error texts, information rows), and every literal key of a
// Translate call in the sources (messages of paths a test does not walk). A
// failure lists the missing entries as lines to paste into the file.

#include "CommandLine.h"
#include "DiagrammCalc.h"
#include "ElectricMeter.h"
#include "IniFile.h"
#include "LoadChart.h"
#include "ReadMain.h"
#include "about.h"
#include "connection.h"
#include "process.h"
#include "rjobs.h"
#include "wTrans.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

const QString EnglishFile = QStringLiteral(SARN_ENGLISH_FILE);
const QString SourceDir = QStringLiteral(SARN_SOURCE_DIR);

struct TEntry
{
    QString Section, Key, Default, Where;
};

// section\nkey in lower case (the file matches both without regard to case).
QString Id(const QString& section, const QString& key)
{
    return section.toLower() + u'\n' + key.toLower();
}

// The entries of an INI text: sections in brackets, key=value lines.
std::vector<TEntry> ReadEntries(const QString& path)
{
    std::vector<TEntry> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QString section;
    for (QString line : QString::fromUtf8(f.readAll()).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        out.push_back({section, line.left(eq).trimmed(), line.mid(eq + 1).trimmed(), path});
    }
    return out;
}

// What a new language's template holds once every window and dialog has been
// built and the catalogues have been walked.
std::vector<TEntry> TemplateEntries()
{
    QTemporaryDir dir;
    SetLangFileBase(dir.filePath(QStringLiteral("SarnRead")));
    SetCurLang(QStringLiteral("template"));
    {
        TfrmMain window({QStringLiteral("/NOREG")});
        window.SetRelayEnabled(RelayNone);
        window.SetRelayEnabled(RelayOpen);
        window.SetRelayEnabled(RelayClosed);
        TfrmConnection connection;
        TfrmCommandLine commandLine;
        TfrmAbout about(TAboutProgram::Reader);
        TfrmProcess progress;
        for (int code = 0; code >= -30; --code)
            GetMeterErrorMessage(code, 0);
        TElectricMeter meter;
        GenerateReadParamsJob(meter);
        GenerateReadCurrentJob(meter);
        GenerateReadDaysJob(meter, 0);
        GenerateReadMonthJob(meter, 0);
        GenerateReadLoadActiveJob(meter, 0);
        GenerateReadEventsJob(meter);
        GenerateRelayJob(meter, true, true, 0);
        for (int phases : {1, 3}) {
            FillInfo(TStringList(), uint8_t(phases), TDiagramSettings{}, QLocale::c(), 0);
            window.chartLoad->SetPhases(phases);
            window.chartLoad->UnitText();
            for (int s = 0; s < TLoadChart::SeriesCount; ++s)
                window.chartLoad->SeriesTitle(s);
        }
    }
    FlushLangFile();
    const QString file = CurLangFile();
    FreeLangFile();
    SetLangFileBase(QString());
    std::vector<TEntry> entries = ReadEntries(file);
    for (TEntry& e : entries)
        e.Where = QStringLiteral("(built windows and catalogues)");
    return entries;
}

// Every key given as a literal, with a literal default, to Translate or to the
// window's Tr in the program sources; their section is "Messages".
std::vector<TEntry> SourceKeys()
{
    // A literal key followed by a literal default: Translate("Key", "Текст").
    static const QRegularExpression call(QStringLiteral(
        R"re(\b(?:Translate|Tr)\(\s*(?:QStringLiteral\(|QLatin1String\(|QString::fromLatin1\()?\s*"(\w+)"\s*\)?\s*,\s*(?:QStringLiteral\(|QString::fromUtf8\(|QString::fromUtf16\(|u)?\s*")re"));
    std::vector<TEntry> out;
    for (const char* folder : {"core", "services", "desktop", "reader", "writer", "tools"}) {
        QDirIterator it(QDir(SourceDir).filePath(QString::fromLatin1(folder)),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(f.readAll());
            auto m = call.globalMatch(text);
            while (m.hasNext()) {
                const auto match = m.next();
                const int line = int(text.left(match.capturedStart()).count(u'\n')) + 1;
                out.push_back({QStringLiteral("Messages"), match.captured(1), QString(),
                               QStringLiteral("%1:%2").arg(QDir(SourceDir).relativeFilePath(path))
                                   .arg(line)});
            }
        }
    }
    return out;
}

bool HasCyrillic(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF)
            return true;
    return false;
}

TEST(EnglishFile, HasATextForEveryKeyTheProgramsUse)
{
    const std::vector<TEntry> english = ReadEntries(EnglishFile);
    ASSERT_GT(english.size(), 100u) << EnglishFile.toStdString();
    std::map<QString, QString> have;
    for (const TEntry& e : english)
        have[Id(e.Section, e.Key)] = e.Default;

    std::vector<TEntry> wanted = TemplateEntries();
    ASSERT_GT(wanted.size(), 100u) << "the windows wrote no template";
    for (const TEntry& e : SourceKeys())
        wanted.push_back(e);

    // Missing entries, grouped by section, as lines for the file.
    std::map<QString, QStringList> missing;
    std::map<QString, bool> seen;
    for (const TEntry& e : wanted) {
        const QString id = Id(e.Section, e.Key);
        if (seen[id])
            continue;
        seen[id] = true;
        // A template entry without a Russian text (an empty hint) needs none.
        if (e.Where.startsWith(u'(') && e.Default.isEmpty())
            continue;
        const auto it = have.find(id);
        if (it == have.end() || it->second.isEmpty())
            missing[e.Section] << QStringLiteral("%1=%2    ; %3")
                                      .arg(e.Key, e.Default.isEmpty() ? QStringLiteral("?") : e.Default,
                                           e.Where);
    }
    QString report;
    for (const auto& [section, lines] : missing)
        report += u'[' + section + QStringLiteral("]\n") + lines.join(u'\n') + u'\n';
    EXPECT_TRUE(missing.empty()) << "entries missing from " << EnglishFile.toStdString() << ":\n"
                                 << report.toStdString();
}

TEST(EnglishFile, HoldsEnglishTexts)
{
    for (const TEntry& e : ReadEntries(EnglishFile))
        EXPECT_FALSE(HasCyrillic(e.Default))
            << "[" << e.Section.toStdString() << "] " << e.Key.toStdString() << "="
            << e.Default.toStdString();
}

// The window under "/ENG" with the shipped file beside it shows English; an
// entry taken out of the file shows the Russian original, never the key.
TEST(EnglishFile, TheWindowShowsItAndFallsBackToRussian)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(EnglishFile, dir.filePath(QStringLiteral("SarnRead.eng"))));
    {
        TIniFile f(dir.filePath(QStringLiteral("SarnRead.eng")));
        // Empty counts as missing.
        ASSERT_TRUE(f.WriteValue(QStringLiteral("frmMain"), QStringLiteral("actReadAll.Caption"),
                                 QString()));
    }
    SetLangFileBase(dir.filePath(QStringLiteral("SarnRead")));
    {
        TfrmMain window({QStringLiteral("/NOREG"), QStringLiteral("/ENG")});
        EXPECT_EQ(window.actFileOpen->text(), QStringLiteral("Open file..."));
        EXPECT_EQ(window.actReadCurrent->text(), QStringLiteral("Read current readings"));
        EXPECT_EQ(window.actReadAll->text(), QStringLiteral("Прочитать всё"));
        EXPECT_EQ(Translate(QStringLiteral("NoSuchKey"), QStringLiteral("Текст без перевода")),
                  QStringLiteral("Текст без перевода"));
        EXPECT_EQ(GetMeterErrorMessage(MERR_TIMEOUT, 0),
                  QStringLiteral("No answer from the meter in time."));
    }
    FreeLangFile();
    SetLangFileBase(QString());
}

} // namespace
