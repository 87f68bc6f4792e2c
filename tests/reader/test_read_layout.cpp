// The reader's window on a laptop's screen, offscreen: at 1024x768 and
// 1366x768, after the information of a three-phase emulator is read, the
// window keeps the size, the information table shows every column (the three
// phases and the total), the side panel's groups are in view and the tab
// captions are whole; in Russian and in English.

#include "ReadMain.h"
#include "DiagrammFrame.h"
#include "MeterSim.h"
#include "MeterTestSupport.h"
#include "desktop/LayoutCheck.h"
#include "wTrans.h"

#include <QAction>
#include <QFile>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

namespace sim = sarn::sim;
using namespace LayoutCheck;

// Every finding at the window sizes of a laptop's screen; args: the
// window's command line.
QStringList CheckWindow(const QStringList& args)
{
    sim::MeterSim meter{sim::Options{}};
    const auto port = meter.listenTcp();
    if (!port)
        return {QStringLiteral("no emulator port")};
    TfrmMain window(args);
    TReadMainPrompts prompts;
    QStringList found;
    prompts.Ask = [&found](QMessageBox::Icon, const QString& text, QMessageBox::StandardButtons,
                           QMessageBox::StandardButton) {
        found << QStringLiteral("the window asked: ") + text;
        return QMessageBox::Ok;
    };
    prompts.Connection = [](int&, int&, QString&, QString&, bool&, QString&, QString&) {
        return false;
    };
    window.SetPrompts(prompts);
    window.SetConnection(ctTCP, -1, QString(), QStringLiteral("127.0.0.1:%1").arg(*port));
    window.show();
    QSignalSpy ended(&window, &TfrmMain::sessionFinished);
    window.actReadParameters->trigger();
    if (!WaitUntil([&] { return !ended.isEmpty(); }, 60000))
        return found << QStringLiteral("the information read did not end");

    auto* panel = qobject_cast<QAbstractScrollArea*>(window.panLeft->parentWidget()->parentWidget());
    if (!panel)
        return found << QStringLiteral("the side panel does not scroll");
    for (const QSize size : {QSize(1024, 768), QSize(1366, 768)}) {
        const QString at = QStringLiteral("%1x%2: ").arg(size.width()).arg(size.height());
        window.resize(size);
        window.pcMain->setCurrentWidget(window.tabInfo);
        QTest::qWait(50);
        QStringList here;
        if (window.size() != size)
            here << QStringLiteral("the window is %1x%2").arg(window.width()).arg(window.height());
        QTableView* info = window.FDiagramm->gridInfo;
        if (info->model()->columnCount() < 5)
            here << QStringLiteral("the information table has %1 columns")
                        .arg(info->model()->columnCount());
        here << ColumnsOutOfView(info) << CutTabs(&window);
        QList<QWidget*> groups;
        for (QToolButton* header : {window.grpConn, window.grpRead, window.grpFile}) {
            groups << header;
            const int index = window.panLeft->layout()->indexOf(header);
            if (QLayoutItem* item = window.panLeft->layout()->itemAt(index + 1); item && item->widget())
                groups << item->widget();
        }
        here << BelowView(panel, groups);
        for (const QString& h : here)
            found << at + h;
    }
    return found;
}

TEST(ReadLayout, NothingIsCutOnALaptopScreen)
{
    {
        SCOPED_TRACE("Russian");
        const QStringList found = CheckWindow({QStringLiteral("/NOREG")});
        EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
    }
    // English from the shipped file, as "/ENG" chooses it.
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(QStringLiteral(SARN_ENGLISH_FILE), dir.filePath(QStringLiteral("SarnRead.eng"))));
    SetLangFileBase(dir.filePath(QStringLiteral("SarnRead")));
    {
        SCOPED_TRACE("English");
        const QStringList found = CheckWindow({QStringLiteral("/NOREG"), QStringLiteral("/ENG")});
        EXPECT_EQ(QFileInfo(CurLangFile()).fileName(), QStringLiteral("SarnRead.eng"));
        EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
    }
    FreeLangFile();
    SetLangFileBase(QString());
}

} // namespace
