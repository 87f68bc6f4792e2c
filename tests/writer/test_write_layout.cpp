// The writer's window on a laptop's screen, offscreen: at 1024x768 and
// 1366x768, with a parameter file that fills every page and the LCD file
// shipped with the writer, nothing is cut: the window keeps the size, the
// calendar shows all its day columns, captions and LCD names are whole, the
// side panel's groups are in view and the tab captions are whole. In Russian
// and, in a child on an English system, in English.

#include "DateTimeUtil.h"
#include "WriteMain.h"
#include "WritePages.h"
#include "desktop/LayoutCheck.h"
#include "desktop/PromptScript.h"
#include "sbnfile.h"
#include "wTrans.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using namespace LayoutCheck;

// Every page filled: scripts, a season calendar, holidays, an LCD sequence
// of the three-phase type with its longest frame names, three addresses.
QString WriteFilledFile(const QString& fileName)
{
    TSBNFile f;
    TScaleRecord script;
    script.ScaleLines[0] = {EncodeTime(7, 0, 0), 1};
    script.ScaleLines[1] = {EncodeTime(23, 0, 0), 2};
    for (int i = 0; i < 3; ++i)
        f.SetScaleRecord(i, script);
    const int year = QDate::currentDate().year();
    f.SetCalendarLine(0, {EncodeDate(year, 1, 1), 1, 2, 3});
    f.SetCalendarLine(1, {EncodeDate(year, 4, 15), 1, 1, 2});
    f.SetSpecDayLines(0, {EncodeDate(year, 5, 9), 3});
    const TFrameLine frames[] = {{1, 1, 8}, {1, 6, 4}, {1, 7, 4}, {2, 2, 4},
                                 {3, 1, 6}, {4, 1, 4}, {5, 1, 4}};
    int i = 0;
    for (const TFrameLine& line : frames)
        f.SetFrameLines(i++, line);
    f.SetMeterType(QStringLiteral("SARNKT3"));
    f.SetAddress(TStringList(QStringList{QStringLiteral("00000017"), QStringLiteral("00000018"),
                                         QStringLiteral("00000019")}));
    f.SetPhases(3);
    QString error;
    EXPECT_TRUE(f.SaveToFile(fileName, error)) << error.toStdString();
    return fileName;
}

class TLayoutRun : protected TPromptScript
{
public:
    // Every finding at the window sizes of a laptop's screen.
    QStringList Check()
    {
        QTemporaryDir dir;
        const QString file = WriteFilledFile(dir.filePath(QStringLiteral("filled.sbn")));
        TPrompts prompts;
        ScriptPrompts(prompts);
        TfrmMain window({QStringLiteral("/NOREG")}, prompts);
        if (!window.LoadLCDFile(QStringLiteral(SARN_SAMPLE_LCD)) || !window.OpenFile(file))
            return {QStringLiteral("the LCD file or the parameter file did not load")};
        window.show();
        QStringList found;
        for (const QSize size : {QSize(1024, 768), QSize(1366, 768)}) {
            const QString at = QStringLiteral("%1x%2: ").arg(size.width()).arg(size.height());
            window.resize(size);
            QTest::qWait(50);
            if (window.size() != size)
                found << at + QStringLiteral("the window is %1x%2")
                                  .arg(window.width())
                                  .arg(window.height());
            QStringList here;
            const std::pair<QWidget*, QTableView*> grids[] = {
                {window.tabCalendar, window.pageCalendar->gridCalendar},
                {window.tabSpecDays, window.pageSpecDays->gridSpecDays},
                {window.tabLCD, window.pageLCD->gridLCD},
                {window.tabScales, window.pageScales->gridScale},
            };
            for (const auto& [page, grid] : grids) {
                window.pcMain->setCurrentWidget(page);
                QTest::qWait(20);
                here << ColumnsOutOfView(grid) << CutCaptions(grid);
            }
            window.pcMain->setCurrentWidget(window.tabLCD);
            QTest::qWait(20);
            TDBGrid* lcd = window.pageLCD->gridLCD;
            if (lcd->model()->rowCount() == 0)
                here << QStringLiteral("the LCD page has no rows");
            for (int c = 0; c < lcd->model()->columnCount(); ++c)
                here << CutCells(lcd, c);
            // Frames the type lists show their names, not a bare code.
            for (int r = 0; r < lcd->model()->rowCount(); ++r)
                if (lcd->model()->index(r, 2).data().toString().size() < 4)
                    here << QStringLiteral("LCD row %1 shows no frame name").arg(r + 1);
            here << ColumnsOutOfView(window.panAddress->gridAddress)
                 << CutCaptions(window.panAddress->gridAddress)
                 << CutCells(window.panAddress->gridAddress, 0);
            QList<QWidget*> groups;
            for (QToolButton* header : {window.grpFile, window.grpConn, window.grpRead, window.grpWrite}) {
                groups << header;
                // The content follows its header in the panel.
                QWidget* panel = header->parentWidget();
                const int index = panel->layout()->indexOf(header);
                if (QLayoutItem* item = panel->layout()->itemAt(index + 1); item && item->widget())
                    groups << item->widget();
            }
            here << BelowView(window.panLeft, groups);
            window.pcMain->setCurrentIndex(0);
            QTest::qWait(20);
            here << CutTabs(&window);
            for (const QString& h : here)
                found << at + h;
        }
        return found;
    }
};

TEST(WriteLayout, NothingIsCutOnALaptopScreenInRussian)
{
    const QStringList found = TLayoutRun().Check();
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// The part of the test below that runs in a child on an English system.
void CheckEnglish()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("SarnWrite.eng"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SARN_WRITER_ENGLISH_FILE), file));
    SetLangFileBase(dir.filePath(QStringLiteral("SarnWrite")));
    const QStringList found = TLayoutRun().Check();
    EXPECT_EQ(QFileInfo(CurLangFile()).fileName(), QStringLiteral("SarnWrite.eng"));
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
    FreeLangFile();
    SetLangFileBase(QString());
}

// The system's language decides the writer's texts once per process.
TEST(WriteLayout, NothingIsCutOnALaptopScreenInEnglish)
{
    if (qEnvironmentVariableIsSet("SARN_LOCALE_CHILD")) {
        CheckEnglish();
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
            {QStringLiteral("--gtest_filter=WriteLayout.NothingIsCutOnALaptopScreenInEnglish")});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QByteArray output = p.readAll();
    EXPECT_EQ(p.exitCode(), 0) << output.right(4000).toStdString();
    // A child that ran nothing would pass as well.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.right(4000).toStdString();
}

} // namespace
