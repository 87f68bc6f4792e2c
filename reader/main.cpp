// SarnRead: reads electricity meters into reading archives.

#include "CommandLine.h"
#include "ReadExcept.h"
#include "ReadMain.h"
#include "about.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    // Help and version need no display and open no window.
    QStringList parameters;
    for (int i = 1; i < argc; ++i)
        parameters << QString::fromLocal8Bit(argv[i]);
    if (const TInfoRequest request = InfoRequest(parameters); request != TInfoRequest::irNone) {
        QCoreApplication app(argc, argv);
        return PrintInfoRequest(request, parameters);
    }

    // A poll started by a job scheduler runs without a display.
    PreparePollProcess(argc, argv);
    TExceptApplication app(argc, argv);
    // The core reads its settings under the application name too.
    QApplication::setApplicationName(QString::fromLatin1(ReadSettings::Application));
    QApplication::setApplicationDisplayName(QStringLiteral("SarnRead"));
    QApplication::setOrganizationName(QString::fromLatin1(ReadSettings::Organization));
    QApplication::setDesktopFileName(QStringLiteral("sarnread"));
    QApplication::setWindowIcon(QIcon(ProgramPicture(TAboutProgram::Reader)));

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    // Errors that escape a handler or a worker are reported, not lost; a poll
    // logs its reports, since nobody is there to read a dialog.
    const TCommandLine commandLine = ParseCommandLine(arguments);
    InitializeHandler(ReadExceptOptions(commandLine));
    int result = 0;
    {
        TfrmMain window(arguments);
        window.show();
        result = QApplication::exec();
    }
    UnInitializeHandler();
    return result;
}
