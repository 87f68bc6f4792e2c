// SarnWrite's English language file: the writer reads its texts from the file
// named after itself, so that file has a text for every key the writer's
// window, pages and dialogs use and for every literal Translate key of the
// code the writer is built from. A failure lists the missing entries as lines
// to paste into the file, with the Russian original and where it comes from.

#include "ElectricMeterJobsCommands.h"
#include "IniFile.h"
#include "LangFileCheck.h"
#include "PasswordDialog.h"
#include "TerminalPage.h"
#include "VisibleTexts.h"
#include "WriteEditors.h"
#include "WriteMain.h"
#include "about.h"
#include "connection.h"
#include "process.h"
#include "wTrans.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QMenu>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using LangFileCheck::HasCyrillic;
using LangFileCheck::ReadEntries;
using LangFileCheck::TEntry;

const QString EnglishFile = QStringLiteral(SARN_WRITER_ENGLISH_FILE);
const QString SourceDir = QStringLiteral(SARN_SOURCE_DIR);

// The writer's template: its window with every page, the dialogs it opens and
// the meter's error texts it shows.
std::vector<TEntry> TemplateEntries()
{
    return LangFileCheck::TemplateEntries(QStringLiteral("SarnWrite"), [] {
        TfrmMain window({QStringLiteral("/NOREG")});
        for (int phases : {1, 3})
            window.SetPhases(phases);
        TfrmConnection connection;
        TfrmAbout about(TAboutProgram::Writer);
        TfrmProcess progress;
        for (int code = 0; code >= -30; --code)
            GetMeterErrorMessage(code, 0);
    });
}

TEST(WriterEnglishFile, HasATextForEveryKeyTheWriterUses)
{
    ASSERT_TRUE(QFileInfo::exists(EnglishFile)) << EnglishFile.toStdString();
    const std::vector<TEntry> english = ReadEntries(EnglishFile);

    std::vector<TEntry> wanted = TemplateEntries();
    ASSERT_GT(wanted.size(), 100u) << "the writer's window wrote no template";
    for (const TEntry& e : LangFileCheck::SourceKeys(
             SourceDir, {QStringLiteral("core"), QStringLiteral("services"), QStringLiteral("desktop"),
                         QStringLiteral("writer")}))
        wanted.push_back(e);

    const QString missing = LangFileCheck::MissingEntries(english, wanted);
    EXPECT_TRUE(missing.isEmpty()) << "entries missing from " << EnglishFile.toStdString() << ":\n"
                                   << missing.toStdString();
}

TEST(WriterEnglishFile, HoldsEnglishTexts)
{
    for (const TEntry& e : ReadEntries(EnglishFile))
        EXPECT_FALSE(HasCyrillic(e.Default))
            << "[" << e.Section.toStdString() << "] " << e.Key.toStdString() << "="
            << e.Default.toStdString();
}

// The part of the test below that runs in a child on an English system.
void CheckEnglishWindow()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("SarnWrite.eng"));
    ASSERT_TRUE(QFile::copy(EnglishFile, file));
    QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::WriteOwner);
    {
        // Empty counts as missing: the Russian original shows, never the key.
        TIniFile f(file);
        ASSERT_TRUE(f.WriteValue(QStringLiteral("frmMain"), QStringLiteral("actFileSaveAs.Caption"),
                                 QString()));
    }
    SetLangFileBase(dir.filePath(QStringLiteral("SarnWrite")));
    {
        TfrmMain window({QStringLiteral("/NOREG")});
        ASSERT_EQ(QFileInfo(CurLangFile()).fileName(), QStringLiteral("SarnWrite.eng"));
        EXPECT_EQ(window.actFileOpen->text(), QStringLiteral("Open file..."));
        EXPECT_EQ(window.actFileSaveAs->text(), QStringLiteral("Сохранить файл как..."));

        QStringList russian;
        auto check = [&russian](const QString& what, const QString& text) {
            if (HasCyrillic(text))
                russian << what + QStringLiteral(": ") + text;
        };
        for (const QAction* a : window.findChildren<QAction*>()) {
            if (a == window.actFileSaveAs || a->objectName().isEmpty())
                continue;
            check(a->objectName(), a->text());
            check(a->objectName() + QStringLiteral(" (hint)"), a->toolTip());
        }
        for (const QMenu* m : window.findChildren<QMenu*>())
            check(m->objectName(), m->title());
        for (const QTabWidget* tabs : window.findChildren<QTabWidget*>())
            for (int i = 0; i < tabs->count(); ++i)
                check(tabs->widget(i)->objectName(), tabs->tabText(i));
        for (const QGroupBox* g : window.findChildren<QGroupBox*>())
            check(g->objectName(), g->title());
        EXPECT_TRUE(russian.isEmpty()) << russian.join(u'\n').toStdString();
    }
    FreeLangFile();
    SetLangFileBase(QString());
}

// The system's language decides the writer's texts and it is read once per
// process, so the window on an English system is made in a child.
TEST(WriterEnglishFile, TheWindowOnAnEnglishSystemShowsItAndFallsBackToRussian)
{
    if (qEnvironmentVariableIsSet("SARN_LOCALE_CHILD")) {
        CheckEnglishWindow();
        return;
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SARN_LOCALE_CHILD"), QStringLiteral("eng"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=WriterEnglishFile.TheWindowOnAnEnglishSystemShowsItAndFallsBackToRussian")});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QByteArray output = p.readAll();
    EXPECT_EQ(p.exitCode(), 0) << output.right(4000).toStdString();
    // A child that ran nothing would pass as well.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.right(4000).toStdString();
}

// The writer on an English system with the shipped files: every page with a
// meter type's LCD menus, the menus, the status bar, the fixation box and the
// dialogs show no Russian text, and the fixation box stands for the same value.
void ListRussianTextsOfTheEnglishWriter()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("SarnWrite.eng"));
    ASSERT_TRUE(QFile::copy(EnglishFile, file));
    SetLangFileBase(dir.filePath(QStringLiteral("SarnWrite")));
    QStringList russian;
    const auto add = [&russian](const QString& where, const QStringList& texts) {
        for (const QString& t : texts)
            russian << where + QStringLiteral(": ") + t;
    };
    {
        TfrmMain window({QStringLiteral("/NOREG")});
        ASSERT_EQ(QFileInfo(CurLangFile()).fileName(), QStringLiteral("SarnWrite.eng"));
        ASSERT_TRUE(window.LoadLCDFile(QStringLiteral(SARN_SAMPLE_LCD)));
        ASSERT_TRUE(window.Editors().ApplyMeterType(QStringLiteral("SARNKT3")));
        // The shipped LCD file's names, as the LCD page's lists offer them.
        TMemTable& menus = window.Editors().memMenus;
        ASSERT_GT(menus.RecordCount(), 0);
        menus.First();
        EXPECT_EQ(menus.AsString(mnNAME), QStringLiteral("Energy"));
        for (const auto& [t, f] : {std::pair{&menus, int(mnNAME)},
                                   std::pair{&window.Editors().memFrames, int(frNAME)}})
            for (int pos = 0; pos < t->RecordCount(); ++pos)
                if (HasCyrillic(t->StringAt(t->RowAt(pos), f)))
                    russian << t->Name() + QStringLiteral(": ") + t->StringAt(t->RowAt(pos), f);
        window.pageParameters->SetFixDateTime(2506);
        EXPECT_EQ(window.pageParameters->FixDateTime(), 2506);
        EXPECT_EQ(FixDateValue(FixDateText(107)), 107);
        for (int phases : {1, 3}) {
            window.SetPhases(phases);
            for (int i = 0; i < window.pcMain->count(); ++i) {
                window.pcMain->setCurrentIndex(i);
                QCoreApplication::processEvents();
                add(window.pcMain->widget(i)->objectName(), VisibleTexts::Cyrillic(&window));
            }
        }
        TfrmConnection connection;
        add(QStringLiteral("connection"), VisibleTexts::Cyrillic(&connection));
        TfrmAbout about(TAboutProgram::Writer);
        add(QStringLiteral("about"), VisibleTexts::Cyrillic(&about));
        TfrmProcess progress;
        add(QStringLiteral("progress"), VisibleTexts::Cyrillic(&progress));
        TfrmPassword password(QStringLiteral("Meter 1"));
        add(QStringLiteral("password"), VisibleTexts::Cyrillic(&password));
        TfrmTerminalPort port;
        add(QStringLiteral("terminal port"), VisibleTexts::Cyrillic(&port));
    }
    FreeLangFile();
    SetLangFileBase(QString());
    russian.removeDuplicates();
    EXPECT_TRUE(russian.isEmpty()) << russian.size() << " Russian texts:\n"
                                   << russian.join(u'\n').toStdString();
}

TEST(WriterEnglishFile, TheWriterOnAnEnglishSystemShowsNoRussianText)
{
    if (qEnvironmentVariableIsSet("SARN_LOCALE_CHILD")) {
        ListRussianTextsOfTheEnglishWriter();
        return;
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SARN_LOCALE_CHILD"), QStringLiteral("eng"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=WriterEnglishFile.TheWriterOnAnEnglishSystemShowsNoRussianText")});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QByteArray output = p.readAll();
    EXPECT_EQ(p.exitCode(), 0) << output.right(8000).toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.right(8000).toStdString();
}

} // namespace
