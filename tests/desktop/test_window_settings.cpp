// The window's bounds and state and the phone list, written to a settings file
// and read back into another window, as at the next start.

#include "WindowSettings.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

namespace {

namespace S = SettingsKeys;

class WindowSettingsTest : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    QString FileName() const { return Dir.filePath(QStringLiteral("settings.ini")); }
};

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
    EXPECT_EQ(QRect(s.value(S::Left).toInt(), s.value(S::Top).toInt(), s.value(S::Width).toInt(),
                    s.value(S::Height).toInt()),
              normal);
    QWidget next;
    next.setGeometry(10, 10, 300, 200);
    ReadWindowBounds(s, next);
    EXPECT_EQ(next.windowState(), c.Restored);
    EXPECT_EQ(c.Restored == Qt::WindowNoState ? next.geometry() : next.normalGeometry(), normal);
}

INSTANTIATE_TEST_SUITE_P(
    States, WindowStateRoundTrip,
    ::testing::Values(
        TStateCase{"Normal", Qt::WindowNoState, S::StateNormal, Qt::WindowNoState},
        // A minimised window comes back normal.
        TStateCase{"Minimized", Qt::WindowMinimized, S::StateMinimized, Qt::WindowNoState},
        TStateCase{"Maximized", Qt::WindowMaximized, S::StateMaximized, Qt::WindowMaximized}),
    [](const ::testing::TestParamInfo<TStateCase>& info) { return info.param.Name; });

TEST_F(WindowSettingsTest, NothingStoredKeepsTheWindowsOwnBounds)
{
    QSettings s(FileName(), QSettings::IniFormat);
    QWidget window;
    window.setGeometry(30, 40, 500, 300);
    ReadWindowBounds(s, window);
    EXPECT_EQ(window.geometry(), QRect(30, 40, 500, 300));
    EXPECT_EQ(window.windowState(), Qt::WindowNoState);
}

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

} // namespace
