// What both windows keep in their settings (bounds and state, the connection,
// the phone list, the side panel, the diagram's sizes, the folded groups),
// written to a settings file in a temporary folder and read back into another
// window, as at the next start.

#include "WindowSettings.h"

#include "DiagrammFrame.h"
#include "ElectricMeter.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWidget>

namespace {

namespace S = SettingsKeys;

// Each test gets its own temporary folder, removed with the fixture, so a settings file one test
// writes never reaches another; FileName is the INI path that the writing and the reading
// QSettings share.
class WindowSettingsTest : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    QString FileName() const { return Dir.filePath(QStringLiteral("settings.ini")); }
};

// One row of the window-state round trip: the state set on the first window, the number
// WriteWindowBounds must store under State, and the state ReadWindowBounds must give the next
// window.
struct TStateCase
{
    const char* Name;
    Qt::WindowState Stored;
    int Code;                  // as written to "State"
    Qt::WindowStates Restored; // the next start's window
};

class WindowStateRoundTrip : public WindowSettingsTest,
                             public ::testing::WithParamInterface<TStateCase>
{
};

// The first window and its QSettings live in a scope, so the settings are written to the file when
// QSettings is destroyed, before a second QSettings reads the same file.
TEST_P(WindowStateRoundTrip, StateCodeAndNormalBounds)
{
    const TStateCase& c = GetParam();
    const QRect normal(120, 80, 640, 480);
    {
        QWidget window;
        window.setGeometry(normal);
        window.setWindowState(c.Stored);
        QSettings s(FileName(), QSettings::IniFormat);
        WriteWindowBounds(s, window);
    }
    QSettings s(FileName(), QSettings::IniFormat);
    EXPECT_EQ(s.value(S::State).toInt(), c.Code);
    // The stored bounds are the normal ones in every case, so a maximised or minimised window
    // still stores 120, 80, 640, 480 rather than its current frame.
    EXPECT_EQ(QRect(s.value(S::Left).toInt(), s.value(S::Top).toInt(), s.value(S::Width).toInt(),
                    s.value(S::Height).toInt()),
              normal);
    QWidget next;
    // Different bounds from the stored ones, so the test sees ReadWindowBounds overwrite them.
    next.setGeometry(10, 10, 300, 200);
    ReadWindowBounds(s, next);
    EXPECT_EQ(next.windowState(), c.Restored);
    // For a maximised window geometry() is the maximised frame, so the restored normal bounds are
    // checked through normalGeometry(); a window that comes back normal is checked through
    // geometry() itself.
    EXPECT_EQ(c.Restored == Qt::WindowNoState ? next.geometry() : next.normalGeometry(), normal);
}

// The name generator adds each case's Name to the test name, e.g.
// StateCodeAndNormalBounds/Maximized.
INSTANTIATE_TEST_SUITE_P(
    States, WindowStateRoundTrip,
    ::testing::Values(
        TStateCase{"Normal", Qt::WindowNoState, S::StateNormal, Qt::WindowNoState},
        // A minimised window comes back normal.
        TStateCase{"Minimized", Qt::WindowMinimized, S::StateMinimized, Qt::WindowNoState},
        TStateCase{"Maximized", Qt::WindowMaximized, S::StateMaximized, Qt::WindowMaximized}),
    [](const ::testing::TestParamInfo<TStateCase>& info) { return info.param.Name; });

// With an empty file, ReadWindowBounds imposes no default bounds or state and leaves the window as
// it was.
TEST_F(WindowSettingsTest, NothingStoredKeepsTheWindowsOwnBounds)
{
    QSettings s(FileName(), QSettings::IniFormat);
    QWidget window;
    window.setGeometry(30, 40, 500, 300);
    ReadWindowBounds(s, window);
    EXPECT_EQ(window.geometry(), QRect(30, 40, 500, 300));
    EXPECT_EQ(window.windowState(), Qt::WindowNoState);
}

// Blank and empty items are dropped when written, so the four items store as "111||+7 495 222",
// and the edit text goes to LastPhone on its own. Reading replaces the box's items, so "stale" is
// gone, and then sets the edit text.
TEST_F(WindowSettingsTest, PhonesRoundTripWithoutEmptyEntries)
{
    {
        QComboBox box;
        box.setEditable(true);
        box.addItems(
            {QStringLiteral("111"), QStringLiteral("  "), QString(), QStringLiteral("+7 495 222")});
        box.setEditText(QStringLiteral("333"));
        QSettings s(FileName(), QSettings::IniFormat);
        WritePhones(s, box);
    }
    QSettings s(FileName(), QSettings::IniFormat);
    EXPECT_EQ(s.value(S::Phones).toString(), QStringLiteral("111||+7 495 222"));
    EXPECT_EQ(s.value(S::LastPhone).toString(), QStringLiteral("333"));
    QComboBox next;
    next.setEditable(true);
    next.addItem(QStringLiteral("stale"));
    ReadPhones(s, next);
    ASSERT_EQ(next.count(), 2);
    EXPECT_EQ(next.itemText(0), QStringLiteral("111"));
    EXPECT_EQ(next.itemText(1), QStringLiteral("+7 495 222"));
    EXPECT_EQ(next.currentText(), QStringLiteral("333"));
}

// Blank items are dropped on both sides. A list of only blanks joins to empty text, and splitting
// "||1|||| ||2||" on "||" gives "", "1", "", " ", "2", "", of which only 1 and 2 remain.
TEST(PhoneList, JoinAndSplit)
{
    EXPECT_EQ(JoinPhones({}), QString());
    EXPECT_EQ(JoinPhones({QStringLiteral(" "), QString()}), QString());
    EXPECT_EQ(JoinPhones({QStringLiteral("1"), QStringLiteral("2")}), QStringLiteral("1||2"));
    EXPECT_EQ(SplitPhones(QString()), QStringList());
    // A list written by hand or by an older program with empty items in it.
    EXPECT_EQ(SplitPhones(QStringLiteral("||1|||| ||2||")),
              (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
}

// A main window's kept parts, as each program assembles them.
struct TKeptFixture
{
    QWidget window;
    QSplitter* split = new QSplitter(&window);
    TframeDiagramm* diagram = new TframeDiagramm(split);
    QComboBox* phones = new QComboBox(&window);
    QToolButton* connGroup = new QToolButton(&window);
    QToolButton* readGroup = new QToolButton(&window);
    // A real meter, because the modem initialisation and the TCP address are kept in it rather
    // than in the window.
    TElectricMeter meter;
    // These stand for the window's connection choices, and TKeptWindow points at them, so
    // ReadWindowSettings writes into them. An empty file resets them to 0, -1 and empty.
    int type = 0;
    int port = -1;
    QString path;

    TKeptFixture()
    {
        window.resize(900, 600);
        split->resize(900, 600);
        // The plain widget at index 0 is the side panel, whose width is kept under Panel; the
        // diagram follows at index 1.
        split->insertWidget(0, new QWidget);
        phones->setEditable(true);
        // Checked means the group is open; a group left unchecked is written as collapsed.
        for (QToolButton* b : {connGroup, readGroup}) {
            b->setCheckable(true);
            b->setChecked(true);
        }
        // Splitters have sizes of their own only once they are laid out.
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // TKeptWindow holds pointers into this fixture, so the fixture must outlive it. Each
    // collapsed-state key is paired with its button, and no button is given for FileCollapsed, so
    // nothing is written under that key.
    TKeptWindow Kept()
    {
        return TKeptWindow{
            &window, &type,  &port,
            &path,   &meter, phones,
            diagram, split,  {{S::ConnCollapsed, connGroup}, {S::ReadCollapsed, readGroup}}};
    }
};

TEST_F(WindowSettingsTest, WhatBothProgramsKeepComesBackAtTheNextStart)
{
    {
        TKeptFixture first;
        first.window.setGeometry(50, 60, 800, 500);
        first.type = ctModem;
        first.port = 7;
        first.path = QStringLiteral("/dev/ttyUSB3");
        first.meter.SetModemInitialization(QStringLiteral("AT&F"));
        first.meter.SetTCPAddress(QStringLiteral("10.0.0.5:4001"));
        first.phones->addItems({QStringLiteral("111"), QStringLiteral(" ")});
        first.phones->setEditText(QStringLiteral("222"));
        // The second size takes the rest of the splitter's width less its handle, so the sizes add
        // up to the splitter's space and the panel keeps 240.
        first.split->setSizes({240, first.split->width() - first.split->handleWidth() - 240});
        first.diagram->SetNoteWidth(450);
        first.diagram->SetInfoHeight(330);
        first.readGroup->setChecked(false);
        QSettings s(FileName(), QSettings::IniFormat);
        WriteWindowSettings(s, first.Kept());
    }
    QSettings s(FileName(), QSettings::IniFormat);
    // The values as the programs always stored them.
    EXPECT_EQ(s.value(S::Type).toInt(), 2);
    EXPECT_EQ(s.value(S::Port).toInt(), 7);
    EXPECT_EQ(s.value(S::PortPath).toString(), QStringLiteral("/dev/ttyUSB3"));
    EXPECT_EQ(s.value(S::ModemIni).toString(), QStringLiteral("AT&F"));
    EXPECT_EQ(s.value(S::NetAddr).toString(), QStringLiteral("10.0.0.5:4001"));
    // The blank " " item is dropped, so only "111" is stored.
    EXPECT_EQ(s.value(S::Phones).toString(), QStringLiteral("111"));
    EXPECT_EQ(s.value(S::LastPhone).toString(), QStringLiteral("222"));
    EXPECT_EQ(s.value(S::Panel).toInt(), 240);
    // The note width is kept under Info and the information table's height under Diagramm.
    EXPECT_EQ(s.value(S::Info).toInt(), 450);
    EXPECT_EQ(s.value(S::Diagramm).toInt(), 330);
    // Not collapsed because connGroup stayed checked; readGroup was unchecked above.
    EXPECT_FALSE(s.value(S::ConnCollapsed).toBool());
    EXPECT_TRUE(s.value(S::ReadCollapsed).toBool());
    EXPECT_FALSE(s.contains(S::FileCollapsed));
    EXPECT_EQ(s.value(S::State).toInt(), S::StateNormal);

    TKeptFixture next;
    // The panel's width first: the note beside the information table takes
    // any later change of the diagram's width (the fixture's splitter keeps
    // its size whatever the window's bounds).
    ReadPanelWidth(s, *next.split);
    ReadWindowSettings(s, next.Kept());
    EXPECT_EQ(next.window.geometry(), QRect(50, 60, 800, 500));
    EXPECT_EQ(next.type, int(ctModem));
    EXPECT_EQ(next.port, 7);
    EXPECT_EQ(next.path, QStringLiteral("/dev/ttyUSB3"));
    EXPECT_EQ(next.meter.ModemInitialization(), QStringLiteral("AT&F"));
    EXPECT_EQ(next.meter.TCPAddress(), QStringLiteral("10.0.0.5:4001"));
    ASSERT_EQ(next.phones->count(), 1);
    EXPECT_EQ(next.phones->itemText(0), QStringLiteral("111"));
    EXPECT_EQ(next.phones->currentText(), QStringLiteral("222"));
    // Set by ReadPanelWidth before ReadWindowSettings, as the comment above requires.
    EXPECT_EQ(next.split->sizes().value(0), 240);
    EXPECT_EQ(next.diagram->NoteWidth(), 450);
    EXPECT_EQ(next.diagram->InfoHeight(), 330);
    // The folded state is written only: the groups stay open.
    EXPECT_TRUE(next.readGroup->isChecked());
}

TEST_F(WindowSettingsTest, NothingStoredReadsTheFirstRunsValues)
{
    QSettings s(FileName(), QSettings::IniFormat);
    TKeptFixture w;
    w.type = ctTCP;
    w.port = 3;
    w.path = QStringLiteral("/dev/ttyS0");
    w.meter.SetTCPAddress(QStringLiteral("1.2.3.4:5"));
    ReadPanelWidth(s, *w.split);
    ReadWindowSettings(s, w.Kept());
    EXPECT_EQ(w.type, 0);
    EXPECT_EQ(w.port, -1);
    EXPECT_EQ(w.path, QString());
    EXPECT_EQ(w.meter.TCPAddress(), QString());
    EXPECT_EQ(w.meter.ModemInitialization(), QString());
    EXPECT_EQ(w.phones->count(), 0);
    EXPECT_EQ(w.split->sizes().value(0), S::PanelDefault);
    EXPECT_EQ(w.diagram->NoteWidth(), S::InfoDefault);
    EXPECT_EQ(w.diagram->InfoHeight(), S::DiagrammDefault);
}

// A connection type written by another program or by hand is taken into the
// range of the four links.
struct TTypeCase
{
    // Written raw under Type before the read.
    int Stored;
    // What ReadWindowSettings must put into the window's type.
    int Read;
};

class StoredConnectionType : public WindowSettingsTest,
                             public ::testing::WithParamInterface<TTypeCase>
{
};

TEST_P(StoredConnectionType, IsOneOfTheFourLinks)
{
    QSettings s(FileName(), QSettings::IniFormat);
    s.setValue(S::Type, GetParam().Stored);
    TKeptFixture w;
    ReadWindowSettings(s, w.Kept());
    EXPECT_EQ(w.type, GetParam().Read);
}

// Out-of-range values are clamped: 7 gives 3 and -2 gives 0, while 0 and 3 pass unchanged.
INSTANTIATE_TEST_SUITE_P(Types, StoredConnectionType,
                         ::testing::Values(TTypeCase{0, 0}, TTypeCase{3, 3}, TTypeCase{7, 3},
                                           TTypeCase{-2, 0}));

// The program's settings: its own file under the organisation, group "Main"
// (the test's configuration folder is its sandbox).
TEST(ProgramSettings, LiveUnderTheOrganisationInGroupMain)
{
    // The file OpenProgramSettings is expected to use: the organisation's folder under the generic
    // configuration location, named after the program with .conf. It is removed before and after,
    // so a leftover file cannot satisfy the read.
    const QString file =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .filePath(QStringLiteral("BRAVIK/SARNTESTSETTINGS.conf"));
    QFile::remove(file);
    {
        // The unique_ptr ends with its scope, so the value is on disk before the raw QSettings
        // opens the file.
        const std::unique_ptr<QSettings> s = OpenProgramSettings("SARNTESTSETTINGS");
        EXPECT_EQ(s->group(), QStringLiteral("Main"));
        s->setValue(S::Port, 5);
    }
    {
        QSettings raw(file, QSettings::IniFormat);
        // The key sits under Main/ because OpenProgramSettings hands back the settings with group
        // Main already begun.
        EXPECT_EQ(raw.value(QStringLiteral("Main/Port")).toInt(), 5) << file.toStdString();
    }
    // A new object reads through the same group, so the plain key finds the stored 5.
    EXPECT_EQ(OpenProgramSettings("SARNTESTSETTINGS")->value(S::Port).toInt(), 5);
    QFile::remove(file);
}

} // namespace
