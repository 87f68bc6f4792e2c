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
#include "LangFileCheck.h"
#include "LoadChart.h"
#include "ReadMain.h"
#include "about.h"
#include "connection.h"
#include "process.h"
#include "rjobs.h"
#include "wTrans.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using LangFileCheck::HasCyrillic;
using LangFileCheck::ReadEntries;
using LangFileCheck::TEntry;

const QString EnglishFile = QStringLiteral(SARN_ENGLISH_FILE);
const QString SourceDir = QStringLiteral(SARN_SOURCE_DIR);

// What a new language's template holds once every window and dialog has been
// built and the catalogues have been walked.
std::vector<TEntry> TemplateEntries()
{
    return LangFileCheck::TemplateEntries(QStringLiteral("SarnRead"), [] {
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
    });
}

TEST(EnglishFile, HasATextForEveryKeyTheProgramsUse)
{
    const std::vector<TEntry> english = ReadEntries(EnglishFile);
    ASSERT_GT(english.size(), 100u) << EnglishFile.toStdString();

    std::vector<TEntry> wanted = TemplateEntries();
    ASSERT_GT(wanted.size(), 100u) << "the windows wrote no template";
    for (const TEntry& e : LangFileCheck::SourceKeys(
             SourceDir, {QStringLiteral("core"), QStringLiteral("services"), QStringLiteral("desktop"),
                         QStringLiteral("reader"), QStringLiteral("writer"), QStringLiteral("tools")}))
        wanted.push_back(e);

    const QString missing = LangFileCheck::MissingEntries(english, wanted);
    EXPECT_TRUE(missing.isEmpty()) << "entries missing from " << EnglishFile.toStdString() << ":\n"
                                   << missing.toStdString();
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
