#include "ReadExcept.h"

#include "ReadMain.h"
#include "wlog.h"

TExceptOptions ReadExceptOptions(const TCommandLine& commandLine)
{
    TExceptOptions except;
    except.Title = QStringLiteral("SarnRead");
    // Nobody is there to read a dialog during a poll: its reports go to the poll's log.
    except.Unattended = commandLine.PollMode;
    except.Log = [](const QString& line) { PostToLog(line); };
    except.SupportMail = SupportMailSetting(ReadSettings::Application, commandLine.UseRegistry);
    return except;
}
