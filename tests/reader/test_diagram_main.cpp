// The diagram tests need a GUI application for fonts (the diagram draws
// text); it is created here, never at static-init time.

#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // ctest lists the tests by running this program without the tests' environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
