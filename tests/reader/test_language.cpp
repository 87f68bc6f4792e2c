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
#include "MeterSim.h"
#include "MeterTestSupport.h"
#include "ReportDialogs.h"
#include "VisibleTexts.h"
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
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTranslator>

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
        // An archive's caption keeps its index apart, in the poll's log and the grid.
        EXPECT_EQ(GetLoadActiveCmd(127).Value, QStringLiteral("Load profile active 127"));
        EXPECT_EQ(GetActiveDayCmd(10).Value, QStringLiteral("Daily archive active 10"));
    }
    FreeLangFile();
    SetLangFileBase(QString());
}

// Runs the named test of this program again in a child on a system of that
// locale (the system's language is read once per process), with the child's
// output in the failure.
void RunInLocale(const char* test, const char* locale)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SARN_LOCALE_CHILD"), QString::fromLatin1(locale));
    env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
    env.insert(QStringLiteral("LANG"), QString::fromLatin1(locale));
    env.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(locale).left(5));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=") + QString::fromLatin1(test)});
    ASSERT_TRUE(p.waitForFinished(180000));
    const QByteArray output = p.readAll();
    EXPECT_EQ(p.exitCode(), 0) << output.right(8000).toStdString();
    // A child that ran nothing would pass as well.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.right(8000).toStdString();
}

bool InChild()
{
    return qEnvironmentVariableIsSet("SARN_LOCALE_CHILD");
}

// The reader on an English system with the shipped file, after reading a
// meter: every page, the menus, the status bar, the chart's texts, the
// messages it asked and its dialogs show no Russian text.
void ListRussianTextsOfTheEnglishReader()
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(EnglishFile, dir.filePath(QStringLiteral("SarnRead.eng"))));
    SetLangFileBase(dir.filePath(QStringLiteral("SarnRead")));
    QStringList russian;
    const auto add = [&russian](const QString& where, const QStringList& texts) {
        for (const QString& t : texts)
            russian << where + QStringLiteral(": ") + t;
    };
    {
        sarn::sim::MeterSim meterSim{sarn::sim::Options{}};
        const auto port = meterSim.listenTcp();
        ASSERT_TRUE(port.has_value());
        TfrmMain window({QStringLiteral("/NOREG")});
        ASSERT_EQ(QFileInfo(CurLangFile()).fileName(), QStringLiteral("SarnRead.eng"));
        TReadMainPrompts prompts;
        prompts.Ask = [&](QMessageBox::Icon, const QString& text, QMessageBox::StandardButtons buttons,
                          QMessageBox::StandardButton) {
            if (HasCyrillic(text))
                russian << QStringLiteral("message: ") + text;
            return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        };
        prompts.Connection = [](int&, int&, QString&, QString&, bool&, QString&, QString&) {
            return false;
        };
        window.SetPrompts(prompts);
        window.SetConnection(ctTCP, -1, QString(), QStringLiteral("127.0.0.1:%1").arg(*port));
        window.resize(1200, 760);
        window.show();
        QSignalSpy finished(&window, &TfrmMain::sessionFinished);
        window.actReadAll->trigger();
        ASSERT_TRUE(WaitUntil([&] { return !finished.isEmpty(); }, 120000));
        ASSERT_GT(window.Data().memLoad.RecordCount(), 0);
        for (int i = 0; i < window.pcMain->count(); ++i) {
            window.pcMain->setCurrentIndex(i);
            QCoreApplication::processEvents();
            add(window.pcMain->widget(i)->objectName(), VisibleTexts::Cyrillic(&window));
        }
        for (int phases : {1, 3}) {
            window.chartLoad->SetPhases(phases);
            for (int s = 0; s < TLoadChart::SeriesCount; ++s)
                if (HasCyrillic(window.chartLoad->SeriesTitle(s)))
                    russian << QStringLiteral("chart series: ") + window.chartLoad->SeriesTitle(s);
            if (HasCyrillic(window.chartLoad->UnitText()))
                russian << QStringLiteral("chart unit: ") + window.chartLoad->UnitText();
        }
        TfrmConnection connection;
        add(QStringLiteral("connection"), VisibleTexts::Cyrillic(&connection));
        TfrmCommandLine commandLine;
        add(QStringLiteral("command line"), VisibleTexts::Cyrillic(&commandLine));
        TfrmAbout about(TAboutProgram::Reader);
        add(QStringLiteral("about"), VisibleTexts::Cyrillic(&about));
        TfrmProcess progress;
        add(QStringLiteral("progress"), VisibleTexts::Cyrillic(&progress));
        TfrmReportPeriod period(QStringLiteral("Load profile"), TReportPeriod{});
        add(QStringLiteral("report period"), VisibleTexts::Cyrillic(&period));
    }
    FreeLangFile();
    SetLangFileBase(QString());
    russian.removeDuplicates();
    EXPECT_TRUE(russian.isEmpty()) << russian.size() << " Russian texts:\n"
                                   << russian.join(u'\n').toStdString();
}

TEST(EnglishFile, TheReaderOnAnEnglishSystemShowsNoRussianText)
{
    if (InChild())
        return ListRussianTextsOfTheEnglishReader();
    RunInLocale("EnglishFile.TheReaderOnAnEnglishSystemShowsNoRussianText", "en_US.UTF-8");
}

// On a Russian system Qt's own texts (the buttons of a question, the file
// dialogs) are Russian too; on an English one they stay Qt's English.
TEST(QtTranslation, FollowsTheLanguageOfTheWindow)
{
    const QByteArray child = qgetenv("SARN_LOCALE_CHILD");
    if (!child.isEmpty()) {
        QTemporaryDir dir;
        ASSERT_TRUE(QFile::copy(EnglishFile, dir.filePath(QStringLiteral("SarnRead.eng"))));
        SetLangFileBase(dir.filePath(QStringLiteral("SarnRead")));
        {
            TfrmMain window({QStringLiteral("/NOREG")});
            const QString yes = QCoreApplication::translate("QPlatformTheme", "&Yes");
            const QString cancel = QCoreApplication::translate("QFileDialog", "&Open");
            if (child.startsWith("ru")) {
                EXPECT_EQ(yes, QStringLiteral("&Да"));
                EXPECT_TRUE(HasCyrillic(cancel)) << cancel.toStdString();
            } else {
                EXPECT_EQ(yes, QStringLiteral("&Yes"));
                EXPECT_EQ(cancel, QStringLiteral("&Open"));
            }
        }
        FreeLangFile();
        SetLangFileBase(QString());
        return;
    }
    for (const char* locale : {"ru_RU.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(locale);
        RunInLocale("QtTranslation.FollowsTheLanguageOfTheWindow", locale);
    }
}

} // namespace
