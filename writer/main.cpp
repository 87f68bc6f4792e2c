// SarnWrite: prepares meter configurations in parameter files and writes them
// to meters.

#include "WriteExcept.h"
#include "WriteMain.h"
#include "about.h"
#include "wTrans.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>

namespace {

// The requests for the help (--help, -h or /?) and the version (--version), which need
// no display and open no window.
bool IsInfoRequest(const char* argument)
{
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 ||
           std::strcmp(argument, "/?") == 0 || std::strcmp(argument, "--version") == 0;
}

int PrintInfo(const char* option)
{
    if (std::strcmp(option, "--version") == 0) {
        std::printf("SarnWrite %s\n", qPrintable(GetMyVersion()));
        return 0;
    }
    std::printf(
        "Usage: SarnWrite [/NOREG] [FILE.sbn]\n"
        "\n"
        "Prepares the configuration of electricity meters of the Sarn family (tariff\n"
        "scripts, season calendar, special days, LCD sequence, limits, clock) in\n"
        "parameter files and writes it to one meter or to every address of a list.\n"
        "\n"
        "Options:\n"
        "  /NOREG          neither read nor write the settings in this run\n"
        "  FILE.sbn        the parameter file to open\n"
        "  -h, --help, /?  show this text and exit\n"
        "  --version       show the version and exit\n");
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        if (IsInfoRequest(argv[i]))
            return PrintInfo(argv[i]);

    TExceptApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(WriteSettings::Application));
    QApplication::setApplicationDisplayName(QStringLiteral("SarnWrite"));
    QApplication::setOrganizationName(QString::fromLatin1(WriteSettings::Organization));
    QApplication::setDesktopFileName(QStringLiteral("sarnwrite"));
    QApplication::setWindowIcon(QIcon(ProgramPicture(TAboutProgram::Writer)));

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    // Errors that escape a handler or a worker are shown in the exception
    // report and kept in the writer's exception log; so is a crash.
    InitializeHandler(WriteExceptOptions(arguments));
    int result = 0;
    {
        TfrmMain window(arguments);
        window.show();
        result = QApplication::exec();
    }
    UnInitializeHandler();
    return result;
}
