// The one main() of the test programs. Settings live in a private folder, never in the
// user's; windows are drawn offscreen; the Qt application is the one the tests need
// (SARN_TEST_APP: 0 core, 1 GUI, 2 widgets). With SARN_TEST_RUSSIAN the system is a
// Russian one, so that the texts checked are the built-in ones and no English language
// file is chosen and written beside the test.

#include <QTemporaryDir>

#if SARN_TEST_APP == 2
#include <QApplication>
using TTestApplication = QApplication;
#elif SARN_TEST_APP == 1
#include <QGuiApplication>
using TTestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TTestApplication = QCoreApplication;
#endif

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // ctest lists the tests by running the program without the tests' environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settingsDir;
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toLocal8Bit());
#ifdef SARN_TEST_RUSSIAN
    // A test that starts itself again in another locale names it for the child.
    if (qEnvironmentVariableIsEmpty("SARN_LOCALE_CHILD")) {
        qputenv("LC_ALL", "ru_RU.UTF-8");
        qputenv("LANG", "ru_RU.UTF-8");
    }
#endif
    TTestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
