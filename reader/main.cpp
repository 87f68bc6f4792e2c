// SarnRead: reads electricity meters into reading archives.

#include "ArchivePoll.h"
#include "CommandLine.h"
#include "ReadExcept.h"
#include "ReadMain.h"
#include "about.h"
#include "fExcept.h"
#include "wTrans.h"
#include "wTransForm.h"
#include "wlog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QLocale>

namespace {

// The poll's application: no platform, no widget; an error that escapes an
// event handler is reported (to the log and standard error), not lost.
class TPollApplication : public QCoreApplication
{
public:
    TPollApplication(int& argc, char** argv) : QCoreApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QCoreApplication::notify(receiver, event);
        } catch (...) {
            if (!ExceptionHandlerInstalled())
                throw;
            ExceptionHandler();
            return false;
        }
    }
};

int RunPollProcess(int& argc, char** argv)
{
    TPollApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(ReadSettings::Application));
    QCoreApplication::setOrganizationName(QString::fromLatin1(ReadSettings::Organization));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const TCommandLine commandLine = ParseCommandLine(arguments);
    // A system that does not speak Russian gets the English texts.
    if (QLocale::system().language() != QLocale::Russian || commandLine.English)
        SetCurLang(QStringLiteral("eng"));
    // The system's reasons (a refused connection) in the poll's language too.
    SelectQtTranslation();
    InitializeHandler(ReadExceptOptions(commandLine));
    const int result = RunCommandLinePoll(commandLine);
    UnInitializeHandler();
    return result;
}

} // namespace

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

    // A poll started by a job scheduler runs without a display and builds no window.
    PreparePollProcess(argc, argv);
    if (ParseCommandLine(parameters).PollMode)
        return RunPollProcess(argc, argv);
    TExceptApplication app(argc, argv);
    // The core reads its settings under the application name too.
    QApplication::setApplicationName(QString::fromLatin1(ReadSettings::Application));
    QApplication::setApplicationDisplayName(QStringLiteral("SarnRead"));
    QApplication::setOrganizationName(QString::fromLatin1(ReadSettings::Organization));
    QApplication::setDesktopFileName(QStringLiteral("sarnread"));
    QApplication::setWindowIcon(QIcon(ProgramPicture(TAboutProgram::Reader)));

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    // Errors that escape a handler or a worker are reported, not lost.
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
